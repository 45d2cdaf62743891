/*
 * Turns a TranscriptionHistoryEntry into what is shown for it (a name, a date, a first line and
 * flags for a transcript or a recording), filters a list of entries by a search text and formats a
 * playback time. Each function stands alone and reads only its arguments and the file system.
 */
#include "core/HistoryEntryInfo.h"

#include <QFileInfo>
#include <QLocale>

#include <cmath>

namespace velnote
{

bool fileExistsAtOptionalPath(const std::optional<QString> &path)
{
    // An empty path counts as no file, so QFileInfo is never asked about it.
    return path && !path->isEmpty() && QFileInfo::exists(*path);
}

bool entryHasTranscript(const TranscriptionHistoryEntry &entry)
{
    // A transcript file on disk or inline text with more than white space is enough; text of only
    // spaces counts as none.
    return fileExistsAtOptionalPath(entry.txtPath) || !entry.text.trimmed().isEmpty();
}

bool entryHasRecording(const TranscriptionHistoryEntry &entry)
{
    return fileExistsAtOptionalPath(entry.recordingPath);
}

QString entryDisplayName(const TranscriptionHistoryEntry &entry)
{
    // fileName() is empty when the label ends in a separator, such as "/tmp/"; the whole label is
    // used then.
    const QString last = QFileInfo(entry.sourceLabel).fileName();
    if (!last.isEmpty())
        return last;
    if (!entry.sourceLabel.isEmpty())
        return entry.sourceLabel;
    return QStringLiteral("Unknown source");
}

QString entryDisplayDate(const TranscriptionHistoryEntry &entry, HistoryDateStyle style)
{
    // A createdAt that does not parse is shown as stored.
    const std::optional<QDateTime> date = isoFormatter::date(entry.createdAt);
    if (!date)
        return entry.createdAt;
    const QDateTime local = date->toLocalTime();
    const QLocale locale;
    if (style == HistoryDateStyle::row)
        return locale.toString(local, QLocale::ShortFormat);
    // A medium style: the short date spelled with a month name, time with seconds.
    return locale.toString(local.date(), QStringLiteral("d MMM yyyy")) + QLatin1Char(' ') +
           locale.toString(local.time(), QStringLiteral("HH:mm:ss"));
}

QString entryPreviewLine(const TranscriptionHistoryEntry &entry)
{
    const QString trimmed = entry.text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("No transcript text saved.");
    static const QString breaks = QStringLiteral("\n\v\f\r\u0085\u2028\u2029");
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        if (breaks.contains(trimmed.at(i)))
            return trimmed.left(i);
    }
    return trimmed;
}

QList<TranscriptionHistoryEntry> filteredEntries(const QList<TranscriptionHistoryEntry> &entries,
                                                 const QString &searchText)
{
    // Folding both sides makes the match ignore case; a query of only white space keeps every
    // entry.
    const QString query = searchText.trimmed().toCaseFolded();
    if (query.isEmpty())
        return entries;
    QList<TranscriptionHistoryEntry> result;
    for (const TranscriptionHistoryEntry &entry : entries) {
        if (entry.text.toCaseFolded().contains(query) || entry.sourceLabel.toCaseFolded().contains(query) ||
            entry.model.toCaseFolded().contains(query))
            result.append(entry);
    }
    return result;
}

QString formatPlaybackTime(double seconds)
{
    if (!std::isfinite(seconds))
        return QStringLiteral("0:00");
    // Rounds to whole seconds and clamps negatives to zero: 125.6 gives 126, shown as "2:06";
    // minutes are never split into hours.
    const long long s = std::max(0LL, std::llround(seconds));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace velnote
