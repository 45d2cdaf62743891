#include "core/TranscriptionHistoryStore.h"

#include "core/AtomicFile.h"
#include "core/HistoryEntryReader.h"
#include "core/HistoryIndexFile.h"
#include "core/LeftoverFiles.h"
#include "core/StandardFolders.h"
#include "core/Threading.h"
#include "core/TranscriptText.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <limits>
#include <memory>
#include <numeric>

namespace velnote
{

namespace
{

QString stamp()
{
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).left(6).toLower();
    return QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('-') + uuid;
}

std::optional<Error> writeTextFile(const QString &path, const QByteArray &data)
{
    if (const std::optional<Error> failure = writeFileAtomically(path, data)) {
        return Error::failure(
            QStringLiteral("TranscriptionHistory"), failure->code,
            QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(path), failure->description));
    }
    return std::nullopt;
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

// Whether the file `path` names is "<baseName>.<extension>".
bool hasBaseName(const std::optional<QString> &path, const QString &baseName)
{
    if (!path)
        return false;
    const QStringView name = QStringView(*path).mid(path->lastIndexOf(QLatin1Char('/')) + 1);
    return name.size() > baseName.size() + 1 && name.startsWith(baseName) && name.at(baseName.size()) == QLatin1Char('.') &&
           name.indexOf(QLatin1Char('.'), baseName.size() + 1) < 0;
}

qint64 sortKey(const TranscriptionHistoryEntry &entry)
{
    if (const std::optional<qint64> written = writtenDateMSecs(entry.createdAt))
        return *written;
    const std::optional<QDateTime> date = isoFormatter::date(entry.createdAt);
    return date ? date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

// Newest first; entries of equal time keep their order from the file.
QList<TranscriptionHistoryEntry> sortedNewestFirst(QList<TranscriptionHistoryEntry> entries)
{
    QList<qint64> keys;
    keys.reserve(entries.size());
    for (const TranscriptionHistoryEntry &entry : std::as_const(entries))
        keys.append(sortKey(entry));
    // As the store writes them: nothing to move.
    if (std::is_sorted(keys.cbegin(), keys.cend(), std::greater<>()))
        return entries;
    std::vector<qsizetype> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return keys[a] > keys[b]; });
    QList<TranscriptionHistoryEntry> sorted;
    sorted.reserve(entries.size());
    for (const qsizetype i : order)
        sorted.append(entries[i]);
    return sorted;
}

// What `errorMessage` says after a successful save: nothing, or where an
// unreadable index was kept.
std::optional<QString> savedNote(const std::optional<QString> &keptAside)
{
    if (!keptAside)
        return std::nullopt;
    return QStringLiteral("The history file could not be read, so it was kept as %1 and a new one was started.")
        .arg(*keptAside);
}

// The row of `entry`: the one equal to it, else the one row of its id (the
// entry changed since it was chosen); -1 when there is neither. An index
// merged by hand can hold an id twice, and only the entry chosen is meant.
qsizetype rowOfEntry(const QList<TranscriptionHistoryEntry> &entries, const TranscriptionHistoryEntry &entry)
{
    qsizetype ofId = -1;
    int rowsOfId = 0;
    for (qsizetype row = 0; row < entries.size(); ++row) {
        const TranscriptionHistoryEntry &other = entries.at(row);
        if (other.id != entry.id)
            continue;
        if (other == entry)
            return row;
        ofId = row;
        ++rowsOfId;
    }
    return rowsOfId == 1 ? ofId : -1;
}

bool namesFile(const QList<TranscriptionHistoryEntry> &entries, const QString &path)
{
    return std::any_of(entries.cbegin(), entries.cend(), [&](const TranscriptionHistoryEntry &entry) {
        return entry.txtPath == path || entry.srtPath == path || entry.recordingPath == path;
    });
}

} // namespace

