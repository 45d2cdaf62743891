/*
 * Tests of the program's foundations: where the standard folders point under the isolated test
 * root, how paths are shown relative to home, the private temporary folder and its fallback, work
 * posted to the main thread and the background pool, the JSON writer's layout and escaping, the
 * handshake between two single instances, atomic writes and copies, and which files count as
 * leftover converted WAVs. Each test sets up its own files under the isolated root. The
 * temporary-folder test puts the usual folder back on every way out, so later tests find it
 * usable.
 */
#include "core/AtomicFile.h"
#include "core/JsonWriter.h"
#include "core/LeftoverFiles.h"
#include "core/StandardFolders.h"
#include "core/Threading.h"
#include "media/system/SingleInstance.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using namespace velnote;

class FoundationsTest : public QObject {
    Q_OBJECT
private slots:
    void foldersPointIntoTheIsolatedHome();
    void shownPath_data();
    void shownPath();
    void temporaryFolderIsPrivate();
    void refusedTemporaryFolderFallsBackToOneFolder_data();
    void refusedTemporaryFolderFallsBackToOneFolder();
    void postedWorkRunsOnTheMainThread();
    void longJobsDoNotStarveTheBackgroundPool();
    void jsonLayoutAndEscaping();
    void secondInstanceActivatesTheFirst();
    void atomicWritesKeepLinksAndModes();
    void onlyConvertedWavsAreLeftovers();
};

void FoundationsTest::foldersPointIntoTheIsolatedHome()
{
    const QString root = test::isolatedRoot();
    QVERIFY(StandardFolders::applicationSupport().startsWith(root));
    QVERIFY(StandardFolders::downloads().startsWith(root));
    QVERIFY(StandardFolders::temporary().startsWith(root));
    // The recogniser's path is checked by its ending only, and the file must exist and be
    // executable, so the test needs that build in place.
    QVERIFY(StandardFolders::whisperCliPath().endsWith("/vel_note_extra_data/whisper.cpp/build/bin/whisper-cli"));
    QVERIFY2(QFileInfo(StandardFolders::whisperCliPath()).isExecutable(), qPrintable(StandardFolders::whisperCliPath()));
}

void FoundationsTest::shownPath_data()
{
    const QString home = QDir::homePath();
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    QTest::newRow("data folder") << home + "/.local/share/velnote" << QStringLiteral("~/.local/share/velnote");
    QTest::newRow("home itself") << home << QStringLiteral("~");
    // A doubled slash and a trailing slash are tidied away, while the case of the letters is kept
    // as given.
    QTest::newRow("untidy") << home + "//.local/share/Velnote/Models/"
                            << QStringLiteral("~/.local/share/Velnote/Models");
    // A path that only starts with the home string but is not inside home is not shortened.
    QTest::newRow("beside home") << home + "-other/velnote" << home + "-other/velnote";
    QTest::newRow("outside home") << QStringLiteral("/var/lib/velnote") << QStringLiteral("/var/lib/velnote");
}

void FoundationsTest::shownPath()
{
    QFETCH(QString, path);
    QFETCH(QString, shown);
    QCOMPARE(StandardFolders::shownPath(path), shown);
}

void FoundationsTest::temporaryFolderIsPrivate()
{
    const QString tmp = StandardFolders::temporary();
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(tmp).constData(), &st), 0);
    QVERIFY(S_ISDIR(st.st_mode));
    // Only the owner may read, write or enter it.
    QCOMPARE(int(st.st_mode & 0777), 0700);
    QCOMPARE(st.st_uid, ::geteuid());
}

void FoundationsTest::refusedTemporaryFolderFallsBackToOneFolder_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("reason");
    QTest::newRow("open to others") << "0777" << "other users can open it";
    QTest::newRow("a link elsewhere") << "link" << "it is a link";
    // Handing the folder to another user needs root, so that row only exists when the test runs as
    // root.
    if (::geteuid() == 0)
        QTest::newRow("another user's") << "nobody" << "it belongs to another user";
}

