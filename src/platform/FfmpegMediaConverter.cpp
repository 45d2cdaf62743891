/*
 * Converts a media file's first audio track with FFmpeg into a 16 kHz mono 16-bit WAV or an M4A.
 * convertFile opens the Input, then the Muxer, then runs either remux or transcode. remux copies
 * AAC packets with shifted timestamps. transcode chains decoder, Resampler, Encoder and Muxer:
 * decodeInto pulls packets, the Resampler converts each frame to the encoder's format and pushes
 * it into the Encoder's FIFO, and the Encoder cuts fixed-size frames and writes the packets to the
 * Muxer. Every stage checks the ConversionControl, and the interrupt callback lets blocking FFmpeg
 * I/O stop too; a failure after the output was created removes it.
 */
#include "platform/FfmpegMediaConverter.h"

#include "core/RegularFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace velnote
{

namespace
{

using Status = ConversionResult::Status;

// The output rate of the WAV, used both for the encoder and to turn the declared length into a
// sample limit.
constexpr int wavSampleRate = 16000;
// The AAC bit rate in bits per second when the M4A is re-encoded.
constexpr int64_t m4aBitRate = 128000;
// Samples per packet for encoders that take any frame size (PCM).
constexpr int variableFrameSamples = 4096;
// How much shorter than its declared length a track may read before the file
// counts as cut short (rounding, priming and padding stay well below).
constexpr double truncationTolerance = 0.5;

// Turns an FFmpeg error code into its message; the buffer has FFmpeg's own maximum size.
QString errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// FFmpeg polls this during blocking I/O; a nonzero return makes the pending call fail, so Stop and
// the time limit also end a read or write that is waiting.
int interruptRequested(void *opaque)
{
    const auto *control = static_cast<const ConversionControl *>(opaque);
    return control->isCancelled() || control->isTimedOut() ? 1 : 0;
}

AVIOInterruptCB interruptFor(const ConversionControl &control)
{
    // The control must outlive every context it is attached to; the const_cast only fits the void*
    // slot, and the callback reads it as const again.
    return AVIOInterruptCB{interruptRequested, const_cast<ConversionControl *>(&control)};
}

// A stop takes precedence over the error code of the call it interrupted.
ConversionResult failure(const ConversionControl &control, Status status, int code = 0)
{
    if (control.isCancelled())
        return {Status::cancelled, 0, {}};
    if (control.isTimedOut())
        return {Status::timedOut, 0, {}};
    // Code 0 means there is no FFmpeg error to describe, so the text stays empty.
    return {status, code, code ? errorText(code) : QString()};
}

// "file:" in front keeps a name such as "concat:a|b" or "http:x" a file name;
// the whitelist refuses any other protocol a demuxer might try to open.
QByteArray fileUrl(const QString &path)
{
    // The path is made absolute and put in the local file-name encoding before the prefix is
    // added.
    return "file:" + QFile::encodeName(QFileInfo(path).absoluteFilePath());
}

// The caller owns the returned dictionary and frees it after the open call.
AVDictionary *fileOnlyOptions()
{
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    return options;
}

// These deleters hand FFmpeg's free functions the form of pointer they expect; the ones that take
// a pointer to a pointer null only a local copy.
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

// An opened input and its first audio stream; every other stream is
// discarded so the demuxer skips its data.
class Input
{
public:
    // Fails with unreadableInput for anything that is not a readable regular file or that cannot
    // be opened or probed. On success m_ctx owns the context, and m_audio is the first audio
    // stream, or null when there is none.
    ConversionResult open(const QString &path, const ConversionControl &control)
    {
        // A named pipe or a device would block the open until a writer
        // comes, beyond the reach of the time limit and of Stop: only a
        // regular file is read. (The name stays the demuxer's hint, so the
        // file itself is opened by name once it has passed.)
        if (!isReadableRegularFile(path))
            return failure(control, Status::unreadableInput, AVERROR(errno));
        // The context is allocated first so the interrupt callback is in place before
        // avformat_open_input starts reading.
        AVFormatContext *ctx = avformat_alloc_context();
        if (!ctx)
            return failure(control, Status::unreadableInput, AVERROR(ENOMEM));
        ctx->interrupt_callback = interruptFor(control);
        AVDictionary *options = fileOnlyOptions();
        int rc = avformat_open_input(&ctx, fileUrl(path).constData(), nullptr, &options);
        av_dict_free(&options);
        if (rc < 0)
            return failure(control, Status::unreadableInput, rc); // ctx already freed
        // From here the deleter closes the input on every return path, including a failed stream
        // probe.
        m_ctx.reset(ctx);
        rc = avformat_find_stream_info(ctx, nullptr);
        if (rc < 0)
            return failure(control, Status::unreadableInput, rc);
        // Example: with video at 0 and audio at 1 and 2, stream 1 is kept and streams 0 and 2 are
        // discarded.
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            AVStream *stream = ctx->streams[i];
            if (!m_audio && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                m_audio = stream;
            else
                stream->discard = AVDISCARD_ALL;
        }
        return ConversionResult::success();
    }

    AVFormatContext *context() const { return m_ctx.get(); }
    AVStream *audio() const { return m_audio; }

    // Reads the next packet of the audio stream. False at the end of the
    // file; a read error, a stop or a damaged file ends in `result`.
    bool readAudioPacket(AVPacket *packet, const ConversionControl &control, ConversionResult &result)
    {
        // Loops past packets of other streams, unreferencing each one so the packet is empty for
        // the next read.
        for (;;) {
            if (control.isCancelled() || control.isTimedOut()) {
                result = failure(control, Status::failed);
                return false;
            }
            const int rc = av_read_frame(m_ctx.get(), packet);
            if (rc == AVERROR_EOF) {
                // An interrupted or failing read can look like the end.
                const int ioError = m_ctx->pb ? m_ctx->pb->error : 0;
                // When none of these hold, result keeps the value the caller passed in, and the
                // end counts as clean.
                if (control.isCancelled() || control.isTimedOut() || ioError < 0)
                    result = failure(control, Status::failed, ioError);
                else if (endsEarly())
                    result = {Status::failed, AVERROR_EOF,
                              QStringLiteral("The file breaks off before its audio ends.")};
                return false;
            }
            if (rc < 0) {
                result = failure(control, Status::failed, rc);
                return false;
            }
            // m_audioEnd keeps the furthest end time seen, in the stream's time base, so endsEarly
            // can compare it with the declared length.
            if (packet->stream_index == m_audio->index) {
                if (packet->pts != AV_NOPTS_VALUE)
                    m_audioEnd = std::max(m_audioEnd, packet->pts + packet->duration);
                return true;
            }
            av_packet_unref(packet);
        }
    }

    // The track's length from the sample index of an MP4/MOV file (edit
    // lists applied), in seconds; 0 for other containers, whose headers
    // (AVI, streamed WAV) may be estimates.
    double declaredAudioSeconds() const
    {
        // Any demuxer whose name contains mp4 counts; all others give 0, and the length check is
        // skipped.
        if (!std::strstr(m_ctx->iformat->name, "mp4") || m_audio->duration == AV_NOPTS_VALUE)
            return 0;
        return std::max(0.0, double(m_audio->duration) * av_q2d(m_audio->time_base));
    }

private:
    // A file cut short (a copy that broke off, a full disk) reads like one
    // that ends early: the track's declared length tells them apart.
    bool endsEarly() const
    {
        // Without a declared length there is nothing to compare, so an early end is accepted.
        if (declaredAudioSeconds() <= 0)
            return false;
        const int64_t start = m_audio->start_time != AV_NOPTS_VALUE ? m_audio->start_time : 0;
        const int64_t end = m_audioEnd != AV_NOPTS_VALUE ? m_audioEnd : start;
        // Example: time base 1/48000, start 0, declared duration 480000 (10 s), last packet ending
        // at 432000: (480000 - 432000) / 48000 = 1 s > 0.5, so the file counts as cut short. With
        // no timed packet at all, end equals start and the whole length counts as missing.
        return double(start + m_audio->duration - end) * av_q2d(m_audio->time_base) > truncationTolerance;
    }

    std::unique_ptr<AVFormatContext, FormatInputDeleter> m_ctx;
    AVStream *m_audio = nullptr;
    // Stays AV_NOPTS_VALUE until a packet with a pts has been read.
    int64_t m_audioEnd = AV_NOPTS_VALUE;
};

// The output file. Until finish() succeeds, destroying it removes the file.
class Muxer
{
public:
    explicit Muxer(QString path) : m_path(std::move(path)) {}
    Muxer(const Muxer &) = delete;
    Muxer &operator=(const Muxer &) = delete;

    // Closes the I/O before freeing the context, then removes a file that open created but finish
    // did not complete, e.g. after a failed encode or a stop.
    ~Muxer()
    {
        if (m_ctx) {
            avio_closep(&m_ctx->pb);
            avformat_free_context(m_ctx);
        }
        if (m_created && !m_finished)
            QFile::remove(m_path);
    }

    // Creates the output context for the named format and opens the file for writing; only a
    // successful open marks the file as created, so a failure before that removes nothing.
    ConversionResult open(const char *formatName, const ConversionControl &control)
    {
        const QByteArray url = fileUrl(m_path);
        int rc = avformat_alloc_output_context2(&m_ctx, nullptr, formatName, url.constData());
        if (rc < 0)
            return failure(control, Status::cannotPrepareOutput, rc);
        // No "encoder" tag: a WAV file keeps its plain 44-byte header.
        m_ctx->flags |= AVFMT_FLAG_BITEXACT;
        // The same callback goes to avio_open2, so even creating the file can be interrupted.
        m_ctx->interrupt_callback = interruptFor(control);
        AVDictionary *options = fileOnlyOptions();
        rc = avio_open2(&m_ctx->pb, url.constData(), AVIO_FLAG_WRITE, &m_ctx->interrupt_callback, &options);
        av_dict_free(&options);
        if (rc < 0)
            return failure(control, Status::cannotCreateOutput, rc);
        m_created = true;
        return ConversionResult::success();
    }

    AVFormatContext *context() const { return m_ctx; }

    // Must run after every stream has been added and before the first write.
    ConversionResult writeHeader(const ConversionControl &control)
    {
        const int rc = avformat_write_header(m_ctx, nullptr);
        return rc < 0 ? failure(control, Status::cannotPrepareOutput, rc) : ConversionResult::success();
    }

    // Takes the packet's data whatever the outcome.
    ConversionResult write(AVPacket *packet, const ConversionControl &control)
    {
        const int rc = av_interleaved_write_frame(m_ctx, packet);
        return rc < 0 ? failure(control, Status::failed, rc) : ConversionResult::success();
    }

    ConversionResult finish(const ConversionControl &control)
    {
        // The trailer completes the file (the sizes in a WAV header, the index of an M4A). A
        // failure here or on close leaves m_finished false, so the destructor removes the
        // half-written file.
        int rc = av_write_trailer(m_ctx);
        if (rc < 0)
            return failure(control, Status::failed, rc);
        // Closing flushes buffered data, so a full disk may show up only here; that is why its
        // result is checked too.
        rc = avio_closep(&m_ctx->pb);
        if (rc < 0)
            return failure(control, Status::failed, rc);
        m_finished = true;
        return ConversionResult::success();
    }

private:
    QString m_path;
    AVFormatContext *m_ctx = nullptr;
    bool m_created = false;
    bool m_finished = false;
};

// Opens a decoder for the stream's codec with the stream's parameters; pkt_timebase gives frame
// timestamps in the stream's time base. Every failure reports cannotReadAudio.
ConversionResult openDecoder(const AVStream *stream, CodecPtr &decoder, const ConversionControl &control)
{
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return failure(control, Status::cannotReadAudio, AVERROR_DECODER_NOT_FOUND);
    decoder.reset(avcodec_alloc_context3(codec));
    if (!decoder)
        return failure(control, Status::cannotReadAudio, AVERROR(ENOMEM));
    int rc = avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    if (rc >= 0) {
        decoder->pkt_timebase = stream->time_base;
        rc = avcodec_open2(decoder.get(), codec, nullptr);
    }
    return rc < 0 ? failure(control, Status::cannotReadAudio, rc) : ConversionResult::success();
}

// Encodes samples of one fixed format into a stream of the muxer, in frames
// of the size the encoder wants.
class Encoder
{
public:
    // Sets up the codec context with the given format, rate and layout, adds the output stream to
    // the muxer and sizes the FIFO. It must run before writeHeader, since the stream has to exist
    // by then.
    ConversionResult open(const AVCodec *codec, AVSampleFormat format, int sampleRate, const AVChannelLayout &layout,
                          int64_t bitRate, Muxer &muxer, const ConversionControl &control)
    {
        m_muxer = &muxer;
        if (!codec)
            return failure(control, Status::cannotPrepareOutput, AVERROR_ENCODER_NOT_FOUND);
        m_ctx.reset(avcodec_alloc_context3(codec));
        if (!m_ctx)
            return failure(control, Status::cannotPrepareOutput, AVERROR(ENOMEM));
        m_ctx->sample_fmt = format;
        m_ctx->sample_rate = sampleRate;
        av_channel_layout_copy(&m_ctx->ch_layout, &layout);
        m_ctx->bit_rate = bitRate;
        // One tick per sample, so the frame pts counted in samples needs no conversion.
        m_ctx->time_base = AVRational{1, sampleRate};
        // Formats that want codec setup data in the header, rather than in the stream, set this
        // flag.
        if (muxer.context()->oformat->flags & AVFMT_GLOBALHEADER)
            m_ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int rc = avcodec_open2(m_ctx.get(), codec, nullptr);
        if (rc < 0)
            return failure(control, Status::cannotPrepareOutput, rc);
        m_stream = avformat_new_stream(muxer.context(), nullptr);
        if (!m_stream)
            return failure(control, Status::cannotPrepareOutput, AVERROR(ENOMEM));
        // This is only a hint: the muxer may change it in writeHeader, which is why send rescales
        // every packet.
        m_stream->time_base = m_ctx->time_base;
        rc = avcodec_parameters_from_context(m_stream->codecpar, m_ctx.get());
        if (rc < 0)
            return failure(control, Status::cannotPrepareOutput, rc);
        // PCM encoders report frame_size 0 and take any size; AAC asks for a fixed one (1024),
        // which every frame but the last must match.
        m_frameSamples = m_ctx->frame_size > 0 ? m_ctx->frame_size : variableFrameSamples;
        // The FIFO grows as needed; it starts at one frame.
        m_fifo.reset(av_audio_fifo_alloc(format, layout.nb_channels, m_frameSamples));
        m_frame.reset(av_frame_alloc());
        m_packet.reset(av_packet_alloc());
        if (!m_fifo || !m_frame || !m_packet)
            return failure(control, Status::cannotPrepareOutput, AVERROR(ENOMEM));
        return ConversionResult::success();
    }

    AVSampleFormat format() const { return m_ctx->sample_fmt; }
    int sampleRate() const { return m_ctx->sample_rate; }
    const AVChannelLayout &layout() const { return m_ctx->ch_layout; }

    // Samples past the limit are dropped: the decoder hands out whole codec
    // frames, while the container may end the track inside the last one.
    void setSampleLimit(int64_t limit) { m_sampleLimit = limit; }

    ConversionResult push(uint8_t *const *data, int samples, const ConversionControl &control)
    {
        // Example: limit 160000 (10 s at 16 kHz), 159000 already pushed, a frame of 2048: the
        // clamp gives 1000 samples, and every later frame gives 0. A limit of 0 means no limit, as
        // for a container without a declared length.
        if (m_sampleLimit > 0)
            samples = int(std::clamp<int64_t>(m_sampleLimit - m_pushed, 0, samples));
        m_pushed += samples;
        if (av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void **>(const_cast<uint8_t **>(data)), samples) <
            samples)
            return failure(control, Status::failed, AVERROR(ENOMEM));
        // Only full frames leave here; the remainder waits in the FIFO for more input or for
        // finish.
        while (av_audio_fifo_size(m_fifo.get()) >= m_frameSamples) {
            const ConversionResult r = encodeFromFifo(m_frameSamples, control);
            if (!r.ok())
                return r;
        }
        return ConversionResult::success();
    }

    ConversionResult finish(const ConversionControl &control)
    {
        // The last, shorter frame is sent as it is; then a null frame drains the encoder of
        // packets it held back.
        if (const int left = av_audio_fifo_size(m_fifo.get()); left > 0) {
            const ConversionResult r = encodeFromFifo(left, control);
            if (!r.ok())
                return r;
        }
        return send(nullptr, control);
    }

private:
    ConversionResult encodeFromFifo(int samples, const ConversionControl &control)
    {
        AVFrame *frame = m_frame.get();
        // Drops the previous buffer so each frame gets a fresh one of the right size.
        av_frame_unref(frame);
        frame->nb_samples = samples;
        frame->format = m_ctx->sample_fmt;
        frame->sample_rate = m_ctx->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &m_ctx->ch_layout);
        int rc = av_frame_get_buffer(frame, 0);
        if (rc < 0)
            return failure(control, Status::failed, rc);
        if (av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void **>(frame->data), samples) < samples)
            return failure(control, Status::failed, AVERROR_BUG);
        // pts counts samples from 0, matching the 1/sampleRate time base.
        frame->pts = m_nextPts;
        m_nextPts += samples;
        return send(frame, control);
    }

    ConversionResult send(const AVFrame *frame, const ConversionControl &control)
    {
        // A null frame puts the encoder into draining mode; after that, receiving ends with
        // AVERROR_EOF instead of EAGAIN.
        int rc = avcodec_send_frame(m_ctx.get(), frame);
        if (rc < 0)
            return failure(control, Status::failed, rc);
        for (;;) {
            rc = avcodec_receive_packet(m_ctx.get(), m_packet.get());
            // EAGAIN means the encoder needs more input and EOF means it is fully drained; both
            // end this round without error.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return ConversionResult::success();
            if (rc < 0)
                return failure(control, Status::failed, rc);
            av_packet_rescale_ts(m_packet.get(), m_ctx->time_base, m_stream->time_base);
            m_packet->stream_index = m_stream->index;
            const ConversionResult r = m_muxer->write(m_packet.get(), control);
            if (!r.ok())
                return r;
        }
    }

    Muxer *m_muxer = nullptr;
    CodecPtr m_ctx;
    AVStream *m_stream = nullptr;
    std::unique_ptr<AVAudioFifo, FifoDeleter> m_fifo;
    FramePtr m_frame;
    PacketPtr m_packet;
    int m_frameSamples = 0;
    int64_t m_nextPts = 0;
    // 0 means no limit.
    int64_t m_sampleLimit = 0;
    int64_t m_pushed = 0;
};

