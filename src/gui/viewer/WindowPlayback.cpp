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
    showPlayback(*m_model, *m_playback);
    if (m_playback->isPlaying())
        updateActiveSegment(m_playback->playbackTime());
    else
        m_model->setActiveSegmentIndex(std::nullopt);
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
