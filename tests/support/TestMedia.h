#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <vector>

namespace velnote::test
{

// Media made at test time with the command-line tools (espeak-ng, ffmpeg).

// Runs a tool and waits for it (two minutes unless told). True when it
// exited 0; its merged output goes to `output` when given.
bool runTool(const QString &program, const QStringList &arguments, QString *output = nullptr, int timeoutSeconds = 120);

// `ffmpeg -y -v error -nostdin` followed by the arguments.
bool ffmpeg(const QStringList &arguments, int timeoutSeconds = 120);

// Speech spoken by espeak-ng into a WAV file at `path` (22.05 kHz mono).
bool makeSpeech(const QString &path, const QString &text);

// The length in seconds of a PCM WAV file, from its header and size; -1 when
// the header is not the plain 44-byte form.
double wavSeconds(const QString &path);

// The 44-byte header of a mono 16-bit PCM WAV file holding `dataSize` bytes
// at `sampleRate`, whatever that is.
QByteArray monoWavHeader(quint32 sampleRate, quint32 dataSize);

// A mono 16-bit PCM WAV file of `frames` samples of a tone, under a header
// claiming `sampleRate`; false when it cannot be written.
bool writeMonoWav(const QString &path, quint32 sampleRate, int frames);

// The first audio stream of a file as ffprobe reports it; a codec of "" when
// the file cannot be probed.
struct AudioInfo {
    QString codec;
    int channels = 0;
    int sampleRate = 0;
    double seconds = 0;
};
AudioInfo probeAudio(const QString &path);

// One channel (counted from 0) of a file's audio, decoded by ffmpeg to float
// samples at `sampleRate`; empty when ffmpeg fails.
QVector<float> decodeChannel(const QString &path, int channel, int sampleRate = 44100);

// What ffmpeg says while it decodes the whole file: empty when it decodes to
// its end without a fault.
QString decodingFaults(const QString &path);

// The samples of a raw file of signed 16-bit native-endian PCM, as written
// by `ffmpeg -f s16le` or sox; empty when it cannot be read.
std::vector<qint16> readPcm16(const QString &path);

// The amplitude of a sine of `frequency` Hz in `count` samples (Goertzel):
// about 0.5 for a sine of peak 0.5, near 0 where the tone is absent.
double toneAmplitude(const float *samples, qsizetype count, double frequency, int sampleRate = 44100);

} // namespace velnote::test
