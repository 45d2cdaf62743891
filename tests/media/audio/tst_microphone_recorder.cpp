#include "media/audio/MicrophoneRecorder.h"
#include "media/audio/PulseCapture.h"
#include "media/audio/WavWriter.h"
#include "support/FileSizeLimit.h"
#include "support/PulseServers.h"
#include "support/SmallTmpfs.h"
#include "support/TestEnvironment.h"
#include "support/TestMedia.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <pulse/def.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

using namespace velnote;

namespace
{

struct Wav {
    QByteArray header;
    QVector<qint16> samples;
};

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

quint32 headerDataBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray header = file.read(44);
    return header.size() == 44 ? qFromLittleEndian<quint32>(header.constData() + 40) : 0;
}

// Counts what a capture delivers.
struct Counter {
    std::atomic<qint64> bytes{0};
    PulseCapture::ChunkHandler handler()
    {
        return [this](const char *, qsizetype n) { bytes += n; };
    }
};

} // namespace

class TestMicrophoneRecorder : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    // The header is rewritten as the file grows, so a take cut off by a
    // crash is readable; a failed write keeps what reached the disk behind
    // a header that describes exactly that.
    void wavWriterKeepsAValidHeader()
    {
        const QString path = m_dir.filePath(QStringLiteral("growing.wav"));
        WavWriter writer(16000, 1, 0.5); // header every 16000 bytes
        QCOMPARE(writer.open(path), std::nullopt);
        const QByteArray chunk(1600, '\x01');
        for (int i = 0; i < 12; ++i)
            QVERIFY(writer.write(chunk.constData(), chunk.size()));
        QCOMPARE(headerDataBytes(path), quint32(16000)); // not closed yet
        QVERIFY(writer.close());
        QVERIFY(writer.isComplete());
        QCOMPARE(test::wavSeconds(path), 19200 / 32000.0);

        const QString full = m_dir.filePath(QStringLiteral("full.wav"));
        std::optional<QString> opened = QStringLiteral("not run");
        bool wrote = true;
        bool closed = true;
        QVERIFY(test::withFileSizeLimit(44 + 5000, [&] {
            opened = writer.open(full);
            for (int i = 0; i < 5 && wrote; ++i)
                wrote = writer.write(chunk.constData(), chunk.size());
            closed = writer.close();
        }));
        QCOMPARE(opened, std::nullopt);
        QVERIFY(!wrote);
        QVERIFY(writer.hasFailed());
        QVERIFY(!closed);
        QVERIFY(writer.isComplete()); // the write failed, the completion did not
        QVERIFY(!writer.errorString().isEmpty());
        // 5000 bytes fitted: 2500 samples, a whole number of frames.
        QCOMPARE(test::wavSeconds(full), 5000 / 32000.0);
    }

    // A disk that fills up mid-take: the reason is the system's ("No space
    // left on device"), not an empty one from the short write before it.
    void wavWriterOnAFullDiskSaysWhy()
    {
        test::SmallTmpfs disk;
        VELNOTE_MOUNT_TMPFS(disk, m_dir.filePath(QStringLiteral("small")), 256 * 1024);
        const QString path = m_dir.filePath(QStringLiteral("small/take.wav"));
        WavWriter writer(16000, 1, 0.5);
        QCOMPARE(writer.open(path), std::nullopt);
        QVERIFY(disk.fill(3000));
        const QByteArray chunk(1600, '\x01');
        bool wrote = true;
        for (int i = 0; i < 100 && wrote; ++i)
            wrote = writer.write(chunk.constData(), chunk.size());
        QVERIFY(!wrote);
        QCOMPARE(writer.errorString(), QString::fromLocal8Bit(std::strerror(ENOSPC)));
        QVERIFY(!writer.close());
        QVERIFY(writer.isComplete());
        QVERIFY(test::wavSeconds(path) > 0);

        // A take started on the full disk says why and leaves no file.
        MicrophoneRecorder recorder;
        QSignalSpy startFailed(&recorder, &MicrophoneRecorder::startFailed);
        const QString take = m_dir.filePath(QStringLiteral("small/next.wav"));
        recorder.start(take);
        QTRY_COMPARE(startFailed.count(), 1);
        QCOMPARE(startFailed.at(0).at(0).toString(), QString::fromLocal8Bit(std::strerror(ENOSPC)));
        QVERIFY(!QFile::exists(take));
    }

    // The rig's default source is a 440 Hz sine of amplitude 0.5.
    void recordsTheSourceIntoAWavFile()
    {
        const QString path = m_dir.filePath(QStringLiteral("take.wav"));
        MicrophoneRecorder recorder;
        QSignalSpy started(&recorder, &MicrophoneRecorder::started);
        QSignalSpy startFailed(&recorder, &MicrophoneRecorder::startFailed);
        recorder.start(path);
        QVERIFY(recorder.isStarting());
        QTRY_VERIFY_WITH_TIMEOUT(started.count() + startFailed.count() == 1, 5000);
        QVERIFY2(startFailed.isEmpty(), qPrintable(startFailed.value(0).value(0).toString()));
        QVERIFY(recorder.isRecording());
        // The first chunk can take a while on a busy machine.
        QTRY_VERIFY2_WITH_TIMEOUT(std::abs(recorder.level() - 0.354f) < 0.05f,
                                  qPrintable(QString::number(recorder.level())), 5000);
        recorder.pause();
        QVERIFY(recorder.isPaused());
        QCOMPARE(recorder.level(), 0.0f);
        recorder.resume();
        // At least half a second of audio in the file.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 44 + 16000, 5000);
        QCOMPARE(recorder.stop(), std::nullopt);
        QVERIFY(!recorder.isRecording());

        const Wav wav = readWav(path);
        QCOMPARE(wav.header.size(), 44);
        QCOMPARE(wav.header.left(4), QByteArray("RIFF"));
        QCOMPARE(wav.header.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(qFromLittleEndian<quint16>(wav.header.constData() + 20), quint16(1)); // integer PCM
        QCOMPARE(qFromLittleEndian<quint16>(wav.header.constData() + 22), quint16(1)); // mono
        QCOMPARE(qFromLittleEndian<quint32>(wav.header.constData() + 24), quint32(16000));
        QCOMPARE(qFromLittleEndian<quint16>(wav.header.constData() + 34), quint16(16));
        QCOMPARE(wav.header.mid(36, 4), QByteArray("data"));
        const quint32 dataBytes = qFromLittleEndian<quint32>(wav.header.constData() + 40);
        QCOMPARE(qsizetype(dataBytes), wav.samples.size() * 2);
        QCOMPARE(qFromLittleEndian<quint32>(wav.header.constData() + 4), 36 + dataBytes);
        QVERIFY(wav.samples.size() > 1600);

        // Pitch from the rising zero crossings of the second half.
        const qsizetype from = wav.samples.size() / 2;
        int crossings = 0;
        for (qsizetype i = from + 1; i < wav.samples.size(); ++i)
            crossings += wav.samples[i - 1] < 0 && wav.samples[i] >= 0;
        const double seconds = double(wav.samples.size() - from) / 16000.0;
        QVERIFY2(std::abs(crossings / seconds - 440.0) < 15.0, qPrintable(QString::number(crossings / seconds)));
    }

    // A microphone that hands its audio over in 2 s blocks (the rig's sine
    // source, maybe mid-block when the take starts) or in 20 ms chunks (a
    // tone the server plays, heard through a remapped monitor), stopped in
    // the middle of a block: the take holds all that sounded from the start
    // up to the stop, though the source still held most of it then, and
    // nothing before or after.
    // A pause leaves out what sounded while paused, by when it sounded: with
    // 2 s blocks what was said before the pause arrives during it, and what
    // was said during it after the resume. A stop while paused keeps what
    // sounded before the pause.
    void takeHoldsWhatSoundedUpToTheStop_data()
    {
        QTest::addColumn<bool>("blocks");
        QTest::addColumn<int>("pausedMs"); // 0: no pause; below 0: stopped while paused
        QTest::newRow("2 s blocks") << true << 0;
        QTest::newRow("20 ms chunks") << false << 0;
        QTest::newRow("2 s blocks, paused 1 s") << true << 1000;
        QTest::newRow("2 s blocks, stopped while paused") << true << -1;
    }
    void takeHoldsWhatSoundedUpToTheStop()
    {
        QFETCH(bool, blocks);
        QFETCH(int, pausedMs);
        const QString path = m_dir.filePath(QStringLiteral("held.wav"));
        MicrophoneRecorder::Options options;
        // A server of its own for the tone: other tests play into the rig's sink.
        test::PrivatePulseServer server;
        test::ServerTone tone(server.address());
        if (!blocks) {
            QVERIFY(server.start());
            QVERIFY(server.pactl(
                {"load-module", "module-remap-source", "master=test_out.monitor", "source_name=test_out_capture"}));
            QVERIFY(tone.start(QStringLiteral("test_out")));
            // A new null sink renders seconds ahead; resumed, it keeps time.
            QVERIFY(server.pactl({"suspend-sink", "test_out", "1"}));
            QVERIFY(server.pactl({"suspend-sink", "test_out", "0"}));
            options.server = server.address();
            options.device = QStringLiteral("test_out_capture");
        }
        // The source runs for another take already: this one starts a
        // second into a block, which holds that second from before the start.
        MicrophoneRecorder other;
        if (blocks) {
            const QString otherPath = m_dir.filePath(QStringLiteral("other.wav"));
            QElapsedTimer sinceOther;
            sinceOther.start();
            other.start(otherPath);
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(otherPath).size() > 44, 10000);
            const qint64 block = sinceOther.elapsed();
            QTRY_VERIFY_WITH_TIMEOUT(sinceOther.elapsed() >= block + 1000, 10000);
        }
        MicrophoneRecorder recorder(options);
        QSignalSpy started(&recorder, &MicrophoneRecorder::started);
        QSignalSpy stopped(&recorder, &MicrophoneRecorder::stopped);
        QElapsedTimer sinceStart;
        sinceStart.start();
        recorder.start(path);
        QVERIFY(started.wait(10000));
        QElapsedTimer sinceStarted;
        sinceStarted.start();
        // Audio is in; the stop (or the pause) comes 1.3 s (0.7 s) later, in
        // the middle of a block.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 44, 10000);
        const qint64 firstAudio = sinceStarted.elapsed();
        QTRY_VERIFY_WITH_TIMEOUT(sinceStarted.elapsed() >= firstAudio + (pausedMs == 0 ? 1300 : 700), 10000);
        // The take began between the start and its report; a pause's time
        // is left out.
        double atLeast = sinceStarted.elapsed() / 1000.0;
        double atMost = sinceStart.elapsed() / 1000.0;
        if (pausedMs != 0) {
            QElapsedTimer paused;
            paused.start();
            recorder.pause();
            QTRY_VERIFY_WITH_TIMEOUT(paused.elapsed() >= std::abs(pausedMs), 10000);
            if (pausedMs > 0) {
                recorder.resume();
                QElapsedTimer resumed;
                resumed.start();
                QTRY_VERIFY_WITH_TIMEOUT(resumed.elapsed() >= 1200, 10000);
                atLeast += resumed.elapsed() / 1000.0;
                atMost += resumed.elapsed() / 1000.0;
            }
        }
        recorder.stopWhenDelivered();
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 10000);
        QCOMPARE(stopped.at(0).at(0).value<std::optional<QString>>(), std::nullopt);
        QVERIFY(!recorder.isFinishing());

        const double kept = wavSeconds(path).value_or(0);
        QVERIFY2(kept > atLeast - 0.2 && kept < atMost + 0.2,
                 qPrintable(QStringLiteral("kept %1 s, stopped %2-%3 s after the start").arg(kept).arg(atLeast).arg(atMost)));
        // The tone sounds in every 10 ms of it, to its end: a lost chunk
        // leaves one silent at least.
        const QVector<float> samples = test::decodeChannel(path, 0, 16000);
        QStringList quiet;
        for (qsizetype at = 0; at + 160 <= samples.size(); at += 160) {
            if (test::toneAmplitude(samples.constData() + at, 160, 440, 16000) < 0.06)
                quiet << QString::number(at / 16000.0, 'f', 2);
        }
        QVERIFY2(quiet.isEmpty(), qPrintable(quiet.join(QLatin1Char(' '))));
    }

    // A sound played into a null sink comes back whole through its remapped
    // monitor: nothing dropped, nothing doubled.
    void exactTimingMicrophoneKeepsEverySample()
    {
        const QString tone = m_dir.filePath(QStringLiteral("tone.wav"));
        QVERIFY(test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:duration=1.5", "-ar", "16000", "-ac", "1",
                              "-c:a", "pcm_s16le", tone}));
        const QString path = m_dir.filePath(QStringLiteral("exact.wav"));
        // A server of its own: other tests play into the rig's sink meanwhile.
        test::PrivatePulseServer server;
        QVERIFY(server.start());
        QVERIFY(server.pactl(
            {"load-module", "module-remap-source", "master=test_out.monitor", "source_name=test_out_capture"}));
        MicrophoneRecorder::Options options;
        options.server = server.address();
        options.device = QStringLiteral("test_out_capture");
        MicrophoneRecorder recorder(options);
        QSignalSpy started(&recorder, &MicrophoneRecorder::started);
        recorder.start(path);
        QTRY_VERIFY_WITH_TIMEOUT(started.count() == 1, 5000);
        QVERIFY(test::runTool(QStringLiteral("paplay"),
                              {QStringLiteral("--server=") + server.address().mid(5),
                               QStringLiteral("--latency-msec=20"), QStringLiteral("--device=test_out"), tone}));
        // paplay returns once the server has played it; a little more for the monitor.
        const qint64 played = QFileInfo(path).size();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > played + 8000, 5000);
        QCOMPARE(recorder.stop(), std::nullopt);
        // Nothing lost: the 10 ms windows that carry the tone (ffmpeg's sine
        // has an RMS of about 2900) span its length; a busy server may split
        // it with underruns, adding a window at each cut.
        const Wav recorded = readWav(path);
        int toneWindows = 0;
        for (qsizetype at = 0; at + 160 <= recorded.samples.size(); at += 160) {
            double sum = 0;
            for (qsizetype i = at; i < at + 160; ++i)
                sum += double(recorded.samples[i]) * recorded.samples[i];
            toneWindows += std::sqrt(sum / 160) > 1000;
        }
        QVERIFY2(toneWindows >= 148, qPrintable(QString::number(toneWindows)));
        // Nothing doubled: the energy is the tone's (the server's resampling
        // takes off a few per cent).
        const auto energy = [](const Wav &wav) {
            double sum = 0;
            for (qint16 sample : wav.samples)
                sum += double(sample) * sample;
            return sum;
        };
        const double ratio = energy(recorded) / energy(readWav(tone));
        QVERIFY2(ratio > 0.94 && ratio < 1.01, qPrintable(QString::number(ratio)));
    }

    // Where the server's timing of a stream places the frame at its read
    // index: the server took stock at its timestamp, when the frame at its
    // write index plus what the source held (less what a monitored output
    // held) was sounding. However late the answer was read (a process frozen
    // or kept waiting: transport_usec grows), the frame stays where it sounded.
    void serverTimingPlacesTheReadFrame_data()
    {
        QTest::addColumn<qint64>("transportUs");
        QTest::addColumn<qint64>("sourceUs");
        QTest::addColumn<qint64>("sinkUs");
        QTest::addColumn<qint64>("waitingBytes"); // between the read and the write index
        QTest::addColumn<qint64>("expectedUs");   // after the stock was taken
        QTest::newRow("answer read at once") << 0LL << 0LL << 0LL << 0LL << 0LL;
        QTest::newRow("answer read 150 ms late") << 150000LL << 0LL << 0LL << 0LL << 0LL;
        QTest::newRow("answer read 150 ms late, 0.5 s waiting in the stream")
            << 150000LL << 0LL << 0LL << 88200LL << -500000LL;
        QTest::newRow("a source holding 30 ms, a monitored output 80 ms") << 2000LL << 30000LL << 80000LL << 0LL
                                                                            << 50000LL;
    }
    void serverTimingPlacesTheReadFrame()
    {
        QFETCH(qint64, transportUs);
        QFETCH(qint64, sourceUs);
        QFETCH(qint64, sinkUs);
        QFETCH(qint64, waitingBytes);
        QFETCH(qint64, expectedUs);
        using namespace std::chrono;
        constexpr double bytesPerSecond = 44100 * 2 * 2;
        // Taken at 1000 s of real time, read `transportUs` later: 50 s by the monotonic clock.
        pa_timing_info info{};
        info.timestamp.tv_sec = 1000;
        info.timestamp.tv_usec = 0;
        info.transport_usec = pa_usec_t(transportUs);
        info.source_usec = pa_usec_t(sourceUs);
        info.sink_usec = pa_usec_t(sinkUs);
        info.write_index = 10 * 176400;
        info.read_index = info.write_index - waitingBytes;
        const nanoseconds realNow = seconds(1000) + microseconds(transportUs);
        const nanoseconds now = seconds(50);
        const std::optional<nanoseconds> sounded = readFrameSounded(info, bytesPerSecond, now, realNow);
        QVERIFY(sounded.has_value());
        const qint64 placed = duration_cast<microseconds>(*sounded - (now - microseconds(transportUs))).count();
        QVERIFY2(std::abs(placed - expectedUs) <= 1, qPrintable(QString::number(placed)));
    }

    // The meeting recorder's pair: the sound output's monitor in stereo and
    // a microphone in mono, both at 44.1 kHz, from one process at once.
    void twoCapturesRunAtOnce()
    {
        Counter monitor;
        Counter microphone;
        PulseCapture::Options stereo;
        stereo.device = QStringLiteral("@DEFAULT_MONITOR@");
        stereo.sampleRate = 44100;
        stereo.channels = 2;
        PulseCapture::Options mono;
        mono.sampleRate = 44100;
        PulseCapture first(stereo, monitor.handler());
        PulseCapture second(mono, microphone.handler());
        QVERIFY(first.isMonitor());
        QSignalSpy firstReady(&first, &PulseCapture::ready);
        QSignalSpy secondReady(&second, &PulseCapture::ready);
        first.start();
        second.start();
        QTRY_VERIFY_WITH_TIMEOUT(firstReady.count() == 1 && secondReady.count() == 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(monitor.bytes > 44100 * 4 / 2 && microphone.bytes > 44100 * 2 / 2, 10000);
        QCOMPARE(monitor.bytes % 4, 0);
        second.stop();
        const qint64 stopped = microphone.bytes;
        // The other goes on.
        const qint64 delivered = monitor.bytes;
        QTRY_VERIFY_WITH_TIMEOUT(monitor.bytes > delivered + 44100, 5000);
        first.stop();
        QCOMPARE(microphone.bytes.load(), stopped);
    }

    void failedStarts_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("failure");
        QTest::newRow("no server") << "unix:/nonexistent/socket"
                                   << ""
                                   << "the sound server is not running" << int(CaptureFailure::serverNotRunning);
        QTest::newRow("server never answers")
            << "silent"
            << ""
            << "the sound server did not answer" << int(CaptureFailure::serverNotAnswering);
        QTest::newRow("no such source") << ""
                                        << "no_such_source"
                                        << "no microphone was found" << int(CaptureFailure::noSource);
        QTest::newRow("no such monitor") << ""
                                         << "no_such_sink.monitor"
                                         << "the sound output to record was not found" << int(CaptureFailure::noSource);
        // No microphone left: the server's default source is an output's
        // monitor, which must not be recorded as the microphone.
        QTest::newRow("default source is a monitor") << "monitor as default"
                                                     << ""
                                                     << "no microphone was found" << int(CaptureFailure::noSource);
    }
    void failedStarts()
    {
        QFETCH(QString, server);
        QFETCH(QString, device);
        QFETCH(QString, reason);
        QFETCH(int, failure);
        test::NamedSoundServers servers;
        const std::optional<QString> address = servers.address(server);
        QVERIFY(address);
        server = *address;
        PulseCapture::Options options;
        options.server = server;
        options.device = device;
        Counter counter;
        PulseCapture capture(options, counter.handler());
        QSignalSpy failed(&capture, &PulseCapture::failed);
        QSignalSpy ready(&capture, &PulseCapture::ready);
        capture.start();
        QTRY_VERIFY_WITH_TIMEOUT(failed.count() == 1, 10000);
        QCOMPARE(failed.at(0).at(0).toString(), reason);
        QCOMPARE(int(capture.failure()), failure);
        QVERIFY(ready.isEmpty());
        QCOMPARE(counter.bytes.load(), 0);

        // The recorder leaves no file behind after a failed start.
        const QString path = m_dir.filePath(QStringLiteral("failed.wav"));
        MicrophoneRecorder recorder(MicrophoneRecorder::Options{server, device});
        QSignalSpy startFailed(&recorder, &MicrophoneRecorder::startFailed);
        recorder.start(path);
        QTRY_VERIFY_WITH_TIMEOUT(startFailed.count() == 1, 10000);
        QCOMPARE(startFailed.at(0).at(0).toString(), reason);
        QVERIFY(!recorder.isRecording());
        QVERIFY(!QFile::exists(path));
    }

    // Stop during a start against a server that never answers returns at
    // once, and nothing is reported afterwards.
    void stopWhileStarting()
    {
        test::SilentSoundServer silent;
        QVERIFY(silent.listen());
        PulseCapture::Options options;
        options.server = silent.address();
        Counter counter;
        auto capture = std::make_unique<PulseCapture>(options, counter.handler());
        QSignalSpy failed(capture.get(), &PulseCapture::failed);
        capture->start();
        capture->stop();
        capture->stop();
        QCoreApplication::processEvents();
        QVERIFY(failed.isEmpty());
        capture.reset();
    }

    // A running take whose server stops, or whose source goes away, ends by
    // itself with the audio so far in a complete file. A take on the default
    // source that the server moves to another microphone goes on; one that
    // it moves to the sound output's monitor ends rather than record the
    // speakers.
    void lostMidTake_data()
    {
        QTest::addColumn<QString>("loss");
        QTest::addColumn<QString>("reason");
        QTest::newRow("server stopped") << "server"
                                        << "the sound server stopped";
        QTest::newRow("named source unloaded") << "named"
                                               << "the microphone was disconnected";
        QTest::newRow("fallback is a monitor") << "only monitor left"
                                               << "the microphone was disconnected";
        QTest::newRow("fallback is a microphone") << "other microphone left" << QString();
    }
    void lostMidTake()
    {
        QFETCH(QString, loss);
        QFETCH(QString, reason);
        test::PrivatePulseServer server;
        QVERIFY(server.start());
        MicrophoneRecorder::Options options;
        options.server = server.address();
        QString module;
        if (loss != "server") {
            QVERIFY(server.pactl({"load-module", "module-sine-source", "source_name=usb_mic", "rate=16000"}, &module));
            module = module.trimmed();
        }
        if (loss == "named")
            options.device = QStringLiteral("usb_mic");
        else if (loss != "server")
            QVERIFY(server.pactl({"set-default-source", "usb_mic"}));
        if (loss == "only monitor left") {
            QString modules;
            QVERIFY(server.pactl({"list", "short", "modules"}, &modules));
            for (const QString &line : modules.split(QLatin1Char('\n'))) {
                if (line.contains(QLatin1String("source_name=test_mic")))
                    QVERIFY(server.pactl({"unload-module", line.section(QLatin1Char('\t'), 0, 0)}));
            }
        }
        const QString path = m_dir.filePath(QStringLiteral("lost.wav"));
        MicrophoneRecorder recorder(options);
        QSignalSpy started(&recorder, &MicrophoneRecorder::started);
        QSignalSpy interrupted(&recorder, &MicrophoneRecorder::interrupted);
        recorder.start(path);
        QTRY_VERIFY_WITH_TIMEOUT(started.count() == 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 44 + 8000, 5000);
        if (loss == "server")
            server.exit();
        else
            QVERIFY(server.pactl({"unload-module", module}));
        if (reason.isEmpty()) {
            // Still recording, now from the other microphone.
            const qint64 moved = QFileInfo(path).size();
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > moved + 16000, 5000);
            QVERIFY(interrupted.isEmpty());
            QVERIFY(recorder.isRecording());
            QCOMPARE(recorder.stop(), std::nullopt);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(interrupted.count() == 1, 5000);
        QCOMPARE(interrupted.at(0).at(0).toString(), reason);
        QVERIFY(!recorder.isRecording());
        QVERIFY(test::wavSeconds(path) >= 0.25);
        QCOMPARE(recorder.stop(), std::nullopt);
    }

    // A write that fails mid-take (a full disk) ends the take the same way.
    void writeFailureEndsTheTake()
    {
        const QString path = m_dir.filePath(QStringLiteral("disk-full.wav"));
        MicrophoneRecorder recorder;
        QSignalSpy started(&recorder, &MicrophoneRecorder::started);
        QSignalSpy interrupted(&recorder, &MicrophoneRecorder::interrupted);
        recorder.start(path);
        QTRY_VERIFY_WITH_TIMEOUT(started.count() == 1, 5000);
        // Set once the take runs, so the sound library's own set-up is not
        // affected: room for half a second more.
        const qint64 limitBytes = QFileInfo(path).size() + 16000;
        bool ended = false;
        QVERIFY(test::withFileSizeLimit(
            limitBytes, [&] { ended = QTest::qWaitFor([&] { return interrupted.count() == 1; }, 10000); }));
        QVERIFY(ended);
        QVERIFY2(interrupted.at(0).at(0).toString().startsWith(QStringLiteral("the recording could not be written")),
                 qPrintable(interrupted.at(0).at(0).toString()));
        // Everything up to the limit, save a torn last frame, behind a valid header.
        const double kept = test::wavSeconds(path);
        // In whole bytes: a count of frames over 16000 is seldom exact in binary.
        const qint64 keptBytes = 44 + qRound64(kept * 32000);
        QVERIFY2(kept >= 0 && keptBytes > limitBytes - 2 && keptBytes <= limitBytes,
                 qPrintable(QStringLiteral("%1 bytes kept, the limit %2").arg(keptBytes).arg(limitBytes)));
    }
};

VELNOTE_TEST_CORE_MAIN(TestMicrophoneRecorder)
#include "tst_microphone_recorder.moc"
