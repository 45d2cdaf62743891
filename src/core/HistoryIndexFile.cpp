#include "core/HistoryIndexFile.h"

#include "core/AtomicFile.h"
#include "core/HistoryEntryReader.h"
#include "core/JsonWriter.h"
#include "core/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace velnote
{

namespace
{

const QString errorDomain = QStringLiteral("TranscriptionHistory");

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The elements of `data` read as one JSON array, as byte ranges found
// without decoding them; none when the bytes are not laid out as an array
// (a whole parse then says what is wrong).
std::optional<QList<QByteArrayView>> arrayElements(QByteArrayView data)
{
    qsizetype at = 0;
    const auto skipSpace = [&] {
        while (at < data.size() && isJsonSpace(data[at]))
            ++at;
    };
    skipSpace();
    if (at == data.size() || data[at] != '[')
        return std::nullopt;
    ++at;
    skipSpace();
    QList<QByteArrayView> elements;
    bool closed = at < data.size() && data[at] == ']';
    at += closed ? 1 : 0;
    while (!closed && at < data.size()) {
        const qsizetype start = at;
        int depth = 0;
        bool inString = false;
        for (; at < data.size(); ++at) {
            const char c = data[at];
            if (inString) {
                at += c == '\\' ? 1 : 0;
                inString = c != '"';
            } else if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && depth > 0) {
                --depth;
            } else if ((c == ',' || c == ']') && depth == 0) {
                break;
            }
        }
        if (at >= data.size())
            return std::nullopt;
        qsizetype end = at;
        while (end > start && isJsonSpace(data[end - 1]))
            --end;
        if (end == start)
            return std::nullopt; // "[,": for the whole parse to name
        elements.append(data.sliced(start, end - start));
        closed = data[at] == ']';
        ++at;
        skipSpace();
    }
    skipSpace();
    if (!closed || at != data.size())
        return std::nullopt;
    return elements;
}

// The entries of an index that reads without fault, one element at a time:
// decoding the whole document at once left most of its size behind in the
// heap for the life of the app, between the entries made from it. None at
// the first fault.
std::optional<QList<TranscriptionHistoryEntry>> readEntriesOneByOne(const QByteArray &data)
{
    const std::optional<QList<QByteArrayView>> elements = arrayElements(data);
    if (!elements)
        return std::nullopt;
    QList<TranscriptionHistoryEntry> entries;
    entries.reserve(elements->size());
    for (const QByteArrayView element : *elements) {
        QJsonParseError parseError;
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromRawData(element.data(), element.size()), &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            return std::nullopt;
        Expected<TranscriptionHistoryEntry> entry = TranscriptionHistoryEntry::fromJson(document.object());
        if (!entry)
            return std::nullopt;
        entries.append(std::move(entry.value()));
    }
    return entries;
}

// The whole document decoded at once: what says where an index is at fault.
Expected<QList<TranscriptionHistoryEntry>> readWhole(const QByteArray &data, const QString &fileName)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return Error::failure(
            errorDomain, 2,
            QStringLiteral("%1 at byte %2 of %3.").arg(parseError.errorString()).arg(parseError.offset).arg(fileName));
    }
    if (!document.isArray())
        return Error::failure(errorDomain, 2, QStringLiteral("%1 does not hold a list of entries.").arg(fileName));
    const QJsonArray array = document.array();
    QList<TranscriptionHistoryEntry> entries;
    entries.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        Expected<TranscriptionHistoryEntry> entry = TranscriptionHistoryEntry::fromJson(array.at(i));
        if (!entry) {
            return Error::failure(errorDomain, 2,
                                  QStringLiteral("entry %1: %2").arg(i + 1).arg(entry.error().description));
        }
        entries.append(std::move(entry.value()));
    }
    return entries;
}

Expected<QList<TranscriptionHistoryEntry>> readIndexAt(const QString &path)
{
    // A pipe or device under the index's name must not hang the window.
    const Expected<QByteArray> data = readRegularFile(path);
    if (!data)
        return Error::failure(errorDomain, 2, data.error().description);
    std::optional<QList<TranscriptionHistoryEntry>> entries = readIndexDirectly(data.value());
    if (!entries)
        entries = readEntriesOneByOne(data.value());
    if (entries) {
        // Model names and languages repeat from entry to entry: one copy of each.
        QSet<QString> repeated;
        for (TranscriptionHistoryEntry &entry : *entries) {
            entry.model = *repeated.insert(entry.model);
            entry.language = *repeated.insert(entry.language);
        }
        return std::move(*entries);
    }
    // At fault somewhere: the whole document is read to say where.
    return readWhole(data.value(), QFileInfo(path).fileName());
}

} // namespace

