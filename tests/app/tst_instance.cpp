// One Velnote per history folder, tried with real app processes.
#include "core/RecordingJournal.h"
#include "support/ProcessSignal.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QLocalSocket>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <memory>
#include <optional>

namespace
{

// Where an app's folders are, under a test's root; an empty runtime folder
// is none at all (a launcher or terminal outside the desktop session).
struct Folders {
    QString runtime = QStringLiteral("runtime");
    QString temporary = QStringLiteral("tmp");
    QString data = QStringLiteral("home/.local/share");
};

// An app process with its own HOME, data, runtime and temporary folders.
class AppProcess : public QProcess {
public:
    AppProcess(const QString &root, const Folders &folders)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QLatin1Char('/') + folders.data);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/home/.config"));
        env.insert(QStringLiteral("TMPDIR"), root + QLatin1Char('/') + folders.temporary);
        if (!folders.runtime.isEmpty())
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QLatin1Char('/') + folders.runtime);
        else
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        setProcessEnvironment(env);
        setProgram(QStringLiteral(VELNOTE_TEST_BIN_DIR "/velnote"));
    }
    AppProcess(const QString &root, bool withRuntime)
        : AppProcess(root, withRuntime ? Folders{} : Folders{.runtime = QString()})
    {
    }
    ~AppProcess() override
    {
        if (state() != NotRunning) {
            velnote::test::signalProcess(*this, SIGCONT);
            kill();
            waitForFinished(10000);
        }
    }
};

