/*
 * Checks that two kinds of write reach the disk before they report done:
 * RecordingJournal::noteFinal's update of a recording note, and the transcript, subtitle and index
 * files of a TranscriptionHistoryStore add. SyncRecorder installs a FileSyncOverride for its
 * lifetime. For each sync it records the path behind the descriptor and the file's bytes at that
 * moment, and it can fail the sync of chosen files with an errno value. Each test compares what
 * was synced with what is on disk afterwards, and with a forced failure checks that the error
 * reaches the caller with that errno's text.
 */
#include "core/AtomicFile.h"
#include "core/RecordingJournal.h"
#include "core/TranscriptionHistoryStore.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#include <unistd.h>

using namespace velnote;

namespace
{

// An unopenable path reads as "<missing>", so a sync of a file that cannot be read still records
// comparable content.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

// Every sync of the file layer while it lives: which file, and what it held
// at that moment. Syncs as the system does, or fails them with `failWith`
// (an errno value) for files whose name contains `failing`.
class SyncRecorder
{
public:
    struct Sync {
        QString path;
        QByteArray content;
    };

    // The override turns the descriptor into a path through /proc/self/fd and records the path
    // with the file's current bytes. It then either returns failWith or performs the real sync. An
    // empty `failing` matches every path.
    explicit SyncRecorder(int failWith = 0, QString failing = {})
        : m_override([this, failWith, failing](int fd, SyncScope scope) {
              char link[4096];
              const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
              // readlink does not end its text with a NUL, so the returned size is used; a failure
              // (-1) or an empty result gives an empty path.
              const ssize_t size = ::readlink(self.constData(), link, sizeof link - 1);
              const QString path = size > 0 ? QFile::decodeName(QByteArray(link, size)) : QString();
              {
                  // Syncs can come from the store's own thread while the test reads syncs(), hence
                  // the lock.
                  const QMutexLocker lock(&m_mutex);
                  m_syncs.append({path, readFile(path)});
              }
              if (failWith != 0 && path.contains(failing))
                  return failWith;
              return FileSyncOverride::systemSync(fd, scope);
          })
    {
    }

    // A copy taken under the lock, which the caller can walk while later syncs append.
    QList<Sync> syncs() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_syncs;
    }

private:
    mutable QMutex m_mutex;
    QList<Sync> m_syncs;
    FileSyncOverride m_override; // last: goes first, before what it records into
};

} // namespace

class TestFileSync : public QObject
{
    Q_OBJECT

private slots:
    void aNotesFinalLineIsSyncedBeforeItIsDone_data();
    void aNotesFinalLineIsSyncedBeforeItIsDone();
    void aHistorySaveIsSyncedBeforeItIsDone_data();
    void aHistorySaveIsSyncedBeforeItIsDone();
};

void TestFileSync::aNotesFinalLineIsSyncedBeforeItIsDone_data()
{
    QTest::addColumn<int>("failWith");
    QTest::newRow("synced") << 0;
    QTest::newRow("the sync fails") << EIO;
}

// The recorder is installed only after begin, so its list holds noteFinal's syncs alone. There
// must be exactly one, of the note itself, with the bytes the note has on disk afterwards,
// including the final file's path. A failed sync must come back as an Error carrying the errno and
// its system text.
void TestFileSync::aNotesFinalLineIsSyncedBeforeItIsDone()
{
    QFETCH(int, failWith);
    QTemporaryDir folder;
    RecordingJournal journal;
    journal.kind = QStringLiteral("microphone");
    journal.mic = folder.filePath(QStringLiteral("take.wav"));
    // begin returns no error on success and fills in journal.path, which noteFinal and the checks
    // below use.
    QCOMPARE(RecordingJournal::begin(folder.path(), journal), std::nullopt);
    const QString finalPath = folder.filePath(QStringLiteral("take-final.wav"));
    QFile final(finalPath); // the note names a file that is there
    QVERIFY(final.open(QIODevice::WriteOnly));
    final.close();

    // Matches only the note, whose path contains ".journal".
    const SyncRecorder recorder(failWith, QStringLiteral(".journal"));
    const std::optional<Error> failure = RecordingJournal::noteFinal(journal.path, finalPath, true);
    // Once it returns, the note with its final line has been synced.
    const QList<SyncRecorder::Sync> syncs = recorder.syncs();
    QCOMPARE(syncs.size(), 1);
    QCOMPARE(syncs.first().path, journal.path);
    QCOMPARE(syncs.first().content, readFile(journal.path));
    QVERIFY(syncs.first().content.contains(finalPath.toUtf8()));
    if (failWith == 0) {
        QCOMPARE(failure, std::nullopt);
    } else {
        QVERIFY(failure);
        QCOMPARE(failure->code, failWith);
        QCOMPARE(failure->description, systemErrorText(failWith));
    }
    RecordingJournal::end(journal);
}

