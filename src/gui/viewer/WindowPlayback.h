#pragma once

#include "core/viewer/TranscriptWindowModel.h"
#include "media/audio/PlaybackController.h"

#include <QObject>
#include <QString>

#include <functional>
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

    using PlayerFactory = PlaybackController::PlayerFactory;

    WindowPlayback(TranscriptWindowModel *model, Screen screen, PlayerFactory makePlayer, QObject *parent = nullptr);
    ~WindowPlayback() override;

    void toggleWindowPlayback();
    void seekWindowPlayback(double seconds);
    // The screen's media is another file now: a player of the old one goes,
    // so Play and seeks open the new one from its start.
    void mediaChanged();

    bool isPlaying() const { return m_playback->isRunning(); }
    double playbackCurrentTime() const { return m_playback->playbackTime(); }
    double playbackDuration() const { return m_playback->playbackDuration(); }
    // Stores a length read from the file (0 while unknown) here and in the model.
    void setPlaybackDuration(double seconds);
    AudioPlayer *player() const { return m_playback->player(); }

private:
    void playbackChanged();

    TranscriptWindowModel *m_model;
    Screen m_screen;
    PlaybackController *m_playback;
};

// Copies a screen's playback into its window's model: playing (not paused),
// position and length, and, while a player is open, the segment of the
// model's segments at the position, which the window highlights and
// follows; none once the player has closed.
void showPlayback(TranscriptWindowModel &model, const PlaybackController &playback);

} // namespace velnote
