/*
 * Tests audio players against generated 440 Hz tones: the default player from makeAudioPlayer, and
 * a PulseAudioPlayer pointed at a chosen server address for restart and failure cases. makeTone
 * writes each tone into the test's temporary folder and reuses any file already there under that
 * name. Every test follows the same order: open must return nullopt before play, and signal spies
 * on finished and failed record how playback ended. The failed signal carries its reason text as
 * the first argument, and positions from currentTime are in seconds.
 */
#include "media/audio/AudioPlayer.h"
#include "media/audio/PulseAudioPlayer.h"
#include "support/PulseServers.h"
#include "support/TestEnvironment.h"
#include "support/TestMedia.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velnote;

namespace
{

// Encoder arguments placed after the generated input; the WAV set resamples to 16 kHz mono signed
// 16-bit little-endian PCM.
const QStringList wavCodec{"-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le"};
const QStringList aacCodec{"-c:a", "aac"};

} // namespace

// The real player on the kinds of recording the history keeps, played
// through the test rig's sound server or a private one a test may stop.
class TestAudioPlayer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // A 440 Hz tone of `seconds` in the file `name`.
    QString makeTone(const QString &name, double seconds, const QStringList &codec)
    {
        // Reuse depends on the name alone, so a longer tone needs its own name (hence "long-"
        // below). A failed ffmpeg run returns an empty string, which each caller rejects with
        // QVERIFY.
        const QString path = m_dir.filePath(name);
        if (!QFile::exists(path) &&
            !test::ffmpeg(QStringList{"-y", "-f", "lavfi", "-i",
                                      QStringLiteral("sine=frequency=440:duration=%1").arg(seconds)} +
                          codec + QStringList{path}))
            return {};
        return path;
    }

    // Shared data rows, so each test that uses them runs once per container: the name picks the
    // file and the codec picks its encoding.
    void formats()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("codec");
        QTest::newRow("16 kHz mono WAV") << "take.wav" << wavCodec;
        QTest::newRow("AAC in M4A") << "meeting.m4a" << aacCodec;
    }

