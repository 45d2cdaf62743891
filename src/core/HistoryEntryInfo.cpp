#include "core/HistoryEntryInfo.h"

#include "core/GrowingValue.h"

#include <QFileInfo>
#include <QHash>
#include <QLocale>

#include <cmath>
#include <numeric>

namespace velnote
{

bool fileExistsAtOptionalPath(const std::optional<QString> &path)
{
    return path && !path->isEmpty() && QFileInfo::exists(*path);
}

bool entryHasTranscript(const TranscriptionHistoryEntry &entry)
{
    return fileExistsAtOptionalPath(entry.txtPath) || !entry.text.trimmed().isEmpty();
}

bool entryHasRecording(const TranscriptionHistoryEntry &entry)
{
    return fileExistsAtOptionalPath(entry.recordingPath);
}

QString entryDisplayName(const TranscriptionHistoryEntry &entry)
{
    const QString last = QFileInfo(entry.sourceLabel).fileName();
    if (!last.isEmpty())
        return last;
    if (!entry.sourceLabel.isEmpty())
        return entry.sourceLabel;
    return QStringLiteral("Unknown source");
}

QString entryDisplayDate(const TranscriptionHistoryEntry &entry, HistoryDateStyle style)
{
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
    const QString query = searchText.trimmed().toLower();
    if (query.isEmpty())
        return entries;
    QList<TranscriptionHistoryEntry> result;
    for (const TranscriptionHistoryEntry &entry : entries) {
        if (entry.text.toLower().contains(query) || entry.sourceLabel.toLower().contains(query) ||
            entry.model.toLower().contains(query))
            result.append(entry);
    }
    return result;
}

bool HistorySearchIndex::sameFields(const TranscriptionHistoryEntry &a, const TranscriptionHistoryEntry &b)
{
    return a.id == b.id && sameText(a.text, b.text) && sameText(a.sourceLabel, b.sourceLabel) &&
           sameText(a.model, b.model);
}

void HistorySearchIndex::setEntries(const QList<TranscriptionHistoryEntry> &entries)
{
    QHash<QString, qsizetype> known;
    known.reserve(m_keys.size());
    for (qsizetype i = 0; i < m_keys.size(); ++i)
        known.insert(m_keys[i].entry.id, i);
    QList<Keys> keys;
    keys.reserve(entries.size());
    for (const TranscriptionHistoryEntry &entry : entries) {
        const auto found = known.constFind(entry.id);
        if (found != known.cend() && sameFields(m_keys[*found].entry, entry))
            keys.append(m_keys[*found]);
        else
            keys.append({entry.text.toLower(), entry.sourceLabel.toLower(), entry.model.toLower(), entry});
    }
    m_keys = std::move(keys);
    m_entries = entries;
    m_query.reset();
    m_matching.clear();
}

const QList<qsizetype> &HistorySearchIndex::matching(const QString &searchText)
{
    const QString query = searchText.trimmed().toLower();
    if (m_query && *m_query == query)
        return m_matching;
    QList<qsizetype> result;
    if (query.isEmpty()) {
        result.resize(m_entries.size());
        std::iota(result.begin(), result.end(), qsizetype(0));
    } else {
        // Whatever holds the longer query holds the shorter one too.
        const bool narrows = m_query && !m_query->isEmpty() && query.contains(*m_query);
        const auto matches = [&](qsizetype i) {
            const Keys &k = m_keys[i];
            return k.text.contains(query) || k.sourceLabel.contains(query) || k.model.contains(query);
        };
        if (narrows) {
            for (qsizetype i : std::as_const(m_matching))
                if (matches(i))
                    result.append(i);
        } else {
            for (qsizetype i = 0; i < m_keys.size(); ++i)
                if (matches(i))
                    result.append(i);
        }
    }
    m_query = query;
    m_matching = std::move(result);
    return m_matching;
}

QList<TranscriptionHistoryEntry> HistorySearchIndex::filtered(const QString &searchText)
{
    const QList<qsizetype> &positions = matching(searchText);
    if (positions.size() == m_entries.size())
        return m_entries;
    QList<TranscriptionHistoryEntry> result;
    result.reserve(positions.size());
    for (qsizetype i : positions)
        result.append(m_entries[i]);
    return result;
}

std::optional<TranscriptionHistoryEntry> selectedEntry(const QList<TranscriptionHistoryEntry> &filtered,
                                                       const std::optional<QString> &selectedID)
{
    if (selectedID) {
        for (const TranscriptionHistoryEntry &entry : filtered) {
            if (entry.id == *selectedID)
                return entry;
        }
    }
    if (filtered.isEmpty())
        return std::nullopt;
    return filtered.first();
}

std::optional<QString> ensureSelection(const QList<TranscriptionHistoryEntry> &filtered,
                                       const std::optional<QString> &selectedID)
{
    const std::optional<TranscriptionHistoryEntry> entry = selectedEntry(filtered, selectedID);
    return entry ? std::optional(entry->id) : std::nullopt;
}

QString formatPlaybackTime(double seconds)
{
    if (!std::isfinite(seconds))
        return QStringLiteral("0:00");
    const long long s = std::max(0LL, std::llround(seconds));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace velnote
