/*
 * Wraps FFmpeg in a streaming pipeline. Input reads the first audio stream of a regular file
 * through the file protocol only. Decoder turns its packets into frames, trimming after a seek.
 * Resampler converts them to one output format, rate and layout and pushes them into a sample sink
 * such as Encoder. Encoder cuts fixed-size frames from a FIFO, encodes them with sample-counted
 * timestamps and hands the packets to a sink such as Muxer, which writes header, packets and
 * trailer and deletes a file it created but did not finish. Every error goes through failure(),
 * which puts a cancel or timeout ahead of the underlying code.
 */
#include "media/audio/FfmpegSupport.h"

#include "core/RegularFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace velnote::ffmpeg
{

namespace
{

// Samples per packet for encoders that take any frame size (PCM).
constexpr int variableFrameSamples = 4096;
// How much shorter than its declared length a track may read before the file
// counts as cut short (rounding, priming and padding stay well below).
constexpr double truncationTolerance = 0.5;

// FFmpeg polls this during blocking I/O, and a nonzero return aborts the call. This lets Stop and
// the deadline reach reads and writes already in progress.
int interruptRequested(void *opaque)
{
    const auto *control = static_cast<const ConversionControl *>(opaque);
    return control->isCancelled() || control->isTimedOut() ? 1 : 0;
}

AVIOInterruptCB interruptFor(const ConversionControl &control)
{
    return AVIOInterruptCB{interruptRequested, const_cast<ConversionControl *>(&control)};
}

// "file:" in front keeps a name such as "concat:a|b" or "http:x" a file name;
// the whitelist refuses any other protocol a demuxer might try to open.
QByteArray fileUrl(const QString &path)
{
    return "file:" + QFile::encodeName(QFileInfo(path).absoluteFilePath());
}

// FFmpeg logs at "info" by default, which puts lines such as the AAC
// encoder's "Qavg: …" on the console after every encode; warnings and errors
// still show. Set once, before the first file is opened.
void quietenLogs()
{
    // A function-local static runs its initialiser only once, even with several threads
    // converting.
    static const bool once = [] {
        av_log_set_level(AV_LOG_WARNING);
        return true;
    }();
    Q_UNUSED(once);
}

AVDictionary *fileOnlyOptions()
{
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    return options;
}

} // namespace

QString errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

ConversionResult failure(const ConversionControl &control, Status status, int code)
{
    // Cancel wins over timeout, both win over the error itself, and neither carries a code. A
    // write that fails with ENOSPC after Stop is reported as cancelled, not as a full disk.
    if (control.isCancelled())
        return {Status::cancelled, 0, {}};
    if (control.isTimedOut())
        return {Status::timedOut, 0, {}};
    // Code 0 leaves the detail empty, so reasonOf falls back to the status's fixed phrase.
    return {status, code, code ? errorText(code) : QString()};
}

QString reasonOf(const ConversionResult &result)
{
    if (!result.detail.isEmpty())
        return result.detail;
    switch (result.status) {
    case Status::ok:
        return {};
    case Status::unreadableInput:
        return QStringLiteral("not a readable media file");
    case Status::noAudioTrack:
        return QStringLiteral("no audio track");
    case Status::cannotReadAudio:
        return QStringLiteral("its audio cannot be decoded");
    case Status::cannotCreateOutput:
        return QStringLiteral("the file cannot be created");
    case Status::cannotPrepareOutput:
        return QStringLiteral("the encoder cannot be set up");
    case Status::failed:
        return QStringLiteral("failed");
    case Status::timedOut:
        return QStringLiteral("timed out");
    case Status::cancelled:
        return QStringLiteral("cancelled");
    }
    return {};
}

// --- Input ---

ConversionResult Input::open(const QString &path, const ConversionControl &control)
{
    quietenLogs();
    // A named pipe or a device would block the open until a writer comes,
    // beyond the reach of the time limit and of Stop: only a regular file is
    // read. (The name stays the demuxer's hint, so the file is then opened
    // by name.)
    if (!isReadableRegularFile(path))
        return failure(control, Status::unreadableInput, AVERROR(errno));
    AVFormatContext *ctx = avformat_alloc_context();
    if (!ctx)
        return failure(control, Status::unreadableInput, AVERROR(ENOMEM));
    // Set before the open so that the probing inside avformat_open_input can already be
    // interrupted.
    ctx->interrupt_callback = interruptFor(control);
    AVDictionary *options = fileOnlyOptions();
    int rc = avformat_open_input(&ctx, fileUrl(path).constData(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0)
        return failure(control, Status::unreadableInput, rc); // ctx already freed
    // Owned from here on, so every later failure frees it.
    m_ctx.reset(ctx);
    rc = avformat_find_stream_info(ctx, nullptr);
    if (rc < 0)
        return failure(control, Status::unreadableInput, rc);
    // Keeps the first audio stream and marks every other stream, audio or not, to be discarded by
    // the demuxer. readAudioPacket still filters by index.
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream *stream = ctx->streams[i];
        if (!m_audio && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            m_audio = stream;
        else
            stream->discard = AVDISCARD_ALL;
    }
    // m_audio stays null for a file without audio, which convertFile checks.
    return ConversionResult::success();
}

// Returns true with an audio packet in `packet`. Returns false at the end or on failure, setting
// `result` only on failure, so a clean end leaves it as the caller set it.
bool Input::readAudioPacket(AVPacket *packet, const ConversionControl &control, ConversionResult &result)
{
    for (;;) {
        // Checked before each read, so a long file stops between packets even when no read blocks.
        if (control.isCancelled() || control.isTimedOut()) {
            result = failure(control, Status::failed);
            return false;
        }
        const int rc = av_read_frame(m_ctx.get(), packet);
        if (rc == AVERROR_EOF) {
            // An interrupted or failing read can look like the end.
            const int ioError = m_ctx->pb ? m_ctx->pb->error : 0;
            // An EOF after a cancel, a timeout or an I/O error reports that cause. A clean EOF on
            // an MP4 track shorter than it declares reports a cut-off file with its own text.
            if (control.isCancelled() || control.isTimedOut() || ioError < 0)
                result = failure(control, Status::failed, ioError);
            else if (endsEarly())
                result = {Status::failed, AVERROR_EOF, QStringLiteral("The file breaks off before its audio ends.")};
            return false;
        }
        if (rc < 0) {
            result = failure(control, Status::failed, rc);
            return false;
        }
        if (packet->stream_index == m_audio->index) {
            // Tracks how far the audio reached: a packet at pts 396900 lasting 1024 makes
            // m_audioEnd 397924.
            if (packet->pts != AV_NOPTS_VALUE)
                m_audioEnd = std::max(m_audioEnd, packet->pts + packet->duration);
            return true;
        }
        av_packet_unref(packet);
    }
}

double Input::declaredAudioSeconds() const
{
    // Only demuxers whose name contains "mp4" count here; for any other, and for a missing
    // duration, 0 means unknown. A duration of 441000 at time base 1/44100 gives 10.0 s.
    if (!std::strstr(m_ctx->iformat->name, "mp4") || m_audio->duration == AV_NOPTS_VALUE)
        return 0;
    return std::max(0.0, double(m_audio->duration) * av_q2d(m_audio->time_base));
}

double Input::durationSeconds() const
{
    double seconds = 0;
    // The container's duration is in AV_TIME_BASE units (microseconds), so 12500000 gives 12.5 s.
    // Without it, the longest stream duration is used.
    if (m_ctx->duration != AV_NOPTS_VALUE) {
        seconds = double(m_ctx->duration) / AV_TIME_BASE;
    } else {
        for (unsigned i = 0; i < m_ctx->nb_streams; ++i) {
            const AVStream *stream = m_ctx->streams[i];
            if (stream->duration != AV_NOPTS_VALUE)
                seconds = std::max(seconds, double(stream->duration) * av_q2d(stream->time_base));
        }
    }
    // NaN, infinity, zero and negative values all come back as 0, the unknown length.
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

// A file cut short (a copy that broke off, a full disk) reads like one that
// ends early: the track's declared length tells them apart.
bool Input::endsEarly() const
{
    // Without a declared length, no file counts as cut short.
    if (declaredAudioSeconds() <= 0)
        return false;
    const int64_t start = m_audio->start_time != AV_NOPTS_VALUE ? m_audio->start_time : 0;
    // When no packet carried a pts, the end is taken as the start, so the whole declared length
    // counts as missing.
    const int64_t end = m_audioEnd != AV_NOPTS_VALUE ? m_audioEnd : start;
    // At time base 1/44100: start 0, duration 441000 (10 s) and end 396900 leave 44100 units. That
    // is 1.0 s, above the 0.5 s tolerance, so the file ends early.
    return double(start + m_audio->duration - end) * av_q2d(m_audio->time_base) > truncationTolerance;
}

// --- Muxer ---

Muxer::~Muxer()
{
    if (m_ctx) {
        avio_closep(&m_ctx->pb);
        avformat_free_context(m_ctx);
    }
    // m_created is set only once the file opened. m_finished is set only after a trailer that was
    // written, flushed and closed without error. Any other exit deletes the partial file unless
    // m_keep is set.
    if (m_created && !m_finished && !m_keep)
        QFile::remove(m_path);
}

ConversionResult Muxer::open(const char *formatName, const ConversionControl &control)
{
    quietenLogs();
    const QByteArray url = fileUrl(m_path);
    // Picks the muxer by name ("wav", "ipod", …); the URL also names the output.
    int rc = avformat_alloc_output_context2(&m_ctx, nullptr, formatName, url.constData());
    if (rc < 0)
        return failure(control, Status::cannotPrepareOutput, rc);
    // No "encoder" tag: a WAV file keeps its plain 44-byte header.
    m_ctx->flags |= AVFMT_FLAG_BITEXACT;
    // Lets a blocked write end on a cancel or timeout too.
    m_ctx->interrupt_callback = interruptFor(control);
    AVDictionary *options = fileOnlyOptions();
    // Opened with the same file-only whitelist as inputs.
    rc = avio_open2(&m_ctx->pb, url.constData(), AVIO_FLAG_WRITE, &m_ctx->interrupt_callback, &options);
    av_dict_free(&options);
    if (rc < 0)
        return failure(control, Status::cannotCreateOutput, rc);
    m_created = true;
    return ConversionResult::success();
}

ConversionResult Muxer::writeHeader(const ConversionControl &control, const char *movflags)
{
    AVDictionary *options = nullptr;
    // Options for the mov/mp4 muxer, such as writing in fragments; null passes none. The header
    // must come after every avformat_new_stream call for this output.
    if (movflags)
        av_dict_set(&options, "movflags", movflags, 0);
    const int rc = avformat_write_header(m_ctx, &options);
    av_dict_free(&options);
    return rc < 0 ? failure(control, Status::cannotPrepareOutput, rc) : ConversionResult::success();
}

ConversionResult Muxer::flushFragment(const ConversionControl &control)
{
    // A null packet asks the muxer to write out what it holds. For an MP4 written in fragments,
    // this closes the current fragment.
    const int rc = av_write_frame(m_ctx, nullptr);
    if (rc < 0)
        return failure(control, Status::failed, rc);
    // avio_flush returns nothing, so its failure only shows in pb->error.
    avio_flush(m_ctx->pb);
    if (m_ctx->pb->error < 0)
        return failure(control, Status::failed, m_ctx->pb->error);
    return ConversionResult::success();
}

ConversionResult Muxer::write(AVPacket *packet, const ConversionControl &control)
{
    // Interleaves with any other streams and takes over the packet's data, leaving the packet
    // empty for reuse.
    const int rc = av_interleaved_write_frame(m_ctx, packet);
    return rc < 0 ? failure(control, Status::failed, rc) : ConversionResult::success();
}

ConversionResult Muxer::finish(const ConversionControl &control)
{
    // For MP4 the trailer holds the index; a failure here leaves the output unfinished, so the
    // destructor deletes it unless it is kept.
    int rc = av_write_trailer(m_ctx);
    if (rc < 0)
        return failure(control, Status::failed, rc);
    // Closing drops the error of its own last flush: flush and check first.
    avio_flush(m_ctx->pb);
    if (m_ctx->pb->error < 0)
        return failure(control, Status::failed, m_ctx->pb->error);
    rc = avio_closep(&m_ctx->pb);
    if (rc < 0)
        return failure(control, Status::failed, rc);
    m_finished = true;
    return ConversionResult::success();
}

void Muxer::close()
{
    // Ends writing without a trailer. The context stays for the destructor, which still removes
    // the unfinished file unless it is kept.
    if (m_ctx)
        avio_closep(&m_ctx->pb);
}

// --- Decoding ---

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
        // Gives decoded frames timestamps in the stream's time base, the base that convertFrame
        // and seek compare with.
        decoder->pkt_timebase = stream->time_base;
        rc = avcodec_open2(decoder.get(), codec, nullptr);
    }
    return rc < 0 ? failure(control, Status::cannotReadAudio, rc) : ConversionResult::success();
}

ConversionResult Decoder::open(const ConversionControl &control)
{
    m_packet.reset(av_packet_alloc());
    m_frame.reset(av_frame_alloc());
    if (!m_packet || !m_frame)
        return failure(control, Status::failed, AVERROR(ENOMEM));
    return openDecoder(m_input.audio(), m_ctx, control);
}

ConversionResult Decoder::step(Resampler &resampler, const ConversionControl &control)
{
    ConversionResult result;
    if (m_input.readAudioPacket(m_packet.get(), control, result)) {
        // The decoder keeps its own reference to the data, so the packet is released at once for
        // the next read.
        const int rc = avcodec_send_packet(m_ctx.get(), m_packet.get());
        av_packet_unref(m_packet.get());
        if (rc < 0)
            return failure(control, Status::failed, rc);
        return drain(resampler, control);
    }
    // A failed read ends the conversion; only a clean end goes on to flush.
    if (!result.ok())
        return result;
    m_atEnd = true;
    // A null packet puts the decoder into draining. What it still holds then passes through the
    // resampler, whose own delayed samples are flushed last.
    if (const int rc = avcodec_send_packet(m_ctx.get(), nullptr); rc < 0)
        return failure(control, Status::failed, rc);
    if (result = drain(resampler, control); !result.ok())
        return result;
    return resampler.flush(control);
}

ConversionResult Decoder::drain(Resampler &resampler, const ConversionControl &control)
{
    for (;;) {
        const int rc = avcodec_receive_frame(m_ctx.get(), m_frame.get());
        // EAGAIN means the decoder wants another packet; EOF means it is fully drained after the
        // end.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return ConversionResult::success();
        if (rc < 0)
            return failure(control, Status::failed, rc);
        const ConversionResult r = convertFrame(resampler, control);
        av_frame_unref(m_frame.get());
        if (!r.ok())
            return r;
    }
}

ConversionResult Decoder::convertFrame(Resampler &resampler, const ConversionControl &control)
{
    const AVFrame *frame = m_frame.get();
    const int64_t start = frame->best_effort_timestamp;
    // With no seek pending, or for a frame without a timestamp or rate, the frame passes whole.
    if (m_skipUntil == AV_NOPTS_VALUE || start == AV_NOPTS_VALUE || frame->sample_rate <= 0)
        return resampler.convert(frame, control);
    // Counts the samples of this frame that lie before the seek target, in the frame's own rate.
    // Target 1000 and frame start 0 at time base 1/44100, 44100 Hz and 1024 samples give skip
    // 1000, so only 24 samples go on.
    const int64_t skip =
        av_rescale_q(m_skipUntil - start, m_input.audio()->time_base, AVRational{1, frame->sample_rate});
    // A frame lying wholly before the target is dropped, and the skip stays pending.
    if (skip >= frame->nb_samples)
        return ConversionResult::success();
    m_skipUntil = AV_NOPTS_VALUE;
    if (skip <= 0)
        return resampler.convert(frame, control);
    const auto format = AVSampleFormat(frame->format);
    const bool planar = av_sample_fmt_is_planar(format);
    const int channels = frame->ch_layout.nb_channels;
    // Byte offset of the first kept sample: into each plane for planar formats, or into the single
    // interleaved plane otherwise. Skipping 1000 samples of interleaved 16-bit stereo gives 4000
    // bytes.
    const size_t offset = size_t(skip) * size_t(av_get_bytes_per_sample(format)) * size_t(planar ? 1 : channels);
    std::vector<const uint8_t *> planes(planar ? size_t(channels) : 1);
    for (size_t i = 0; i < planes.size(); ++i)
        planes[i] = frame->extended_data[i] + offset;
    return resampler.convert(planes.data(), frame->nb_samples - int(skip), format, frame->sample_rate, frame->ch_layout,
                             control);
}

ConversionResult Decoder::seek(double seconds, const ConversionControl &control)
{
    const AVStream *audio = m_input.audio();
    const int64_t start = audio->start_time != AV_NOPTS_VALUE ? audio->start_time : 0;
    // The target in the stream's time base, counted from its start: 2.5 s at 1/44100 with start 0
    // gives 110250. Negative seconds count as 0.
    const int64_t target =
        start + av_rescale_q(int64_t(std::max(0.0, seconds) * AV_TIME_BASE), AV_TIME_BASE_Q, audio->time_base);
    // A max_ts equal to the target makes the demuxer land at or before it; convertFrame then trims
    // up to the exact sample.
    const int rc = avformat_seek_file(m_input.context(), audio->index, INT64_MIN, target, target, 0);
    if (rc < 0)
        return failure(control, Status::failed, rc);
    avcodec_flush_buffers(m_ctx.get());
    m_atEnd = false;
    m_skipUntil = target;
    return ConversionResult::success();
}

// --- Encoder ---

ConversionResult Encoder::openCodec(const AVCodec *codec, AVSampleFormat format, int sampleRate,
                                    const AVChannelLayout &layout, int64_t bitRate, bool globalHeader,
                                    const ConversionControl &control)
{
    quietenLogs();
    if (!codec)
        return failure(control, Status::cannotPrepareOutput, AVERROR_ENCODER_NOT_FOUND);
    m_ctx.reset(avcodec_alloc_context3(codec));
    if (!m_ctx)
        return failure(control, Status::cannotPrepareOutput, AVERROR(ENOMEM));
    m_ctx->sample_fmt = format;
    m_ctx->sample_rate = sampleRate;
    av_channel_layout_copy(&m_ctx->ch_layout, &layout);
    m_ctx->bit_rate = bitRate;
    // A time base of 1/sampleRate makes pts a sample count.
    m_ctx->time_base = AVRational{1, sampleRate};
    // Containers that want codec setup data in their header (AVFMT_GLOBALHEADER) get it as
    // extradata instead of inside the stream.
    if (globalHeader)
        m_ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int rc = avcodec_open2(m_ctx.get(), codec, nullptr); rc < 0)
        return failure(control, Status::cannotPrepareOutput, rc);
    m_timeBase = m_ctx->time_base;
    // PCM encoders report frame_size 0 and take any size, so they get 4096-sample frames.
    m_frameSamples = m_ctx->frame_size > 0 ? m_ctx->frame_size : variableFrameSamples;
    // The FIFO starts with room for one frame and grows as push writes into it.
    m_fifo.reset(av_audio_fifo_alloc(format, layout.nb_channels, m_frameSamples));
    m_frame.reset(av_frame_alloc());
    m_packet.reset(av_packet_alloc());
    if (!m_fifo || !m_frame || !m_packet)
        return failure(control, Status::cannotPrepareOutput, AVERROR(ENOMEM));
    return ConversionResult::success();
}

