/*
 * Plays a history entry's recording through a player built by the factory, and keeps the play
 * state, position and duration for the view, emitting changed after each update. togglePlayback
 * pauses, resumes the same file or starts a new one; startPlayback always tears down the previous
 * player first. A 150 ms timer polls the position only while playing. Scrubbing pauses the player
 * and holds seeks back until the scrub ends.
 */
#include "screens/HistoryPlayback.h"

#include "core/HistoryEntryInfo.h"

namespace velnote
{

HistoryPlayback::HistoryPlayback(PlayerFactory makePlayer, QObject *parent)
    : QObject(parent), m_makePlayer(std::move(makePlayer))
{
    m_playbackTimer.setInterval(150);
    connect(&m_playbackTimer, &QTimer::timeout, this, &HistoryPlayback::updatePlaybackProgress);
}

void HistoryPlayback::togglePlayback(const TranscriptionHistoryEntry &entry)
{
    // An entry with no recording, or whose file is gone, does nothing and emits nothing.
    if (!fileExistsAtOptionalPath(entry.recordingPath))
        return;
    const QString path = *entry.recordingPath;
    if (m_isPlayingAudio) {
        if (m_audioPlayer)
            m_audioPlayer->pause();
        m_isPlayingAudio = false;
        stopPlaybackTimer();
    } else if (m_audioPlayer && m_currentAudioPath == path) {
        m_audioPlayer->play();
        m_isPlayingAudio = true;
        startPlaybackTimer();
    } else {
        startPlayback(path);
        // This returns early because startPlayback emits changed itself.
        return;
    }
    emit changed();
}

void HistoryPlayback::startPlayback(const QString &path)
{
    stopPlayback();
    std::unique_ptr<AudioPlayer> player = m_makePlayer();
    // open returns a reason on failure and nothing on success; the earlier player is already gone
    // by then.
    if (const std::optional<QString> why = player->open(path)) {
        m_isPlayingAudio = false;
        emit playbackFailed(QStringLiteral("Unable to play audio: ") + *why);
        emit changed();
        return;
    }
    connect(player.get(), &AudioPlayer::finished, this, &HistoryPlayback::stopPlayback);
    // Decoding happens after opening; a file that turns out unplayable ends
    // playback the same way.
    connect(player.get(), &AudioPlayer::failed, this, [this](const QString &why) {
        stopPlayback();
        emit playbackFailed(QStringLiteral("Unable to play audio: ") + why);
    });
    player->play();
    m_audioPlayer = std::move(player);
    m_isPlayingAudio = true;
    m_playbackDuration = m_audioPlayer->duration();
    m_playbackTime = m_audioPlayer->currentTime();
    m_currentAudioPath = path;
    startPlaybackTimer();
    emit changed();
}

void HistoryPlayback::stopPlayback()
{
    if (m_audioPlayer) {
        // This cuts the player's links to this object first, so its finished or failed signals
        // cannot run stopPlayback again.
        m_audioPlayer->disconnect(this);
        m_audioPlayer->stop();
        // Released later: this may run inside one of the player's own signals.
        m_audioPlayer.release()->deleteLater();
    }
    m_isPlayingAudio = false;
    stopPlaybackTimer();
    m_playbackTime = 0;
    m_playbackDuration = 0;
    m_isScrubbingAudio = false;
    m_currentAudioPath.reset();
    emit changed();
}

void HistoryPlayback::startPlaybackTimer()
{
    m_playbackTimer.start();
}

void HistoryPlayback::stopPlaybackTimer()
{
    m_playbackTimer.stop();
}

void HistoryPlayback::updatePlaybackProgress()
{
    // A paused or missing player leaves the shown time where it is.
    if (!m_audioPlayer || !m_audioPlayer->isPlaying())
        return;
    m_playbackTime = m_audioPlayer->currentTime();
    m_playbackDuration = m_audioPlayer->duration();
    emit changed();
}

void HistoryPlayback::seekPlayback(double seconds)
{
    m_playbackTime = seconds;
    // While scrubbing, only the shown time moves; the player is moved once, when the scrub ends.
    if (!m_isScrubbingAudio && m_audioPlayer)
        m_audioPlayer->setCurrentTime(seconds);
    emit changed();
}

void HistoryPlayback::handleScrubEditing(bool begins)
{
    if (begins) {
        m_isScrubbingAudio = true;
        // This remembers whether to resume once the scrub ends.
        m_resumeAfterScrub = m_isPlayingAudio;
        if (m_audioPlayer)
            m_audioPlayer->pause();
    } else {
        m_isScrubbingAudio = false;
        if (m_audioPlayer)
            m_audioPlayer->setCurrentTime(m_playbackTime);
        // Playback resumes only if it was running when the scrub began.
        if (m_resumeAfterScrub && m_audioPlayer) {
            m_audioPlayer->play();
            m_isPlayingAudio = true;
        }
        m_resumeAfterScrub = false;
    }
    emit changed();
}

} // namespace velnote
