/*
 * Wraps a PlaybackController for the history screen and passes its changed and failed signals on.
 * togglePlayback decides between pausing or resuming the loaded recording and starting the entry's
 * recording afresh.
 */
#include "gui/screens/HistoryPlayback.h"

#include "core/HistoryEntryInfo.h"

namespace velnote
{

HistoryPlayback::HistoryPlayback(PlayerFactory makePlayer, QObject *parent)
    : QObject(parent), m_playback(new PlaybackController(std::move(makePlayer), this))
{
    connect(m_playback, &PlaybackController::changed, this, &HistoryPlayback::changed);
    connect(m_playback, &PlaybackController::failed, this, &HistoryPlayback::playbackFailed);
}

void HistoryPlayback::togglePlayback(const TranscriptionHistoryEntry &entry)
{
    // An entry without a recording, or whose file is gone, is ignored without a message.
    if (!fileExistsAtOptionalPath(entry.recordingPath))
        return;
    const QString path = *entry.recordingPath;
    // While something plays, or when this recording is already loaded, the controller toggles;
    // otherwise the entry's recording is opened.
    if (m_playback->isRunning() || m_playback->currentPath() == path)
        m_playback->togglePlayback(path);
    else
        startPlayback(path);
}

void HistoryPlayback::startPlayback(const QString &path)
{
    // The current playback is stopped first, so the new file starts from idle rather than being
    // toggled.
    m_playback->stopPlayback();
    m_playback->togglePlayback(path);
}

void HistoryPlayback::stopPlayback()
{
    m_playback->stopPlayback();
}

void HistoryPlayback::seekPlayback(double seconds)
{
    m_playback->seek(seconds);
}

void HistoryPlayback::handleScrubEditing(bool begins)
{
    if (begins)
        m_playback->beginScrub();
    else
        m_playback->endScrub();
}

} // namespace velnote
