#pragma once

#include "core/Error.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace velnote
{

// One saved transcription (or bare recording) of the history index.
struct TranscriptionHistoryEntry {
    QString id;
    QString text;
    QString sourceLabel;
    QString model;
    QString language;
    bool diarization = false;
    QString txtPath;
    std::optional<QString> srtPath;
    std::optional<QString> recordingPath;
    QString createdAt;

    bool operator==(const TranscriptionHistoryEntry &) const = default;

    // The object stored in the index; "srtPath" and "recordingPath" are left
    // out when the entry has no such file.
    QJsonObject toJson() const;

    // Unknown keys are ignored; "srtPath" and "recordingPath" may be missing
    // or null; every other key must be there with its type.
    static Expected<TranscriptionHistoryEntry> fromJson(const QJsonValue &value);
};

// The history's one date format: ISO 8601 internet date-time with fractional
// seconds, written in UTC ("2025-03-04T09:15:27.042Z").
namespace isoFormatter
{

QString string(const QDateTime &date);

// None for anything that is not an internet date-time with fractional
// seconds and a time zone.
std::optional<QDateTime> date(const QString &text);

} // namespace isoFormatter

} // namespace velnote
