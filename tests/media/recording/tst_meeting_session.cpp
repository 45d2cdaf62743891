#include "core/StandardFolders.h"
#include "media/recording/RecordingRecovery.h"
#include "support/ProcessSignal.h"
#include "support/PulseServers.h"
#include "support/TestEnvironment.h"
#include "support/TestMedia.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>

using namespace velnote;

// A meeting ended from outside, as a logout or a crash ends it: on a sound
// server of its own, with a tone playing, the recording process gets SIGTERM
// or SIGKILL 8 s in. Halfway, a second app that does not see the first (as
// one started without XDG_RUNTIME_DIR) runs its recovery on the same folder.
class MeetingSessionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }

    void endedFromOutside_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM: stopped and finished") << int(SIGTERM);
        QTest::newRow("SIGKILL: finished at the next start") << int(SIGKILL);
    }
    void endedFromOutside()
    {
        QFETCH(int, signalNumber);
        QTemporaryDir scratch;
        const QString tone = scratch.filePath(QStringLiteral("tone.wav"));
        QVERIFY(test::runTool(QStringLiteral("sox"), {"-n", "-r", "44100", "-c", "2", tone, "synth", "30", "sine",
                                                      "1000", "vol", "0.3"}));
        QProcess player;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_SERVER"), m_server.address());
        player.setProcessEnvironment(environment);
        player.start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=20"), tone});
        QVERIFY(player.waitForStarted());

        QProcess session;
        session.setProcessEnvironment(environment);
        session.start(QStringLiteral(VELNOTE_TEST_BIN_DIR "/meeting_session"), {QStringLiteral("--mic")});
        QVERIFY(session.waitForStarted());
        QByteArray said;
        const auto read = [&] { return (said += session.readAllStandardOutput()).contains("recording"); };
        QTRY_VERIFY2_WITH_TIMEOUT(read(), said + session.readAllStandardError(), 15000);
        QTest::qWait(4000);
        const QString folder = StandardFolders::temporary();
        const QStringList notes = QDir(folder).entryList({QStringLiteral("recording-*.journal")}, QDir::Files);
        QCOMPARE(notes.size(), 1);
        {
            QStringList taken;
            RecordingRecovery second({desktopMeetingPlatform(), [](const QString &) { return false; },
                                      [&taken](const QString &path, const RecordingLabels &,
                                               const HistoryAddDone &done) {
                                          taken.append(path);
                                          done(std::nullopt);
                                      },
                                      [](const QString &) {}});
            QSignalSpy told(&second, &RecordingRecovery::recovered);
            QSignalSpy done(&second, &RecordingRecovery::finished);
            second.start(folder);
            QVERIFY(done.wait(60000));
            QVERIFY2(told.isEmpty(), qPrintable(told.value(0).value(1).toString()));
            QVERIFY(taken.isEmpty());
            QCOMPARE(QDir(folder).entryList({QStringLiteral("recording-*.journal")}, QDir::Files), notes);
        }
        QTest::qWait(4000);
        QVERIFY(test::signalProcess(session, signalNumber));
        QVERIFY(session.waitForFinished(30000));
        player.kill();
        player.waitForFinished();

        QString kept;
        if (signalNumber == SIGTERM) {
            said += session.readAllStandardOutput();
            const QString last = QString::fromLocal8Bit(said).trimmed().section(QLatin1Char('\n'), -1);
            QVERIFY2(last.startsWith(QStringLiteral("finished /")), qPrintable(last));
            kept = last.mid(9);
        } else {
            RecordingRecovery recovery({desktopMeetingPlatform(), [](const QString &) { return false; },
                                        [&kept](const QString &path, const RecordingLabels &,
                                                const HistoryAddDone &done) {
                                            kept = path;
                                            done(std::nullopt);
                                        },
                                        [](const QString &) {}});
            QSignalSpy finished(&recovery, &RecordingRecovery::finished);
            recovery.start(StandardFolders::temporary());
            QVERIFY(finished.wait(60000));
        }
        QVERIFY(QFileInfo(kept).fileName().startsWith(QStringLiteral("meeting_")));
        // Up to the last second or so before the end, with the tone in it.
        const QVector<float> left = test::decodeChannel(kept, 0);
        QVERIFY2(left.size() >= 6 * 44100, qPrintable(QString::number(left.size() / 44100.0)));
        double loudest = 0;
        for (int second = 1; second < 6; ++second)
            loudest = std::max(loudest, test::toneAmplitude(left.constData() + second * 44100, 44100, 1000));
        QVERIFY2(loudest > 0.1, qPrintable(QString::number(loudest)));
    }

    // The recording process frozen for 2.5 s mid-meeting, twice (a
    // debugger, a frozen cgroup, a stalled machine), then let go: its reads
    // and the server's timing answers come late. On both tracks, each 50 ms from
    // its first sound to the stop holds the tone its source sent all along
    // (tones the server makes itself: nothing a busy player could miss).
    void frozenMidMeetingKeepsEverySound_data()
    {
        QTest::addColumn<bool>("blockMic");
        QTest::newRow("a microphone in 20 ms chunks") << false;
        QTest::newRow("a microphone in 2 s blocks") << true;
    }
    void frozenMidMeetingKeepsEverySound()
    {
        QFETCH(bool, blockMic);
        test::PrivatePulseServer server;
        QVERIFY(server.start());
        QVERIFY(server.pactl({"load-module", "module-sine", "sink=test_out", "frequency=1000"}));
        if (!blockMic) {
            // A room where a voice sounds, heard through its monitor.
            QVERIFY(server.pactl({"load-module", "module-null-sink", "sink_name=room"}));
            QVERIFY(server.pactl({"load-module", "module-sine", "sink=room", "frequency=440"}));
            QVERIFY(server.pactl({"load-module", "module-remap-source", "master=room.monitor", "source_name=room_mic"}));
            QVERIFY(server.pactl({"set-default-source", "room_mic"}));
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_SERVER"), server.address());
        const QDir folder(StandardFolders::temporary());
        const QStringList before = folder.entryList({QStringLiteral("meeting-*")}, QDir::Files);
        QProcess session;
        session.setProcessEnvironment(environment);
        session.start(QStringLiteral(VELNOTE_TEST_BIN_DIR "/meeting_session"), {QStringLiteral("--mic")});
        QVERIFY(session.waitForStarted());
        const auto endSession = qScopeGuard([&] {
            test::signalProcess(session, SIGCONT);
            session.kill();
            session.waitForFinished();
        });
        QByteArray said;
        const auto read = [&] { return (said += session.readAllStandardOutput()).contains("recording"); };
        QTRY_VERIFY2_WITH_TIMEOUT(read(), said + session.readAllStandardError(), 15000);
        QStringList tracks = folder.entryList({QStringLiteral("meeting-*")}, QDir::Files);
        for (const QString &name : before)
            tracks.removeAll(name);
        QCOMPARE(tracks.size(), 2);
        std::sort(tracks.begin(), tracks.end()); // the microphone's first
        const QString mic = folder.filePath(tracks[0]);
        const QString system = folder.filePath(tracks[1]);

        // The microphone's samples on disk tell how far the recording has
        // come (its header is brought up to them only every 2 s).
        const auto micSeconds = [&mic] { return double(QFileInfo(mic).size() - 44) / (44100 * 2); };
        QTRY_VERIFY_WITH_TIMEOUT(micSeconds() >= 2.0, 20000);
        const pid_t pid = pid_t(session.processId());
        for (int freeze = 0; freeze < 2; ++freeze) {
            QCOMPARE(::kill(pid, SIGSTOP), 0);
            QTest::qWait(2500); // how long it is frozen
            QCOMPARE(::kill(pid, SIGCONT), 0);
            const double resumed = micSeconds();
            // The server's timing is asked again within about 1.5 s: well after that.
            QTRY_VERIFY_WITH_TIMEOUT(micSeconds() >= resumed + 5.0, 30000);
        }
        QCOMPARE(::kill(pid, SIGTERM), 0);
        QVERIFY(session.waitForFinished(30000));
        said += session.readAllStandardOutput();
        QVERIFY2(said.contains("finished /"), said.constData());

        const auto gaps = [](const QString &path, double frequency) {
            const QVector<float> samples = test::decodeChannel(path, 0);
            constexpr qsizetype window = 2205;
            std::vector<double> levels;
            for (qsizetype at = 0; at + window <= samples.size(); at += window)
                levels.push_back(test::toneAmplitude(samples.constData() + at, window, frequency));
            const auto first = std::find_if(levels.begin(), levels.end(), [](double level) { return level > 0.1; });
            QStringList quiet;
            // Whole windows from the first that sounds to the last but one.
            for (auto level = first == levels.end() ? first : first + 1; level + 2 < levels.end(); ++level) {
                if (*level < 0.2)
                    quiet.append(QStringLiteral("%1 s (%2)").arg(double(level - levels.begin()) / 20).arg(*level));
            }
            return QStringLiteral("%1 s, tone from %2 s, quiet at: %3")
                .arg(double(levels.size()) / 20)
                .arg(double(first - levels.begin()) / 20)
                .arg(quiet.isEmpty() ? QStringLiteral("none") : quiet.join(QStringLiteral(", ")));
        };
        const QString systemFound = gaps(system, 1000);
        const QString micFound = gaps(mic, 440);
        QVERIFY2(systemFound.endsWith(QStringLiteral("none")), qPrintable(QStringLiteral("system: ") + systemFound));
        QVERIFY2(micFound.endsWith(QStringLiteral("none")), qPrintable(QStringLiteral("microphone: ") + micFound));
    }

private:
    test::PrivatePulseServer m_server;
};

VELNOTE_TEST_CORE_MAIN(MeetingSessionTest)
#include "tst_meeting_session.moc"
