// One Velnote per user, tried with real app processes.
#include "core/RecordingJournal.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <memory>

namespace {

const QString socketName = QStringLiteral("velnote-instance.socket");

// An app process with its own HOME, data, runtime and temporary folders.
class AppProcess : public QProcess {
public:
    AppProcess(const QString &root, bool withRuntime)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/home/.local/share"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/home/.config"));
        env.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("/tmp"));
        if (withRuntime)
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
        else
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        setProcessEnvironment(env);
        setProgram(QStringLiteral(VELNOTE_TEST_BIN_DIR "/velnote"));
    }
    ~AppProcess() override
    {
        if (state() != NotRunning) {
            kill();
            waitForFinished(10000);
        }
    }
};

void makeFolders(const QString &root)
{
    for (const char *sub : {"home/.local/share", "home/.config", "tmp", "runtime"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class InstanceTest : public QObject {
    Q_OBJECT
private slots:
    void secondStartActivatesTheFirst_data();
    void secondStartActivatesTheFirst();
    void anotherUsersSocketIsIgnored();
    void leftoversGoAtTheStartOfTheOnlyInstance();
    void aRefusedTemporaryFolderKeepsWhatAKilledRunLeft();
    void theEndWaitsForTheHistorysSave();
};

void InstanceTest::secondStartActivatesTheFirst_data()
{
    QTest::addColumn<bool>("withRuntime");
    QTest::addColumn<bool>("temporaryFolderExists");
    QTest::newRow("runtime folder") << true << false;
    QTest::newRow("runtime folder, private temporary folder already made") << true << true;
    QTest::newRow("no runtime folder, private temporary folder already made") << false << true;
    QTest::newRow("no runtime folder") << false << false;
}

void InstanceTest::secondStartActivatesTheFirst()
{
    QFETCH(bool, withRuntime);
    QFETCH(bool, temporaryFolderExists);
    QTemporaryDir root;
    makeFolders(root.path());
    const QString privateTemporary = root.filePath(QStringLiteral("tmp/velnote-%1").arg(::geteuid()));
    if (temporaryFolderExists)
        QCOMPARE(::mkdir(QFile::encodeName(privateTemporary).constData(), 0700), 0);
    const QString socket = (withRuntime ? root.filePath(QStringLiteral("runtime")) : privateTemporary) +
                           QLatin1Char('/') + socketName;

    AppProcess first(root.path(), withRuntime);
    first.start();
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(socket).exists() || first.state() == QProcess::NotRunning, 60000);
    QCOMPARE(first.state(), QProcess::Running);

    AppProcess second(root.path(), withRuntime);
    second.start();
    QVERIFY2(second.waitForFinished(60000), "a second app kept running beside the first");
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.readAllStandardOutput().contains("already running"));
    QCOMPARE(first.state(), QProcess::Running);
}

void InstanceTest::anotherUsersSocketIsIgnored()
{
    if (::geteuid() != 0)
        QSKIP("needs root to listen as another user");
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QSKIP("no python3");
    QTemporaryDir root;
    makeFolders(root.path());
    const QString runtime = root.filePath(QStringLiteral("runtime"));
    const QString socket = runtime + QLatin1Char('/') + socketName;

    // "nobody" listens under our socket's name; the folder is then closed
    // again, as if that user had slipped in before it was.
    QFile::setPermissions(root.path(), QFileDevice::Permissions(0x7755));
    QFile::setPermissions(runtime, QFileDevice::Permissions(0x7777));
    QProcess stranger;
    stranger.start(python, {QStringLiteral("-c"), QStringLiteral(R"(
import os, socket, sys
os.setgid(65534); os.setuid(65534)
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1]); s.listen(8)
print("ready", flush=True)
while True:
    s.accept()
)"),
                             socket});
    QVERIFY(stranger.waitForReadyRead(30000));
    QCOMPARE(stranger.readAllStandardOutput().trimmed(), QByteArray("ready"));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    AppProcess first(root.path(), true);
    first.start();
    QVERIFY(first.waitForStarted());
    // Ours, once it has taken the name over: a second start activates it.
    AppProcess second(root.path(), true);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(socket).ownerId() == ::geteuid() || first.state() == QProcess::NotRunning,
                             60000);
    QVERIFY2(first.state() == QProcess::Running, first.readAllStandardOutput().constData());
    second.start();
    QVERIFY(second.waitForFinished(60000));
    QVERIFY(second.readAllStandardOutput().contains("already running"));
    QCOMPARE(first.state(), QProcess::Running);
    stranger.kill();
    stranger.waitForFinished(10000);
}

void InstanceTest::leftoversGoAtTheStartOfTheOnlyInstance()
{
    QTemporaryDir root;
    makeFolders(root.path());
    const QString privateTemporary = root.filePath(QStringLiteral("tmp/velnote-%1").arg(::geteuid()));
    QCOMPARE(::mkdir(QFile::encodeName(privateTemporary).constData(), 0700), 0);
    const auto touch = [&](const QString &name) {
        QFile file(privateTemporary + QLatin1Char('/') + name);
        return file.open(QIODevice::WriteOnly) && file.write(QByteArray(1000, 'x')) == 1000;
    };
    const QString uuid = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    // What a crashed instance left: two converted files and a take not yet in the history.
    const QStringList converted{uuid + ".wav", "meeting-transcribe-" + uuid + ".wav"};
    const QString take = QStringLiteral("microphone_2025-03-04_09-15_a1b2c3.wav");
    for (const QString &name : converted + QStringList{take})
        QVERIFY(touch(name));

    AppProcess first(root.path(), true);
    first.start();
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(privateTemporary + "/" + converted.first()) &&
                                 !QFileInfo::exists(privateTemporary + "/" + converted.last()),
                             60000);
    QVERIFY(QFileInfo::exists(privateTemporary + "/" + take));

    // A second start touches nothing of the running instance's.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(root.filePath("runtime/") + socketName), 60000);
    QVERIFY(touch(converted.first()));
    AppProcess second(root.path(), true);
    second.start();
    QVERIFY(second.waitForFinished(60000));
    QVERIFY(QFileInfo::exists(privateTemporary + "/" + converted.first()));
}