ConversionResult Encoder::open(const AVCodec *codec, AVSampleFormat format, int sampleRate,
                               const AVChannelLayout &layout, int64_t bitRate, Muxer &muxer,
                               const ConversionControl &control)
{
    m_sink = &muxer;
    const ConversionResult r = openCodec(codec, format, sampleRate, layout, bitRate,
                                         muxer.context()->oformat->flags & AVFMT_GLOBALHEADER, control);
    if (!r.ok())
        return r;
    // Added after the codec is open, so the copied parameters include its extradata.
    AVStream *stream = avformat_new_stream(muxer.context(), nullptr);
    if (!stream)
        return failure(control, Status::cannotPrepareOutput, AVERROR(ENOMEM));
    stream->time_base = m_ctx->time_base;
    if (const int rc = avcodec_parameters_from_context(stream->codecpar, m_ctx.get()); rc < 0)
        return failure(control, Status::cannotPrepareOutput, rc);
    // The muxer may have changed the stream's time base when the header was
    // written; packets are rescaled into whatever it holds then.
    m_stream = stream;
    m_streamIndex = stream->index;
    return ConversionResult::success();
}

ConversionResult Encoder::open(const AVCodec *codec, AVSampleFormat format, int sampleRate,
                               const AVChannelLayout &layout, int64_t bitRate, PacketSink &sink,
                               const ConversionControl &control)
{
    m_sink = &sink;
    // Without a muxer's stream, packets keep the codec's time base, and a global header is always
    // requested.
    return openCodec(codec, format, sampleRate, layout, bitRate, true, control);
}

