#include "media/audio/PlaybackController.h"
#include "support/FakeAudioPlayer.h"
#include "support/TestEnvironment.h"

#include <QPointer>
#include <QTest>

#include <cmath>

using namespace velnote;
using velnote::test::FakeAudioPlayer;

namespace
{

// A controller over fake players, keeping the latest player and failure.
struct Fixture {
    QPointer<FakeAudioPlayer> player;
    int playersMade = 0;
    QStringList failures;
    PlaybackController playback{[this] {
        auto made = std::make_unique<FakeAudioPlayer>();
        player = made.get();
        ++playersMade;
        return made;
    }};

    Fixture()
    {
        QObject::connect(&playback, &PlaybackController::failed, [this](const QString &m) { failures << m; });
    }
};

} // namespace

class PlaybackControllerTest : public QObject
{
    Q_OBJECT
private slots:
    void failuresStopAndSayWhy_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("failsWhilePlaying");
        QTest::addColumn<QString>("message");
        QTest::newRow("does not open") << "/r/take.bad" << false << "Unable to play audio: unsupported format";
        QTest::newRow("fails while playing") << "/r/take.wav" << true << "Unable to play audio: Connection lost";
    }
    void failuresStopAndSayWhy()
    {
        QFETCH(QString, file);
        QFETCH(bool, failsWhilePlaying);
        QFETCH(QString, message);
        Fixture f;
        f.playback.togglePlayback(file);
        if (failsWhilePlaying) {
            QVERIFY(f.playback.isRunning());
            f.player->time = 4;
            emit f.player->failed(QStringLiteral("Connection lost"));
        }
        QCOMPARE(f.failures, QStringList{message});
        QVERIFY(!f.playback.isPlaying());
        QVERIFY(!f.playback.player());
        QCOMPARE(f.playback.playbackTime(), 0.0);
        QTRY_VERIFY(!f.player);                                   // released
        f.playback.togglePlayback(QStringLiteral("/r/next.wav")); // the next Play opens anew
        QVERIFY(f.playback.isRunning());
        QCOMPARE(f.player->opened, QStringLiteral("/r/next.wav"));
    }

    // A drag holds the sound and moves only the shown position; its end
    // seeks, and plays again only if playback is still running then.
    void dragHoldsTheSound_data()
    {
        QTest::addColumn<bool>("runningBefore");
        QTest::addColumn<bool>("pausedDuringDrag");
        QTest::addColumn<bool>("runningAfter");
        QTest::newRow("while playing") << true << false << true;
        QTest::newRow("while paused") << false << false << false;
        QTest::newRow("paused during the drag") << true << true << false;
    }
    void dragHoldsTheSound()
    {
        QFETCH(bool, runningBefore);
        QFETCH(bool, pausedDuringDrag);
        QFETCH(bool, runningAfter);
        Fixture f;
        f.playback.togglePlayback(QStringLiteral("/r/take.wav"));
        if (!runningBefore)
            f.playback.togglePlayback(QStringLiteral("/r/take.wav"));
        f.playback.beginScrub();
        QVERIFY(!f.player->playing);
        QCOMPARE(f.playback.isRunning(), runningBefore); // the button keeps its label
        f.playback.seek(30);
        QCOMPARE(f.player->time, 0.0);
        QCOMPARE(f.playback.playbackTime(), 30.0);
        if (pausedDuringDrag)
            f.playback.pausePlayback();
        QCOMPARE(f.playback.playbackTime(), 30.0);
        f.playback.endScrub();
        QCOMPARE(f.player->time, 30.0);
        QCOMPARE(f.player->playing, runningAfter);
        QCOMPARE(f.playback.isRunning(), runningAfter);
    }

    // The length shown: the player's while one is open; a file's length,
    // once told, stays known after the player goes.
    void lengthOfTheFileStaysKnown()
    {
        Fixture f;
        f.playback.setMediaDuration(10);
        QCOMPARE(f.playback.playbackDuration(), 10.0);
        f.playback.seek(5); // without a player: nothing
        QCOMPARE(f.playersMade, 0);
        f.playback.togglePlayback(QStringLiteral("/r/take.wav"));
        QCOMPARE(f.playback.playbackDuration(), 125.4);
        f.playback.seek(500);
        QCOMPARE(f.player->time, 125.4);
        emit f.player->finished();
        QCOMPARE(f.playback.playbackDuration(), 125.4);
        QCOMPARE(f.playback.playbackTime(), 0.0);
        f.playback.setMediaDuration(std::nan("")); // another file, of no known length
        QCOMPARE(f.playback.playbackDuration(), 0.0);

        Fixture untold; // without a file's length the length goes with the player
        untold.playback.togglePlayback(QStringLiteral("/r/take.wav"));
        QCOMPARE(untold.playback.playbackDuration(), 125.4);
        untold.playback.stopPlayback();
        QCOMPARE(untold.playback.playbackDuration(), 0.0);
    }
};

VELNOTE_TEST_CORE_MAIN(PlaybackControllerTest)
#include "tst_playback_controller.moc"
