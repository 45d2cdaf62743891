/*
 * Plays the screen's media through a player that the factory makes on demand, and mirrors the
 * playing flag, position, length and active segment into the model through setPlaying, setPosition
 * and setPlaybackDuration. Toggle pauses, resumes a player that already exists, or opens the media
 * and plays it. A seek opens a paused player when there is none. A 200 ms timer polls a live
 * player for its length and position. Teardown stops the timer, disconnects the player and deletes
 * it later; the end of the file rewinds to 0, while a failure keeps the position reached.
 */
#include "viewer/WindowPlayback.h"

#include <algorithm>
#include <cmath>

namespace velnote
{

namespace
{

const QString noMedia = QStringLiteral("No audio/video file to play.");

} // namespace

WindowPlayback::WindowPlayback(TranscriptWindowModel *model, Screen screen, PlayerFactory makePlayer, QObject *parent)
    : QObject(parent), m_model(model), m_screen(std::move(screen)), m_makePlayer(std::move(makePlayer))
{
    // The position report: five times a second while a player exists.
    m_tick.setInterval(200);
    connect(&m_tick, &QTimer::timeout, this, &WindowPlayback::pollPlayer);
}

WindowPlayback::~WindowPlayback() = default;

void WindowPlayback::setPlaying(bool playing)
{
    m_isPlaying = playing;
    m_model->setIsPlaying(playing);
}

void WindowPlayback::setPosition(double seconds)
{
    m_playbackCurrentTime = seconds;
    m_model->setCurrentTime(seconds);
}

void WindowPlayback::setPlaybackDuration(double seconds)
{
    // A NaN, infinite or non-positive length is stored as 0, which the rest of the class reads as
    // unknown.
    m_playbackDuration = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    m_model->setPlaybackDuration(m_playbackDuration);
}

void WindowPlayback::toggleWindowPlayback()
{
    const std::optional<QString> media = m_screen.media();
    // Without media, only the error is shown; no player or state changes.
    if (!media) {
        m_screen.setError(noMedia);
        return;
    }
    if (m_isPlaying) {
        pauseWindowPlayback();
    } else if (m_player) {
        m_player->play();
        setPlaying(true);
    } else {
        startWindowPlayer(*media, true);
    }
}

void WindowPlayback::mediaChanged()
{
    // Both flags set: the position goes to 0 and no segment stays marked, so the next Play opens
    // the new file from its start.
    teardownWindowPlayer(true, true);
}

void WindowPlayback::pauseWindowPlayback()
{
    if (!m_player)
        return;
    m_player->pause();
    // Read after the pause, so the stored position is where playback stopped; a non-finite reading
    // keeps the last known position.
    const double now = m_player->currentTime();
    if (std::isfinite(now)) {
        setPosition(now);
        updateActiveSegment(now);
    }
    setPlaying(false);
}

void WindowPlayback::startWindowPlayer(const QString &url, bool autoplay)
{
    // No rewind here: the old player's position is kept, so the new player continues from it.
    teardownWindowPlayer(false, false);
    std::unique_ptr<AudioPlayer> player = m_makePlayer();
    // open returns a reason only on failure; the new player is then dropped and m_player stays
    // null, which callers check.
    if (const std::optional<QString> failure = player->open(url)) {
        m_screen.setError(QStringLiteral("Unable to play audio: ") + *failure);
        return;
    }
    m_player = std::move(player);
    // End of file: back to 0 with no active segment.
    connect(m_player.get(), &AudioPlayer::finished, this, [this] { teardownWindowPlayer(true, true); });
    connect(m_player.get(), &AudioPlayer::failed, this, [this](const QString &why) {
        m_screen.setError(QStringLiteral("Unable to play audio: ") + why);
        // A failure keeps the position reached, so a later Play starts there again.
        teardownWindowPlayer(false, false);
    });
    // This player learns the length while it opens the file; until then the
    // length read from the file stays.
    if (m_player->duration() > 0)
        setPlaybackDuration(m_player->duration());
    m_tick.start();
    // For example, a player torn down at 12.5 s leaves 12.5 stored, and the new player is sent
    // there before it plays.
    if (m_playbackCurrentTime > 0)
        m_player->setCurrentTime(m_playbackCurrentTime);
    if (autoplay)
        m_player->play();
    setPlaying(autoplay);
    // The model gets the position again even though it has not changed.
    m_model->setCurrentTime(m_playbackCurrentTime);
}

void WindowPlayback::pollPlayer()
{
    if (!m_player)
        return;
    const double length = m_player->duration();
    // A player that reports 0 leaves the stored length as it is.
    if (length > 0 && length != m_playbackDuration)
        setPlaybackDuration(length);
    // A paused player is not asked for its position; that comes from pauses and seeks.
    if (m_player->isPlaying())
        handleWindowPlaybackTick(m_player->currentTime());
}

void WindowPlayback::teardownWindowPlayer(bool clearActiveSegment, bool resetPosition)
{
    m_tick.stop();
    if (m_player) {
        // Disconnected first, so no later report from this player reaches the handlers while it is
        // being deleted.
        disconnect(m_player.get(), nullptr, this, nullptr);
        const double now = m_player->currentTime();
        if (!resetPosition && std::isfinite(now))
            setPosition(now);
        m_player->pause();
        // It may be the player's own end report that got here.
        m_player.release()->deleteLater();
    }
    setPlaying(false);
    if (resetPosition)
        setPosition(0);
    if (clearActiveSegment)
        m_model->setActiveSegmentIndex(std::nullopt);
}

void WindowPlayback::handleWindowPlaybackTick(double seconds)
{
    setPosition(seconds);
    updateActiveSegment(seconds);
}

void WindowPlayback::seekWindowPlayback(double seconds)
{
    const std::optional<QString> media = m_screen.media();
    if (!media) {
        m_screen.setError(noMedia);
        return;
    }
    if (!m_player)
        startWindowPlayer(*media, false);
    // Opening may have failed, and then there is nothing to seek.
    if (!m_player)
        return;
    // With a length of 60 s, a seek to 75 goes to 60 and a seek to -3 goes to 0; with the length
    // unknown (0), only the lower bound applies.
    const double duration = m_playbackDuration > 0 ? m_playbackDuration : m_player->duration();
    double target = duration > 0 && std::isfinite(duration) ? std::min(seconds, duration) : seconds;
    target = std::max(target, 0.0);
    // Moving the position never starts or stops playback.
    m_player->setCurrentTime(target);
    finishWindowSeek(target);
}

void WindowPlayback::finishWindowSeek(double target)
{
    setPosition(target);
    updateActiveSegment(target);
}

void WindowPlayback::updateActiveSegment(double t)
{
    // Parsed again each time, so a growing transcript or the Strip switch
    // shows during playback.
    const QList<TranscriptWindowSegment> segments = m_screen.segments();
    m_model->setSegments(segments);
    m_model->setActiveSegmentIndex(segmentIndexAt(segments, t));
}

} // namespace velnote
