/*
 * Converts history entries to and from JSON objects, maps each entry id to its row, and writes and
 * reads the history's one date format. toJson writes every field but leaves out the two optional
 * paths when they are empty. fromJson checks the keys one at a time with readText and
 * readOptionalText, stops at the first bad key and returns that key's reason through decodeError.
 * HistoryRowIndex::of records the first row of each id, counted up from the last row, and notes
 * whether any id repeats. isoFormatter writes UTC with milliseconds and reads only text of a
 * strict shape.
 */
#include "core/TranscriptionHistoryEntry.h"

#include <QRegularExpression>

namespace velnote
{

namespace
{

Error decodeError(const QString &description)
{
    return Error::failure(QStringLiteral("TranscriptionHistory"), 1, description);
}

// Reads a required text key; false (with `why` set) when it is missing or not text.
bool readText(const QJsonObject &object, QLatin1String key, QString &out, QString &why)
{
    const QJsonValue value = object.value(key);
    if (!value.isString()) {
        // A missing key and a key of the wrong type get different messages; a null value in a
        // required key counts as not text.
        why = value.isUndefined() ? QStringLiteral("the key \"%1\" is missing.").arg(key)
                                  : QStringLiteral("the value of \"%1\" is not text.").arg(key);
        return false;
    }
    out = value.toString();
    return true;
}

bool readOptionalText(const QJsonObject &object, QLatin1String key, std::optional<QString> &out, QString &why)
{
    const QJsonValue value = object.value(key);
    // Absent and null both give no value, which matches toJson leaving the key out.
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    if (!value.isString()) {
        why = QStringLiteral("the value of \"%1\" is not text.").arg(key);
        return false;
    }
    out = value.toString();
    return true;
}

} // namespace

QJsonObject TranscriptionHistoryEntry::toJson() const
{
    QJsonObject object{
        {QLatin1String("createdAt"), createdAt},
        {QLatin1String("diarization"), diarization},
        {QLatin1String("id"), id},
        {QLatin1String("language"), language},
        {QLatin1String("model"), model},
        {QLatin1String("sourceLabel"), sourceLabel},
        {QLatin1String("text"), text},
        {QLatin1String("txtPath"), txtPath},
    };
    if (srtPath)
        object.insert(QLatin1String("srtPath"), *srtPath);
    if (recordingPath)
        object.insert(QLatin1String("recordingPath"), *recordingPath);
    return object;
}

Expected<TranscriptionHistoryEntry> TranscriptionHistoryEntry::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return decodeError(QStringLiteral("an entry is not a JSON object."));
    const QJsonObject object = value.toObject();
    TranscriptionHistoryEntry entry;
    QString why;
    // The && chain stops at the first failure, so `why` holds only that key's reason and the keys
    // after it are never read.
    const bool ok = readText(object, QLatin1String("id"), entry.id, why) &&
                    readText(object, QLatin1String("text"), entry.text, why) &&
                    readText(object, QLatin1String("sourceLabel"), entry.sourceLabel, why) &&
                    readText(object, QLatin1String("model"), entry.model, why) &&
                    readText(object, QLatin1String("language"), entry.language, why) &&
                    readText(object, QLatin1String("txtPath"), entry.txtPath, why) &&
                    readOptionalText(object, QLatin1String("srtPath"), entry.srtPath, why) &&
                    readOptionalText(object, QLatin1String("recordingPath"), entry.recordingPath, why) &&
                    readText(object, QLatin1String("createdAt"), entry.createdAt, why);
    if (!ok)
        return decodeError(why);
    const QJsonValue diarization = object.value(QLatin1String("diarization"));
    // The flag must be a JSON boolean: 0, 1 or "true" are rejected.
    if (!diarization.isBool()) {
        return decodeError(diarization.isUndefined()
                               ? QStringLiteral("the key \"diarization\" is missing.")
                               : QStringLiteral("the value of \"diarization\" is not true or false."));
    }
    entry.diarization = diarization.toBool();
    return entry;
}

HistoryRowIndex HistoryRowIndex::of(const QList<TranscriptionHistoryEntry> &entries)
{
    HistoryRowIndex index;
    index.rows = entries.size();
    index.rowFromEnd.reserve(entries.size());
    for (qsizetype row = 0; row < entries.size(); ++row) {
        // An id that comes twice keeps its first row.
        const qsizetype known = index.rowFromEnd.size();
        // operator[] adds a new id with value 0, so a larger hash marks its first row. For ids a,
        // b, a: rows is 3, a gets 2 and b gets 1; the second a leaves a at 2 and clears uniqueIds.
        qsizetype &fromEnd = index.rowFromEnd[entries.at(row).id];
        if (index.rowFromEnd.size() > known)
            fromEnd = index.rows - 1 - row;
        else
            index.uniqueIds = false;
    }
    return index;
}

namespace isoFormatter
{

QString string(const QDateTime &date)
{
    // Converting first means every stored date carries the UTC zone, whatever zone the input had.
    return date.toUTC().toString(Qt::ISODateWithMs);
}

std::optional<QDateTime> date(const QString &text)
{
    // Qt's own parser also takes dates without fractional seconds or zone;
    // the history counts those as unreadable.
    static const QRegularExpression shape(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d+(Z|[+-]\d{2}:?\d{2})$)"));
    // The pattern checks only the layout; impossible values such as month 13 pass it and are
    // rejected by the parse below.
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

} // namespace isoFormatter

} // namespace velnote