// Turns decoded frames into the encoder's format, rate and channels. Set up
// from the first frame and again whenever the decoder's output changes.
class Resampler
{
public:
    explicit Resampler(Encoder &encoder) : m_encoder(encoder) {}
    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;

    ~Resampler()
    {
        freeBuffer();
        av_channel_layout_uninit(&m_inLayout);
    }

    // Rebuilds the converter when the frame's format, rate or layout differs from the last one,
    // first flushing what the old converter holds so no samples are lost. Then it converts the
    // frame straight into the encoder.
    ConversionResult convert(const AVFrame *frame, const ConversionControl &control)
    {
        if (!m_swr || frame->format != m_inFormat || frame->sample_rate != m_inRate ||
            av_channel_layout_compare(&frame->ch_layout, &m_inLayout) != 0) {
            ConversionResult r = flush(control);
            if (r.ok())
                r = configure(frame, control);
            if (!r.ok())
                return r;
        }
        // An upper bound on the output for these input samples plus what swr has buffered; run
        // grows its buffer to fit it.
        const int capacity = swr_get_out_samples(m_swr.get(), frame->nb_samples);
        return run(const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples, capacity, control);
    }

    // Hands on what the resampler still holds.
    ConversionResult flush(const ConversionControl &control)
    {
        if (!m_swr)
            return ConversionResult::success();
        // Repeats while swr still produces output; stops when it reports nothing buffered or a
        // call yields no samples.
        for (;;) {
            const int capacity = swr_get_out_samples(m_swr.get(), 0);
            if (capacity <= 0)
                return ConversionResult::success();
            int produced = 0;
            const ConversionResult r = run(nullptr, 0, capacity, control, &produced);
            if (!r.ok() || produced == 0)
                return r;
        }
    }

private:
    ConversionResult configure(const AVFrame *frame, const ConversionControl &control)
    {
        av_channel_layout_uninit(&m_inLayout);
        // An unspecified order cannot be remixed, so the default layout for that channel count is
        // used instead, e.g. 2 channels become stereo.
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&m_inLayout, frame->ch_layout.nb_channels);
        else
            av_channel_layout_copy(&m_inLayout, &frame->ch_layout);
        m_inFormat = frame->format;
        m_inRate = frame->sample_rate;
        SwrContext *swr = nullptr;
        // The output side is the encoder's format, rate and layout, so every sample pushed already
        // fits the encoder.
        int rc = swr_alloc_set_opts2(&swr, const_cast<AVChannelLayout *>(&m_encoder.layout()), m_encoder.format(),
                                     m_encoder.sampleRate(), &m_inLayout, AVSampleFormat(frame->format),
                                     frame->sample_rate, 0, nullptr);
        // Taken over before rc is checked, so a context that fails swr_init is still freed.
        m_swr.reset(swr);
        if (rc >= 0)
            rc = swr_init(swr);
        // Compare against the frame's own layout next time, unspecified or not.
        av_channel_layout_uninit(&m_inLayout);
        // Otherwise a frame with an unspecified layout would never compare equal to the stored
        // default one, and every frame would rebuild the converter.
        av_channel_layout_copy(&m_inLayout, &frame->ch_layout);
        return rc < 0 ? failure(control, Status::cannotReadAudio, rc) : ConversionResult::success();
    }

    ConversionResult run(const uint8_t **in, int inSamples, int capacity, const ConversionControl &control,
                         int *produced = nullptr)
    {
        // The buffer only grows: one plane per channel for planar formats such as FLTP, and one
        // interleaved plane for S16.
        if (capacity > m_capacity) {
            freeBuffer();
            const int rc = av_samples_alloc_array_and_samples(&m_buffer, nullptr, m_encoder.layout().nb_channels,
                                                              capacity, m_encoder.format(), 0);
            if (rc < 0)
                return failure(control, Status::failed, rc);
            m_capacity = capacity;
        }
        // Output is capped at m_capacity; any excess stays inside swr and comes out on the next
        // call or at flush.
        const int samples = swr_convert(m_swr.get(), m_buffer, m_capacity, in, inSamples);
        if (samples < 0)
            return failure(control, Status::failed, samples);
        if (produced)
            *produced = samples;
        return samples > 0 ? m_encoder.push(m_buffer, samples, control) : ConversionResult::success();
    }

    // The samples sit in one block pointed to by m_buffer[0], and the pointer array is a separate
    // allocation, so both are freed.
    void freeBuffer()
    {
        if (m_buffer)
            av_freep(&m_buffer[0]);
        av_freep(&m_buffer);
        m_capacity = 0;
    }

    Encoder &m_encoder;
    std::unique_ptr<SwrContext, SwrDeleter> m_swr;
    AVChannelLayout m_inLayout{};
    int m_inFormat = -1;
    int m_inRate = 0;
    uint8_t **m_buffer = nullptr;
    int m_capacity = 0;
};

