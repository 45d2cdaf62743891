#pragma once

#include "core/MediaConverter.h"

namespace velnote
{

// MediaConverter on FFmpeg (libavformat, libavcodec, libswresample).
// Streams packet by packet, so memory stays flat whatever the input's length.
// Inputs are opened through FFmpeg's "file" protocol only. A read, decode or
// write error anywhere in the file fails the conversion; so do the deadline and
// the cancel flag, which FFmpeg's interrupt callback also checks inside reads.
// A failed conversion removes what it had written.
class FfmpegMediaConverter final : public MediaConverter
{
public:
    ConversionResult convertToWav(const QString &input, const QString &output,
                                  const ConversionControl &control) override;
    ConversionResult extractAudioToM4a(const QString &input, const QString &output,
                                       const ConversionControl &control) override;
    double probeDuration(const QString &input, const ConversionControl &control) override;
};

// The converter the app uses. Stateless, safe to call from any thread.
MediaConverter &mediaConverter();

} // namespace velnote