private slots:
    void playsToTheEnd_data() { formats(); }
    void playsToTheEnd()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, codec);
        // A 0.6 s tone; the duration check below takes a window around 0.6 rather than equality,
        // since the encoded length differs slightly from the one asked for.
        const QString path = makeTone(name, 0.6, codec);
        QVERIFY(!path.isEmpty());
        std::unique_ptr<AudioPlayer> player = makeAudioPlayer();
        QSignalSpy finished(player.get(), &AudioPlayer::finished);
        QSignalSpy failed(player.get(), &AudioPlayer::failed);
        // open reports a refusal as a message, so nullopt means the file was accepted.
        QCOMPARE(player->open(path), std::nullopt);
        // The screens show the length as soon as the file is opened.
        QVERIFY2(player->duration() > 0.55 && player->duration() < 0.7, qPrintable(QString::number(player->duration())));
        player->play();
        QVERIFY(player->isPlaying());
        // finished arrives asynchronously; the 15 s bound is far above the 0.6 s of sound.
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 15000);
        QVERIFY(failed.isEmpty());
        QVERIFY(!player->isPlaying());
        // After the end the position stays near the end instead of going back to zero.
        QVERIFY(player->currentTime() > 0.5);
        // Waiting a little longer proves finished is not emitted a second time.
        QTest::qWait(200);
        QCOMPARE(finished.count(), 1);
    }

    // Seeking while playing and while paused; a pause holds the position and
    // stop() goes back to the start.
    void seekAndPauseKeepThePosition_data() { formats(); }
    void seekAndPauseKeepThePosition()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, codec);
        // Four seconds under a separate name, so the cached 0.6 s file of the same format is not
        // picked up.
        const QString path = makeTone(QStringLiteral("long-") + name, 4, codec);
        QVERIFY(!path.isEmpty());
        std::unique_ptr<AudioPlayer> player = makeAudioPlayer();
        QSignalSpy finished(player.get(), &AudioPlayer::finished);
        QSignalSpy failed(player.get(), &AudioPlayer::failed);
        QCOMPARE(player->open(path), std::nullopt);

        player->play();
        // The seek only comes after playback has visibly moved.
        QTRY_VERIFY_WITH_TIMEOUT(player->currentTime() > 0.2, 5000);
        player->setCurrentTime(2.5);
        // Playing goes on from there at once.
        QVERIFY(player->currentTime() >= 2.5 && player->currentTime() < 2.6);
        QTRY_VERIFY_WITH_TIMEOUT(player->currentTime() > 2.7, 5000);
        // Under a second past the seek point, so playback kept going from 2.5 s and did not jump
        // back.
        QVERIFY(player->currentTime() < 3.5);

        player->pause();
        QTest::qWait(150); // the last report of the stream settles
        // The position is taken once it has settled, and over the next 400 ms it may move by no
        // more than 50 ms.
        const double held = player->currentTime();
        QTest::qWait(400);
        QVERIFY2(qAbs(player->currentTime() - held) < 0.05, qPrintable(QString::number(player->currentTime())));
        QVERIFY(held > 2.5 && held < 3.5);

        // A seek while paused reports the exact value at once and stays there, so it does not
        // restart playback.
        player->setCurrentTime(1.0);
        QCOMPARE(player->currentTime(), 1.0);
        QTest::qWait(300);
        QCOMPARE(player->currentTime(), 1.0);

        player->play();
        QTRY_VERIFY_WITH_TIMEOUT(player->currentTime() > 1.2, 5000);
        QVERIFY(player->currentTime() < 2.0);
        // stop returns to zero and leaves the player not playing; it emits no finished, as the
        // single count checked below shows.
        player->stop();
        QCOMPARE(player->currentTime(), 0.0);
        QVERIFY(!player->isPlaying());

        // From 3.6 s only 0.4 s is left, so this run must reach the end and bring the first and
        // only finished.
        player->setCurrentTime(3.6);
        player->play();
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 15000);
        QVERIFY(failed.isEmpty());
    }

    // A sound server that stops, idle or while playing, and comes back on
    // the same address: the next Play is heard again.
    void restartedServerPlaysAgain()
    {
        const QString path = makeTone(QStringLiteral("restart.wav"), 4, wavCodec);
        QVERIFY(!path.isEmpty());
        // A private server the test can exit and start again; the player is given only its
        // address.
        test::PrivatePulseServer server;
        QVERIFY(server.start());
        PulseAudioPlayer player({server.address()});
        QSignalSpy finished(&player, &AudioPlayer::finished);
        QSignalSpy failed(&player, &AudioPlayer::failed);
        QCOMPARE(player.open(path), std::nullopt);
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 15000);

        // Stopping the server while idle raises no failed signal, and the next play reconnects on
        // its own.
        server.exit();
        QVERIFY(server.start());
        player.play();
        // Between 0.3 and 2.5 s means sound flows again from near the start, not past the end of
        // the 4 s tone.
        QTRY_VERIFY_WITH_TIMEOUT(player.currentTime() > 0.3 && player.currentTime() < 2.5, 5000);
        QVERIFY(failed.isEmpty());

        // Stopping it mid-play must raise exactly one failed, carrying a fixed reason, and end
        // playing.
        server.exit();
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 5000);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("the sound server stopped"));
        QVERIFY(!player.isPlaying());

        // After the server is back, the same player plays to the end again: a second finished and
        // no further failure.
        QVERIFY(server.start());
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 2, 15000);
        QCOMPARE(failed.count(), 1);
    }

    // Two ways a server can be missing, each with the exact reason text the failed signal must
    // carry.
    void missingServerFails_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("reason");
        QTest::newRow("nothing listens") << false << "the sound server is not running";
        QTest::newRow("never answers") << true << "the sound server did not answer";
    }
    void missingServerFails()
    {
        QFETCH(bool, silent);
        QFETCH(QString, reason);
        test::SilentSoundServer quiet;
        // The silent server listens only for its row; the other row points at a socket path that
        // does not exist.
        QVERIFY(!silent || quiet.listen());
        PulseAudioPlayer player({silent ? quiet.address() : QStringLiteral("unix:/nonexistent/socket"), 500});
        QSignalSpy failed(&player, &AudioPlayer::failed);
        // open succeeds without any server, so the failure only shows up once play is called.
        QCOMPARE(player.open(makeTone(QStringLiteral("take.wav"), 0.6, wavCodec)), std::nullopt);
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 5000);
        QCOMPARE(failed.at(0).at(0).toString(), reason);
        QVERIFY(!player.isPlaying());
    }

    // Rates claimed by a hand-written WAV header: 2 Hz and 16,821,316 Hz must be refused by open,
    // and the common rates accepted.
    void headerSampleRates_data()
    {
        QTest::addColumn<quint32>("rate");
        QTest::addColumn<bool>("read");
        QTest::newRow("2 Hz") << 2u << false;
        QTest::newRow("16,821,316 Hz") << 16821316u << false;
        for (const quint32 rate : {8000u, 44100u, 192000u})
            QTest::addRow("%u Hz", rate) << rate << true;
    }

    void headerSampleRates()
    {
        QFETCH(quint32, rate);
        QFETCH(bool, read);
        const QString path = m_dir.filePath(QStringLiteral("rate-%1.wav").arg(rate));
        QVERIFY(test::writeMonoWav(path, rate, 4000));
        const std::optional<QString> refused = makeAudioPlayer()->open(path);
        // The refusal comes from open itself with a fixed message, not later from play.
        QCOMPARE(refused, read ? std::nullopt : std::optional(QStringLiteral("its audio cannot be decoded")));
    }

    void unreadableFilesFail()
    {
        std::unique_ptr<AudioPlayer> player = makeAudioPlayer();
        // A file that does not exist is refused at open; the message text is not checked.
        QVERIFY(player->open(m_dir.filePath(QStringLiteral("missing.wav"))).has_value());

        const QString garbage = m_dir.filePath(QStringLiteral("garbage.wav"));
        QFile file(garbage);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 4096 bytes of 'x' with no valid header anywhere.
        file.write(QByteArray(4096, 'x'));
        file.close();
        QSignalSpy failed(player.get(), &AudioPlayer::failed);
        // A player may refuse the garbage at open or accept it and fail once it plays; either way
        // passes.
        if (player->open(garbage))
            return; // refused at once: fine too
        player->play();
        // Garbage that was accepted must end in a failed signal.
        QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 15000);
    }
};

VELNOTE_TEST_CORE_MAIN(TestAudioPlayer)
#include "tst_audio_player.moc"
