#pragma once

#include "core/Error.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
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

// How one list of entries became the next: the rows [first, oldEnd) of
// `before` gave way to the rows [first, newEnd) of the next, and the rows
// around them are the same entries in the same order. A view told this
// follows a save without comparing the lists.
struct HistoryEntriesChange {
    QList<TranscriptionHistoryEntry> before; // shared with its owner, never copied
    qsizetype first = 0;
    qsizetype oldEnd = 0;
    qsizetype newEnd = 0;

    // Whether `list` is `before` itself, the same shared list rather than an
    // equal one (told in a step, as `before` keeps it alive), and `after` can
    // have come from it this way.
    bool leadsFrom(const QList<TranscriptionHistoryEntry> &list, const QList<TranscriptionHistoryEntry> &after) const
    {
        return list.constData() == before.constData() && list.size() == before.size() && 0 <= first &&
               first <= oldEnd && oldEnd <= before.size() && first <= newEnd && newEnd <= after.size() &&
               before.size() - oldEnd == after.size() - newEnd;
    }
};

// The first row of each id in a list of entries, counted from its last row
// up: a save puts its entry on top, and the rows below keep their numbers.
// A long list takes a while to index, so the store's thread indexes each
// list it reads, for the window to take with it.
struct HistoryRowIndex {
    QHash<QString, qsizetype> rowFromEnd;
    qsizetype rows = 0; // the rows it counts
    bool uniqueIds = true;

    static HistoryRowIndex of(const QList<TranscriptionHistoryEntry> &entries);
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
