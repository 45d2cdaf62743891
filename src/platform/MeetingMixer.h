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
std::optional<Error> mixMeetingAudio(const QString &systemPath, const QString &micPath, const QString &outputPath,
                                     const std::atomic_bool *cancel = nullptr);

namespace meetingMix
{
inline constexpr int micUnreadable = 205;
inline constexpr int systemUnreadable = 206;
inline constexpr int writeFailed = 207;
} // namespace meetingMix

} // namespace velnote
