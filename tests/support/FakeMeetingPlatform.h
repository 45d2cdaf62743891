#pragma once

#include "media/recording/MeetingPlatform.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <vector>

namespace velnote::test
{

// A meeting platform that runs in the test process: captures that start (or
// fail) when the event loop next turns and deliver only what the test hands
// them, in real time: the platform's clock moves on with what a capture
// delivers; writers that put the raw samples in their file and can be told
// to fail; a mixer that records its inputs.
class FakeMeetingPlatform
{
public:
    class Capture : public CaptureStream
    {
    public:
        Capture(CaptureRequest request, ChunkHandler handler, std::optional<QString> startFailure,
                std::atomic<qint64> &clock)
            : request(std::move(request)), m_handler(std::move(handler)), m_startFailure(std::move(startFailure)),
              m_clock(clock), m_startedAt(clock.load())
        {
        }
        void start() override
        {
            QTimer::singleShot(0, this, [this] {
                if (m_startFailure)
                    emit failed(*m_startFailure);
                else
                    emit ready();
            });
        }
        void stop() override { isStopped = true; }
        // `frames` frames of the constant `value` in every channel.
        void deliver(qint64 frames, qint16 value = 1000)
        {
            deliver(std::vector<qint16>(size_t(frames * request.channels), value));
        }
        // Interleaved samples, whole frames.
        void deliver(std::vector<qint16> samples)
        {
            if (isStopped)
                return;
            const qint64 frames = qint64(samples.size()) / request.channels;
            // It sounded right after what came before, from the start on.
            CaptureTiming timing;
            timing.sounded = FakeMeetingPlatform::nanoseconds(m_startedAt + m_delivered);
            timing.continues = m_delivered > 0;
            m_delivered += frames;
            qint64 now = m_clock.load();
            while (now < m_startedAt + m_delivered && !m_clock.compare_exchange_weak(now, m_startedAt + m_delivered)) {
            }
            m_handler(samples.data(), frames, timing);
        }
        void breakDown(const QString &reason) { emit failed(reason); }

        CaptureRequest request;
        bool isStopped = false;

    private:
        ChunkHandler m_handler;
        std::optional<QString> m_startFailure;
        std::atomic<qint64> &m_clock;
        const qint64 m_startedAt;
        qint64 m_delivered = 0;
    };

    class Writer : public SampleWriter
    {
    public:
        Writer(const QString &path, int channels, qint64 failAfterFrames, std::atomic<qint64> *written = nullptr)
            : m_file(path), m_channels(channels), m_failAfter(failAfterFrames), m_written(written)
        {
            m_file.open(QIODevice::WriteOnly);
        }
        std::optional<Error> write(const qint16 *samples, qint64 frames) override
        {
            if (m_failAfter >= 0 && m_frames + frames > m_failAfter)
                return Error::failure(QStringLiteral("Test"), 28, QStringLiteral("No space left on device"));
            m_file.write(reinterpret_cast<const char *>(samples), frames * m_channels * qint64(sizeof(qint16)));
            m_frames += frames;
            if (m_written)
                m_written->store(m_frames);
            return std::nullopt;
        }
        std::optional<Error> finish() override
        {
            m_file.close();
            return std::nullopt;
        }
        qint64 framesWritten() const override { return m_frames; }

    private:
        QFile m_file;
        int m_channels;
        qint64 m_failAfter;
        std::atomic<qint64> *m_written;
        qint64 m_frames = 0;
    };