ConversionResult Encoder::push(uint8_t *const *data, int samples, const ConversionControl &control)
{
    // With a limit, only what fits below it is kept: with limit 160000 and 159000 already pushed,
    // 4096 arriving samples keep 1000, and later ones keep nothing.
    if (m_sampleLimit > 0)
        samples = int(std::clamp<int64_t>(m_sampleLimit - m_pushed, 0, samples));
    m_pushed += samples;
    if (av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void **>(const_cast<uint8_t **>(data)), samples) < samples)
        return failure(control, Status::failed, AVERROR(ENOMEM));
    // Only full frames are encoded here; the remainder waits in the FIFO for the next push or for
    // finish().
    while (av_audio_fifo_size(m_fifo.get()) >= m_frameSamples) {
        const ConversionResult r = encodeFromFifo(m_frameSamples, control);
        if (!r.ok())
            return r;
    }
    return ConversionResult::success();
}

ConversionResult Encoder::finish(const ConversionControl &control)
{
    // A push that failed halfway may have left more than one frame behind.
    while (const int left = av_audio_fifo_size(m_fifo.get())) {
        // A remainder shorter than a frame becomes one short last frame: 300 samples left with
        // 1024-sample frames make a 300-sample frame.
        const ConversionResult r = encodeFromFifo(std::min(left, m_frameSamples), control);
        if (!r.ok())
            return r;
    }
    // A null frame flushes the encoder's delayed packets.
    return send(nullptr, control);
}

