#include "core/TranscriptionHistoryStore.h"

#include "core/AtomicFile.h"
#include "core/JsonWriter.h"
#include "core/RegularFile.h"
#include "core/StandardFolders.h"
#include "core/Threading.h"
#include "core/TranscriptText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <limits>
#include <memory>
#include <numeric>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace velnote
{

namespace
{

QString stamp()
{
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).left(6).toLower();
    return QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('-') + uuid;
}

bool writeTextFile(const QString &path, const QByteArray &data, QString &why)
{
    if (const std::optional<QString> failure = writeFileAtomically(path, data)) {
        why = QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(path), *failure);
        return false;
    }
    return true;
}

// The index holds paths anyone can edit: only a file directly inside one of
// the store's own folders is ever deleted.
void removeFileInside(const QString &folder, const std::optional<QString> &path)
{
    if (!path || path->isEmpty() || !QDir::isAbsolutePath(*path))
        return;
    const QString cleaned = QDir::cleanPath(*path);
    if (QFileInfo(cleaned).absolutePath() != QDir::cleanPath(folder))
        return;
    if (QFileInfo(cleaned).isFile() || QFileInfo(cleaned).isSymLink())
        QFile::remove(cleaned); // a failure leaves the file; nothing to report
}

// The entry as an element of the index: the writer's one-element array
// without its brackets, so joined elements read exactly as the whole array
// written at once.
QByteArray encodeEntry(const TranscriptionHistoryEntry &entry)
{
    const QByteArray array = writeJson(QJsonArray{entry.toJson()}, {.escapeSlashes = false});
    return array.mid(2, array.size() - 4); // "[\n" ... "\n]"
}

qint64 sortKey(const TranscriptionHistoryEntry &entry)
{
    const std::optional<QDateTime> date = isoFormatter::date(entry.createdAt);
    return date ? date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

void releaseFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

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
    // Model names and languages repeat from entry to entry: one copy of each.
    QSet<QString> repeated;
    for (const QByteArrayView element : *elements) {
        QJsonParseError parseError;
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromRawData(element.data(), element.size()), &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            return std::nullopt;
        Expected<TranscriptionHistoryEntry> entry = TranscriptionHistoryEntry::fromJson(document.object());
        if (!entry)
            return std::nullopt;
        entry.value().model = *repeated.insert(entry.value().model);
        entry.value().language = *repeated.insert(entry.value().language);
        entries.append(std::move(entry.value()));
    }
    return entries;
}

Expected<QList<TranscriptionHistoryEntry>> readIndex(const QString &path)
{
    const auto failure = [](const QString &why) {
        return Error::failure(QStringLiteral("TranscriptionHistory"), 2, why);
    };
    // A pipe or device under the index's name must not hang the window.
    const Expected<QByteArray> read = readRegularFile(path);
    if (!read)
        return failure(read.error().description);
    const QByteArray &data = read.value();
    if (std::optional<QList<TranscriptionHistoryEntry>> entries = readEntriesOneByOne(data))
        return std::move(*entries);

    // At fault somewhere: the whole document is read to say where.
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return failure(QStringLiteral("%1 at byte %2 of %3.")
                           .arg(parseError.errorString())
                           .arg(parseError.offset)
                           .arg(QFileInfo(path).fileName()));
    }
    if (!document.isArray())
        return failure(QStringLiteral("%1 does not hold a list of entries.").arg(QFileInfo(path).fileName()));

    const QJsonArray array = document.array();
    QList<TranscriptionHistoryEntry> entries;
    entries.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        Expected<TranscriptionHistoryEntry> entry = TranscriptionHistoryEntry::fromJson(array.at(i));
        if (!entry)
            return failure(QStringLiteral("entry %1: %2").arg(i + 1).arg(entry.error().description));
        entries.append(std::move(entry.value()));
    }
    return entries;
}

