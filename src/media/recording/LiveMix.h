#pragma once

#include "core/Error.h"
#include "media/audio/MeetingMixer.h"
#include "media/recording/MeetingPlatform.h"

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace velnote
{

// A meeting's mix made while it records, so Stop has only its last seconds
// left: whatever the two track writers take (the system's stereo, the
// microphone's mono, both on the recording's time line) is summed here and
// written by a writer of its own, on a thread below the captures' priority. The
// tracks stay the recording's truth: when this mix cannot stand for them (its
// writer failed, it fell too far behind, or the microphone's audio came later
// than it could wait for) finish() says so and the tracks are mixed as before.
// The file is a mix's part file (MixPartFile), locked from its creation, so
// a recovery after a crash removes it and mixes the tracks again.
class LiveMix
{
public:
    // The system track's file plays `systemLead` frames before its first
    // written one (an encoder's priming its container does not hide): the
    // mix's file starts as early. The microphone plays its first `micLead`
    // frames before the system track's first written frame, so they are left
    // out. None when the file cannot be made.
    static std::unique_ptr<LiveMix> start(const QString &folder, const WriterFactory &writer, qint64 systemLead,
                                          qint64 micLead);
    ~LiveMix();
    LiveMix(const LiveMix &) = delete;
    LiveMix &operator=(const LiveMix &) = delete;

    // Capture threads: frames just written to the track.
    void addSystem(const qint16 *samples, qint64 frames);
    void addMic(const qint16 *samples, qint64 frames);

    // The microphone's track is gone: nothing is mixed any more.
    void drop();

    // After both tracks are complete: mixes what is left, each side to its
    // own end (past the shorter one's end the other goes on alone), and
    // completes the file. The reason when it does not hold the tracks' mix.
    std::optional<Error> finish();
    // The file made, complete once finish() succeeded; removed with this
    // object.
    const QString &path() const { return m_part->path(); }

private:
    LiveMix() = default;
    void run();
    // Under m_mutex: the thread has something to do. The captures wake it
    // only then, not at each of their chunks.
    bool worthMixing() const;
    // Under m_mutex: mixes what both sides hold (or the system side alone
    // once the microphone fell `wait` behind); false on a failure.
    bool mixAvailable(std::unique_lock<std::mutex> &lock, bool toTheEnd);
    void giveUp(const QString &reason);

    std::unique_ptr<MixPartFile> m_part;
    std::unique_ptr<SampleWriter> m_writer; // finished before the file goes
    qint64 m_micSkip = 0;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<qint16> m_system; // stereo, from m_systemRead on
    std::vector<qint16> m_mic;    // mono, from m_micRead on
    size_t m_systemRead = 0;
    size_t m_micRead = 0;
    // Microphone frames the mix took as silence because they had not come
    // in time; what comes for them later must be silence too.
    qint64 m_micOwed = 0;
    bool m_stopping = false;
    bool m_writing = false; // the thread is writing outside the lock
    std::optional<QString> m_failure;
    std::thread m_thread;
};

} // namespace velnote
