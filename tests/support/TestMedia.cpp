/*
 * Wraps the ffmpeg, ffprobe and espeak-ng command-line tools, plus a few raw-format helpers, for
 * tests that need audio files. Every tool call goes through runTool, which blocks until the
 * process ends or its timeout passes. The WAV helpers read and write the plain 44-byte header
 * directly, and toneAmplitude measures one frequency in decoded samples.
 */
#include "support/TestMedia.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velnote::test
{

bool runTool(const QString &program, const QStringList &arguments, QString *output, int timeoutSeconds)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // On timeout the process is killed and reaped before returning false, and `output` is left as
    // it was.
    if (!process.waitForFinished(timeoutSeconds * 1000)) {
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    if (output)
        *output = QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool ffmpeg(const QStringList &arguments, int timeoutSeconds)
{
    return runTool(
        QStringLiteral("ffmpeg"),
        QStringList{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin")} +
            arguments,
        nullptr, timeoutSeconds);
}

bool makeSpeech(const QString &path, const QString &text)
{
    return runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), path, text});
}

double wavSeconds(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray header = file.read(44);
    // Offset 36 must hold the data chunk's tag, so a file with extra chunks before the samples is
    // refused rather than mismeasured.
    if (header.size() != 44 || !header.startsWith("RIFF") || header.mid(36, 4) != "data")
        return -1;
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(header.constData() + at); };
    const quint32 byteRate = u32(28);
    const quint32 dataSize = u32(40);
    // The file must be exactly header plus data. For example, a byte rate of 44100 (22.05 kHz,
    // 16-bit mono) with 88200 data bytes gives 2 seconds.
    if (byteRate == 0 || file.size() != 44 + qint64(dataSize))
        return -1;
    return double(dataSize) / byteRate;
}

QByteArray monoWavHeader(quint32 sampleRate, quint32 dataSize)
{
    QByteArray h;
    const auto u32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        h.append(b, 4);
    };
    const auto u16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        h.append(b, 2);
    };
    h.append("RIFF");
    u32(36 + dataSize);
    h.append("WAVEfmt ");
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(sampleRate);
    u32(sampleRate * 2); // bytes per second
    u16(2);              // bytes per sample frame
    u16(16);             // bits per sample
    h.append("data");
    u32(dataSize);
    return h;
}

bool writeMonoWav(const QString &path, quint32 sampleRate, int frames)
{
    QByteArray bytes = monoWavHeader(sampleRate, quint32(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        char sample[2];
        // The tone repeats every 32 samples, so its pitch is sampleRate/32 (about 1378 Hz at 44.1
        // kHz), with a peak of 8000 out of 32767.
        qToLittleEndian(qint16(8000 * std::sin(2 * M_PI * i / 32)), sample);
        bytes.append(sample, 2);
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

AudioInfo probeAudio(const QString &path)
{
    QString output;
    if (!runTool(QStringLiteral("ffprobe"),
                 {"-v", "error", "-select_streams", "a:0", "-show_entries",
                  "stream=codec_name,channels,sample_rate,duration", "-of", "default=noprint_wrappers=1", path},
                 &output))
        return {};
    AudioInfo info;
    // Each line is key=value. Unlisted keys are ignored, and a field missing from the output keeps
    // its zero or empty default.
    for (const QString &line : output.split('\n')) {
        const QString key = line.section('=', 0, 0).trimmed();
        const QString value = line.section('=', 1).trimmed();
        if (key == "codec_name")
            info.codec = value;
        else if (key == "channels")
            info.channels = value.toInt();
        else if (key == "sample_rate")
            info.sampleRate = value.toInt();
        else if (key == "duration")
            info.seconds = value.toDouble();
    }
    return info;
}

QString decodingFaults(const QString &path)
{
    QString output;
    if (!runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-nostdin", "-i", path, "-f", "null", "-"}, &output))
        return output.isEmpty() ? QStringLiteral("ffmpeg failed") : output;
    return output;
}

QVector<float> decodeChannel(const QString &path, int channel, int sampleRate)
{
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("samples.f32"));
    // The pan filter keeps only input channel `channel` as a mono stream. The raw file lives in a
    // temporary folder that is removed on return, and a trailing partial float is dropped.
    if (!dir.isValid() || !ffmpeg({"-i", path, "-af", QStringLiteral("pan=mono|c0=c%1").arg(channel), "-ar",
                                   QString::number(sampleRate), "-f", "f32le", "-c:a", "pcm_f32le", raw}))
        return {};
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QVector<float> samples(bytes.size() / qsizetype(sizeof(float)));
    for (qsizetype i = 0; i < samples.size(); ++i)
        samples[i] = qFromLittleEndian<float>(bytes.constData() + i * sizeof(float));
    return samples;
}

double toneAmplitude(const float *samples, qsizetype count, double frequency, int sampleRate)
{
    if (count <= 0)
        return 0;
    // Goertzel recurrence: each sample feeds a two-term resonator tuned to `frequency`, and the
    // final two states give the squared magnitude of that single DFT bin.
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / sampleRate);
    double previous = 0;
    double beforePrevious = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const double current = samples[i] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    const double power =
        previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    // A sine of peak A spanning whole cycles gives a magnitude near A·count/2, so doubling and
    // dividing by count returns about A. The max guards against a tiny negative power caused by
    // rounding.
    return 2 * std::sqrt(std::max(0.0, power)) / double(count);
}

std::vector<qint16> readPcm16(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    std::vector<qint16> samples(size_t(bytes.size() / 2));
    // Bytes are copied unchanged, so samples keep the machine's byte order, and an odd last byte
    // is dropped.
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

} // namespace velnote::test
