#include "media/recording/LiveMix.h"

#include "media/audio/MeetingMixer.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>

namespace velnote
{

namespace
{

constexpr qint64 rate = 44100;
// How long the mix waits for the microphone before it takes its part as
// silence (a microphone gone mid-meeting sends nothing until the stop).
constexpr qint64 micWait = 10 * rate;
// Unmixed audio held at most; past that the thread is starved and Stop
// mixes the tracks instead.
constexpr qint64 heldAtMost = 120 * rate;
// Mixed per round, and the least worth waking the thread for.
constexpr qint64 roundFrames = rate;
constexpr qint64 wakeFrames = 8192;
// The microphone's mono reaches both channels whole, as the mixer's
// resampler puts it there.
constexpr float micGain = 1.0f;
constexpr int mixNice = 5;

template <typename T>
void dropRead(std::vector<T> &buffer, size_t &read)
{
    if (read > (size_t(1) << 20) && read * 2 > buffer.size()) {
        buffer.erase(buffer.begin(), buffer.begin() + qsizetype(read));
        read = 0;
    }
}

} // namespace

std::unique_ptr<LiveMix> LiveMix::start(const QString &folder, const WriterFactory &writer, qint64 systemLead,
                                        qint64 micLead)
{
    std::unique_ptr<LiveMix> mix(new LiveMix);
    // Locked from its creation: a recovery meanwhile leaves it alone.
    mix->m_part = std::make_unique<MixPartFile>(folder + QStringLiteral("/meeting_live.m4a"));
    if (mix->m_part->path().isEmpty())
        return nullptr;
    Expected<std::unique_ptr<SampleWriter>> made = writer(mix->m_part->path());
    if (!made)
        return nullptr;
    mix->m_writer = std::move(made.value());
    // The file keeps the system track's time line, as the mix of the tracks
    // at Stop does: it starts as early, with silence.
    if (const qint64 lead = systemLead - mix->m_writer->leadingFrames(); lead > 0) {
        const std::vector<qint16> silence(size_t(lead) * 2);
        if (mix->m_writer->write(silence.data(), lead))
            return nullptr;
    }
    mix->m_micSkip = std::max<qint64>(0, micLead);
    mix->m_thread = std::thread([raw = mix.get()] { raw->run(); });
    return mix;
}

LiveMix::~LiveMix()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    if (m_writer)
        m_writer->finish();
}

void LiveMix::addSystem(const qint16 *samples, qint64 frames)
{
    const std::lock_guard lock(m_mutex);
    if (m_failure || m_stopping)
        return;
    m_system.insert(m_system.end(), samples, samples + frames * 2);
    if (qint64(m_system.size() - m_systemRead) / 2 > heldAtMost)
        giveUp(QStringLiteral("the mix fell behind the recording"));
    if (worthMixing())
        m_changed.notify_all();
}

void LiveMix::addMic(const qint16 *samples, qint64 frames)
{
    const std::lock_guard lock(m_mutex);
    if (m_failure || m_stopping)
        return;
    const qint64 skipped = std::min(frames, m_micSkip);
    m_micSkip -= skipped;
    samples += skipped;
    frames -= skipped;
    // Taken as silence already: only silence may come for it.
    const qint64 owed = std::min(frames, m_micOwed);
    if (std::any_of(samples, samples + owed, [](qint16 s) { return s != 0; })) {
        giveUp(QStringLiteral("the microphone's audio came after the mix had gone on without it"));
        return;
    }
    m_micOwed -= owed;
    m_mic.insert(m_mic.end(), samples + owed, samples + frames);
    if (qint64(m_mic.size() - m_micRead) > heldAtMost)
        giveUp(QStringLiteral("the system audio fell behind the microphone"));
    if (worthMixing())
        m_changed.notify_all();
}

void LiveMix::drop()
{
    const std::lock_guard lock(m_mutex);
    giveUp(QStringLiteral("the microphone has no track"));
    m_changed.notify_all();
}

