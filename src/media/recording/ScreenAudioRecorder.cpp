#include "media/recording/ScreenAudioRecorder.h"

#include "core/AudioPreparation.h"
#include "core/RecordingJournal.h"
#include "core/Threading.h"
#include "media/recording/MeetingRecording.h"

#include <QPointer>

namespace velnote
{

ScreenAudioRecorder::ScreenAudioRecorder(MeetingPlatform platform, PlayerFactory makePlayer, QObject *parent)
    : QObject(parent), m_platform(std::move(platform)), m_playback(new PlaybackController(std::move(makePlayer), this))
{
    connect(m_playback, &PlaybackController::changed, this, &ScreenAudioRecorder::playbackChanged);
    connect(m_playback, &PlaybackController::failed, this,
            [this](const QString &message) { setErrorMessage(message); });
}

ScreenAudioRecorder::~ScreenAudioRecorder()
{
    // A recording still running when the recorder goes away ends here; its
    // files are completed (MeetingFiles) even without a finish.
    if (m_recording)
        m_recording->stop(false);
}

double ScreenAudioRecorder::recordedSeconds() const
{
    return m_recording ? m_recording->recordedSeconds() : 0.0;
}

void ScreenAudioRecorder::startRecording(bool includeMic, const RecordingLabels &labels)
{
    if (m_isRecording || m_isStarting || m_isFinishing)
        return;
    m_isStarting = true;
    m_stopReason.reset();
    setErrorMessage(std::nullopt);
    emit stateChanged();
    m_recording = new MeetingRecording(m_platform, includeMic, this);
    m_recording->setLabels(labels);
    connect(m_recording, &MeetingRecording::started, this, &ScreenAudioRecorder::recordingStarted);
    connect(m_recording, &MeetingRecording::startFailed, this, &ScreenAudioRecorder::recordingStartFailed);
    connect(m_recording, &MeetingRecording::failed, this, &ScreenAudioRecorder::recordingFailed);
    connect(m_recording, &MeetingRecording::micLost, this, [this](const QString &message) {
        setErrorMessage(message);
        emit micChanged();
    });
    connect(m_recording, &MeetingRecording::micResumed, this, &ScreenAudioRecorder::micChanged);
    m_recording->start();
}

void ScreenAudioRecorder::recordingStarted(const std::optional<QString> &warning)
{
    setOutputURL(std::nullopt);
    m_unprotected = m_recording->unprotectedWarning();
    m_isRecording = true;
    m_isPaused = false;
    emit isRecordingChanged(true);
    // After the recording state, so the screen's reaction to it does not
    // clear the warning (the microphone's, or a recording without its note).
    if (warning)
        setErrorMessage(warning);
    m_isStarting = false;
    emit stateChanged();
    emit startFinished();
}

void ScreenAudioRecorder::recordingStartFailed(const QString &message)
{
    m_recording->deleteLater();
    m_recording = nullptr;
    setErrorMessage(message);
    m_isStarting = false;
    emit stateChanged();
    emit startFinished();
}

void ScreenAudioRecorder::recordingFailed(const QString &reason)
{
    // Reported once the files are finished, when it is known what they kept.
    m_stopReason = reason;
    stopRecording();
}

void ScreenAudioRecorder::stopRecording()
{
    if (!m_isRecording || !m_recording)
        return;
    std::shared_ptr<MeetingFiles> files = m_recording->stop();
    m_recording->deleteLater();
    m_recording = nullptr;
    m_isFinishing = true;
    m_isRecording = false;
    m_isPaused = false;
    emit isRecordingChanged(false);
    emit stateChanged();

    m_cancelFinish = std::make_shared<std::atomic_bool>(false);
    QPointer<ScreenAudioRecorder> self(this);
    runInBackground([self, files, platform = m_platform, cancel = m_cancelFinish]() mutable {
        MeetingFiles::Result result = files->finish(
            uniqueRecordingURL(QStringLiteral("m4a"), QStringLiteral("meeting_")), platform, cancel.get());
        files.reset(); // the writers close here, not on the GUI thread
        // Given up on (the app closing): the next start finishes it. Else a
        // start after a crash hands on what the finish made and noted (or
        // mixes the microphone into its place) instead of making another.
        if (cancel->load())
            result.journal = {};
        postToMainThread([self, result] {
            if (self)
                self->finished(result);
        });
    });
}

void ScreenAudioRecorder::finished(const MeetingFiles::Result &result)
{
    m_isFinishing = false;
    m_cancelFinish.reset();
    const bool kept = !result.outputPath.isEmpty();
    std::optional<QString> message = result.error;
    if (!m_stopReason)
        m_stopReason = result.writeFailure;
    if (m_stopReason) {
        message = MeetingRecording::stoppedMessage(*m_stopReason, kept) +
                  (result.error && kept ? QLatin1Char(' ') + *result.error : QString());
        m_stopReason.reset();
    }
    if (message)
        setErrorMessage(message);
    // The screen adds the recording to the history as the latest one is set;
    // its note ends once the history holds it (historyAddDone). Nothing kept:
    // nothing for a later start either.
    m_outputJournal = kept ? result.journal : RecordingJournal();
    m_outputMixPending = result.micPending;
    setOutputURL(kept ? std::optional<QString>(result.outputPath) : std::nullopt);
    if (!kept)
        RecordingJournal::end(result.journal);
    emit stateChanged();
    emit finishingDone();
}

HistoryAddDone ScreenAudioRecorder::historyAddDone(const QString &path) const
{
    if (m_outputURL != path || m_outputMixPending || m_outputJournal.path.isEmpty())
        return [](const std::optional<QString> &) {};
    return [journal = m_outputJournal](const std::optional<QString> &failure) {
        if (!failure)
            RecordingJournal::end(journal);
    };
}

bool ScreenAudioRecorder::canAdoptRecording() const
{
    return !m_outputURL && !m_isRecording && !m_isStarting && !m_isFinishing;
}

void ScreenAudioRecorder::adoptRecording(const QString &path)
{
    if (!canAdoptRecording())
        return;
    m_outputJournal = {};
    m_outputMixPending = false;
    m_unprotected.reset();
    setOutputURL(path);
}

void ScreenAudioRecorder::cancelFinishing()
{
    if (m_cancelFinish)
        m_cancelFinish->store(true);
}

void ScreenAudioRecorder::setPaused(bool paused)
{
    if (!m_isRecording || !m_recording || m_isPaused == paused)
        return;
    m_recording->setPaused(paused);
    m_isPaused = paused;
    emit stateChanged();
}

void ScreenAudioRecorder::setMicIncluded(bool included)
{
    if (!m_recording)
        return;
    const bool wasRecorded = m_recording->isMicRecorded();
    m_recording->setMicIncluded(included);
    // Taken in again, it is heard once its stream runs (micResumed).
    if (m_isRecording && wasRecorded != m_recording->isMicRecorded())
        emit micChanged();
}

void ScreenAudioRecorder::setErrorMessage(const std::optional<QString> &message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit errorMessageChanged(message);
}

void ScreenAudioRecorder::setOutputURL(const std::optional<QString> &url)
{
    if (m_outputURL == url)
        return;
    m_outputURL = url;
    emit outputURLChanged();
}

void ScreenAudioRecorder::togglePlayback()
{
    if (!m_outputURL && !m_playback->isPlaying())
        return;
    m_playback->togglePlayback(m_outputURL.value_or(QString()));
}

void ScreenAudioRecorder::seek(double seconds)
{
    m_playback->seek(seconds);
}

void ScreenAudioRecorder::stopPlayback()
{
    m_playback->stopPlayback();
}

} // namespace velnote
