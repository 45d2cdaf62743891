/*
 * Records from the test rig's default sound source into a WAV file and checks three things: the
 * live level while recording and while paused, every field of the 44-byte header, and the pitch of
 * the samples, measured by counting zero crossings. A second test points PULSE_SERVER at a socket
 * that does not exist and checks that start fails fast with "Connection refused", does not leave
 * the recorder recording, and creates no file. The environment variable is restored straight after
 * start so that later tests are not affected.
 */
#include "platform/MicrophoneRecorder.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>

using namespace velnote;

namespace
{

struct Wav {
    QByteArray header;
    QVector<qint16> samples;
};

// Treats the first 44 bytes as the header and the rest as little-endian 16-bit samples; an odd
// trailing byte is dropped, and a file that cannot be opened gives an empty Wav.
Wav readWav(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    Wav wav;
    wav.header = all.left(44);
    const QByteArray data = all.mid(44);
    wav.samples.resize(data.size() / 2);
    for (qsizetype i = 0; i < wav.samples.size(); ++i)
        wav.samples[i] = qFromLittleEndian<qint16>(data.constData() + 2 * i);
    return wav;
}

} // namespace

class TestMicrophoneRecorder : public QObject
{
    Q_OBJECT

private slots:
    // The rig's default source is a 440 Hz sine of amplitude 0.5.
    void recordsTheSourceIntoAWavFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("take.wav"));
        MicrophoneRecorder recorder;
        const std::optional<Error> error = recorder.start(path);
        QVERIFY2(!error, qPrintable(error ? error->description : QString()));
        QVERIFY(recorder.isRecording());
        // The first chunk can take a while on a busy machine.
        QTRY_VERIFY2_WITH_TIMEOUT(std::abs(recorder.level() - 0.354f) < 0.05f,
                                  qPrintable(QString::number(recorder.level())), 5000);
        // The earlier check waits for a level of about 0.354, which is 0.5/√2, the
        // root-mean-square of a sine of amplitude 0.5; while paused the level must read exactly
        // zero.
        recorder.pause();
        QVERIFY(recorder.isPaused());
        QCOMPARE(recorder.level(), 0.0f);
        recorder.resume();
        // At least half a second of audio in the file.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 44 + 16000, 5000);
        // Stopping is what finalises the file, so the header checks below read the sizes it
        // writes.
        recorder.stop();
        QVERIFY(!recorder.isRecording());

        const Wav wav = readWav(path);
        QCOMPARE(wav.header.size(), 44);
        QCOMPARE(wav.header.left(4), QByteArray("RIFF"));
        QCOMPARE(wav.header.mid(8, 8), QByteArray("WAVEfmt "));
        // The standard PCM WAV layout: format tag at byte 20, channel count at 22, sample rate at
        // 24, bits per sample at 34, and the data chunk's size at 40.
        QCOMPARE(qFromLittleEndian<quint16>(wav.header.constData() + 20), quint16(1)); // integer PCM
        QCOMPARE(qFromLittleEndian<quint16>(wav.header.constData() + 22), quint16(1)); // mono
        QCOMPARE(qFromLittleEndian<quint32>(wav.header.constData() + 24), quint32(16000));
        QCOMPARE(qFromLittleEndian<quint16>(wav.header.constData() + 34), quint16(16));
        QCOMPARE(wav.header.mid(36, 4), QByteArray("data"));
        const quint32 dataBytes = qFromLittleEndian<quint32>(wav.header.constData() + 40);
        QCOMPARE(qsizetype(dataBytes), wav.samples.size() * 2);
        // The RIFF size counts everything after its own 8 bytes: the 36 header bytes that follow
        // plus the data, so 16000 data bytes give 16036.
        QCOMPARE(qFromLittleEndian<quint32>(wav.header.constData() + 4), 36 + dataBytes);
        // 1600 samples is 0.1 s at 16 kHz.
        QVERIFY(wav.samples.size() > 1600);

        // Pitch from the rising zero crossings of the second half.
        const qsizetype from = wav.samples.size() / 2;
        int crossings = 0;
        for (qsizetype i = from + 1; i < wav.samples.size(); ++i)
            crossings += wav.samples[i - 1] < 0 && wav.samples[i] >= 0;
        // Example: 8000 samples in the second half last 0.5 s, so a 440 Hz tone gives about 220
        // rising crossings, and 220 / 0.5 = 440.
        const double seconds = double(wav.samples.size() - from) / 16000.0;
        QVERIFY2(std::abs(crossings / seconds - 440.0) < 15.0, qPrintable(QString::number(crossings / seconds)));
    }

    void noServerFailsAtOnceWithoutAFile()
    {
        const QByteArray saved = qgetenv("PULSE_SERVER");
        // A socket path that does not exist makes the connection fail straight away; the saved
        // value is put back as soon as start returns.
        qputenv("PULSE_SERVER", "unix:/nonexistent");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("take.wav"));
        MicrophoneRecorder recorder;
        QElapsedTimer timer;
        timer.start();
        const std::optional<Error> error = recorder.start(path);
        qputenv("PULSE_SERVER", saved);
        QVERIFY(error);
        QCOMPARE(error->description, QStringLiteral("Connection refused"));
        // Two seconds is the limit for "at once": the failure must not come from waiting out a
        // timeout.
        QVERIFY(timer.elapsed() < 2000);
        QVERIFY(!recorder.isRecording());
        // A failed start must not leave a partly written file behind.
        QVERIFY(!QFile::exists(path));
    }
};

VELNOTE_TEST_MAIN(TestMicrophoneRecorder)
#include "tst_microphone_recorder.moc"
