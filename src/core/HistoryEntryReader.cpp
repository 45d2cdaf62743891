#include "core/HistoryEntryReader.h"

#include <QDate>
#include <QThread>

#include <array>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace velnote
{

namespace
{

bool isNoncharacter(char32_t c)
{
    return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes the inside of a JSON string, [at, end), into `out`, which has room
// for end - at units (no escape or UTF-8 sequence is longer in UTF-16 than in
// bytes). The number of units written; -1 at anything it does not take.
qsizetype decodeString(const char *at, const char *end, char16_t *out)
{
    char16_t *written = out;
    while (at < end) {
        const auto byte = static_cast<unsigned char>(*at);
        if (byte >= 0x20 && byte < 0x80 && byte != '\\') {
            *written++ = byte;
            ++at;
            continue;
        }
        if (byte == '\\') {
            if (end - at < 2)
                return -1;
            char16_t unit = 0;
            switch (at[1]) {
            case '"':
                unit = u'"';
                break;
            case '\\':
                unit = u'\\';
                break;
            case '/':
                unit = u'/';
                break;
            case 'b':
                unit = u'\b';
                break;
            case 'f':
                unit = u'\f';
                break;
            case 'n':
                unit = u'\n';
                break;
            case 'r':
                unit = u'\r';
                break;
            case 't':
                unit = u'\t';
                break;
            case 'u': {
                // The writer escapes control characters this way; surrogates
                // and the rest are left to Qt's reader.
                if (end - at < 6)
                    return -1;
                int value = 0;
                for (int i = 2; i < 6; ++i) {
                    const int digit = hexDigit(at[i]);
                    if (digit < 0)
                        return -1;
                    value = value * 16 + digit;
                }
                if (value >= 0xD800)
                    return -1;
                *written++ = char16_t(value);
                at += 6;
                continue;
            }
            default:
                return -1;
            }
            *written++ = unit;
            at += 2;
            continue;
        }
        if (byte < 0x20)
            return -1; // a raw control character
        // A UTF-8 sequence: well-formed, shortest form, no surrogate, no
        // noncharacter.
        int length = 0;
        char32_t code = 0;
        char32_t least = 0;
        if ((byte & 0xE0) == 0xC0) {
            length = 2, code = byte & 0x1F, least = 0x80;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3, code = byte & 0x0F, least = 0x800;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4, code = byte & 0x07, least = 0x10000;
        } else {
            return -1;
        }
        if (end - at < length)
            return -1;
        for (int i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(at[i]);
            if ((next & 0xC0) != 0x80)
                return -1;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || isNoncharacter(code))
            return -1;
        if (code >= 0x10000) {
            *written++ = QChar::highSurrogate(code);
            *written++ = QChar::lowSurrogate(code);
        } else {
            *written++ = char16_t(code);
        }
        at += length;
    }
    return written - out;
}

// The members of one entry's object, in the order of `keys` below.
enum Key { createdAt, diarization, id, language, model, recordingPath, sourceLabel, srtPath, text, txtPath, keyCount };

constexpr std::array<const char *, keyCount> keys = {"createdAt",     "diarization", "id",      "language", "model",
                                                     "recordingPath", "sourceLabel", "srtPath", "text",     "txtPath"};

constexpr unsigned requiredKeys = ((1u << keyCount) - 1) & ~(1u << recordingPath) & ~(1u << srtPath);

// Where each key's text goes; none for the keys of other kinds.
constexpr std::array<QString TranscriptionHistoryEntry::*, keyCount> textFields = {
    &TranscriptionHistoryEntry::createdAt,   nullptr,
    &TranscriptionHistoryEntry::id,          &TranscriptionHistoryEntry::language,
    &TranscriptionHistoryEntry::model,       nullptr,
    &TranscriptionHistoryEntry::sourceLabel, nullptr,
    &TranscriptionHistoryEntry::text,        &TranscriptionHistoryEntry::txtPath};

class ElementScanner
{
public:
    ElementScanner(QByteArrayView bytes, qsizetype from) : m_at(bytes.data() + from), m_end(bytes.data() + bytes.size())
    {
    }

    const char *at() const { return m_at; }

    // Past white space, whether `c` is next; taken when it is.
    bool take(char c)
    {
        skipSpace();
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }

    bool takeWord(const char *word)
    {
        skipSpace();
        const qsizetype length = qsizetype(std::strlen(word));
        if (m_end - m_at < length || std::memcmp(m_at, word, size_t(length)) != 0)
            return false;
        m_at += length;
        return true;
    }

    bool atEnd()
    {
        skipSpace();
        return m_at == m_end;
    }

    // A member's name as one of the entry's keys; none for any other name.
    std::optional<Key> key()
    {
        if (!take('"'))
            return std::nullopt;
        const char *start = m_at;
        while (m_at < m_end && *m_at != '"' && *m_at != '\\')
            ++m_at;
        if (m_at == m_end || *m_at != '"')
            return std::nullopt;
        const QByteArrayView name(start, m_at - start);
        ++m_at;
        for (int k = 0; k < keyCount; ++k) {
            if (name == keys[k])
                return Key(k);
        }
        return std::nullopt;
    }

    // An entry's object, its members in any order.
    std::optional<TranscriptionHistoryEntry> entry();
    // The entries from here, one after the other, to `stop` (where the next
    // piece's first entry starts) or, without one, to the array's end; room
    // is made for as many as `plannedBytes` may hold.
    std::optional<QList<TranscriptionHistoryEntry>> entries(const char *stop, qsizetype plannedBytes);

    std::optional<QString> string()
    {
        if (!take('"'))
            return std::nullopt;
        // The closing quote first: it bounds the text's length.
        const char *start = m_at;
        bool plain = true; // printable ASCII only, no escape
        bool escaped = false;
        for (; m_at < m_end && *m_at != '"'; ++m_at) {
            const auto byte = static_cast<unsigned char>(*m_at);
            plain = plain && byte >= 0x20 && byte < 0x80 && byte != '\\';
            if (byte == '\\') {
                escaped = true;
                ++m_at;
            }
        }
        if (m_at >= m_end)
            return std::nullopt;
        const char *close = m_at++;
        if (plain)
            return QString::fromLatin1(start, close - start);
        // Qt's reader decodes a text without escapes as QString::fromUtf8
        // does, which drops one byte order mark at its start.
        if (!escaped && close - start >= 3 && std::memcmp(start, "\xEF\xBB\xBF", 3) == 0)
            start += 3;
        QString decoded(close - start, Qt::Uninitialized);
        const qsizetype length = decodeString(start, close, reinterpret_cast<char16_t *>(decoded.data()));
        if (length < 0)
            return std::nullopt;
        decoded.truncate(length);
        return decoded;
    }

private:
    void skipSpace()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\t' || *m_at == '\r'))
            ++m_at;
    }

    const char *m_at;
    const char *m_end;
};

std::optional<TranscriptionHistoryEntry> ElementScanner::entry()
{
    if (!take('{'))
        return std::nullopt;
    TranscriptionHistoryEntry entry;
    unsigned seen = 0;
    do {
        const std::optional<Key> name = key();
        if (!name || (seen & (1u << *name)) || !take(':'))
            return std::nullopt;
        seen |= 1u << *name;
        if (*name == diarization) {
            if (takeWord("true"))
                entry.diarization = true;
            else if (!takeWord("false"))
                return std::nullopt;
        } else if ((*name == srtPath || *name == recordingPath) && takeWord("null")) {
            // as if it were missing
        } else {
            std::optional<QString> value = string();
            if (!value)
                return std::nullopt;
            if (QString TranscriptionHistoryEntry::*field = textFields[*name])
                entry.*field = std::move(*value);
            else
                (*name == srtPath ? entry.srtPath : entry.recordingPath) = std::move(*value);
        }
    } while (take(','));
    if (!take('}') || (seen & requiredKeys) != requiredKeys)
        return std::nullopt;
    return entry;
}

std::optional<QList<TranscriptionHistoryEntry>> ElementScanner::entries(const char *stop, qsizetype plannedBytes)
{
    const char *start = m_at;
    QList<TranscriptionHistoryEntry> list;
    for (;;) {
        std::optional<TranscriptionHistoryEntry> next = entry();
        if (!next)
            return std::nullopt;
        // The first entry's size says how many there may be. Room never
        // filled is never touched, and costs no memory.
        if (list.isEmpty())
            list.reserve(plannedBytes / std::max<qsizetype>(m_at - start, 1) * 5 / 4 + 16);
        list.append(std::move(*next));
        if (take(',')) {
            skipSpace();
            if (stop && m_at >= stop)
                return m_at == stop ? std::optional(std::move(list)) : std::nullopt;
            continue;
        }
        if (stop || !take(']') || !atEnd())
            return std::nullopt;
        return list;
    }
}

// Where the pieces of a long index start that threads of their own read:
// the first entry, and a little after each share of the bytes, an opening
// brace at the start of a line after a comma. Such a brace may stand inside
// a text only where a line break does, which the reader refuses; and a piece
// read from a brace that starts no entry does not end where the next one
// starts, which fails the whole.
QList<qsizetype> pieceStarts(QByteArrayView index, qsizetype first)
{
    constexpr qsizetype bytesPerPiece = 1024 * 1024;
    const qsizetype pieces =
        std::clamp<qsizetype>(index.size() / bytesPerPiece, 1, std::clamp(QThread::idealThreadCount(), 1, 4));
    QList<qsizetype> starts{first};
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    for (qsizetype piece = 1; piece < pieces; ++piece) {
        for (qsizetype at = index.indexOf('\n', std::max(starts.last() + 1, index.size() * piece / pieces)); at > 0;
             at = index.indexOf('\n', at + 1)) {
            qsizetype before = at - 1;
            while (before > first && (isBlank(index[before]) || index[before] == '\n'))
                --before;
            qsizetype after = at + 1;
            while (after < index.size() && isBlank(index[after]))
                ++after;
            if (index[before] == ',' && after < index.size() && index[after] == '{') {
                starts.append(after);
                break;
            }
        }
    }
    return starts;
}

} // namespace

std::optional<QList<TranscriptionHistoryEntry>> readIndexDirectly(QByteArrayView index)
{
    ElementScanner in(index, 0);
    if (!in.take('['))
        return std::nullopt;
    if (in.take(']'))
        return in.atEnd() ? std::optional(QList<TranscriptionHistoryEntry>()) : std::nullopt;
    const QList<qsizetype> starts = pieceStarts(index, in.at() - index.data());
    // Each piece on a thread of its own, the first on this one: most of the
    // time goes to the memory the entries take, which threads fill side by
    // side.
    std::vector<std::optional<QList<TranscriptionHistoryEntry>>> pieces(size_t(starts.size()));
    const auto read = [&](qsizetype piece) {
        const qsizetype stop = piece + 1 < starts.size() ? starts[piece + 1] : index.size();
        // The first piece makes room for all, the others are moved into it.
        const qsizetype planned = (piece == 0 ? index.size() : stop) - starts[piece];
        pieces[size_t(piece)] =
            ElementScanner(index, starts[piece]).entries(stop < index.size() ? index.data() + stop : nullptr, planned);
    };
    std::vector<std::thread> helpers;
    for (qsizetype piece = 1; piece < starts.size(); ++piece) {
        try {
            helpers.emplace_back(read, piece);
        } catch (const std::system_error &) {
            read(piece); // no thread to be had: read here
        }
    }
    read(0);
    for (std::thread &helper : helpers)
        helper.join();
    for (const std::optional<QList<TranscriptionHistoryEntry>> &piece : pieces) {
        if (!piece)
            return std::nullopt;
    }
    QList<TranscriptionHistoryEntry> entries = std::move(*pieces.front());
    for (size_t piece = 1; piece < pieces.size(); ++piece) {
        for (TranscriptionHistoryEntry &entry : *pieces[piece])
            entries.append(std::move(entry));
    }
    return entries;
}

std::optional<qint64> writtenDateMSecs(QStringView createdAt)
{
    // "yyyy-MM-ddTHH:mm:ss.zzzZ"
    static constexpr char16_t shape[] = u"0000-00-00T00:00:00.000Z";
    constexpr qsizetype length = sizeof shape / sizeof shape[0] - 1;
    if (createdAt.size() != length)
        return std::nullopt;
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = createdAt[i].unicode();
        if (shape[i] == u'0' ? (c < u'0' || c > u'9') : c != shape[i])
            return std::nullopt;
    }
    const auto number = [&](qsizetype from, qsizetype digits) {
        int value = 0;
        for (qsizetype i = from; i < from + digits; ++i)
            value = value * 10 + (createdAt[i].unicode() - u'0');
        return value;
    };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const int hours = number(11, 2);
    const int minutes = number(14, 2);
    const int seconds = number(17, 2);
    // Other dates and times (24:00, a leap second) are for Qt's reader.
    if (!date.isValid() || hours > 23 || minutes > 59 || seconds > 59)
        return std::nullopt;
    constexpr qint64 julianDayOf1970 = 2440588;
    return (date.toJulianDay() - julianDayOf1970) * 86'400'000 + ((hours * 60 + minutes) * 60 + seconds) * 1000 +
           number(20, 3);
}

} // namespace velnote
