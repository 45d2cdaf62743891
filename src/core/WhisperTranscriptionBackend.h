#pragma once

#include "core/TranscriptionRun.h"

namespace velnote
{

class MediaConverter;

// The backend the app runs with: the core's audio preparation on the given
// converter, and the real whisper-cli.
class WhisperTranscriptionBackend : public TranscriptionBackend
{
public:
    explicit WhisperTranscriptionBackend(MediaConverter &converter) : m_converter(converter) {}

    Expected<QString> prepareAudio(const QString &input, RunPolicy::Preparation kind,
                                   const PreparationSink &sink) override;
    Expected<QString> prepareBatchFile(const QString &input, const PreparationSink &sink) override;
    Expected<QString> convertMeetingRecording(const QString &recording, const PreparationSink &sink) override;
    Expected<QString> runWhisper(const RunRequest &request, const std::atomic_bool &isStopping,
                                 const std::function<void(const QString &)> &deliver,
                                 const std::function<void(ActiveProcess)> &setActiveProcess) override;

private:
    MediaConverter &m_converter;
};

} // namespace velnote
