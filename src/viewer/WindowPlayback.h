#pragma once

#include "platform/AudioPlayer.h"
#include "viewer/TranscriptWindowModel.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace velnote
{

// The file screen's playback from its transcript window: play, pause and
// seek of the picked (or converted) file, the position and length in the
// model, and the segment being played. The player belongs to the screen,
// not to the window: closing the window does not stop it.
class WindowPlayback : public QObject
{
    Q_OBJECT
public:
    struct Screen {
        std::function<std::optional<QString>()> media; // picked file, else the converted one
        std::function<QList<TranscriptWindowSegment>()> segments;
        std::function<void(const QString &)> setError;
    };

    using PlayerFactory = std::function<std::unique_ptr<AudioPlayer>()>;

    WindowPlayback(TranscriptWindowModel *model, Screen screen, PlayerFactory makePlayer = &makeAudioPlayer,
                   QObject *parent = nullptr);
    ~WindowPlayback() override;

    void toggleWindowPlayback();
    void seekWindowPlayback(double seconds);
    // The screen's media is another file now: a player of the old one goes,
    // so Play and seeks open the new one from its start.
    void mediaChanged();

    bool isPlaying() const { return m_isPlaying; }
    double playbackCurrentTime() const { return m_playbackCurrentTime; }
    double playbackDuration() const { return m_playbackDuration; }
    // Stores a length read from the file (0 while unknown) here and in the model.
    void setPlaybackDuration(double seconds);
    AudioPlayer *player() const { return m_player.get(); }

private:
    void pauseWindowPlayback();
    void startWindowPlayer(const QString &url, bool autoplay);
    void teardownWindowPlayer(bool clearActiveSegment, bool resetPosition);
    void handleWindowPlaybackTick(double seconds);
    void pollPlayer();
    void finishWindowSeek(double target);
    void updateActiveSegment(double t);
    void setPlaying(bool playing);
    void setPosition(double seconds);

    TranscriptWindowModel *m_model;
    Screen m_screen;
    PlayerFactory m_makePlayer;
    std::unique_ptr<AudioPlayer> m_player;
    QTimer m_tick;
    bool m_isPlaying = false;
    double m_playbackCurrentTime = 0;
    double m_playbackDuration = 0;
};

} // namespace velnote