// Decodes the input's audio stream to its end and hands every frame to the
// resampler. Any error on the way fails the whole run.
ConversionResult decodeInto(Input &input, AVCodecContext *decoder, Resampler &resampler,
                            const ConversionControl &control)
{
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame)
        return failure(control, Status::failed, AVERROR(ENOMEM));

    // Hands every frame the decoder has ready to the resampler; EAGAIN means the decoder wants
    // another packet, and EOF means it is fully drained.
    const auto drain = [&]() -> ConversionResult {
        for (;;) {
            const int rc = avcodec_receive_frame(decoder, frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return ConversionResult::success();
            if (rc < 0)
                return failure(control, Status::failed, rc);
            const ConversionResult r = resampler.convert(frame.get(), control);
            // Unreferenced before the check, so the frame never keeps a buffer past this round.
            av_frame_unref(frame.get());
            if (!r.ok())
                return r;
        }
    };

    ConversionResult result;
    // A clean end leaves result as it was constructed here; any failure is in it when the loop
    // stops.
    while (input.readAudioPacket(packet.get(), control, result)) {
        // The packet is unreferenced right after sending, since sending does not take it over.
        const int rc = avcodec_send_packet(decoder, packet.get());
        av_packet_unref(packet.get());
        if (rc < 0)
            return failure(control, Status::failed, rc);
        if (result = drain(); !result.ok())
            return result;
    }
    if (!result.ok())
        return result;
    // A null packet puts the decoder into draining mode, so the last drain collects the frames it
    // held back.
    if (const int rc = avcodec_send_packet(decoder, nullptr); rc < 0)
        return failure(control, Status::failed, rc);
    if (result = drain(); !result.ok())
        return result;
    return resampler.flush(control);
}