// The index as the store's thread knows it, and every file operation of the
// store. Only that thread touches it, one job at a time.
class TranscriptionHistoryStore::Files
{
public:
    Files(QString historyURL, QString transcriptsDirectory, QString recordingsDirectory)
        : m_index(historyURL), m_transcriptsDirectory(std::move(transcriptsDirectory)),
          m_recordingsDirectory(std::move(recordingsDirectory)),
          m_addRecords(QFileInfo(historyURL).absolutePath(), m_transcriptsDirectory, m_recordingsDirectory)
    {
    }

    struct AddRequest {
        TranscriptionHistoryEntry entry; // without its paths yet
        QString baseName;
        std::optional<QString> srt;
        std::optional<QString> recordingPath;
        bool replaceExisting = false;
    };

    void ensureDirectories() const;
    Outcome load();
    // The index encoded ahead of the next save, which then only encodes what
    // is new.
    void encodeLoaded();
    Outcome add(const AddRequest &request);
    Outcome remove(const TranscriptionHistoryEntry &entry);
    // Removes the store's own unfinished files: the hidden ones its writes
    // grew in, and those of adds a kill kept from reaching a saved index.
    void removeUnfinished();

private:
    // Writes the .txt, the .srt and the recording copy under `baseName` and
    // records their paths in `entry`.
    std::optional<Error> writeFilesOf(TranscriptionHistoryEntry &entry, const QString &baseName,
                                      const std::optional<QString> &srt,
                                      const std::optional<QString> &recordingPath) const;
    // Leaves the files an entry of `keeping` names too.
    void removeFilesOf(const TranscriptionHistoryEntry &entry,
                       const QList<TranscriptionHistoryEntry> &keeping = {}) const;
    // After a save of `saved`: the records of the adds it holds go, and the
    // files of those it does not.
    void settleAddRecords(const QList<TranscriptionHistoryEntry> &saved);

    HistoryIndexFile m_index;
    bool m_indexRead = false; // the last load read the index (or found none)
    const QString m_transcriptsDirectory;
    const QString m_recordingsDirectory;
    HistoryAddRecords m_addRecords;
    // What the index holds, or is to hold once a failed save is made good.
    QList<TranscriptionHistoryEntry> m_entries;
    bool m_encodeWanted = false;
};

// What a job did, for the main thread to show.
struct TranscriptionHistoryStore::Outcome {
    // The entries as the store's thread now has them; none when unchanged.
    std::optional<QList<TranscriptionHistoryEntry>> entries;
    // How they came from the list the store's thread had before, when known.
    std::optional<HistoryEntriesChange> change;
    // The rows of their ids, for a list just read.
    std::optional<HistoryRowIndex> rowIndex;
    // Whether `errorMessage` becomes `error`; else it stays as it is.
    bool reports = false;
    std::optional<QString> error;
    bool isLoad = false;
    // The entry a delete removed from the shown entries at once.
    std::optional<TranscriptionHistoryEntry> deleted;
    Completion done;
    std::optional<QString> failure; // what `done` hears
};

struct TranscriptionHistoryStore::Mailbox {
    QMutex mutex;
    QList<Outcome> outcomes;
};

namespace
{
TranscriptionHistoryStore::Start sharedStart = TranscriptionHistoryStore::Start::now;
}

void TranscriptionHistoryStore::setSharedStart(Start start)
{
    sharedStart = start;
}

TranscriptionHistoryStore &TranscriptionHistoryStore::shared()
{
    // Never destroyed: the app's end waits for its saves (for a while) on
    // its own, and an exit must not wait without end for a copy of a
    // recording that still runs.
    static auto *store = new TranscriptionHistoryStore(StandardFolders::history(), nullptr, sharedStart);
    return *store;
}

