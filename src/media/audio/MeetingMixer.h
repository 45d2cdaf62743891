#pragma once

#include "core/Error.h"
#include "core/FileLock.h"

#include <QString>

#include <atomic>
#include <optional>

namespace velnote
{

// Mixes the system-audio M4A and the microphone WAV (any rate/channels FFmpeg
// reads) into `outputPath` as AAC 44100 Hz stereo M4A: both decoded,
// resampled to 44100 Hz stereo, summed at equal volume with clipping
// protection, over the length of the longer one: each is kept to its own end
// (a track that a full disk cut short simply ends, the other goes on). Streams
// with flat memory; honours `cancel` (checked between packets); written to a
// temporary name in the destination folder and renamed over `outputPath` only
// when complete; on failure nothing is left at outputPath (a file already
// there stays as it was). Blocking: call it on a worker.
//
// Errors, domain "MeetingRecorder", with the reason in the description:
// 205 the microphone file cannot be read, 206 the system-audio file cannot be
// read, 207 the mixed file cannot be written; a cancel is a cancellation.
// With an empty `systemPath` the microphone alone makes the recording, over
// its own length. An input that a crash cut short ends where its damage
// begins.
std::optional<Error> mixMeetingAudio(const QString &systemPath, const QString &micPath, const QString &outputPath,
                                     const std::atomic_bool *cancel = nullptr);

// Copies the audio of `inputPath` (an M4A written in fragments, say, or one
// cut short by a crash) into a plain M4A at `outputPath` without re-encoding:
// what can be read is kept, a damaged end is left off. Written beside the
// target and renamed over it when complete, like the mix. Errors as for the
// mix: 206 the input cannot be read (or holds no audio), 207 the output
// cannot be written.
std::optional<Error> remuxMeetingAudio(const QString &inputPath, const QString &outputPath,
                                       const std::atomic_bool *cancel = nullptr);

// A mix's file while it is written, beside its target: a new hidden name
// (".<target's base name>.XXXXXX.part.m4a"), locked from its creation on, so
// a recovery removes only the part files of mixes that died
// (RecordingRecovery) and never one being written. Removed with this object
// unless committed.
class MixPartFile
{
public:
    explicit MixPartFile(const QString &target);
    ~MixPartFile();
    MixPartFile(const MixPartFile &) = delete;
    MixPartFile &operator=(const MixPartFile &) = delete;

    // Empty when the file could not be made (see error()).
    const QString &path() const { return m_path; }
    const QString &error() const { return m_error; }
    // Renames the finished file over `target` in one step.
    bool commit(const QString &target);
    // Gone now, while still locked; the path is empty from here on.
    void remove();

private:
    QString m_path;
    QString m_error;
    bool m_committed = false;
    FileLock m_lock;
};

// Whether the file's first audio stream decodes to at least one sample.
bool holdsPlayableAudio(const QString &path);

namespace meetingMix
{
inline constexpr int micUnreadable = 205;
inline constexpr int systemUnreadable = 206;
inline constexpr int writeFailed = 207;
} // namespace meetingMix

} // namespace velnote