// Order matters: the encoder adds its stream before writeHeader, and the sample limit is set
// before the first push.
ConversionResult transcode(Input &input, Muxer &muxer, const AVCodec *codec, AVSampleFormat format, int sampleRate,
                           const AVChannelLayout &layout, int64_t bitRate, const ConversionControl &control)
{
    CodecPtr decoder;
    ConversionResult r = openDecoder(input.audio(), decoder, control);
    if (!r.ok())
        return r;
    Encoder encoder;
    if (r = encoder.open(codec, format, sampleRate, layout, bitRate, muxer, control); !r.ok())
        return r;
    // Example: a declared 10.0 s at 16000 Hz gives a limit of 160000 samples; a container without
    // a declared length gives 0, which means no limit.
    encoder.setSampleLimit(std::llround(input.declaredAudioSeconds() * sampleRate));
    if (r = muxer.writeHeader(control); !r.ok())
        return r;
    Resampler resampler(encoder);
    if (r = decodeInto(input, decoder.get(), resampler, control); !r.ok())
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
    // A tag from the input container may not be valid in the output one, so the muxer picks its
    // own.
    out->codecpar->codec_tag = 0;
    // This is a suggestion that writeHeader may change, which is why packets are rescaled below.
    out->time_base = in->time_base;
    ConversionResult r = muxer.writeHeader(control);
    if (!r.ok())
        return r;

    PacketPtr packet(av_packet_alloc());
    if (!packet)
        return failure(control, Status::failed, AVERROR(ENOMEM));
    // The shift comes from the first packet so that the copy starts at 0: e.g. a first dts of 1024
    // moves a packet at pts 2048 to 1024.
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
        // The input's byte position means nothing in the new file.
        packet->pos = -1;
        if (r = muxer.write(packet.get(), control); !r.ok())
            return r;
    }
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
    // Checked before the muxer exists, so no output file is created.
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
    // Example: a 44100 Hz input stays 44100 if the encoder lists that rate; a rate it does not
    // list, a null codec or an empty list gives 48000.
    if (codec)
        for (const int *rate = codec->supported_samplerates; rate && *rate; ++rate)
            if (*rate == inputRate)
                return inputRate;
    return 48000;
}

} // namespace

