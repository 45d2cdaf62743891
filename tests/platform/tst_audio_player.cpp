/*
 * Uses ffmpeg to make short 440 Hz tone files in a temporary folder, opens each one with the
 * player from makeAudioPlayer, and checks that it reports a duration near the tone's length and
 * ends with one finished signal and no failed signal. A second test checks that open refuses a
 * missing file, and that a file of junk bytes is either refused by open or makes playback emit
 * failed.
 */
#include "platform/AudioPlayer.h"
#include "support/TestEnvironment.h"
#include "support/TestMedia.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velnote;

// The real player on the kinds of recording the history keeps, played to
// the end through the test rig's sound server.
class TestAudioPlayer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void playsToTheEnd_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("codec");
        QTest::newRow("16 kHz mono WAV") << "take.wav" << QStringList{"-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le"};
        QTest::newRow("AAC in M4A") << "meeting.m4a" << QStringList{"-c:a", "aac"};
    }
    void playsToTheEnd()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, codec);
        const QString path = m_dir.filePath(name);
        // Makes a 0.6 s sine from ffmpeg's lavfi source, encoded with the row's codec arguments;
        // -y overwrites any file already at that path.
        QVERIFY(test::ffmpeg(QStringList{"-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.6"} + codec +
                             QStringList{path}));
        std::unique_ptr<AudioPlayer> player = makeAudioPlayer();
        QSignalSpy finished(player.get(), &AudioPlayer::finished);
        QSignalSpy failed(player.get(), &AudioPlayer::failed);
        // open returns an empty optional on success, so any error fails the comparison.
        QCOMPARE(player->open(path), std::nullopt);
        player->play();
        // The bounds leave room on both sides of the 0.6 s tone; QTRY keeps polling because the
        // duration may only be known once playback has begun.
        QTRY_VERIFY(player->duration() > 0.4 && player->duration() < 0.9);
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 15000);
        QVERIFY(failed.isEmpty());
        QVERIFY(!player->isPlaying());
    }

    void unreadableFilesFail()
    {
        std::unique_ptr<AudioPlayer> player = makeAudioPlayer();
        // A file that does not exist must be refused at open, so the optional holds an error.
        QVERIFY(player->open(m_dir.filePath(QStringLiteral("missing.wav"))).has_value());

        const QString garbage = m_dir.filePath(QStringLiteral("garbage.wav"));
        QFile file(garbage);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        file.close();
        QSignalSpy failed(player.get(), &AudioPlayer::failed);
        // A non-empty result means open refused the junk file; otherwise the error has to arrive
        // as failed once playback starts.
        if (player->open(garbage))
            return; // refused at once: fine too
        player->play();
        QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 15000);
    }
};

VELNOTE_TEST_MAIN(TestAudioPlayer)
#include "tst_audio_player.moc"