void InstanceTest::aRefusedTemporaryFolderKeepsWhatAKilledRunLeft()
{
    QTemporaryDir root;
    makeFolders(root.path());
    // Open to every user: the app refuses it, at every start.
    const QString refused = root.filePath(QStringLiteral("tmp/velnote-%1").arg(::geteuid()));
    QCOMPARE(::mkdir(QFile::encodeName(refused).constData(), 0700), 0);
    QCOMPARE(::chmod(QFile::encodeName(refused).constData(), 0777), 0);
    const QString fallback = root.filePath(QStringLiteral("home/.cache/velnote/temporary"));

    AppProcess first(root.path(), true);
    first.start();
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(fallback).isDir() || first.state() == QProcess::NotRunning, 60000);
    QCOMPARE(first.state(), QProcess::Running);
    // A take under way when the first run is killed: its file and its note.
    const QString take = fallback + QStringLiteral("/microphone_2025-03-04_09-15_a1b2c3.wav");
    QVERIFY(QProcess::execute(QStringLiteral("sox"), {"-n", "-r", "16000", "-c", "1", "-b", "16", take, "synth", "2",
                                                      "sine", "440"}) == 0);
    velnote::RecordingJournal journal;
    journal.kind = QStringLiteral("microphone");
    journal.mic = take;
    QCOMPARE(velnote::RecordingJournal::begin(fallback, journal), std::nullopt);
    first.kill();
    QVERIFY(first.waitForFinished(10000));
    journal.lock.reset(); // the killed run's lock is gone with it

    // The next start finds it in the same folder and hands it to the history.
    AppProcess second(root.path(), true);
    second.start();
    QVERIFY(second.waitForStarted());
    const auto entries = [&] {
        QFile saved(root.filePath(QStringLiteral("home/.local/share/velnote/transcription-history.json")));
        return saved.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(saved.readAll()).array() : QJsonArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!entries().isEmpty() || second.state() == QProcess::NotRunning, 60000);
    QCOMPARE(second.state(), QProcess::Running);
    QCOMPARE(entries().size(), 1);
    QCOMPARE(entries()[0].toObject().value(QStringLiteral("sourceLabel")).toString(), take);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(journal.path), 30000);
    QVERIFY(QFileInfo(refused).isDir()); // left as it is
}

void InstanceTest::theEndWaitsForTheHistorysSave()
{
    QTemporaryDir root;
    makeFolders(root.path());
    const QString privateTemporary = root.filePath(QStringLiteral("tmp/velnote-%1").arg(::geteuid()));
    QCOMPARE(::mkdir(QFile::encodeName(privateTemporary).constData(), 0700), 0);
    // A take a killed run left: the start hands it to the history, whose copy
    // of it takes a moment.
    const QString take = privateTemporary + QStringLiteral("/microphone_2025-03-04_09-15_a1b2c3.wav");
    constexpr qint64 takeSize = 64 * 1024 * 1024;
    {
        QFile file(take);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const quint32 data = quint32(takeSize - 44);
        const auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); };
        file.write("RIFF" + le32(36 + data) + "WAVEfmt " + le32(16) +
                   QByteArray::fromHex("01000100803e0000007d000002001000") + "data" + le32(data));
        QVERIFY(file.resize(takeSize)); // silence
    }
    velnote::RecordingJournal journal;
    journal.kind = QStringLiteral("microphone");
    journal.mic = take;
    QCOMPARE(velnote::RecordingJournal::begin(privateTemporary, journal), std::nullopt);
    journal.lock.reset(); // as a killed run leaves it

    AppProcess app(root.path(), true);
    app.start();
    QVERIFY(app.waitForStarted());
    const QDir recordings(root.filePath(QStringLiteral("home/.local/share/velnote/recordings")));
    // The copy under way, in its hidden file; ended from outside meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(!recordings.entryList(QDir::Files | QDir::Hidden).isEmpty(), 60000);
    ::kill(pid_t(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(60000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);

    // The whole copy, in the history's index, and nothing half-written.
    QFile index(root.filePath(QStringLiteral("home/.local/share/velnote/transcription-history.json")));
    QVERIFY(index.open(QIODevice::ReadOnly));
    const QJsonArray entries = QJsonDocument::fromJson(index.readAll()).array();
    QCOMPARE(entries.size(), 1);
    const QString copy = entries.first().toObject().value(QStringLiteral("recordingPath")).toString();
    QCOMPARE(entries.first().toObject().value(QStringLiteral("sourceLabel")).toString(), take);
    QCOMPARE(QFileInfo(copy).size(), takeSize);
    QCOMPARE(recordings.entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(copy).fileName()});
    // The recovery heard of it before the end: its note is gone.
    QVERIFY(!QFileInfo::exists(journal.path));
}

QTEST_GUILESS_MAIN(InstanceTest)
#include "tst_instance.moc"