void FoundationsTest::refusedTemporaryFolderFallsBackToOneFolder()
{
    QFETCH(QString, planted);
    QFETCH(QString, reason);
    // The usual place is the system temporary folder plus "velnote-" and the effective user ID.
    const QString usual = QDir::tempPath() + "/velnote-" + QString::number(::geteuid());
    const QString fallback = test::isolatedRoot() + "/home/.cache/velnote/temporary";
    QCOMPARE(StandardFolders::temporaryFallback(), fallback);
    // The fallback is removed first, so the test sees it made anew with its own mode and owner.
    QVERIFY(QDir(fallback).removeRecursively());
    // Before anything is planted, the usual folder is accepted.
    QCOMPARE(StandardFolders::temporary(), usual);
    // QFile::remove takes away only a planted link (it does not remove a folder); the mode and
    // owner are then put back, and the guard runs on every way out, including a failed check.
    const auto restore = qScopeGuard([&] {
        QFile::remove(usual);
        ::chmod(QFile::encodeName(usual).constData(), 0700);
        ::chown(QFile::encodeName(usual).constData(), ::geteuid(), ::getegid());
    });
    // Someone else could have made or changed the usual folder: it is not ours to use.
    const QByteArray path = QFile::encodeName(usual);
    if (planted == "0777") {
        QCOMPARE(::chmod(path.constData(), 0777), 0);
    } else if (planted == "link") {
        const QString elsewhere = test::isolatedRoot() + "/elsewhere";
        QVERIFY(QDir().mkpath(elsewhere));
        // The link can only take the folder's name once the folder is gone.
        QVERIFY(QDir(usual).removeRecursively());
        QVERIFY(QFile::link(elsewhere, usual));
    } else {
        QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
    }

    // Each refused form sends files to the fallback, which must itself be private to this user.
    QCOMPARE(StandardFolders::temporary(), fallback);
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(fallback).constData(), &st), 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(int(st.st_mode & 0777), 0700);
    QCOMPARE(st.st_uid, ::geteuid());
    // Told once, naming the refused folder, why, and where files go instead.
    const std::optional<QString> notice = StandardFolders::takeTemporaryNotice();
    QVERIFY(notice);
    QVERIFY2(notice->contains(usual + ": " + reason) && notice->contains("~/.cache/velnote/temporary"),
             qPrintable(*notice));
    // A second take returns nothing, while the refusal itself still holds.
    QCOMPARE(StandardFolders::takeTemporaryNotice(), std::nullopt);
    QCOMPARE(StandardFolders::temporary(), fallback);
    // The fallback is then the only folder searched for recordings.
    QCOMPARE(StandardFolders::recordingFolders(), QStringList{fallback});
}

void FoundationsTest::postedWorkRunsOnTheMainThread()
{
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> done{false};
    // QTRY_VERIFY below runs the event loop while it waits, which is what lets the posted work run
    // on this thread.
    runInBackground([&] {
        QVERIFY(!isMainThread());
        postToMainThread([&] {
            ranOnMain = isMainThread();
            done = true;
        });
    });
    QTRY_VERIFY(done.load());
    QVERIFY(ranOnMain.load());
}

void FoundationsTest::longJobsDoNotStarveTheBackgroundPool()
{
    // More blocking jobs than cores (a machine may have two): a later job
    // still starts while the earlier ones wait.
    std::atomic<bool> release{false};
    std::atomic<int> started{0};
    // For example, 4 cores give 12 jobs. Each job blocks until release, so the count only reaches
    // 12 if every job runs at the same time.
    const int jobs = QThread::idealThreadCount() * 2 + 4;
    for (int i = 0; i < jobs; ++i)
        runInBackground([&] {
            ++started;
            while (!release)
                QThread::msleep(5);
        });
    QTRY_COMPARE(started.load(), jobs);
    // Lets the blocked jobs end once all of them have been seen running.
    release = true;
}

void FoundationsTest::jsonLayoutAndEscaping()
{
    // Keys come out sorted, indented by two spaces, with " : " between key and value. The quote,
    // backslash, newline and control character are escaped, while a slash is left as it is by
    // default.
    QJsonObject entry{{"text", "a \"q\" \\ /x\n\u0001"}, {"id", "1"}, {"n", 2}, {"d", 0.5}, {"b", true}};
    const QJsonArray array{entry};
    QCOMPARE(writeJson(array),
             QByteArray("[\n  {\n    \"b\" : true,\n    \"d\" : 0.5,\n    \"id\" : \"1\",\n    \"n\" : 2,\n"
                        "    \"text\" : \"a \\\"q\\\" \\\\ /x\\n\\u0001\"\n  }\n]"));
    // With escapeSlashes, each slash is written as a backslash and a slash.
    QVERIFY(writeJson(QJsonValue("/a/b"), {.escapeSlashes = true}) == QByteArray("\"\\/a\\/b\""));
    // An empty array is written on one line, without any newlines.
    QCOMPARE(writeJson(QJsonArray()), QByteArray("[]"));
    QCOMPARE(writeJson(QJsonValue(QString::fromUtf8("é€"))), QString::fromUtf8("\"é€\"").toUtf8());
}