// Newest first; entries of equal time keep their order from the file.
QList<TranscriptionHistoryEntry> sortedNewestFirst(const QList<TranscriptionHistoryEntry> &entries)
{
    QList<qint64> keys;
    keys.reserve(entries.size());
    for (const TranscriptionHistoryEntry &entry : entries)
        keys.append(sortKey(entry));
    std::vector<qsizetype> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return keys[a] > keys[b]; });
    QList<TranscriptionHistoryEntry> sorted;
    sorted.reserve(entries.size());
    for (const qsizetype i : order)
        sorted.append(entries[i]);
    return sorted;
}

} // namespace

TranscriptionHistoryStore &TranscriptionHistoryStore::shared()
{
    static TranscriptionHistoryStore store(StandardFolders::applicationSupport() + QStringLiteral("/velnote"));
    return store;
}

TranscriptionHistoryStore::TranscriptionHistoryStore(const QString &storeFolder, QObject *parent)
    : QObject(parent), m_historyURL(QDir::cleanPath(storeFolder + QStringLiteral("/transcription-history.json"))),
      m_transcriptsDirectory(QDir::cleanPath(storeFolder + QStringLiteral("/transcripts"))),
      m_recordingsDirectory(QDir::cleanPath(storeFolder + QStringLiteral("/recordings")))
{
    ensureDirectories();
    load();
}

QString TranscriptionHistoryStore::makeEntryId()
{
    return stamp();
}

QString TranscriptionHistoryStore::makeOutputBaseName()
{
    return QStringLiteral("whisper-output-") + stamp();
}

bool TranscriptionHistoryStore::isNewer(const TranscriptionHistoryEntry &a, const TranscriptionHistoryEntry &b)
{
    return sortKey(a) > sortKey(b);
}

void TranscriptionHistoryStore::ensureDirectories() const
{
    // A folder that cannot be made shows up as the failure of the next write.
    for (const QString &folder :
         {QFileInfo(m_historyURL).absolutePath(), m_transcriptsDirectory, m_recordingsDirectory}) {
        if (!QFileInfo::exists(folder))
            QDir().mkpath(folder);
    }
}

void TranscriptionHistoryStore::load()
{
    if (!QFileInfo::exists(m_historyURL)) {
        m_indexUnreadable = false;
        setEntries({});
        setErrorMessage(std::nullopt);
        return;
    }
    Expected<QList<TranscriptionHistoryEntry>> read = readIndex(m_historyURL);
    if (!read) {
        m_indexUnreadable = true;
        setErrorMessage(QStringLiteral("Unable to read history: ") + read.error().description);
        return;
    }
    m_indexUnreadable = false;
    const bool changed = setEntries(sortedNewestFirst(std::exchange(read.value(), {})));
    setErrorMessage(std::nullopt);
    // The file's text and what decoding it took are freed by now, but lie
    // between the entries: their pages go back to the system instead of
    // staying with the app.
    releaseFreedMemory();
    if (changed)
        encodeInBackground();
}

