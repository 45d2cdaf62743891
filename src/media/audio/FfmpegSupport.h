#pragma once

// The FFmpeg building blocks the converter, the AAC writer and the meeting
// mixer share: files opened through the "file" protocol only, with the stop
// conditions of a ConversionControl checked by FFmpeg's interrupt callback;
// every read, decode, encode and write checked.

#include "core/MediaConverter.h"

#include <QString>

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace velnote::ffmpeg
{

using Status = ConversionResult::Status;

QString errorText(int code);

// A stop takes precedence over the error code of the call it interrupted.
ConversionResult failure(const ConversionControl &control, Status status, int code = 0);

// The text of a failed result: FFmpeg's reason when there is one.
QString reasonOf(const ConversionResult &result);

struct FormatInputDeleter {
    void operator()(AVFormatContext *ctx) const { avformat_close_input(&ctx); }
};
struct CodecDeleter {
    void operator()(AVCodecContext *ctx) const { avcodec_free_context(&ctx); }
};
struct FrameDeleter {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct SwrDeleter {
    void operator()(SwrContext *swr) const { swr_free(&swr); }
};
struct FifoDeleter {
    void operator()(AVAudioFifo *fifo) const { av_audio_fifo_free(fifo); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoDeleter>;

// An opened input and its first audio stream; every other stream is
// discarded so the demuxer skips its data.
class Input
{
public:
    ConversionResult open(const QString &path, const ConversionControl &control);

    AVFormatContext *context() const { return m_ctx.get(); }
    AVStream *audio() const { return m_audio; }

    // Reads the next packet of the audio stream. False at the end of the
    // file; a read error, a stop or a damaged file ends in `result`.
    bool readAudioPacket(AVPacket *packet, const ConversionControl &control, ConversionResult &result);

    // The track's length from the sample index of an MP4/MOV file (edit
    // lists applied), in seconds; 0 for other containers, whose headers
    // (AVI, streamed WAV) may be estimates.
    double declaredAudioSeconds() const;
    // The file's length in seconds as its headers give it; 0 when unknown.
    double durationSeconds() const;

private:
    bool endsEarly() const;

    std::unique_ptr<AVFormatContext, FormatInputDeleter> m_ctx;
    AVStream *m_audio = nullptr;
    int64_t m_audioEnd = AV_NOPTS_VALUE;
};

// Where an encoder's packets go.
class PacketSink
{
public:
    virtual ~PacketSink() = default;
    // Takes the packet's data whatever the outcome.
    virtual ConversionResult write(AVPacket *packet, const ConversionControl &control) = 0;
};

// The output file. Until finish() succeeds, destroying it removes the file,
// unless keepFile() was called.
class Muxer final : public PacketSink
{
public:
    explicit Muxer(QString path) : m_path(std::move(path)) {}
    Muxer(const Muxer &) = delete;
    Muxer &operator=(const Muxer &) = delete;
    ~Muxer();

    ConversionResult open(const char *formatName, const ConversionControl &control);
    AVFormatContext *context() const { return m_ctx; }
    // `movflags` as FFmpeg's option of that name for MP4 files, e.g. for a
    // file written in fragments.
    ConversionResult writeHeader(const ConversionControl &control, const char *movflags = nullptr);
    ConversionResult write(AVPacket *packet, const ConversionControl &control) override;
    // With "frag_custom": closes the fragment of the packets written so far
    // and hands every byte to the system.
    ConversionResult flushFragment(const ConversionControl &control);
    // Writes the trailer and closes the file; every byte is checked on the way.
    ConversionResult finish(const ConversionControl &control);
    // Closes the file where it stands, without its trailer.
    void close();
    void keepFile() { m_keep = true; }

private:
    QString m_path;
    AVFormatContext *m_ctx = nullptr;
    bool m_created = false;
    bool m_finished = false;
    bool m_keep = false;
};

ConversionResult openDecoder(const AVStream *stream, CodecPtr &decoder, const ConversionControl &control);

// Where converted samples go: planar or packed buffers of one fixed format.
class SampleSink
{
public:
    virtual ~SampleSink() = default;
    virtual ConversionResult push(uint8_t *const *data, int samples, const ConversionControl &control) = 0;
};

// Encodes samples of one fixed format into a stream of the muxer, in frames
// of the size the encoder wants. Timestamps count the samples pushed.
class Encoder final : public SampleSink
{
public:
    ConversionResult open(const AVCodec *codec, AVSampleFormat format, int sampleRate, const AVChannelLayout &layout,
                          int64_t bitRate, Muxer &muxer, const ConversionControl &control);
    // Into a sink of one stream that wants the codec's set-up apart from its
    // packets (as MP4 does); timestamps in samples.
    ConversionResult open(const AVCodec *codec, AVSampleFormat format, int sampleRate, const AVChannelLayout &layout,
                          int64_t bitRate, PacketSink &sink, const ConversionControl &control);
    const AVCodecContext *context() const { return m_ctx.get(); }

    AVSampleFormat format() const { return m_ctx->sample_fmt; }
    int sampleRate() const { return m_ctx->sample_rate; }
    const AVChannelLayout &layout() const { return m_ctx->ch_layout; }
    // Samples the encoder puts before the first one pushed (its priming).
    int initialPadding() const { return m_ctx->initial_padding; }

    // Samples past the limit are dropped: the decoder hands out whole codec
    // frames, while the container may end the track inside the last one.
    void setSampleLimit(int64_t limit) { m_sampleLimit = limit; }
    bool limitReached() const { return m_sampleLimit > 0 && m_pushed >= m_sampleLimit; }

    ConversionResult push(uint8_t *const *data, int samples, const ConversionControl &control) override;
    // Encodes what is left and drains the encoder.
    ConversionResult finish(const ConversionControl &control);

private:
    ConversionResult encodeFromFifo(int samples, const ConversionControl &control);
    ConversionResult send(const AVFrame *frame, const ConversionControl &control);

    ConversionResult openCodec(const AVCodec *codec, AVSampleFormat format, int sampleRate,
                               const AVChannelLayout &layout, int64_t bitRate, bool globalHeader,
                               const ConversionControl &control);

    PacketSink *m_sink = nullptr;
    CodecPtr m_ctx;
    AVStream *m_stream = nullptr; // a muxer's; none for another sink
    AVRational m_timeBase{1, 1};  // without a stream: the codec's
    int m_streamIndex = 0;
    FifoPtr m_fifo;
    FramePtr m_frame;
    PacketPtr m_packet;
    int m_frameSamples = 0;
    int64_t m_nextPts = 0;
    int64_t m_sampleLimit = 0;
    int64_t m_pushed = 0;
};

// Whether audio at `rate` samples a second is read at all: from 1 kHz, below
// any voice recording, to 768 kHz, above any studio's. A header claiming
// more or less is damaged, and FFmpeg's resampler would take seconds to be
// set up for it, which no deadline interrupts.
bool isReadableSampleRate(int rate);

// Turns samples of any format, rate and channels into the sink's. Set up
// from the first input and again whenever the input's format changes; an
// input at a rate not read fails as audio that cannot be read. A mono
// input going to stereo is heard at its own level on both sides.
class Resampler
{
public:
    Resampler(SampleSink &sink, AVSampleFormat format, int sampleRate, const AVChannelLayout &layout);
    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;
    ~Resampler();

    ConversionResult convert(const AVFrame *frame, const ConversionControl &control);
    ConversionResult convert(const uint8_t *const *data, int samples, AVSampleFormat format, int sampleRate,
                             const AVChannelLayout &layout, const ConversionControl &control);
    // Hands on what the resampler still holds.
    ConversionResult flush(const ConversionControl &control);

private:
    ConversionResult configure(AVSampleFormat format, int sampleRate, const AVChannelLayout &layout,
                               const ConversionControl &control);
    ConversionResult run(const uint8_t **in, int inSamples, int capacity, const ConversionControl &control,
                         int *produced = nullptr);
    void freeBuffer();

    SampleSink &m_sink;
    AVSampleFormat m_outFormat;
    int m_outRate;
    AVChannelLayout m_outLayout{};
    std::unique_ptr<SwrContext, SwrDeleter> m_swr;
    AVChannelLayout m_inLayout{};
    int m_inFormat = -1;
    int m_inRate = 0;
    uint8_t **m_buffer = nullptr;
    int m_capacity = 0;
};

// Decodes an input's audio stream, packet by packet, into a resampler.
class Decoder
{
public:
    explicit Decoder(Input &input) : m_input(input) {}

    ConversionResult open(const ConversionControl &control);
    // Reads and decodes the next packet. At the end of the input it drains
    // the decoder and the resampler and sets atEnd().
    ConversionResult step(Resampler &resampler, const ConversionControl &control);
    bool atEnd() const { return m_atEnd; }
    // Moves to `seconds` into the track: the next samples handed on are the
    // ones from there (the lead-in from the seek point is cut off).
    ConversionResult seek(double seconds, const ConversionControl &control);

private:
    ConversionResult drain(Resampler &resampler, const ConversionControl &control);
    // Passes the frame on, without what lies before m_skipUntil.
    ConversionResult convertFrame(Resampler &resampler, const ConversionControl &control);

    Input &m_input;
    CodecPtr m_ctx;
    PacketPtr m_packet;
    FramePtr m_frame;
    bool m_atEnd = false;
    int64_t m_skipUntil = AV_NOPTS_VALUE; // in the stream's time base
};

} // namespace velnote::ffmpeg
