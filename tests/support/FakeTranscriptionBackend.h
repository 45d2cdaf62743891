#pragma once

#include "core/TranscriptionRun.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>
#include <QThread>

namespace velnote::test
{

// A backend that runs in the test process: the preparation returns a set
// file (or fails), the "recogniser" delivers set outputs, each growing the
// one before, then waits until the test releases it or Stop terminates it.
class FakeTranscriptionBackend : public TranscriptionBackend
{
public:
    struct Process : RunningProcess {
        std::atomic_bool terminated{false};
        void terminate() override { terminated = true; }
    };

    std::optional<QString> prepared; // none: the preparation fails
    QString convertedFile;           // remembered as the run's temporary file when set
    QStringList outputs;
    Expected<QString> result = QString();
    std::atomic_bool release{false};
    std::atomic_bool holdPreparation{false};
    std::atomic_bool holdProcess{false}; // delays the child being posted as active
    std::shared_ptr<Process> process = std::make_shared<Process>();
    std::atomic_int runs{0};

    TranscriptionBackend::RunRequest lastRequest()
    {
        QMutexLocker lock(&m_mutex);
        return m_last;
    }

    Expected<QString> prepareAudio(const QString &input, RunPolicy::Preparation, const PreparationSink &sink) override
    {
        waitFor([this] { return !holdPreparation; });
        if (!prepared) {
            sink.postStatus(QStringLiteral("Conversion failed."));
            sink.postError(QStringLiteral("Could not convert %1 to audio. The file might not contain an audio track.")
                               .arg(QFileInfo(input).fileName()));
            return Error::failure(QStringLiteral("Preparation"), 1,
                                  QStringLiteral("Could not convert file to audio for transcription."));
        }
        if (!convertedFile.isEmpty())
            sink.rememberConvertedFile(convertedFile);
        return *prepared;
    }

    Expected<QString> convertMeetingRecording(const QString &recording, const PreparationSink &sink) override
    {
        if (!prepared)
            return Error::failure(QStringLiteral("MeetingRecorder"), 201,
                                  QStringLiteral("No audio track found to transcribe."));
        return prepareAudio(recording, RunPolicy::Preparation::meetingWav, sink);
    }

    Expected<QString> runWhisper(const RunRequest &request, const std::atomic_bool &isStopping,
                                 const std::function<void(const QString &)> &deliver,
                                 const std::function<void(ActiveProcess)> &setActiveProcess) override
    {
        {
            QMutexLocker lock(&m_mutex);
            m_last = request;
        }
        ++runs;
        waitFor([this] { return !holdProcess; });
        setActiveProcess(process);
        // Each output extends the one before; what it adds is delivered.
        qsizetype delivered = 0;
        for (const QString &output : outputs) {
            deliver(output.sliced(delivered));
            delivered = output.size();
        }
        waitFor([this] { return release || process->terminated; });
        if (isStopping)
            return Error::cancellation();
        if (process->terminated)
            return Error::failure(QStringLiteral("Whisper"), 3, QStringLiteral("Whisper failed: terminated"));
        return result;
    }

private:
    template <typename Done> static void waitFor(Done done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 20000)
            QThread::msleep(2);
    }

    QMutex m_mutex;
    RunRequest m_last;
};

} // namespace velnote::test