void TranscriptionHistoryStore::add(const QString &text, const std::optional<QString> &srt, const QString &sourceLabel,
                                    const QString &model, const QString &language, bool diarization,
                                    const std::optional<QString> &recordingPath, bool replaceExisting)
{
    const QString trimmed = trimWhiteSpaceAndLineBreaks(text);
    if (trimmed.isEmpty() && !recordingPath)
        return;
    ensureDirectories();

    TranscriptionHistoryEntry entry;
    entry.id = makeEntryId();
    entry.text = trimmed;
    entry.sourceLabel = sourceLabel;
    entry.model = model;
    entry.language = language;
    entry.diarization = diarization;
    QString why;
    if (!writeFilesOf(entry, srt, recordingPath, why)) {
        setErrorMessage(QStringLiteral("Unable to save history: ") + why);
        return;
    }
    entry.createdAt = isoFormatter::string(QDateTime::currentDateTimeUtc());

    // The replaced entries go only once the new one is on disk, so a failed
    // write never leaves the user with neither.
    const bool byRecording = recordingPath && !recordingPath->isEmpty();
    const auto replaces = [&](const TranscriptionHistoryEntry &old) {
        return replaceExisting &&
               (old.sourceLabel == sourceLabel || (byRecording && old.recordingPath == recordingPath));
    };
    // Made to size: the list is kept as the store's entries until the next
    // change, and room to grow would stay with it.
    QList<TranscriptionHistoryEntry> updated;
    updated.reserve(m_entries.size() + 1);
    updated.append(entry);
    QList<TranscriptionHistoryEntry> replaced;
    for (const TranscriptionHistoryEntry &old : std::as_const(m_entries))
        (replaces(old) ? replaced : updated).append(old);

    QString keptAside;
    if (!save(updated, why, keptAside)) {
        // Keep the new entry listed so the next successful save stores it.
        QList<TranscriptionHistoryEntry> listed = m_entries;
        listed.prepend(entry);
        setEntries(listed);
        setErrorMessage(QStringLiteral("Unable to save history: ") + why);
        return;
    }
    setEntries(updated);
    for (const TranscriptionHistoryEntry &old : std::as_const(replaced))
        removeFilesOf(old);
    // The index made anew and the list before it are freed by now.
    releaseFreedMemory();
    reportSaved(keptAside);
}

bool TranscriptionHistoryStore::writeFilesOf(TranscriptionHistoryEntry &entry, const std::optional<QString> &srt,
                                             const std::optional<QString> &recordingPath, QString &why) const
{
    const QString base = m_transcriptsDirectory + QLatin1Char('/') + makeOutputBaseName();
    entry.txtPath = base + QStringLiteral(".txt");
    if (!writeTextFile(entry.txtPath, entry.text.toUtf8(), why))
        return false;
    if (srt && !trimWhiteSpaceAndLineBreaks(*srt).isEmpty()) {
        if (!writeTextFile(base + QStringLiteral(".srt"), srt->toUtf8(), why))
            return false;
        entry.srtPath = base + QStringLiteral(".srt");
    }
    if (recordingPath && !recordingPath->isEmpty() && QFileInfo::exists(*recordingPath)) {
        const QString suffix = QFileInfo(*recordingPath).suffix();
        const QString destination = m_recordingsDirectory + QLatin1Char('/') + QFileInfo(base).fileName() +
                                    QLatin1Char('.') + (suffix.isEmpty() ? QStringLiteral("wav") : suffix);
        // The copy takes the destination's name only once it is complete.
        if (const std::optional<QString> failure = copyRegularFileAtomically(*recordingPath, destination)) {
            why = QStringLiteral("cannot copy %1: %2").arg(QDir::toNativeSeparators(*recordingPath), *failure);
            return false;
        }
        entry.recordingPath = destination;
    }
    return true;
}

void TranscriptionHistoryStore::deleteEntry(const QString &id)
{
    const auto found = std::find_if(m_entries.cbegin(), m_entries.cend(),
                                    [&](const TranscriptionHistoryEntry &entry) { return entry.id == id; });
    if (found == m_entries.cend())
        return;
    const TranscriptionHistoryEntry entry = *found;
    QList<TranscriptionHistoryEntry> remaining = m_entries;
    remaining.removeAt(found - m_entries.cbegin());
    setEntries(remaining);
    removeFilesOf(entry);
    QString why;
    QString keptAside;
    if (!save(m_entries, why, keptAside)) {
        setErrorMessage(QStringLiteral("Unable to update history: ") + why);
        return;
    }
    releaseFreedMemory();
    reportSaved(keptAside);
}

bool TranscriptionHistoryStore::save(const QList<TranscriptionHistoryEntry> &entries, QString &why, QString &keptAside)
{
    if (m_indexUnreadable && !keepUnreadableIndexAside(why, keptAside))
        return false;
    EncodedIndex encoded = encodeIndex(entries, m_encoded, m_encoded.text.size() + 4096);
    if (!writeTextFile(m_historyURL, encoded.text, why))
        return false;
    m_encoded = std::move(encoded);
    return true;
}