void makeFolders(const QString &root, const Folders &folders = {})
{
    for (const QString &sub : {folders.data, QStringLiteral("home/.config"), folders.temporary, folders.runtime}) {
        if (!sub.isEmpty())
            QDir().mkpath(root + QLatin1Char('/') + sub);
    }
    if (!folders.runtime.isEmpty())
        QFile::setPermissions(root + QLatin1Char('/') + folders.runtime,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Where a running app listens for later starts on the history in `data`.
QString socketIn(const QString &root, const QString &data = Folders{}.data)
{
    return root + QLatin1Char('/') + data + QStringLiteral("/velnote/.instance/socket");
}

// Whether the app listening at `socket` answers a later start (its window
// comes forward). The folder is reached through a descriptor: a deep one's
// path is too long for a socket's.
bool answers(const QString &socket)
{
    const int folder =
        ::open(QFile::encodeName(QFileInfo(socket).absolutePath()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    // The socket's file is there from its bind, a moment before the app
    // listens on it: a refused connection is tried again, as a second start
    // does.
    const QString name = QStringLiteral("/proc/self/fd/%1/%2").arg(folder).arg(QFileInfo(socket).fileName());
    QLocalSocket probe;
    const bool connected = QTest::qWaitFor(
        [&] {
            probe.connectToServer(name);
            if (probe.waitForConnected(60000))
                return true;
            probe.abort();
            return false;
        },
        60000);
    const bool answered = connected && probe.waitForReadyRead(60000) && probe.readAll() == "activated\n";
    ::close(folder);
    return answered;
}

// Started, and answering later starts.
bool startAnswering(AppProcess &app, const QString &socket)
{
    app.start();
    return app.waitForStarted() &&
           QTest::qWaitFor([&] { return QFileInfo::exists(socket) || app.state() == QProcess::NotRunning; }, 60000) &&
           answers(socket);
}

// A microphone take under way in `folder`: its file and its note, locked
// until the caller lets go (as a killed run does).
bool beginTake(const QString &folder, velnote::RecordingJournal &journal)
{
    journal.kind = QStringLiteral("microphone");
    journal.mic = folder + QStringLiteral("/microphone_2025-03-04_09-15_a1b2c3.wav");
    return QProcess::execute(QStringLiteral("sox"), {"-n", "-r", "16000", "-c", "1", "-b", "16", journal.mic, "synth",
                                                     "2", "sine", "440"}) == 0 &&
           !velnote::RecordingJournal::begin(folder, journal);
}

// The first folder on the way to `path` that the user "nobody" may not pass
// (a temporary folder of mode 0700); none when it reaches `path`.
std::optional<QString> closedToNobody(const QString &path)
{
    constexpr uid_t nobody = 65534;
    for (QString folder = QFileInfo(path).absolutePath();; folder = QFileInfo(folder).absolutePath()) {
        struct stat st {};
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
            return folder;
        const mode_t pass = st.st_uid == nobody ? S_IXUSR : st.st_gid == nobody ? S_IXGRP : S_IXOTH;
        if (!(st.st_mode & pass))
            return QStringLiteral("%1 (mode %2)").arg(folder).arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
        if (folder == QLatin1String("/"))
            return std::nullopt;
    }
}

} // namespace

Q_DECLARE_METATYPE(Folders)

class InstanceTest : public QObject {
    Q_OBJECT
private slots:
    void secondStartActivatesTheFirst_data();
    void secondStartActivatesTheFirst();
    void aFirstThatDoesNotAnswerKeepsTheSecondOff();
    void anotherUsersSocketIsIgnored();
    void leftoversGoAtTheStartOfTheOnlyInstance();
    void aRefusedTemporaryFolderKeepsWhatAKilledRunLeft();
    void theEndWaitsForTheHistorysSave();
};

void InstanceTest::secondStartActivatesTheFirst_data()
{
    QTest::addColumn<Folders>("first");
    QTest::addColumn<Folders>("second");
    QTest::addColumn<bool>("temporaryFolderExists");
    const Folders usual;
    const Folders noRuntime{.runtime = QString()};
    const Folders otherRuntime{.runtime = QStringLiteral("runtime-2")};
    const Folders otherTemporary{.temporary = QStringLiteral("tmp-2")};
    const Folders noRuntimeOtherTemporary{.runtime = QString(), .temporary = QStringLiteral("tmp-2")};
    // Deeper than a socket's path may be.
    const Folders deep{.data = QStringLiteral("home/") + QString(60, QLatin1Char('d')) + QStringLiteral("/share")};
    QTest::newRow("runtime folder") << usual << usual << false;
    QTest::newRow("runtime folder, private temporary folder already made") << usual << usual << true;
    QTest::newRow("no runtime folder, private temporary folder already made") << noRuntime << noRuntime << true;
    QTest::newRow("no runtime folder") << noRuntime << noRuntime << false;
    QTest::newRow("second with another runtime folder") << usual << otherRuntime << false;
    QTest::newRow("second without a runtime folder") << usual << noRuntime << true;
    QTest::newRow("first without a runtime folder") << noRuntime << usual << false;
    QTest::newRow("second with another temporary folder") << usual << otherTemporary << false;
    QTest::newRow("second without a runtime folder, another temporary folder")
        << usual << noRuntimeOtherTemporary << false;
    QTest::newRow("history folder deep down") << deep << Folders{.runtime = QString(), .data = deep.data} << false;
}

void InstanceTest::secondStartActivatesTheFirst()
{
    QFETCH(Folders, first);
    QFETCH(Folders, second);
    QFETCH(bool, temporaryFolderExists);
    QTemporaryDir root;
    makeFolders(root.path(), first);
    makeFolders(root.path(), second);
    const QString privateTemporary = root.filePath(first.temporary + QStringLiteral("/velnote-%1").arg(::geteuid()));
    if (temporaryFolderExists)
        QCOMPARE(::mkdir(QFile::encodeName(privateTemporary).constData(), 0700), 0);

    AppProcess firstApp(root.path(), first);
    QVERIFY(startAnswering(firstApp, socketIn(root.path(), first.data)));

    AppProcess secondApp(root.path(), second);
    secondApp.start();
    QVERIFY2(secondApp.waitForFinished(60000), "a second app kept running beside the first");
    QCOMPARE(secondApp.exitCode(), 0);
    // Said only once the first has answered, its window brought forward.
    QVERIFY(secondApp.readAllStandardOutput().contains("already running; its window was brought to the front"));
    QCOMPARE(firstApp.state(), QProcess::Running);
}

void InstanceTest::aFirstThatDoesNotAnswerKeepsTheSecondOff()
{
    QTemporaryDir root;
    const Folders elsewhere{.runtime = QString(), .temporary = QStringLiteral("tmp-2")};
    makeFolders(root.path());
    makeFolders(root.path(), elsewhere);
    AppProcess first(root.path(), Folders{});
    QVERIFY(startAnswering(first, socketIn(root.path())));

    // What a killed run left in the second's temporary folder: a take and its
    // note, which only a process running on the history may finish.
    const QString otherTemporary = root.filePath(elsewhere.temporary + QStringLiteral("/velnote-%1").arg(::geteuid()));
    QCOMPARE(::mkdir(QFile::encodeName(otherTemporary).constData(), 0700), 0);
    velnote::RecordingJournal journal;
    QVERIFY(beginTake(otherTemporary, journal));
    journal.lock.reset(); // as a killed run leaves it

    // Frozen, the first still holds the history but cannot answer.
    QVERIFY(velnote::test::signalProcess(first, SIGSTOP));
    AppProcess second(root.path(), elsewhere);
    second.start();
    QByteArray said;
    QTRY_VERIFY2_WITH_TIMEOUT((said += second.readAllStandardError()).contains("Velnote is already running for this "
                                                                                "history.") ||
                                  second.state() == QProcess::NotRunning,
                              said.constData(), 60000);
    QVERIFY2(said.contains("Velnote is already running for this history."), said.constData());
    // It ran nothing on the history: the take waits for the first.
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("home/.local/share/velnote/transcription-history.json"))));
    QVERIFY(QFileInfo::exists(journal.path));
    second.kill(); // it shows the same in a message box, for a start from a launcher
    QVERIFY(second.waitForFinished(10000));

    // Woken, the first goes on past the question nobody waits for now, and
    // answers the next start.
    QVERIFY(velnote::test::signalProcess(first, SIGCONT));
    AppProcess third(root.path(), elsewhere);
    third.start();
    QVERIFY2(third.waitForFinished(60000), "a third app kept running beside the first");
    QVERIFY(third.readAllStandardOutput().contains("already running; its window was brought to the front"));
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
    if (const std::optional<QString> closed = closedToNobody(root.path()))
        QSKIP(qPrintable(QStringLiteral("the user nobody cannot pass %1 to listen beside the app; "
                                        "set TMPDIR to a folder other users may pass")
                             .arg(*closed)));
    makeFolders(root.path());
    const QString socket = socketIn(root.path());
    const QString guard = QFileInfo(socket).absolutePath();
    QVERIFY(QDir().mkpath(guard));

    // "nobody" listens under our socket's name; the folder is then closed
    // again, as if that user had slipped in before it was.
    QFile::setPermissions(root.path(), QFileDevice::Permissions(0x7755));
    QFile::setPermissions(guard, QFileDevice::Permissions(0x7777));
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
    // Ready, or ended (it could not listen there): said at once, not after the wait.
    QTRY_VERIFY_WITH_TIMEOUT(stranger.canReadLine() || stranger.state() == QProcess::NotRunning, 30000);
    QVERIFY2(stranger.readAllStandardOutput().trimmed() == "ready", stranger.readAllStandardError().constData());
    QFile::setPermissions(guard, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    AppProcess first(root.path(), true);
    first.start();
    QVERIFY(first.waitForStarted());
    // Ours, once it has taken the name over: a second start activates it.
    AppProcess second(root.path(), true);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(socket).ownerId() == ::geteuid() || first.state() == QProcess::NotRunning,
                             60000);
    QVERIFY2(first.state() == QProcess::Running, first.readAllStandardOutput().constData());
    QVERIFY(answers(socket));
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
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketIn(root.path())), 60000);
    QVERIFY(answers(socketIn(root.path())));
    QVERIFY(touch(converted.first()));
    AppProcess second(root.path(), true);
    second.start();
    QVERIFY(second.waitForFinished(60000));
    QVERIFY(QFileInfo::exists(privateTemporary + "/" + converted.first()));

    // Nor does an app on another history that uses the same temporary folder.
    const Folders otherHistory{.data = QStringLiteral("other/share")};
    makeFolders(root.path(), otherHistory);
    AppProcess beside(root.path(), otherHistory);
    QVERIFY(startAnswering(beside, socketIn(root.path(), otherHistory.data)));
    QVERIFY(QFileInfo::exists(privateTemporary + "/" + converted.first()));

    // Once both are killed, the next start finds it left over.
    for (AppProcess *app : {&first, &beside}) {
        app->kill();
        QVERIFY(app->waitForFinished(10000));
    }
    AppProcess next(root.path(), otherHistory);
    next.start();
    QVERIFY(next.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(privateTemporary + "/" + converted.first()), 60000);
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
    velnote::RecordingJournal journal;
    QVERIFY(beginTake(fallback, journal));
    const QString take = journal.mic;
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
    QVERIFY(velnote::test::signalProcess(app, SIGTERM));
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
