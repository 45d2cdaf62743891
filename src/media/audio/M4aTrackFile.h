#pragma once

#include "media/audio/FfmpegSupport.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace velnote::ffmpeg
{

// A plain M4A of one AAC track, written as its packets come: the audio goes
// straight into the file, and of each packet only its size is kept (two
// bytes) until finish() writes the index after the audio. An hour of
// 44.1 kHz AAC holds about 300 KB here, where FFmpeg's MP4 muxer holds about
// 10 MB (some 64 bytes a packet) until its trailer, so a long recording's
// memory stays flat. The file has the layout the MP4 muxer gives a plain
// M4A: the audio in chunks of at most 1 MiB, the encoder's priming hidden by
// an edit list, the end trimmed to the samples written.
//
// Until finish() succeeds, destroying it removes the file, unless keepFile()
// was called. After a failed write, finish() still tries for a file of the
// packets that reached the disk whole, and reports the failure.
class M4aTrackFile final : public PacketSink
{
public:
    // Packets of audio at `sampleRate`.
    M4aTrackFile(QString path, int sampleRate) : m_path(std::move(path)), m_rate(sampleRate) {}
    ~M4aTrackFile() override;
    M4aTrackFile(const M4aTrackFile &) = delete;
    M4aTrackFile &operator=(const M4aTrackFile &) = delete;

    // Creates the file and writes what comes before the audio.
    ConversionResult open(const ConversionControl &control);
    // Packets in samples (time base 1 / the codec's rate), in order.
    ConversionResult write(AVPacket *packet, const ConversionControl &control) override;
    // Writes the index for the codec that made the packets, and closes.
    ConversionResult finish(const AVCodecContext &codec, const ConversionControl &control);
    void keepFile() { m_keep = true; }

private:
    ConversionResult flush(const ConversionControl &control);
    ConversionResult failed(const ConversionControl &control, int error);
    void keepWholePackets(const AVCodecContext &codec);
    void trimDurations(size_t packets);
    QByteArray index(const AVCodecContext &codec) const;

    QString m_path;
    int m_rate;
    int m_fd = -1;
    bool m_keep = false;
    bool m_finished = false;
    int m_error = 0; // the first failed write's errno
    QByteArray m_pending;
    // Bytes of audio on the disk (the rest is in m_pending).
    uint64_t m_written = 0;
    std::vector<uint16_t> m_sizes;
    // Runs of equal packet durations: (packets, samples each).
    std::vector<std::pair<uint32_t, uint32_t>> m_durations;
    int64_t m_firstDts = 0;
    uint32_t m_largest = 0;
    // The most bytes in a second of audio, for the stream's maximum rate.
    uint64_t m_second = 0;
    uint64_t m_secondSamples = 0;
    uint64_t m_busiestSecond = 0;
};

} // namespace velnote::ffmpeg