ConversionResult Encoder::encodeFromFifo(int samples, const ConversionControl &control)
{
    AVFrame *frame = m_frame.get();
    // Releases the previous frame's buffer, then allocates a new one sized for `samples`.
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
    // pts counts samples from 0, so 1024-sample frames get 0, 1024, 2048, … and the timestamps
    // have no gap or drift.
    frame->pts = m_nextPts;
    m_nextPts += samples;
    return send(frame, control);
}

ConversionResult Encoder::send(const AVFrame *frame, const ConversionControl &control)
{
    int rc = avcodec_send_frame(m_ctx.get(), frame);
    if (rc < 0)
        return failure(control, Status::failed, rc);
    for (;;) {
        rc = avcodec_receive_packet(m_ctx.get(), m_packet.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return ConversionResult::success();
        if (rc < 0)
            return failure(control, Status::failed, rc);
        // Converts into the stream's time base as it stands after the header was written, or keeps
        // the codec's own base when there is no stream.
        av_packet_rescale_ts(m_packet.get(), m_ctx->time_base, m_stream ? m_stream->time_base : m_timeBase);
        m_packet->stream_index = m_streamIndex;
        const ConversionResult r = m_sink->write(m_packet.get(), control);
        if (!r.ok())
            return r;
    }
}

// --- Resampler ---

bool isReadableSampleRate(int rate)
{
    // Rates outside 1000…768000 Hz, both ends included, make configure fail with cannotReadAudio
    // and no code.
    return rate >= 1000 && rate <= 768000;
}

Resampler::Resampler(SampleSink &sink, AVSampleFormat format, int sampleRate, const AVChannelLayout &layout)
    : m_sink(sink), m_outFormat(format), m_outRate(sampleRate)
{
    av_channel_layout_copy(&m_outLayout, &layout);
}

Resampler::~Resampler()
{
    freeBuffer();
    av_channel_layout_uninit(&m_inLayout);
    av_channel_layout_uninit(&m_outLayout);
}

ConversionResult Resampler::convert(const AVFrame *frame, const ConversionControl &control)
{
    return convert(frame->extended_data, frame->nb_samples, AVSampleFormat(frame->format), frame->sample_rate,
                   frame->ch_layout, control);
}

ConversionResult Resampler::convert(const uint8_t *const *data, int samples, AVSampleFormat format, int sampleRate,
                                    const AVChannelLayout &layout, const ConversionControl &control)
{
    // The first frame, or a frame whose format, rate or layout differs from the last one, rebuilds
    // the context. Samples still buffered for the old input are flushed out first.
    if (!m_swr || format != m_inFormat || sampleRate != m_inRate ||
        av_channel_layout_compare(&layout, &m_inLayout) != 0) {
        ConversionResult r = flush(control);
        if (r.ok())
            r = configure(format, sampleRate, layout, control);
        if (!r.ok())
            return r;
    }
    // An upper bound on what this call can produce, including samples buffered from earlier calls.
    const int capacity = swr_get_out_samples(m_swr.get(), samples);
    return run(const_cast<const uint8_t **>(data), samples, capacity, control);
}

ConversionResult Resampler::flush(const ConversionControl &control)
{
    if (!m_swr)
        return ConversionResult::success();
    for (;;) {
        // Drains the resampler's delay until it reports nothing left or a round produces nothing.
        const int capacity = swr_get_out_samples(m_swr.get(), 0);
        if (capacity <= 0)
            return ConversionResult::success();
        int produced = 0;
        const ConversionResult r = run(nullptr, 0, capacity, control, &produced);
        if (!r.ok() || produced == 0)
            return r;
    }
}

ConversionResult Resampler::configure(AVSampleFormat format, int sampleRate, const AVChannelLayout &layout,
                                      const ConversionControl &control)
{
    if (!isReadableSampleRate(sampleRate))
        return failure(control, Status::cannotReadAudio, 0);
    av_channel_layout_uninit(&m_inLayout);
    // An unspecified layout is replaced by the default for its channel count, but only to build
    // the context.
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&m_inLayout, layout.nb_channels);
    else
        av_channel_layout_copy(&m_inLayout, &layout);
    m_inFormat = format;
    m_inRate = sampleRate;
    SwrContext *swr = nullptr;
    int rc =
        swr_alloc_set_opts2(&swr, &m_outLayout, m_outFormat, m_outRate, &m_inLayout, format, sampleRate, 0, nullptr);
    // Held before the matrix and init steps, so the context is owned even when they fail.
    m_swr.reset(swr);
    if (rc >= 0 && m_inLayout.nb_channels == 1 && m_outLayout.nb_channels == 2) {
        // FFmpeg's default matrix would put a mono voice 3 dB down on each side.
        const double unity[2] = {1.0, 1.0};
        // With stride 1, each output channel takes the mono input at full gain.
        rc = swr_set_matrix(swr, unity, 1);
    }
    if (rc >= 0)
        rc = swr_init(swr);
    // Compare against the input's own layout next time, unspecified or not.
    av_channel_layout_uninit(&m_inLayout);
    av_channel_layout_copy(&m_inLayout, &layout);
    return rc < 0 ? failure(control, Status::cannotReadAudio, rc) : ConversionResult::success();
}

ConversionResult Resampler::run(const uint8_t **in, int inSamples, int capacity, const ConversionControl &control,
                                int *produced)
{
    // The buffer only grows; a smaller request reuses it.
    if (capacity > m_capacity) {
        freeBuffer();
        const int rc =
            av_samples_alloc_array_and_samples(&m_buffer, nullptr, m_outLayout.nb_channels, capacity, m_outFormat, 0);
        if (rc < 0)
            return failure(control, Status::failed, rc);
        m_capacity = capacity;
    }
    const int samples = swr_convert(m_swr.get(), m_buffer, m_capacity, in, inSamples);
    if (samples < 0)
        return failure(control, Status::failed, samples);
    if (produced)
        *produced = samples;
    return samples > 0 ? m_sink.push(m_buffer, samples, control) : ConversionResult::success();
}

void Resampler::freeBuffer()
{
    // One allocation at m_buffer[0] holds all planes; the pointer array is freed separately.
    if (m_buffer)
        av_freep(&m_buffer[0]);
    av_freep(&m_buffer);
    m_capacity = 0;
}

} // namespace velnote::ffmpeg
