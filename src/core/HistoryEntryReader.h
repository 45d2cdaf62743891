#pragma once

#include "core/TranscriptionHistoryEntry.h"

#include <QByteArrayView>

#include <optional>

namespace velnote
{

// Reads the history index straight from its bytes, without building a JSON
// document first: a long history is read in a fraction of the time. It takes
// an array of objects whose members are an entry's own keys, once each, with
// text, true or false, or null, the text in well-formed UTF-8 with the common
// escapes; for anything else (a key it does not know, a number, a nested
// value, a key twice, an unusual escape or character, a fault) it answers
// none and leaves the index to Qt's JSON reader. What it reads, it reads as
// TranscriptionHistoryEntry::fromJson reads Qt's document.
std::optional<QList<TranscriptionHistoryEntry>> readIndexDirectly(QByteArrayView index);

// Milliseconds since 1970 of a `createdAt` in the form the history writes
// ("2025-03-04T09:15:27.042Z"); none for any other form, which
// isoFormatter::date then reads. Sorting a long history by it takes a
// fraction of the time.
std::optional<qint64> writtenDateMSecs(QStringView createdAt);

} // namespace velnote