// Mono 16-bit PCM at 16 kHz, with no bit rate, since PCM has a fixed one.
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
    // The ipod muxer writes the M4A; an AAC track is copied untouched, and anything else is
    // re-encoded.
    return convertFile(inputPath, outputPath, "ipod", control, [&](Input &input, Muxer &muxer) {
        const AVCodecParameters *params = input.audio()->codecpar;
        if (params->codec_id == AV_CODEC_ID_AAC)
            return remux(input, muxer, control);
        const AVCodec *aac = avcodec_find_encoder_by_name("aac");
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, params->ch_layout.nb_channels == 1 ? 1 : 2);
        return transcode(input, muxer, aac, AV_SAMPLE_FMT_FLTP, aacSampleRate(aac, params->sample_rate), layout,
                         m4aBitRate, control);
    });
}

// Returns 0 when the file cannot be opened or no length is known. It prefers the container's
// duration in AV_TIME_BASE units (microseconds), else the longest stream, e.g. 90000 ticks at
// 1/90000 give 1 s. NaN, infinite or non-positive results become 0.
double FfmpegMediaConverter::probeDuration(const QString &inputPath, const ConversionControl &control)
{
    Input input;
    if (!input.open(inputPath, control).ok())
        return 0;
    const AVFormatContext *ctx = input.context();
    double seconds = 0;
    if (ctx->duration != AV_NOPTS_VALUE) {
        seconds = double(ctx->duration) / AV_TIME_BASE;
    } else {
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            const AVStream *stream = ctx->streams[i];
            if (stream->duration != AV_NOPTS_VALUE)
                seconds = std::max(seconds, double(stream->duration) * av_q2d(stream->time_base));
        }
    }
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

MediaConverter &mediaConverter()
{
    // One instance for the process, built on first use; a function-local static is initialized
    // thread-safely.
    static FfmpegMediaConverter converter;
    return converter;
}

} // namespace velnote
