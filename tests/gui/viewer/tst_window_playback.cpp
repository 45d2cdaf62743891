/*
 * Tests WindowPlayback, which drives a TranscriptWindowModel from an audio player that it makes on
 * demand through a factory. Each test builds a Fixture whose callbacks hand the playback the
 * current media path and segments and catch its error text. The factory counts the players it
 * makes and keeps a QPointer to the latest one, so a test can script that player's time, length
 * and finished signal. The checks cover the model's playing state, time, duration, segments and
 * active segment, and seeks clamped to whichever length is known.
 */
#include "core/viewer/TranscriptWindowModel.h"
#include "gui/viewer/WindowPlayback.h"
#include "support/FakeAudioPlayer.h"
#include "support/TestEnvironment.h"

#include <QPointer>
#include <QTest>

#include <cmath>

using namespace velnote;

namespace
{

using ScriptedPlayer = test::FakeAudioPlayer;

// The file screen's playback over a model, with the media and output the test sets.
struct Fixture {
    TranscriptWindowModel model;
    // Resetting this makes the media callback report no file, the case withoutMediaNothingPlays
    // checks.
    std::optional<QString> media = QStringLiteral("/media/talk.wav");
    // The segments span 0–2 s and 2–4 s; the expected active index in seekClampsAndKeepsPlayState
    // is derived from these two ends.
    QList<TranscriptWindowSegment> segments{{"00:00:00.000", "00:00:02.000", "one", 0, 2},
                                            {"00:00:02.000", "00:00:04.000", "two", 2, 4}};
    QString error;
    int playersMade = 0;
    double nextLength = 0; // what a new player knows of the length
    // QPointer turns null once the playback deletes the player, which is how a test sees a
    // finished player released.
    QPointer<ScriptedPlayer> player;
    WindowPlayback playback{&model,
                            WindowPlayback::Screen{[this] { return media; }, [this] { return segments; },
                                                   [this](const QString &e) { error = e; }},
                            [this] {
                                // The count shows whether Play reused the running player or made a
                                // new one.
                                ++playersMade;
                                auto made = std::make_unique<ScriptedPlayer>();
                                // The length is set before the player is handed over, so the
                                // playback sees it from the start.
                                made->length = nextLength;
                                player = made.get();
                                return made;
                            }};
};

} // namespace

class WindowPlaybackTest : public QObject
{
    Q_OBJECT
private slots:
    void withoutMediaNothingPlays();
    void playPauseAndFollowTheSegments();
    void playedToTheEndStartsOver();
    void seekClampsAndKeepsPlayState_data();
    void seekClampsAndKeepsPlayState();
};

void WindowPlaybackTest::withoutMediaNothingPlays()
{
    Fixture f;
    f.media.reset();
    f.playback.toggleWindowPlayback();
    // Seeking without media reports the same text and still makes no player.
    QCOMPARE(f.error, QStringLiteral("No audio/video file to play."));
    f.error.clear();
    f.playback.seekWindowPlayback(3);
    QCOMPARE(f.error, QStringLiteral("No audio/video file to play."));
    QCOMPARE(f.playersMade, 0);
    QVERIFY(!f.model.isPlaying());
}

