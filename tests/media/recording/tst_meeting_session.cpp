#include "core/StandardFolders.h"
#include "media/recording/RecordingRecovery.h"
#include "support/PulseServers.h"
#include "support/TestEnvironment.h"
#include "support/TestMedia.h"

#include <QDir>
#include <QProcess>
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
        ::kill(pid_t(session.processId()), signalNumber);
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

private:
    test::PrivatePulseServer m_server;
};

VELNOTE_TEST_CORE_MAIN(MeetingSessionTest)
#include "tst_meeting_session.moc"