void TestFileSync::aHistorySaveIsSyncedBeforeItIsDone_data()
{
    QTest::addColumn<int>("failWith");
    QTest::newRow("synced") << 0;
    QTest::newRow("the index's sync fails") << ENOSPC;
}

// A first add is made before the recorder exists, so its index bytes are the state to keep. The
// second add's completion notes how many syncs had happened by then, and only those are checked.
// This shows each file was synced whole before the result was reported, and that a failed index
// sync fails the add and leaves the old index.
void TestFileSync::aHistorySaveIsSyncedBeforeItIsDone()
{
    QFETCH(int, failWith);
    QTemporaryDir folder;
    TranscriptionHistoryStore store(folder.path());
    store.add(QStringLiteral("First"), std::nullopt, QStringLiteral("/media/a.wav"), QStringLiteral("Base"),
              QStringLiteral("en"), false, std::nullopt, false);
    QVERIFY(store.finishPendingWork(60000));
    const QByteArray indexBefore = readFile(store.historyURL());

    // Only the index's syncs fail; the .txt and .srt sync normally.
    const SyncRecorder recorder(failWith, QStringLiteral("transcription-history.json"));
    std::optional<qsizetype> syncsWhenDone;
    std::optional<QString> reported;
    store.add(QStringLiteral("Second"), QStringLiteral("1\n00:00:00,000 --> 00:00:01,000\nSecond\n"),
              QStringLiteral("/media/b.wav"), QStringLiteral("Base"), QStringLiteral("en"), false, std::nullopt, false,
              [&](const std::optional<QString> &failure) {
                  // Taken inside the completion, so syncs made later cannot count.
                  syncsWhenDone = recorder.syncs().size();
                  reported = failure;
              });
    QVERIFY(store.finishPendingWork(60000));
    QVERIFY(syncsWhenDone);

    // Each file of the entry, and the index, was synced whole before the
    // add said how it went.
    const QList<SyncRecorder::Sync> syncs = recorder.syncs().mid(0, *syncsWhenDone);
    const TranscriptionHistoryEntry &added = store.entries().first();
    QCOMPARE(added.text, QStringLiteral("Second"));
    // Returns the bytes of the first sync of the hidden sibling written before the rename: for
    // "/t/x.txt", any path starting "/t/.x.txt."; none if no such sync happened.
    const auto syncedAs = [&](const QString &path) -> std::optional<QByteArray> {
        // The hidden file that then took the name.
        const QString hidden = QFileInfo(path).absolutePath() + QStringLiteral("/.") + QFileInfo(path).fileName();
        for (const SyncRecorder::Sync &sync : syncs) {
            if (sync.path.startsWith(hidden + QLatin1Char('.')))
                return sync.content;
        }
        return std::nullopt;
    };
    QCOMPARE(syncedAs(added.txtPath), std::optional<QByteArray>("Second"));
    QVERIFY(added.srtPath);
    QCOMPARE(syncedAs(*added.srtPath), std::optional<QByteArray>(readFile(*added.srtPath)));
    const std::optional<QByteArray> index = syncedAs(store.historyURL());
    QVERIFY(index);
    // The synced index holds the new entry in both rows, even when its sync then fails.
    QVERIFY(index->contains("\"Second\""));
    if (failWith == 0) {
        QCOMPARE(reported, std::nullopt);
        QCOMPARE(*index, readFile(store.historyURL()));
    } else {
        // A failed sync is a failed save: the index stays as it was.
        QVERIFY(reported);
        QVERIFY2(reported->endsWith(systemErrorText(failWith)), qPrintable(*reported));
        QCOMPARE(store.errorMessage(), reported);
        // A failed sync leaves the old index in place, byte for byte.
        QCOMPARE(readFile(store.historyURL()), indexBefore);
    }
}

VELNOTE_TEST_CORE_MAIN(TestFileSync)
#include "tst_file_sync.moc"