void WindowPlaybackTest::playPauseAndFollowTheSegments()
{
    Fixture f;
    f.playback.setPlaybackDuration(10); // read from the file before playing
    f.playback.toggleWindowPlayback();
    QVERIFY(f.player && f.player->playing);
    QCOMPARE(f.player->opened, QStringLiteral("/media/talk.wav"));
    QVERIFY(f.model.isPlaying());
    QCOMPARE(f.model.playbackDuration(), 10.0); // the player does not know it yet

    f.player->time = 2.0; // on the boundary: the earlier segment
    f.player->length = 9.5;
    // QTRY_COMPARE spins the event loop, because the model picks up the player's time later, not
    // during the assignment.
    QTRY_COMPARE(f.model.currentTime(), 2.0);
    QCOMPARE(f.model.activeSegmentIndex(), 0);
    QCOMPARE(f.model.segments(), f.segments);
    QCOMPARE(f.model.playbackDuration(), 9.5);

    f.player->time = 12.3;
    f.segments.removeLast();           // the output changed meanwhile
    f.playback.toggleWindowPlayback(); // pause
    QVERIFY(!f.player->playing && !f.model.isPlaying());
    // Pausing reads the player's latest time, 12.3, and the segments as they are now, one left.
    QCOMPARE(f.playback.playbackCurrentTime(), 12.3);
    // 12.3 s lies past every segment's end, so no segment is active.
    QVERIFY(!f.model.activeSegmentIndex());
    QCOMPARE(f.model.segments().size(), 1);

    f.media = QStringLiteral("/media/other.wav"); // the running player keeps its file
    f.playback.toggleWindowPlayback();
    QCOMPARE(f.playersMade, 1);
    QVERIFY(f.player->playing);
    QCOMPARE(f.player->opened, QStringLiteral("/media/talk.wav"));
}

void WindowPlaybackTest::playedToTheEndStartsOver()
{
    Fixture f;
    f.playback.toggleWindowPlayback();
    f.player->time = 3;
    QTRY_COMPARE(f.model.activeSegmentIndex(), 1);
    emit f.player->finished();
    // Finishing stops play, rewinds the model to 0 and clears the active segment.
    QVERIFY(!f.model.isPlaying());
    QCOMPARE(f.model.currentTime(), 0.0);
    QVERIFY(!f.model.activeSegmentIndex());
    QTRY_VERIFY(!f.player); // released

    f.playback.toggleWindowPlayback();
    QCOMPARE(f.playersMade, 2);
    // The fresh player starts from 0, not from where the last one ended.
    QCOMPARE(f.player->time, 0.0);
    QVERIFY(f.player->playing);
}

void WindowPlaybackTest::seekClampsAndKeepsPlayState_data()
{
    QTest::addColumn<double>("knownLength");
    QTest::addColumn<double>("playerLength");
    QTest::addColumn<bool>("playFirst");
    QTest::addColumn<double>("request");
    QTest::addColumn<double>("target");
    QTest::newRow("past the end") << 120.0 << 0.0 << true << 500.0 << 120.0;
    QTest::newRow("negative") << 120.0 << 0.0 << true << -5.0 << 0.0;
    // With no known length, the player's 60 s bounds the seek: 500 becomes 60.
    QTest::newRow("length from the player") << 0.0 << 60.0 << true << 500.0 << 60.0;
    // With no length from either side, 500 is passed through unchanged.
    QTest::newRow("no length: unclamped") << 0.0 << 0.0 << false << 500.0 << 500.0;
    QTest::newRow("before Play: a paused player") << 120.0 << 0.0 << false << 3.0 << 3.0;
}

void WindowPlaybackTest::seekClampsAndKeepsPlayState()
{
    QFETCH(double, knownLength);
    QFETCH(double, playerLength);
    QFETCH(bool, playFirst);
    QFETCH(double, request);
    QFETCH(double, target);
    Fixture f;
    f.nextLength = playerLength;
    f.playback.setPlaybackDuration(knownLength);
    if (playFirst)
        f.playback.toggleWindowPlayback();
    f.playback.seekWindowPlayback(request);
    QVERIFY(f.player);
    QCOMPARE(f.player->time, target);
    QCOMPARE(f.model.currentTime(), target);
    // A seek keeps the earlier state, so seeking before Play leaves a paused player.
    QCOMPARE(f.player->playing, playFirst);
    QCOMPARE(f.model.isPlaying(), playFirst);
    // For example, a target of 3 gives segment 1, 120 gives none (-1), and -5 clamped to 0 gives
    // segment 0.
    QCOMPARE(f.model.activeSegmentIndex().value_or(-1), target <= 2 ? 0 : target <= 4 ? 1 : -1);
}

VELNOTE_TEST_CORE_MAIN(WindowPlaybackTest)
#include "tst_window_playback.moc"
