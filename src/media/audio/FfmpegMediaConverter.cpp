/*
 * Runs the app's conversions on the FFmpeg helpers. convertFile opens the input and checks that it
 * has audio before it creates the output, then hands both to a job. The job is either a transcode
 * (decoder, resampler, encoder, muxer) or, for AAC bound for M4A, a packet copy with timestamps
 * moved to start at zero. Each step's result is checked and the first failure is returned. That
 * leaves the muxer unfinished, so it removes its file unless kept.
 */
#include "media/audio/FfmpegMediaConverter.h"

#include "media/audio/FfmpegSupport.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace velnote
{

namespace
{

using namespace ffmpeg;

constexpr int wavSampleRate = 16000;
constexpr int64_t m4aBitRate = 128000;

// The encoder adds its stream before the header is written. It is finished, emptying its FIFO and
// delayed packets, before the muxer writes the trailer.
ConversionResult transcode(Input &input, Muxer &muxer, const AVCodec *codec, AVSampleFormat format, int sampleRate,
                           const AVChannelLayout &layout, int64_t bitRate, const ConversionControl &control)
{
    Decoder decoder(input);
    ConversionResult r = decoder.open(control);
    if (!r.ok())
        return r;
    Encoder encoder;
    if (r = encoder.open(codec, format, sampleRate, layout, bitRate, muxer, control); !r.ok())
        return r;
    // Caps output at the declared track length, cutting priming or padding past it: 10.0 s at
    // 16000 Hz gives 160000 samples. A length of 0 (not MP4, or none declared) sets no cap.
    encoder.setSampleLimit(std::llround(input.declaredAudioSeconds() * sampleRate));
    if (r = muxer.writeHeader(control); !r.ok())
        return r;
    Resampler resampler(encoder, format, sampleRate, layout);
    while (!decoder.atEnd())
        if (r = decoder.step(resampler, control); !r.ok())
            return r;
    if (r = encoder.finish(control); !r.ok())
        return r;
    return muxer.finish(control);
}

// Copies the audio stream's packets into the muxer, starting at time zero.
ConversionResult remux(Input &input, Muxer &muxer, const ConversionControl &control)
{
    const AVStream *in = input.audio();
    AVStream *out = avformat_new_stream(muxer.context(), nullptr);
    if (!out)
        return failure(control, Status::cannotPrepareOutput, AVERROR(ENOMEM));
    int rc = avcodec_parameters_copy(out->codecpar, in->codecpar);
    if (rc < 0)
        return failure(control, Status::cannotPrepareOutput, rc);
    // Zero lets the muxer choose the tag this container uses instead of the input's.
    out->codecpar->codec_tag = 0;
    out->time_base = in->time_base;
    ConversionResult r = muxer.writeHeader(control);
    if (!r.ok())
        return r;

    PacketPtr packet(av_packet_alloc());
    if (!packet)
        return failure(control, Status::failed, AVERROR(ENOMEM));
    // The first packet fixes the shift for all packets: its dts, else its pts, else 0. A first dts
    // of 2048 makes every timestamp 2048 lower.
    int64_t offset = AV_NOPTS_VALUE;
    while (input.readAudioPacket(packet.get(), control, r)) {
        if (offset == AV_NOPTS_VALUE)
            offset = packet->dts != AV_NOPTS_VALUE ? packet->dts : (packet->pts != AV_NOPTS_VALUE ? packet->pts : 0);
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts -= offset;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts -= offset;
        av_packet_rescale_ts(packet.get(), in->time_base, out->time_base);
        packet->stream_index = out->index;
        packet->pos = -1;
        if (r = muxer.write(packet.get(), control); !r.ok())
            return r;
    }
    // A failed read also ends the loop, with r holding its reason; a clean end leaves
    // writeHeader's success in r.
    if (!r.ok())
        return r;
    return muxer.finish(control);
}

// Opens the input and its first audio track, then the output file (only
// then: a bad input leaves nothing behind), and runs `work` on both.
ConversionResult convertFile(const QString &inputPath, const QString &outputPath, const char *formatName,
                             const ConversionControl &control,
                             const std::function<ConversionResult(Input &, Muxer &)> &work)
{
    Input input;
    ConversionResult r = input.open(inputPath, control);
    if (!r.ok())
        return r;
    // Returned with no code or detail, so reasonOf gives its "no audio track" phrase.
    if (!input.audio())
        return {Status::noAudioTrack, 0, {}};
    Muxer muxer(outputPath);
    if (r = muxer.open(formatName, control); !r.ok())
        return r;
    return work(input, muxer);
}

// AAC takes the input's rate when it can, else the common 48 kHz; mono and
// stereo stay as they are, more channels become stereo.
int aacSampleRate(const AVCodec *codec, int inputRate)
{
    // supported_samplerates is zero-terminated and may be null. A null list, a null codec, or a
    // rate the list lacks (such as 12345) gives 48000.
    if (codec)
        for (const int *rate = codec->supported_samplerates; rate && *rate; ++rate)
            if (*rate == inputRate)
                return inputRate;
    return 48000;
}

} // namespace

ConversionResult FfmpegMediaConverter::convertToWav(const QString &inputPath, const QString &outputPath,
                                                    const ConversionControl &control)
{
    return convertFile(inputPath, outputPath, "wav", control, [&](Input &input, Muxer &muxer) {
        const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        return transcode(input, muxer, avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE), AV_SAMPLE_FMT_S16, wavSampleRate,
                         mono, 0, control);
    });
}

ConversionResult FfmpegMediaConverter::extractAudioToM4a(const QString &inputPath, const QString &outputPath,
                                                         const ConversionControl &control)
{
    return convertFile(inputPath, outputPath, "ipod", control, [&](Input &input, Muxer &muxer) {
        const AVCodecParameters *params = input.audio()->codecpar;
        if (params->codec_id == AV_CODEC_ID_AAC)
            return remux(input, muxer, control);
        const AVCodec *aac = avcodec_find_encoder_by_name("aac");
        AVChannelLayout layout{};
        // One channel stays mono; any other count, zero included, gets the default stereo layout.
        av_channel_layout_default(&layout, params->ch_layout.nb_channels == 1 ? 1 : 2);
        return transcode(input, muxer, aac, AV_SAMPLE_FMT_FLTP, aacSampleRate(aac, params->sample_rate), layout,
                         m4aBitRate, control);
    });
}

double FfmpegMediaConverter::probeDuration(const QString &inputPath, const ConversionControl &control)
{
    Input input;
    // An unreadable input gives 0, the same value as an unknown length.
    if (!input.open(inputPath, control).ok())
        return 0;
    return input.durationSeconds();
}

MediaConverter &mediaConverter()
{
    static FfmpegMediaConverter converter;
    return converter;
}

} // namespace velnote
