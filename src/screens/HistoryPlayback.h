#pragma once

#include "core/TranscriptionHistoryEntry.h"
#include "platform/AudioPlayer.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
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
    using PlayerFactory = std::function<std::unique_ptr<AudioPlayer>()>;
    explicit HistoryPlayback(PlayerFactory makePlayer = &makeAudioPlayer, QObject *parent = nullptr);

    bool isPlayingAudio() const { return m_isPlayingAudio; }
    double playbackTime() const { return m_playbackTime; }
    double playbackDuration() const { return m_playbackDuration; }
    bool isScrubbingAudio() const { return m_isScrubbingAudio; }
    const std::optional<QString> &currentAudioPath() const { return m_currentAudioPath; }
    AudioPlayer *audioPlayer() const { return m_audioPlayer.get(); }
    bool hasTimer() const { return m_playbackTimer.isActive(); }

    // Pauses, resumes the loaded file, or opens the entry's recording anew.
    void togglePlayback(const TranscriptionHistoryEntry &entry);
    void startPlayback(const QString &path);
    // Back to idle: the player is released and every field reset.
    void stopPlayback();
    void updatePlaybackProgress();
    // A value written by the scrubber; seeks at once outside a drag.
    void seekPlayback(double seconds);
    void handleScrubEditing(bool begins);

signals:
    void changed();
    // "Unable to play audio: <why>"
    void playbackFailed(const QString &message);

private:
    void startPlaybackTimer();
    void stopPlaybackTimer();

    PlayerFactory m_makePlayer;
    std::unique_ptr<AudioPlayer> m_audioPlayer;
    bool m_isPlayingAudio = false;
    double m_playbackTime = 0;
    double m_playbackDuration = 0;
    bool m_isScrubbingAudio = false;
    bool m_resumeAfterScrub = false;
    QTimer m_playbackTimer;
    std::optional<QString> m_currentAudioPath;
};

} // namespace velnote
