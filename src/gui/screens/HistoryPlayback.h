#pragma once

#include "core/TranscriptionHistoryEntry.h"
#include "media/audio/PlaybackController.h"

#include <QObject>

#include <optional>

namespace velnote
{

// The history screen's player of the selected entry's recording: idle,
// playing, paused, or dragging the scrubber. Without widgets; the screen
// binds its Play/Pause button and scrubber to it. Main thread.
class HistoryPlayback : public QObject
{
    Q_OBJECT
public:
    using PlayerFactory = PlaybackController::PlayerFactory;
    explicit HistoryPlayback(PlayerFactory makePlayer, QObject *parent = nullptr);

    // Playing, or held by a drag that began while playing: the button reads "Pause Audio".
    bool isPlayingAudio() const { return m_playback->isRunning(); }
    double playbackTime() const { return m_playback->playbackTime(); }
    double playbackDuration() const { return m_playback->playbackDuration(); }
    bool isScrubbingAudio() const { return m_playback->isScrubbing(); }
    const std::optional<QString> &currentAudioPath() const { return m_playback->currentPath(); }
    AudioPlayer *audioPlayer() const { return m_playback->player(); }
    PlaybackController &controller() const { return *m_playback; }

    // Pauses, resumes the loaded file, or opens the entry's recording anew.
    void togglePlayback(const TranscriptionHistoryEntry &entry);
    void startPlayback(const QString &path);
    // Back to idle: the player is released and every field reset.
    void stopPlayback();
    // A value written by the scrubber; seeks at once outside a drag.
    void seekPlayback(double seconds);
    void handleScrubEditing(bool begins);

signals:
    void changed();
    // "Unable to play audio: <why>"
    void playbackFailed(const QString &message);

private:
    PlaybackController *m_playback;
};

} // namespace velnote
