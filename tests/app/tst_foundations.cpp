#include "core/JsonWriter.h"
#include "core/StandardFolders.h"
#include "core/Threading.h"
#include "platform/SingleInstance.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <sys/stat.h>

using namespace velnote;

class FoundationsTest : public QObject {
    Q_OBJECT
private slots:
    void foldersPointIntoTheIsolatedHome();
    void temporaryFolderIsPrivate();
    void temporaryFolderRefusesALink();
    void postedWorkRunsOnTheMainThread();
    void longJobsDoNotStarveTheBackgroundPool();
    void jsonLayoutAndEscaping();
    void secondInstanceActivatesTheFirst();
};

void FoundationsTest::foldersPointIntoTheIsolatedHome()
{
    const QString root = test::isolatedRoot();
    QVERIFY(StandardFolders::applicationSupport().startsWith(root));
    QVERIFY(StandardFolders::downloads().startsWith(root));
    QVERIFY(StandardFolders::temporary().startsWith(root));
    QVERIFY(StandardFolders::whisperCliPath().endsWith("/vel_note_extra_data/whisper.cpp/build/bin/whisper-cli"));
    QVERIFY2(QFileInfo(StandardFolders::whisperCliPath()).isExecutable(), qPrintable(StandardFolders::whisperCliPath()));
}

void FoundationsTest::temporaryFolderIsPrivate()
{
    const QString tmp = StandardFolders::temporary();
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(tmp).constData(), &st), 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(int(st.st_mode & 0777), 0700);
    QCOMPARE(st.st_uid, ::geteuid());
}

void FoundationsTest::temporaryFolderRefusesALink()
{
    // Someone plants a link where our folder would be: we must not follow it.
    const QString tmp = StandardFolders::temporary();
    const QString elsewhere = test::isolatedRoot() + "/elsewhere";
    QDir().mkpath(elsewhere);
    QVERIFY(QDir(tmp).removeRecursively());
    QVERIFY(QFile::link(elsewhere, tmp));
    const QString again = StandardFolders::temporary();
    QVERIFY(!again.isEmpty());
    QVERIFY(again != tmp);
    QVERIFY(!QFileInfo(again).isSymLink());
    QFile::remove(tmp);
}

void FoundationsTest::postedWorkRunsOnTheMainThread()
{
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> done{false};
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
    const int jobs = QThread::idealThreadCount() * 2 + 4;
    for (int i = 0; i < jobs; ++i)
        runInBackground([&] {
            ++started;
            while (!release)
                QThread::msleep(5);
        });
    QTRY_COMPARE(started.load(), jobs);
    release = true;
}

void FoundationsTest::jsonLayoutAndEscaping()
{
    QJsonObject entry{{"text", "a \"q\" \\ /x\n\u0001"}, {"id", "1"}, {"n", 2}, {"d", 0.5}, {"b", true}};
    const QJsonArray array{entry};
    QCOMPARE(writeJson(array),
             QByteArray("[\n  {\n    \"b\" : true,\n    \"d\" : 0.5,\n    \"id\" : \"1\",\n    \"n\" : 2,\n"
                        "    \"text\" : \"a \\\"q\\\" \\\\ /x\\n\\u0001\"\n  }\n]"));
    QVERIFY(writeJson(QJsonValue("/a/b"), {.escapeSlashes = true}) == QByteArray("\"\\/a\\/b\""));
    QCOMPARE(writeJson(QJsonArray()), QByteArray("[]"));
    QCOMPARE(writeJson(QJsonValue(QString::fromUtf8("é€"))), QString::fromUtf8("\"é€\"").toUtf8());
}

void FoundationsTest::secondInstanceActivatesTheFirst()
{
    const QString key = QStringLiteral("velnote-test-%1").arg(QCoreApplication::applicationPid());
    SingleInstance first(key);
    QVERIFY(first.claim());
    QSignalSpy activated(&first, &SingleInstance::activationRequested);
    SingleInstance second(key);
    QVERIFY(!second.claim());
    QTRY_COMPARE(activated.size(), 1);
}

VELNOTE_TEST_CORE_MAIN(FoundationsTest)
#include "tst_foundations.moc"
