#pragma once

#include "core/TranscriptionRun.h"

namespace velnote {

// The backend the app runs with: the audio preparation of the core and the
// real whisper-cli.
class WhisperTranscriptionBackend : public TranscriptionBackend {
public:
    std::optional<QString> prepareAudio(const QString &input, RunPolicy::Preparation kind,
                                        const PreparationSink &sink) override;
    Expected<QString> convertMeetingRecording(const QString &recording, const PreparationSink &sink) override;
    Expected<QString> runWhisper(const RunRequest &request, const std::atomic_bool &isStopping,
                                 const std::function<void(const QString &)> &deliver,
                                 const std::function<void(ActiveProcess)> &setActiveProcess) override;
};

} // namespace velnote