HistoryIndexFile::HistoryIndexFile(QString path) : m_path(std::move(path)) {}

Expected<QList<TranscriptionHistoryEntry>> HistoryIndexFile::read()
{
    if (!QFileInfo::exists(m_path)) {
        m_unreadable = false;
        return QList<TranscriptionHistoryEntry>();
    }
    Expected<QList<TranscriptionHistoryEntry>> entries = readIndexAt(m_path);
    m_unreadable = !entries;
    return entries;
}

void HistoryIndexFile::encodeAhead(const QList<TranscriptionHistoryEntry> &entries)
{
    if (entries.isEmpty())
        return;
    // The file just read is what this writes for the same entries.
    m_encoded = encode(entries, {}, QFileInfo(m_path).size() + 4096);
}

Expected<std::optional<QString>> HistoryIndexFile::save(const QList<TranscriptionHistoryEntry> &entries)
{
    std::optional<QString> keptAside;
    if (m_unreadable) {
        Expected<std::optional<QString>> aside = keepUnreadableAside();
        if (!aside)
            return aside.error();
        keptAside = aside.value();
    }
    Encoded encoded = encode(entries, m_encoded, m_encoded.text.size() + 4096);
    if (const std::optional<Error> failure = writeFileAtomically(m_path, encoded.text)) {
        return Error::failure(
            errorDomain, failure->code,
            QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(m_path), failure->description));
    }
    m_encoded = std::move(encoded);
    return keptAside;
}

QByteArray HistoryIndexFile::encodeElement(const TranscriptionHistoryEntry &entry)
{
    // Laid out as the writer lays out an element of a top-level array.
    return "  " + writeJson(entry.toJson(), {.escapeSlashes = false, .depth = 1});
}

HistoryIndexFile::Encoded HistoryIndexFile::encode(const QList<TranscriptionHistoryEntry> &entries,
                                                   const Encoded &known, qsizetype sizeHint)
{
    Encoded encoded{entries, QByteArrayLiteral("[]"), {}};
    if (entries.isEmpty())
        return encoded;
    QHash<QString, qsizetype> knownAt; // by id
    knownAt.reserve(known.entries.size());
    for (qsizetype i = known.entries.size() - 1; i >= 0; --i)
        knownAt.insert(known.entries[i].id, i);
    // Room for all of it at once: grown step by step, the steps freed on the
    // way stayed with the app.
    encoded.text.clear();
    encoded.text.reserve(sizeHint);
    encoded.text.append("[\n");
    encoded.elements.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const qsizetype at = knownAt.value(entries[i].id, -1);
        const qsizetype offset = encoded.text.size();
        if (at >= 0 && known.entries[at] == entries[i]) {
            const Encoded::Element &element = known.elements[at];
            encoded.text.append(known.text.constData() + element.offset, element.size);
        } else {
            encoded.text.append(encodeElement(entries[i]));
        }
        encoded.elements.append({offset, encoded.text.size() - offset});
        encoded.text.append(i + 1 < entries.size() ? ",\n" : "\n");
    }
    encoded.text.append(']');
    encoded.text.squeeze(); // kept until the next save: no room to grow
    return encoded;
}

Expected<std::optional<QString>> HistoryIndexFile::keepUnreadableAside()
{
    if (!QFileInfo::exists(m_path)) {
        m_unreadable = false;
        return std::optional<QString>();
    }
    const QFileInfo index(m_path);
    const QString base = index.absolutePath() + QLatin1Char('/') + index.completeBaseName() +
                         QStringLiteral(".unreadable-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = base + QLatin1Char('.') + index.suffix();
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = base + QLatin1Char('-') + QString::number(n) + QLatin1Char('.') + index.suffix();
    if (!QFile::rename(m_path, aside)) {
        return Error::failure(errorDomain, 3,
                              QStringLiteral("the unreadable %1 could not be kept aside, so it was left as it is.")
                                  .arg(index.fileName()));
    }
    m_unreadable = false;
    return std::optional<QString>(aside);
}

} // namespace velnote
