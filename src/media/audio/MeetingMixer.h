#pragma once

#include "core/Error.h"

#include <QString>

#include <atomic>
#include <optional>

namespace velnote
{

// Mixes the system-audio M4A and the microphone WAV (any rate/channels FFmpeg
// reads) into `outputPath` as AAC 44100 Hz stereo M4A: both decoded,
// resampled to 44100 Hz stereo, summed at equal volume with clipping
// protection, over the whole length of the system file (a shorter microphone
// is padded with silence, a longer one cut at the system file's end). Streams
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

// Whether the file's first audio stream decodes to at least one sample.
bool holdsPlayableAudio(const QString &path);

namespace meetingMix
{
inline constexpr int micUnreadable = 205;
inline constexpr int systemUnreadable = 206;
inline constexpr int writeFailed = 207;
} // namespace meetingMix

} // namespace velnote
