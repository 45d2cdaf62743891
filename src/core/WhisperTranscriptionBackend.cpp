/*
 * Adapts the app's TranscriptionBackend interface to the core. Each preparation builds a one-off
 * AudioPreparation for the screen it serves, wired to the caller's sink, and maps a preparation
 * that gives no file to a "Preparation" 1 failure. runWhisper turns the backend's arguments into
 * WhisperRunHooks and calls the blocking free runWhisper. It wraps the child's handle so the
 * screen can stop it through the RunningProcess interface. Nothing is kept between calls but the
 * converter reference.
 */
#include "core/WhisperTranscriptionBackend.h"

#include "core/AudioPreparation.h"
#include "core/WhisperRunner.h"

namespace velnote
{

namespace
{

// Carries the screen's stop to the child through the shared handle. The handle, not this wrapper,
// passes the request to the thread that owns the process.
class WhisperProcess : public RunningProcess
{
public:
    explicit WhisperProcess(std::shared_ptr<WhisperProcessHandle> handle) : m_handle(std::move(handle)) {}
    void terminate() override { m_handle->terminate(); }

private:
    std::shared_ptr<WhisperProcessHandle> m_handle;
};

// The run keeps the temporary file itself (removing the previous one on the
// GUI thread before it prepares), so the preparation gets no slot.
PreparationCallbacks callbacksFor(const TranscriptionBackend::PreparationSink &sink)
{
    PreparationCallbacks callbacks;
    callbacks.setStatus = sink.postStatus;
    callbacks.setError = sink.postError;
    callbacks.rememberConvertedFile = sink.rememberConvertedFile;
    return callbacks;
}

// A preparation that gave no file has posted what went wrong where its screen
// shows it; the run is told the screen's general text.
Expected<QString> preparedFile(const std::optional<QString> &prepared)
{
    if (prepared)
        return *prepared;
    return Error::failure(QStringLiteral("Preparation"), 1, AudioPreparation::genericConversionError);
}

} // namespace

Expected<QString> WhisperTranscriptionBackend::prepareAudio(const QString &input, RunPolicy::Preparation kind,
                                                            const PreparationSink &sink)
{
    const PreparationScreen screen =
        kind == RunPolicy::Preparation::insideRun ? PreparationScreen::microphone : PreparationScreen::file;
    AudioPreparation preparation(screen, nullptr, callbacksFor(sink), m_converter);
    return preparedFile(preparation.prepareAudio(input));
}

Expected<QString> WhisperTranscriptionBackend::prepareBatchFile(const QString &input, const PreparationSink &sink)
{
    AudioPreparation preparation(PreparationScreen::batch, nullptr, callbacksFor(sink), m_converter);
    return preparedFile(preparation.prepareAudio(input));
}

Expected<QString> WhisperTranscriptionBackend::convertMeetingRecording(const QString &recording,
                                                                       const PreparationSink &sink)
{
    AudioPreparation preparation(PreparationScreen::meeting, nullptr, callbacksFor(sink), m_converter);
    // The limit comes from the recording's own playback duration and is set before convertToWav is
    // called. Unlike the other preparations, the conversion's result is returned as it is, without
    // preparedFile.
    preparation.setTimeLimit(AudioPreparation::meetingTimeLimit(preparation.playbackDuration(recording)));
    return preparation.convertToWav(recording);
}

Expected<QString> WhisperTranscriptionBackend::runWhisper(const RunRequest &request, const std::atomic_bool &isStopping,
                                                          const std::function<void(const QString &)> &deliver,
                                                          const std::function<void(ActiveProcess)> &setActiveProcess)
{
    WhisperRunHooks hooks;
    hooks.output = deliver;
    // Each handle is wrapped as a WhisperProcess, so the screen only ever sees the backend-neutral
    // ActiveProcess.
    hooks.setActiveProcess = [setActiveProcess](std::shared_ptr<WhisperProcessHandle> handle) {
        setActiveProcess(std::make_shared<WhisperProcess>(std::move(handle)));
    };
    // The atomic is captured by reference, so it must outlive the run; velnote::runWhisper blocks
    // until the child has exited, which keeps the caller's flag alive for every read. No console
    // hook is set, so console lines go to standard output.
    hooks.isStopping = [&isStopping] { return isStopping.load(); };
    // Qualified because the member named runWhisper would otherwise hide the free function of the
    // same name.
    return velnote::runWhisper(
        WhisperRunRequest{request.audioPath, request.modelPath, request.language, request.printCommandLine}, hooks);
}

} // namespace velnote