void FoundationsTest::secondInstanceActivatesTheFirst()
{
    const QString history = test::isolatedRoot() + QStringLiteral("/instance-history");
    SingleInstance first(history);
    QVERIFY(first.claim() == SingleInstance::Claim::first);
    QSignalSpy activated(&first, &SingleInstance::activationRequested);
    // The second asks from a thread of its own: the first answers from this
    // thread's event loop.
    SingleInstance::Claim claimed = SingleInstance::Claim::first;
    std::atomic_bool asked{false};
    // Joined on every way out: a failed check returns while it still runs.
    std::jthread asking([&] {
        // claim() blocks this thread until the first answers, and the first can only answer
        // through the main thread's event loop, which the QTRY_ macros keep running.
        claimed = SingleInstance(history).claim();
        asked = true;
    });
    QTRY_COMPARE(activated.size(), 1);
    // The answer leaves from this thread's event loop as well: waiting for
    // the second without it (a busy machine had not sent the answer yet
    // when the request was seen) left the second unanswered.
    QTRY_VERIFY_WITH_TIMEOUT(asked.load(), SingleInstance::answerWaitMs + 5000);
    asking.join();
    QVERIFY(claimed == SingleInstance::Claim::activated);
}

void FoundationsTest::atomicWritesKeepLinksAndModes()
{
    const QString dir = test::isolatedRoot() + "/atomic";
    QVERIFY(QDir().mkpath(dir));
    const QString target = dir + "/notes.txt";
    // An empty result means success, so each write and copy is checked with !.
    QVERIFY(!writeFileAtomically(target, "one"));
    // The mode set here (0640) is the one checked after the write through the link.
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QVERIFY(QFile::link(target, dir + "/link.txt"));

    // Written through the link, which stays a link; the mode stays too.
    QVERIFY(!writeFileAtomically(dir + "/link.txt", "two"));
    QVERIFY(QFileInfo(dir + "/link.txt").isSymLink());
    QFile written(target);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("two"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0640);

    // A copy, and a source that is no regular file.
    QVERIFY(!copyRegularFileAtomically(target, dir + "/copy.txt"));
    QCOMPARE(QFileInfo(dir + "/copy.txt").size(), 3);
    QCOMPARE(::mkfifo(QFile::encodeName(dir + "/pipe").constData(), 0600), 0);
    // The FIFO is refused, and the earlier copy stays as it was (3 bytes).
    QCOMPARE(copyRegularFileAtomically(dir + "/pipe", dir + "/copy.txt")->description, QStringLiteral("Not a regular file"));
    QCOMPARE(QFileInfo(dir + "/copy.txt").size(), 3);
    // A folder that is gone: the system's reason, nothing left behind.
    QCOMPARE(writeFileAtomically(dir + "/gone/x.txt", "x")->description, QStringLiteral("No such file or directory"));
    // Hidden and System are listed too, so any temporary file left by the writes or the failed
    // copy would show here.
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList({"copy.txt", "link.txt", "notes.txt", "pipe"}));
}

void FoundationsTest::onlyConvertedWavsAreLeftovers()
{
    const QString tmp = test::isolatedRoot() + "/leftovers";
    QVERIFY(QDir().mkpath(tmp));
    const QString uuid = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    // Only these two forms are taken: an upper-case UUID followed by .wav, and the same name with
    // the meeting-transcribe- prefix.
    const QStringList leftovers{uuid + ".wav", "meeting-transcribe-" + uuid + ".wav"};
    // Kept: recordings, a lower-case UUID, a bare UUID, another WAV, and a name with an extra
    // extension.
    const QStringList kept{"microphone_2025-03-04_09-15_a1b2c3.wav", "meeting_2025-03-04_09-15_a1b2c3.m4a",
                           "microphone_2025-03-04_09-15_a1b2c3-2.m4a", uuid.toLower() + ".wav", uuid,
                           "notes.wav", uuid + ".wav.txt"};
    for (const QString &name : leftovers + kept) {
        QFile file(tmp + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // A link of that name is left alone, and so is what it points at.
    const QString victim = test::isolatedRoot() + "/victim.wav";
    QFile(victim).open(QIODevice::WriteOnly);
    // The last character is changed, so the name still has the leftover form but differs from the
    // plain file above; being a link, it must be left alone.
    const QString link = "meeting-transcribe-" + uuid.left(35) + "F.wav";
    QVERIFY(QFile::link(victim, tmp + "/" + link));

    // Exactly the two plain leftovers are removed.
    QCOMPARE(removeLeftoverConvertedWavs(TemporaryFolderShare(tmp).leftovers()), 2);
    QStringList expected = kept + QStringList{link};
    expected.sort();
    // System is included so the link is listed with the files.
    QStringList remaining = QDir(tmp).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    remaining.sort();
    QCOMPARE(remaining, expected);
    QVERIFY(QFile::exists(victim));
}

VELNOTE_TEST_CORE_MAIN(FoundationsTest)
#include "tst_foundations.moc"
