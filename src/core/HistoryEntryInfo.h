#pragma once

#include "core/TranscriptionHistoryEntry.h"

#include <QList>
#include <QString>

#include <optional>

namespace velnote
{

// What the history screen decides about its entries, without widgets.

// False for none or an empty path; otherwise whether anything (a file or a
// folder) is there.
bool fileExistsAtOptionalPath(const std::optional<QString> &path);
// The stored transcript file exists, or the text is not blank.
bool entryHasTranscript(const TranscriptionHistoryEntry &entry);
// The stored recording exists.
bool entryHasRecording(const TranscriptionHistoryEntry &entry);

// The last component of the source label, the label itself, or "Unknown source".
QString entryDisplayName(const TranscriptionHistoryEntry &entry);

enum class HistoryDateStyle { row, detail };
// `createdAt` in the user's locale and time zone; as stored when it does not parse.
QString entryDisplayDate(const TranscriptionHistoryEntry &entry, HistoryDateStyle style);

// The first line of the trimmed text, or "No transcript text saved.".
QString entryPreviewLine(const TranscriptionHistoryEntry &entry);

// The entries whose text, source label or model holds the trimmed search
// (case-insensitive), in the store's order; all of them for a blank search.
QList<TranscriptionHistoryEntry> filteredEntries(const QList<TranscriptionHistoryEntry> &entries,
                                                 const QString &searchText);

// filteredEntries() for a search typed key by key over many entries: each
// entry's lower-cased fields are made once, when the entries are set, and
// a search that extends the last one looks only among its hits.
class HistorySearchIndex
{
public:
    // Keys of entries already known (same id, same fields) are kept.
    void setEntries(const QList<TranscriptionHistoryEntry> &entries);
    const QList<TranscriptionHistoryEntry> &entries() const { return m_entries; }
    // Positions in entries() of the filtered entries, in order.
    const QList<qsizetype> &matching(const QString &searchText);
    // The filtered entries themselves.
    QList<TranscriptionHistoryEntry> filtered(const QString &searchText);

private:
    struct Keys {
        QString text;
        QString sourceLabel;
        QString model;
        // The fields the keys were made from.
        TranscriptionHistoryEntry entry;
    };
    static bool sameFields(const TranscriptionHistoryEntry &a, const TranscriptionHistoryEntry &b);

    QList<TranscriptionHistoryEntry> m_entries;
    QList<Keys> m_keys;
    std::optional<QString> m_query; // the query m_matching is for
    QList<qsizetype> m_matching;
};

// The filtered entry with `selectedID`, else the first filtered one.
std::optional<TranscriptionHistoryEntry> selectedEntry(const QList<TranscriptionHistoryEntry> &filtered,
                                                       const std::optional<QString> &selectedID);

// `selectedID` while a filtered entry has it, else the first filtered id.
std::optional<QString> ensureSelection(const QList<TranscriptionHistoryEntry> &filtered,
                                       const std::optional<QString> &selectedID);

// "m:ss" of the rounded seconds, minutes without limit; "0:00" for
// infinite or not-a-number times, and negatives count as 0.
QString formatPlaybackTime(double seconds);

} // namespace velnote
