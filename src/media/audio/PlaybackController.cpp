#include "media/audio/PlaybackController.h"

#include <algorithm>
#include <cmath>

namespace velnote
{

namespace
{

double knownLength(double seconds)
{
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

} // namespace

PlaybackController::PlaybackController(PlayerFactory makePlayer, QObject *parent)
    : QObject(parent), m_makePlayer(std::move(makePlayer))
{
    m_timer.setInterval(200);
    connect(&m_timer, &QTimer::timeout, this, &PlaybackController::tick);
}

PlaybackController::~PlaybackController() = default;

QString PlaybackController::failureText(const QString &reason)
{
    return QStringLiteral("Unable to play audio: ") + reason;
}

void PlaybackController::togglePlayback(const QString &path)
{
    if (isRunning()) {
        pausePlayback();
        return;
    }
    if (m_player) {
        resumePlayback();
        return;
    }
    if (!openPlayer(path))
        return;
    // Played before anything else is told: the first sound comes sooner.
    m_player->play();
    m_isPlaybackPaused = false;
    m_timer.start();
    emit changed();
}

bool PlaybackController::preparePlayer(const QString &path)
{
    if (m_player)
        return true;
    if (!openPlayer(path))
        return false;
    emit changed();
    return true;
}

bool PlaybackController::openPlayer(const QString &path)
{
    std::unique_ptr<AudioPlayer> player = m_makePlayer();
    if (const std::optional<QString> failure = player->open(path)) {
        emit failed(failureText(*failure));
        return false;
    }
    connect(player.get(), &AudioPlayer::finished, this, [this] {
        stopPlayback();
        emit playedToEnd();
    });
    // A file that opens may still fail to decode, or the sound server may
    // go: playback ends the same way.
    connect(player.get(), &AudioPlayer::failed, this, [this](const QString &why) {
        stopPlayback();
        emit failed(failureText(why));
    });
    m_player = std::move(player);
    m_currentPath = path;
    m_isPlaybackPaused = true;
    m_playbackTime = 0;
    const double length = knownLength(m_player->duration());
    if (length > 0 || !m_keepsLength)
        m_playbackDuration = length;
    return true;
}

void PlaybackController::pausePlayback()
{
    if (!m_player)
        return;
    m_player->pause();
    m_timer.stop();
    m_isPlaybackPaused = true;
    // The position heard last, not the one of the last tick.
    const double now = m_player->currentTime();
    if (std::isfinite(now) && !m_isScrubbing)
        m_playbackTime = now;
    emit changed();
}

void PlaybackController::resumePlayback()
{
    if (!m_player)
        return;
    // A drag holds the sound until it ends.
    if (!m_isScrubbing)
        m_player->play();
    m_isPlaybackPaused = false;
    m_timer.start();
    emit changed();
}

void PlaybackController::seek(double seconds)
{
    if (m_isScrubbing) {
        m_playbackTime = std::max(seconds, 0.0);
        emit changed();
        return;
    }
    if (!m_player)
        return;
    const double length = knownLength(m_player->duration());
    const double limit = length > 0 ? length : m_playbackDuration;
    const double target = std::max(limit > 0 ? std::min(seconds, limit) : seconds, 0.0);
    m_player->setCurrentTime(target);
    m_playbackTime = target;
    if (isRunning())
        m_player->play();
    emit changed();
}

void PlaybackController::stopPlayback()
{
    release();
    m_timer.stop();
    m_isPlaybackPaused = false;
    m_isScrubbing = false;
    m_playbackTime = 0;
    if (!m_keepsLength)
        m_playbackDuration = 0;
    emit changed();
}

void PlaybackController::release()
{
    if (!m_player)
        return;
    m_player->disconnect(this);
    m_player->stop();
    // This may run inside one of the player's own signals.
    m_player.release()->deleteLater();
    m_currentPath.reset();
}

void PlaybackController::setMediaDuration(double seconds)
{
    m_keepsLength = true;
    // A length the open player has read is the better one.
    const double length = m_player ? knownLength(m_player->duration()) : 0;
    const double duration = length > 0 ? length : knownLength(seconds);
    if (duration == m_playbackDuration)
        return;
    m_playbackDuration = duration;
    emit changed();
}

void PlaybackController::beginScrub()
{
    if (!m_player || m_isScrubbing)
        return;
    m_isScrubbing = true;
    m_player->pause();
    emit changed();
}

void PlaybackController::endScrub()
{
    if (!m_isScrubbing)
        return;
    m_isScrubbing = false;
    // A playback running when the drag began goes on from where it ended.
    if (m_player)
        seek(m_playbackTime);
    else
        emit changed();
}

void PlaybackController::tick()
{
    // A player held still by a drag keeps the dragged position.
    if (!m_player || !m_player->isPlaying())
        return;
    const double time = m_player->currentTime();
    const double length = knownLength(m_player->duration());
    setState(std::isfinite(time) ? time : m_playbackTime, length > 0 ? length : m_playbackDuration);
}

void PlaybackController::setState(double time, double duration)
{
    if (time == m_playbackTime && duration == m_playbackDuration)
        return;
    m_playbackTime = time;
    m_playbackDuration = duration;
    emit changed();
}

} // namespace velnote
