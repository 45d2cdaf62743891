#include "gui/viewer/WindowPlayback.h"

namespace velnote
{

namespace
{

const QString noMedia = QStringLiteral("No audio/video file to play.");

} // namespace

void showPlayback(TranscriptWindowModel &model, const PlaybackController &playback)
{
    model.setIsPlaying(playback.isRunning());
    model.setCurrentTime(playback.playbackTime());
    model.setPlaybackDuration(playback.playbackDuration());
    // Told only when it moves: screens copy their playback on every change
    // of their text too, and each telling repaints the window's rows.
    const std::optional<int> active =
        playback.isPlaying() ? segmentIndexAt(model.segments(), playback.playbackTime()) : std::nullopt;
    if (active != model.activeSegmentIndex())
        model.setActiveSegmentIndex(active);
}

WindowPlayback::WindowPlayback(TranscriptWindowModel *model, Screen screen, PlayerFactory makePlayer, QObject *parent)
    : QObject(parent), m_model(model), m_screen(std::move(screen)),
      m_playback(new PlaybackController(std::move(makePlayer), this))
{
    connect(m_playback, &PlaybackController::changed, this, &WindowPlayback::playbackChanged);
    connect(m_playback, &PlaybackController::failed, this,
            [this](const QString &message) { m_screen.setError(message); });
}

WindowPlayback::~WindowPlayback() = default;

void WindowPlayback::setPlaybackDuration(double seconds)
{
    m_playback->setMediaDuration(seconds);
}

void WindowPlayback::toggleWindowPlayback()
{
    const std::optional<QString> media = m_screen.media();
    if (!media) {
        m_screen.setError(noMedia);
        return;
    }
    m_playback->togglePlayback(*media);
}

void WindowPlayback::mediaChanged()
{
    m_playback->stopPlayback();
}

void WindowPlayback::seekWindowPlayback(double seconds)
{
    const std::optional<QString> media = m_screen.media();
    if (!media) {
        m_screen.setError(noMedia);
        return;
    }
    // The first seek before any Play opens a paused player.
    if (m_playback->preparePlayer(*media))
        m_playback->seek(seconds);
}

void WindowPlayback::playbackChanged()
{
    // Parsed again while a player is open, so a growing transcript or the
    // Strip switch shows during playback.
    if (m_playback->isPlaying())
        m_model->setSegments(m_screen.segments());
    showPlayback(*m_model, *m_playback);
}

} // namespace velnote
