#pragma once

#include "media/audio/AudioPlayer.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace velnote
{

// One file's playback for a screen: the player, the position read five
// times a second while it plays, seeking, and the end of the file. Every
// player of the app (meeting, microphone take, history entry, the file
// screen's transcript window) is one of these; the screens differ only in
// which file they hand to it and where its failures are shown.
// GUI thread; changed() follows every change of the published state.
class PlaybackController : public QObject
{
    Q_OBJECT
public:
    using PlayerFactory = std::function<std::unique_ptr<AudioPlayer>()>;

    explicit PlaybackController(PlayerFactory makePlayer, QObject *parent = nullptr);
    ~PlaybackController() override;

    // A player exists, playing or paused.
    bool isPlaying() const { return m_player != nullptr; }
    bool isPlaybackPaused() const { return m_isPlaybackPaused; }
    // Playing and not paused: what a Play/Pause button shows as "Pause".
    bool isRunning() const { return m_player && !m_isPlaybackPaused; }
    double playbackTime() const { return m_playbackTime; }
    // The player's length; 0 while none is open, unless the screen tells
    // the file's length (setMediaDuration), which then stays known: read
    // from the file, or from the last player of it.
    double playbackDuration() const { return m_playbackDuration; }
    // The file the player was opened on.
    const std::optional<QString> &currentPath() const { return m_currentPath; }
    AudioPlayer *player() const { return m_player.get(); }
    bool isScrubbing() const { return m_isScrubbing; }

    // Pauses a running playback, resumes a paused one, or opens `path` and
    // plays it from its start. A paused player keeps its own file, even when
    // the screen's file has changed since.
    void togglePlayback(const QString &path);
    // Opens `path` in a paused player unless a player exists; false when the
    // file cannot be opened (failed() has said why).
    bool preparePlayer(const QString &path);
    void pausePlayback();
    void resumePlayback();
    // Moves a player to `seconds`, within the file; a running playback goes
    // on from there, a paused one stays paused. Without a player, nothing.
    void seek(double seconds);
    // Releases the player; position 0.
    void stopPlayback();
    // The length of the screen's file read without a player (0 when unknown).
    void setMediaDuration(double seconds);

    // A drag of a position slider: the sound stops while it lasts, the
    // values it writes only move the position, and playback goes on from
    // where it ends if it was running.
    void beginScrub();
    void endScrub();

    // The one spelling of a playback failure.
    static QString failureText(const QString &reason);

signals:
    void changed();
    // "Unable to play audio: <why>"; playback has stopped.
    void failed(const QString &message);
    // Played to the end; playback has stopped.
    void playedToEnd();

private:
    bool openPlayer(const QString &path);
    void tick();
    void setState(double time, double duration);
    void release();

    PlayerFactory m_makePlayer;
    std::unique_ptr<AudioPlayer> m_player;
    std::optional<QString> m_currentPath;
    QTimer m_timer;
    bool m_isPlaybackPaused = false;
    double m_playbackTime = 0;
    double m_playbackDuration = 0;
    bool m_keepsLength = false;
    bool m_isScrubbing = false;
};

} // namespace velnote