void LiveMix::giveUp(const QString &reason)
{
    if (!m_failure)
        m_failure = reason;
    std::vector<qint16>().swap(m_system);
    std::vector<qint16>().swap(m_mic);
    m_systemRead = m_micRead = 0;
}

bool LiveMix::worthMixing() const
{
    if (m_stopping || m_failure)
        return true;
    const qint64 system = qint64(m_system.size() - m_systemRead) / 2;
    const qint64 mic = qint64(m_mic.size() - m_micRead);
    return std::min(system, mic) >= wakeFrames || system - mic > micWait + wakeFrames;
}

void LiveMix::run()
{
    // Per thread on Linux: below the captures, so they go first, but not at
    // the bottom: on a busy machine a thread at nice 19 gets a fraction of
    // the 2 % of a core the mix needs and falls minutes behind, its backlog
    // growing in memory until Stop mixes the whole meeting instead. At 5 it
    // still gets about a twentieth of a core with six busy processes to
    // each one.
    ::setpriority(PRIO_PROCESS, 0, mixNice);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return worthMixing(); });
        if (m_stopping)
            return;
        if (m_failure || !mixAvailable(lock, false))
            break;
    }
    // Given up: the file goes now, so a temporary folder that filled keeps
    // its room for the tracks.
    lock.unlock();
    m_writer->finish();
    m_writer.reset();
    m_part->remove();
}

bool LiveMix::mixAvailable(std::unique_lock<std::mutex> &lock, bool toTheEnd)
{
    const qint64 system = qint64(m_system.size() - m_systemRead) / 2;
    const qint64 mic = qint64(m_mic.size() - m_micRead);
    qint64 frames = std::min(system, mic);
    if (toTheEnd)
        frames = std::max(system, mic);
    else if (system - mic > micWait)
        frames = system - micWait;
    frames = std::min(frames, roundFrames);
    if (frames <= 0)
        return true;
    const qint64 voiced = std::min(frames, mic);
    const qint64 sounded = std::min(frames, system);
    std::vector<qint16> mixed(size_t(frames) * 2);
    const qint16 *from = m_system.data() + m_systemRead;
    const qint16 *voice = m_mic.data() + m_micRead;
    for (qint64 i = 0; i < frames; ++i) {
        const float v = i < voiced ? float(voice[i]) * micGain : 0.0f;
        for (int c = 0; c < 2; ++c) {
            const float sum = (i < sounded ? float(from[2 * i + c]) : 0.0f) + v;
            mixed[size_t(2 * i + c)] = qint16(std::lround(std::clamp(sum, -32768.0f, 32767.0f)));
        }
    }
    m_systemRead += size_t(sounded) * 2;
    m_micRead += size_t(voiced);
    m_micOwed += frames - voiced;
    dropRead(m_system, m_systemRead);
    dropRead(m_mic, m_micRead);
    // Encoded outside the lock: the captures never wait for the encoder.
    lock.unlock();
    const std::optional<Error> failure = m_writer->write(mixed.data(), frames);
    lock.lock();
    if (failure) {
        giveUp(failure->description);
        return false;
    }
    return true;
}

std::optional<Error> LiveMix::finish()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // The last seconds, at the finish's own priority.
    std::unique_lock lock(m_mutex);
    while (!m_failure && m_writer && (m_system.size() > m_systemRead || m_mic.size() > m_micRead))
        if (!mixAvailable(lock, true))
            break;
    if (!m_failure && m_writer)
        if (const std::optional<Error> failure = m_writer->finish())
            m_failure = failure->description;
    if (m_failure)
        return Error::failure(QStringLiteral("MeetingRecorder"), meetingMix::writeFailed,
                              QStringLiteral("The mix made while recording cannot be used: ") + *m_failure);
    return std::nullopt;
}

} // namespace velnote