TranscriptionHistoryStore::TranscriptionHistoryStore(const QString &storeFolder, QObject *parent, Start start)
    : QObject(parent), m_held(start == Start::whenAsked), m_historyURL(QDir::cleanPath(storeFolder + QStringLiteral("/transcription-history.json"))),
      m_transcriptsDirectory(QDir::cleanPath(storeFolder + QStringLiteral("/transcripts"))),
      m_recordingsDirectory(QDir::cleanPath(storeFolder + QStringLiteral("/recordings"))),
      m_files(std::make_shared<Files>(m_historyURL, m_transcriptsDirectory, m_recordingsDirectory)),
      m_mailbox(std::make_shared<Mailbox>()), m_thread(new QThreadPool(this))
{
    // One thread: the files change in the order they were asked to.
    m_thread->setMaxThreadCount(1);
    enqueue([](Files &files) {
        files.ensureDirectories();
        return files.load();
    });
    enqueue([](Files &files) {
        files.encodeLoaded();
        return Outcome{};
    });
    // What a kill or a full disk left unfinished before this start goes
    // before anything new is written.
    enqueue([](Files &files) {
        files.removeUnfinished();
        return Outcome{};
    });
}

TranscriptionHistoryStore::~TranscriptionHistoryStore()
{
    startWork();
    m_thread->waitForDone();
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

void TranscriptionHistoryStore::startWork()
{
    if (!std::exchange(m_held, false))
        return;
    for (std::function<void()> &job : m_heldJobs)
        m_thread->start(std::move(job));
    m_heldJobs = {};
}

void TranscriptionHistoryStore::enqueue(std::function<Outcome(Files &)> work)
{
    ++m_pending;
    QPointer<TranscriptionHistoryStore> guard(this);
    std::function<void()> job = [guard, work = std::move(work), files = m_files, mailbox = m_mailbox] {
        Outcome outcome = work(*files);
        {
            const QMutexLocker lock(&mailbox->mutex);
            mailbox->outcomes.append(std::move(outcome));
        }
        postToMainThread([guard] {
            if (guard)
                guard->applyOutcomes();
        });
    };
    if (m_held)
        m_heldJobs.append(std::move(job));
    else
        m_thread->start(std::move(job));
}

void TranscriptionHistoryStore::applyOutcomes()
{
    // One at a time: a completion may ask for more, or wait for it.
    for (;;) {
        Outcome outcome;
        {
            const QMutexLocker lock(&m_mailbox->mutex);
            if (m_mailbox->outcomes.isEmpty())
                return;
            outcome = m_mailbox->outcomes.takeFirst();
        }
        --m_pending;
        apply(outcome);
    }
}

void TranscriptionHistoryStore::apply(Outcome &outcome)
{
    if (outcome.deleted)
        m_deleting.removeOne(*outcome.deleted);
    const bool firstLoad = outcome.isLoad && !m_loaded;
    m_loaded = m_loaded || outcome.isLoad;
    if (outcome.entries) {
        std::optional<HistoryRowIndex> rowIndex = std::exchange(outcome.rowIndex, std::nullopt);
        bool removed = false;
        for (const TranscriptionHistoryEntry &deleting : std::as_const(m_deleting)) {
            if (const qsizetype row = rowOfEntry(*outcome.entries, deleting); row >= 0) {
                outcome.entries->removeAt(row);
                removed = true;
            }
        }
        if (removed) {
            outcome.change.reset();
            releaseOnStoreThread({}, {}, std::exchange(rowIndex, std::nullopt)); // the rows moved
        }
        // The change is the store's thread's: it holds here only when this
        // side shows the list that thread had before it.
        if (outcome.change && !outcome.change->leadsFrom(m_entries, *outcome.entries))
            outcome.change.reset();
        setEntries(std::move(*outcome.entries), std::move(outcome.change), std::move(rowIndex));
        outcome.entries.reset();
        outcome.change.reset();
    }
    if (outcome.reports)
        setErrorMessage(outcome.error);
    if (firstLoad)
        emit loaded();
    if (outcome.done)
        outcome.done(outcome.failure);
}

bool TranscriptionHistoryStore::finishPendingWork(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    startWork();
    while (m_pending > 0) {
        const bool done = m_thread->waitForDone(int(std::max<qint64>(0, deadline.remainingTime())));
        applyOutcomes();
        if (!done)
            return m_pending == 0;
    }
    return true;
}

void TranscriptionHistoryStore::load()
{
    enqueue([](Files &files) { return files.load(); });
    enqueue([](Files &files) {
        files.encodeLoaded();
        return Outcome{};
    });
}

void TranscriptionHistoryStore::add(const QString &text, const std::optional<QString> &srt, const QString &sourceLabel,
                                    const QString &model, const QString &language, bool diarization,
                                    const std::optional<QString> &recordingPath, bool replaceExisting, Completion done)
{
    const QString trimmed = trimWhiteSpaceAndLineBreaks(text);
    if (trimmed.isEmpty() && !recordingPath) {
        if (done)
            done(std::nullopt); // nothing asked to be kept
        return;
    }
    Files::AddRequest request;
    request.entry.id = makeEntryId();
    request.baseName = makeOutputBaseName();
    request.entry.text = trimmed;
    request.entry.sourceLabel = sourceLabel;
    request.entry.model = model;
    request.entry.language = language;
    request.entry.diarization = diarization;
    request.entry.createdAt = isoFormatter::string(QDateTime::currentDateTimeUtc());
    request.srt = srt;
    request.recordingPath = recordingPath;
    request.replaceExisting = replaceExisting;
    enqueue([request = std::move(request), done = std::move(done)](Files &files) {
        Outcome outcome = files.add(request);
        outcome.done = done;
        return outcome;
    });
}

void TranscriptionHistoryStore::deleteEntry(const TranscriptionHistoryEntry &entry)
{
    const qsizetype row = rowOfEntry(m_entries, entry);
    if (row < 0)
        return;
    const TranscriptionHistoryEntry deleted = m_entries.at(row);
    QList<TranscriptionHistoryEntry> remaining = m_entries;
    remaining.removeAt(row);
    m_deleting.append(deleted);
    setEntries(remaining);
    enqueue([deleted](Files &files) {
        Outcome outcome = files.remove(deleted);
        outcome.deleted = deleted;
        return outcome;
    });
}

void TranscriptionHistoryStore::Files::ensureDirectories() const
{
    // A folder that cannot be made shows up as the failure of the next write.
    for (const QString &folder :
         {QFileInfo(m_index.path()).absolutePath(), m_transcriptsDirectory, m_recordingsDirectory}) {
        if (!QFileInfo::exists(folder))
            QDir().mkpath(folder);
    }
}

TranscriptionHistoryStore::Outcome TranscriptionHistoryStore::Files::load()
{
    Outcome outcome;
    outcome.isLoad = true;
    outcome.reports = true;
    Expected<QList<TranscriptionHistoryEntry>> read = m_index.read();
    m_indexRead = bool(read);
    if (!read) {
        outcome.error = QStringLiteral("Unable to read history: ") + read.error().description;
        return outcome;
    }
    QList<TranscriptionHistoryEntry> sorted = sortedNewestFirst(std::exchange(read.value(), {}));
    m_encodeWanted = sorted != m_entries;
    if (m_encodeWanted) {
        m_entries = std::move(sorted);
        outcome.rowIndex = HistoryRowIndex::of(m_entries);
    }
    outcome.entries = m_entries;
    return outcome;
}

void TranscriptionHistoryStore::Files::removeUnfinished()
{
    removeUnfinishedHistoryParts(m_index.path(), m_transcriptsDirectory, m_recordingsDirectory);
    m_addRecords.adoptLeftRecords();
    // Without a readable index nobody can tell which adds were saved: their
    // files stay.
    if (m_indexRead)
        settleAddRecords(m_entries);
    else
        m_addRecords.forget();
}

void TranscriptionHistoryStore::Files::settleAddRecords(const QList<TranscriptionHistoryEntry> &saved)
{
    if (m_addRecords.isEmpty())
        return;
    // By file name: an entry's files are named by its own stamp, wherever
    // the index says its folder is. The entry just added comes first.
    m_addRecords.settle([&](const QString &baseName) {
        return std::any_of(saved.cbegin(), saved.cend(), [&](const TranscriptionHistoryEntry &entry) {
            return hasBaseName(entry.txtPath, baseName) || hasBaseName(entry.srtPath, baseName) ||
                   hasBaseName(entry.recordingPath, baseName);
        });
    });
}

void TranscriptionHistoryStore::Files::encodeLoaded()
{
    // Encoding ten thousand entries takes a while: done once the loaded
    // entries are on their way to the window, not in the first add.
    if (!std::exchange(m_encodeWanted, false) || m_entries.isEmpty())
        return;
    m_index.encodeAhead(m_entries);
}

TranscriptionHistoryStore::Outcome TranscriptionHistoryStore::Files::add(const AddRequest &request)
{
    ensureDirectories();
    Outcome outcome;
    outcome.reports = true;
    TranscriptionHistoryEntry entry = request.entry;
    // Written before the entry's files, so that a kill before the index
    // holds them lets the next start remove them, and nothing else.
    if (const std::optional<Error> failure = m_addRecords.begin(request.baseName)) {
        outcome.error = outcome.failure =
            QStringLiteral("Unable to save history: cannot write in %1: %2")
                .arg(QDir::toNativeSeparators(QFileInfo(m_index.path()).absolutePath()), failure->description);
        return outcome;
    }
    if (const std::optional<Error> failure =
            writeFilesOf(entry, request.baseName, request.srt, request.recordingPath)) {
        settleAddRecords(m_entries); // what it wrote goes
        outcome.error = outcome.failure = QStringLiteral("Unable to save history: ") + failure->description;
        return outcome;
    }

    // The replaced entries go only once the new one is on disk, so a failed
    // write never leaves the user with neither.
    const bool byRecording = request.recordingPath && !request.recordingPath->isEmpty();
    const auto replaces = [&](const TranscriptionHistoryEntry &old) {
        return request.replaceExisting && (old.sourceLabel == request.entry.sourceLabel ||
                                           (byRecording && old.recordingPath == request.recordingPath));
    };
    // Made to size: the list is kept as the store's entries until the next
    // change, and room to grow would stay with it.
    QList<TranscriptionHistoryEntry> updated;
    updated.reserve(m_entries.size() + 1);
    updated.append(entry);
    QList<TranscriptionHistoryEntry> replaced;
    // The rows down to the last one replaced change; those below stay.
    qsizetype changedEnd = 0;
    for (qsizetype row = 0; row < m_entries.size(); ++row) {
        const TranscriptionHistoryEntry &old = m_entries.at(row);
        const bool replacing = replaces(old);
        (replacing ? replaced : updated).append(old);
        changedEnd = replacing ? row + 1 : changedEnd;
    }
    outcome.change = HistoryEntriesChange{m_entries, 0, changedEnd, changedEnd - replaced.size() + 1};

    const Expected<std::optional<QString>> saved = m_index.save(updated);
    if (!saved) {
        // Keep the new entry listed so the next successful save stores it.
        m_entries.prepend(entry);
        outcome.entries = m_entries;
        outcome.change = HistoryEntriesChange{outcome.change->before, 0, 0, 1};
        outcome.error = outcome.failure = QStringLiteral("Unable to save history: ") + saved.error().description;
        return outcome;
    }
    m_entries = std::move(updated);
    settleAddRecords(m_entries);
    for (const TranscriptionHistoryEntry &old : std::as_const(replaced))
        removeFilesOf(old);
    outcome.entries = m_entries;
    outcome.error = savedNote(saved.value());
    return outcome;
}

std::optional<Error> TranscriptionHistoryStore::Files::writeFilesOf(TranscriptionHistoryEntry &entry,
                                                                    const QString &baseName,
                                                                    const std::optional<QString> &srt,
                                                                    const std::optional<QString> &recordingPath) const
{
    const QString base = m_transcriptsDirectory + QLatin1Char('/') + baseName;
    entry.txtPath = base + QStringLiteral(".txt");
    if (std::optional<Error> failure = writeTextFile(entry.txtPath, entry.text.toUtf8()))
        return failure;
    if (srt && !trimWhiteSpaceAndLineBreaks(*srt).isEmpty()) {
        if (std::optional<Error> failure = writeTextFile(base + QStringLiteral(".srt"), srt->toUtf8()))
            return failure;
        entry.srtPath = base + QStringLiteral(".srt");
    }
    if (recordingPath && !recordingPath->isEmpty() && QFileInfo::exists(*recordingPath)) {
        const QString suffix = QFileInfo(*recordingPath).suffix();
        const QString destination = m_recordingsDirectory + QLatin1Char('/') + baseName + QLatin1Char('.') +
                                    (suffix.isEmpty() ? QStringLiteral("wav") : suffix);
        // The copy takes the destination's name only once it is complete.
        if (const std::optional<Error> failure = copyRegularFileAtomically(*recordingPath, destination)) {
            return Error::failure(QStringLiteral("TranscriptionHistory"), failure->code,
                                  QStringLiteral("cannot copy %1: %2")
                                      .arg(QDir::toNativeSeparators(*recordingPath), failure->description));
        }
        entry.recordingPath = destination;
    }
    return std::nullopt;
}

TranscriptionHistoryStore::Outcome TranscriptionHistoryStore::Files::remove(const TranscriptionHistoryEntry &wanted)
{
    Outcome outcome;
    const qsizetype row = rowOfEntry(m_entries, wanted);
    if (row < 0) {
        // A reload took it meanwhile, or left it unlike the one chosen: the
        // window shows the index as it is.
        outcome.entries = m_entries;
        return outcome;
    }
    const TranscriptionHistoryEntry entry = m_entries.at(row);
    outcome.change = HistoryEntriesChange{m_entries, row, row + 1, row};
    m_entries.removeAt(row);
    outcome.entries = m_entries;
    outcome.reports = true;
    removeFilesOf(entry, m_entries);
    const Expected<std::optional<QString>> saved = m_index.save(m_entries);
    if (!saved) {
        outcome.error = QStringLiteral("Unable to update history: ") + saved.error().description;
        return outcome;
    }
    settleAddRecords(m_entries);
    outcome.error = savedNote(saved.value());
    return outcome;
}

void TranscriptionHistoryStore::Files::removeFilesOf(const TranscriptionHistoryEntry &entry,
                                                     const QList<TranscriptionHistoryEntry> &keeping) const
{
    // An entry copied within the index by hand shares its files with the copy.
    const auto unshared = [&](const std::optional<QString> &path) {
        return path && namesFile(keeping, *path) ? std::nullopt : path;
    };
    removeFileInside(m_transcriptsDirectory, unshared(entry.txtPath));
    removeFileInside(m_transcriptsDirectory, unshared(entry.srtPath));
    removeFileInside(m_recordingsDirectory, unshared(entry.recordingPath));
}

bool TranscriptionHistoryStore::setEntries(QList<TranscriptionHistoryEntry> entries,
                                           std::optional<HistoryEntriesChange> change,
                                           std::optional<HistoryRowIndex> rowIndex)
{
    if (!change && entries == m_entries) {
        if (rowIndex)
            releaseOnStoreThread({}, {}, std::move(rowIndex));
        return false;
    }
    emit aboutToChange();
    QList<TranscriptionHistoryEntry> old = std::exchange(m_entries, std::move(entries));
    m_lastChange = std::move(change);
    m_readRowIndex = std::move(rowIndex);
    emit entriesChanged();
    // Whoever followed the change has let go of the old list by now: this
    // is its last hold, at least after a save.
    releaseOnStoreThread(std::move(old), std::exchange(m_lastChange, std::nullopt),
                         std::exchange(m_readRowIndex, std::nullopt));
    return true;
}

void TranscriptionHistoryStore::releaseOnStoreThread(QList<TranscriptionHistoryEntry> entries,
                                                     std::optional<HistoryEntriesChange> change,
                                                     std::optional<HistoryRowIndex> rowIndex)
{
    std::function<void()> release = [entries = std::move(entries), change = std::move(change),
                                     rowIndex = std::move(rowIndex)]() mutable {
        entries = {};
        change.reset();
        rowIndex.reset();
    };
    if (m_held)
        m_heldJobs.append(std::move(release));
    else
        m_thread->start(std::move(release));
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