TranscriptionHistoryStore::EncodedIndex
TranscriptionHistoryStore::encodeIndex(const QList<TranscriptionHistoryEntry> &entries, const EncodedIndex &known,
                                       qsizetype sizeHint)
{
    EncodedIndex encoded{entries, QByteArrayLiteral("[]"), {}};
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
            const EncodedIndex::Element &element = known.elements[at];
            encoded.text.append(known.text.constData() + element.offset, element.size);
        } else {
            encoded.text.append(encodeEntry(entries[i]));
        }
        encoded.elements.append({offset, encoded.text.size() - offset});
        encoded.text.append(i + 1 < entries.size() ? ",\n" : "\n");
    }
    encoded.text.append(']');
    encoded.text.squeeze(); // kept until the next save: no room to grow
    return encoded;
}

void TranscriptionHistoryStore::encodeInBackground()
{
    // Encoding ten thousand entries takes longer than an add may; do it
    // while the app is idle after the load, not in the first add.
    if (m_entries.isEmpty())
        return;
    QPointer<TranscriptionHistoryStore> guard(this);
    // The file just read is what this store writes for the same entries.
    const qsizetype sizeHint = QFileInfo(m_historyURL).size() + 4096;
    runInBackground([guard, entries = m_entries, sizeHint] {
        auto encoded = std::make_shared<EncodedIndex>(encodeIndex(entries, {}, sizeHint));
        postToMainThread([guard, encoded] {
            // A save meanwhile has encoded newer entries itself.
            if (guard && guard->m_entries.constData() == encoded->entries.constData())
                guard->m_encoded = std::move(*encoded);
            // An index another program wrote (other spacing) encodes larger
            // than the room its file's size set aside: what the text outgrew
            // lies freed in the pool thread's heap, still resident.
            releaseFreedMemory();
        });
    });
}

bool TranscriptionHistoryStore::keepUnreadableIndexAside(QString &why, QString &keptAside)
{
    if (!QFileInfo::exists(m_historyURL)) {
        m_indexUnreadable = false;
        return true;
    }
    const QFileInfo index(m_historyURL);
    const QString base = index.absolutePath() + QLatin1Char('/') + index.completeBaseName() +
                         QStringLiteral(".unreadable-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = base + QLatin1Char('.') + index.suffix();
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = base + QLatin1Char('-') + QString::number(n) + QLatin1Char('.') + index.suffix();
    if (!QFile::rename(m_historyURL, aside)) {
        why =
            QStringLiteral("the unreadable %1 could not be kept aside, so it was left as it is.").arg(index.fileName());
        return false;
    }
    m_indexUnreadable = false;
    keptAside = aside;
    return true;
}

void TranscriptionHistoryStore::reportSaved(const QString &keptAside)
{
    if (keptAside.isEmpty())
        setErrorMessage(std::nullopt);
    else
        setErrorMessage(QStringLiteral("The history file could not be read, so it was kept as %1 and a new one "
                                       "was started.")
                            .arg(keptAside));
}

void TranscriptionHistoryStore::removeFilesOf(const TranscriptionHistoryEntry &entry) const
{
    removeFileInside(m_transcriptsDirectory, entry.txtPath);
    removeFileInside(m_transcriptsDirectory, entry.srtPath);
    removeFileInside(m_recordingsDirectory, entry.recordingPath);
}

bool TranscriptionHistoryStore::setEntries(const QList<TranscriptionHistoryEntry> &entries)
{
    if (entries == m_entries)
        return false;
    emit aboutToChange();
    m_entries = entries;
    emit entriesChanged();
    return true;
}

void TranscriptionHistoryStore::setErrorMessage(const std::optional<QString> &message)
{
    if (message == m_errorMessage)
        return;
    emit aboutToChange();
    m_errorMessage = message;
    emit errorMessageChanged();
}

} // namespace velnote