    MeetingPlatform platform()
    {
        MeetingPlatform p;
        p.micDevice = QStringLiteral("fake_mic");
        p.capture = [this](const CaptureRequest &request, ChunkHandler handler) -> std::unique_ptr<CaptureStream> {
            const std::optional<QString> failure = startFailures.contains(request.device)
                                                       ? std::optional<QString>(startFailures.value(request.device))
                                                       : std::nullopt;
            auto capture = std::make_unique<Capture>(request, std::move(handler), failure, clockFrames);
            captures.append(capture.get());
            return capture;
        };
        p.systemWriter = [this](const QString &path) -> Expected<std::unique_ptr<SampleWriter>> {
            systemPaths.append(path);
            return std::unique_ptr<SampleWriter>(std::make_unique<Writer>(path, 2, systemFailAfterFrames));
        };
        p.micWriter = [this](const QString &path) -> Expected<std::unique_ptr<SampleWriter>> {
            micPaths.append(path);
            return std::unique_ptr<SampleWriter>(std::make_unique<Writer>(path, 1, -1));
        };
        if (liveMix)
            p.mixWriter = [this](const QString &path) -> Expected<std::unique_ptr<SampleWriter>> {
                mixPaths.append(path);
                return std::unique_ptr<SampleWriter>(
                    std::make_unique<Writer>(path, 2, mixFailAfterFrames, &mixFramesWritten));
            };
        p.mix = [this](const QString &system, const QString &mic, const QString &output,
                       const std::atomic_bool *) -> std::optional<Error> {
            for (int waited = 0; holdMix.load() && waited < 20000; waited += 5)
                QThread::msleep(5);
            QMutexLocker lock(&mixMutex);
            mixes.append({system, mic, output});
            if (mixFailure)
                return Error::failure(QStringLiteral("Test"), 1, *mixFailure);
            QFile out(output);
            out.open(QIODevice::WriteOnly);
            out.write("mixed");
            return std::nullopt;
        };
        p.keep = [this](const QString &system, const QString &output,
                        const std::atomic_bool *) -> std::optional<Error> {
            if (keepFailure)
                return Error::failure(QStringLiteral("Test"), 28, *keepFailure);
            QFile::remove(output);
            QFile::copy(system, output);
            return std::nullopt;
        };
        // What the fake writers wrote plays; an empty file does not.
        p.isPlayable = [](const QString &path) { return QFileInfo(path).size() > 0; };
        // Whole frames at 44.1 kHz: rounded up, so the recording reads them back exactly.
        p.clock = [this] { return nanoseconds(clockFrames.load()); };
        // Counted apart from this object: a recording may outlive it.
        p.standby = [holds = m_standbyHolds]() -> std::shared_ptr<const void> {
            ++*holds;
            return std::shared_ptr<const int>(new int(0), [holds](const int *hold) {
                delete hold;
                --*holds;
            });
        };
        return p;
    }

    // The live captures of the recording started last: system, then microphone.
    Capture *system() const { return latest(false); }
    Capture *mic() const { return latest(true); }

    QHash<QString, QString> startFailures; // by device ("@DEFAULT_MONITOR@", "fake_mic")
    qint64 systemFailAfterFrames = -1;
    // The mix is made while recording (before platform()), by a writer like
    // the others.
    bool liveMix = false;
    qint64 mixFailAfterFrames = -1;
    std::atomic<qint64> mixFramesWritten{0};
    QStringList mixPaths;
    std::optional<QString> mixFailure;
    std::optional<QString> keepFailure;
    std::atomic<qint64> clockFrames{0}; // the platform's clock, in frames at 44.1 kHz
    // Frames at 44.1 kHz as the clock's time, rounded up, so the recording
    // reads them back exactly.
    static std::chrono::nanoseconds nanoseconds(qint64 frames)
    {
        return std::chrono::nanoseconds((frames * 1000000000LL + 44099) / 44100);
    }
    std::atomic_bool holdMix{false}; // the mix waits while set
    // Holds of the outputs' standby not let go yet (GUI thread).
    int standbyHolds() const { return *m_standbyHolds; }
    QMutex mixMutex;
    QList<QPointer<Capture>> captures;
    QStringList systemPaths;
    QStringList micPaths;
    QList<QStringList> mixes;

private:
    std::shared_ptr<int> m_standbyHolds = std::make_shared<int>(0);

    Capture *latest(bool mic) const
    {
        for (qsizetype i = captures.size() - 1; i >= 0; --i) {
            if (captures[i] && (captures[i]->request.channels == 1) == mic)
                return captures[i];
        }
        return nullptr;
    }
};

} // namespace velnote::test
