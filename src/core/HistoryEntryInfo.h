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
// HistorySearchFilter gives the same rows without folding every entry.
QList<TranscriptionHistoryEntry> filteredEntries(const QList<TranscriptionHistoryEntry> &entries,
                                                 const QString &searchText);

// "m:ss" of the rounded seconds, minutes without limit; "0:00" for
// infinite or not-a-number times, and negatives count as 0.
QString formatPlaybackTime(double seconds);

} // namespace velnote
