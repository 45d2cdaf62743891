#pragma once

#include "core/Error.h"
#include "core/TranscriptionHistoryEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace velnote
{

// The history's index file, "transcription-history.json": one JSON array of
// entries (TranscriptionHistoryEntry::toJson), pretty-printed with the keys
// sorted and slashes as they are, in the order given. Reads any valid JSON
// layout; writes atomically, and keeps the text of its last save so the next
// one only encodes the entries that are new or changed.
//
// Not thread-safe: its owner uses it from one thread at a time.
class HistoryIndexFile
{
public:
    explicit HistoryIndexFile(QString path);

    const QString &path() const { return m_path; }

    // The entries in the file's order; an empty list when there is no file.
    // When the file cannot be read or holds no list of entries, the reason
    // (domain "TranscriptionHistory"), and the next save first moves the
    // file aside instead of overwriting it.
    Expected<QList<TranscriptionHistoryEntry>> read();

    // Encodes `entries` ahead of the next save, which then only encodes what
    // changed: after a read, so the first save after it is quick too.
    void encodeAhead(const QList<TranscriptionHistoryEntry> &entries);

    // Writes `entries` as the whole index, through AtomicFile. A file the
    // last read could not make out is moved aside first: then the result
    // names where it went. On failure the file is as it was.
    Expected<std::optional<QString>> save(const QList<TranscriptionHistoryEntry> &entries);

    // The bytes of one entry as an element of the index (one level in).
    static QByteArray encodeElement(const TranscriptionHistoryEntry &entry);

private:
    // The text of an index and where each entry's element lies in it. One
    // block of text: an encoded copy of each entry on its own took more
    // memory than the entries.
    struct Encoded {
        QList<TranscriptionHistoryEntry> entries; // shared with the list it was made of
        QByteArray text;
        struct Element {
            qsizetype offset;
            qsizetype size;
        };
        QList<Element> elements; // one per entry
    };
    // `entries` encoded, each element that `known` holds for an equal entry
    // taken from there; `sizeHint` bytes are set aside for the text first.
    static Encoded encode(const QList<TranscriptionHistoryEntry> &entries, const Encoded &known, qsizetype sizeHint);
    // Moves an unreadable file aside; where it went (none when it is gone).
    Expected<std::optional<QString>> keepUnreadableAside();

    QString m_path;
    bool m_unreadable = false;
    Encoded m_encoded;
};

} // namespace velnote
