#include "app/DesktopServices.h"
#include "core/TranscriptionHistoryStore.h"
#include "core/viewer/TranscriptWindowModel.h"
#include "desktop/export/SaveDialog.h"
#include "gui/recording/MeetingRecorderView.h"
#include "gui/screens/ModelChoice.h"
#include "gui/viewer/TranscriptWindowHost.h"
#include "media/audio/AudioPlayer.h"
#include "media/recording/MeetingRecording.h"
#include "media/recording/ScreenAudioRecorder.h"
#include "support/PulseServers.h"
#include "support/TestEnvironment.h"
#include "support/TestMedia.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <cmath>
#include <vector>

using namespace velnote;

namespace
{

QString runOutput(const QString &program, const QStringList &arguments)
{
    QString output;
    test::runTool(program, arguments, &output);
    return output.trimmed();
}

// Loads a module into the rig's sound server for this test only.
struct PulseModule {
    QString id;
    explicit PulseModule(const QStringList &arguments)
    {
        id = runOutput(QStringLiteral("pactl"), QStringList{QStringLiteral("load-module")} + arguments);
    }
    ~PulseModule()
    {
        if (!id.isEmpty())
            test::runTool(QStringLiteral("pactl"), {QStringLiteral("unload-module"), id});
    }
    bool ok() const { return !id.isEmpty() && id.toInt() >= 0; }
};

// Samples of a file as 44.1 kHz stereo, decoded by the ffmpeg tool.
std::vector<qint16> decodeStereo(const QString &path, const QString &scratch)
{
    const QString raw = scratch + QStringLiteral("/decoded.raw");
    if (!test::ffmpeg({"-i", path, "-f", "s16le", "-ac", "2", "-ar", "44100", raw}))
        return {};
    return test::readPcm16(raw);
}

// The amplitude (0…1) of one frequency in the left channel, per block of
// about 46 ms unless told (Goertzel).
std::vector<double> toneAmplitudes(const std::vector<qint16> &stereo, double frequency, size_t block = 2048)
{
    const double w = 2 * M_PI * frequency / 44100.0;
    const double coefficient = 2 * std::cos(w);
    std::vector<double> amplitudes;
    for (size_t start = 0; start + block <= stereo.size() / 2; start += block) {
        double s1 = 0, s2 = 0;
        for (size_t i = start; i < start + block; ++i) {
            const double s0 = stereo[2 * i] / 32768.0 + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        amplitudes.push_back(2 * std::sqrt(std::max(power, 0.0)) / double(block));
    }
    return amplitudes;
}

// The level most blocks reach: on a busy machine the player feeding the
// sink misses deadlines now and then, and a block with a gap reads low.
double typicalLevel(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() * 9 / 10];
}

// The loudness of the left channel per 5 ms.
std::vector<double> loudness(const std::vector<qint16> &stereo)
{
    constexpr size_t block = 220;
    std::vector<double> levels;
    for (size_t start = 0; start + block <= stereo.size() / 2; start += block) {
        double sum = 0;
        for (size_t i = start; i < start + block; ++i)
            sum += double(stereo[2 * i]) * stereo[2 * i];
        levels.push_back(std::sqrt(sum / block) / 32768.0);
    }
    return levels;
}

// Seconds into the file where the sound first reaches `share` of its usual
// loudness; -1 when it never does.
double reachesSeconds(const std::vector<double> &levels, double share)
{
    const double usual = typicalLevel(levels);
    for (size_t i = 0; i < levels.size(); ++i) {
        if (usual > 0.01 && levels[i] >= usual * share)
            return double(i) * 220 / 44100.0;
    }
    return -1;
}

QString probe(const QString &path, const QString &entries)
{
    return runOutput(QStringLiteral("ffprobe"),
                     {"-v", "error", "-show_entries", entries, "-of", "default=noprint_wrappers=1:nokey=1", path});
}

// A tone of the given frequency and amplitude as a WAV file.
QString makeTone(const QString &folder, int frequency, double amplitude, double seconds)
{
    const QString path = QStringLiteral("%1/tone-%2.wav").arg(folder).arg(frequency);
    const QString wave = QStringLiteral("%1*sin(2*PI*%2*t)").arg(amplitude).arg(frequency);
    test::ffmpeg({"-f", "lavfi", "-i", QStringLiteral("aevalsrc=%1|%1:s=44100:d=%2").arg(wave).arg(seconds), path});
    return path;
}

// Stops the recording `least` seconds after `clock` began, but not before 3 s,
// once it is finished checks that the recording is as long as it ran, and
// gives it.
void stopAfter(double least, ScreenAudioRecorder &recorder, const QElapsedTimer &clock, QString *output,
               double *recorded)
{
    const qint64 stopAt = qint64(std::max(least, 3.0) * 1000);
    QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() >= stopAt, stopAt + 10000);
    *recorded = clock.elapsed() / 1000.0;
    recorder.stopRecording();
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.isFinishing(), 30000);
    QCOMPARE(recorder.errorMessage(), std::nullopt);
    *output = recorder.outputURL().value_or(QString());
    const double seconds = probe(*output, QStringLiteral("format=duration")).toDouble();
    QVERIFY2(std::abs(seconds - *recorded) <= 0.15,
             qPrintable(QStringLiteral("%1 s of %2 s").arg(seconds).arg(*recorded)));
}

// Records from `platform`'s output while a player plays into it, and checks
// that the sound is there from the moment Record returned.
void recordsThePlayingSoundFromItsStart(const MeetingPlatform &platform, const QString &scratch)
{
    ScreenAudioRecorder recorder(platform, &makeAudioPlayer);
    QElapsedTimer clock;
    recorder.startRecording(false);
    // The recording starts as this returns (its files are made first).
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.isStarting(), 10000);
    // How long the server took to open the capture, at most.
    const double opened = clock.elapsed() / 1000.0;
    QVERIFY2(recorder.isRecording(), qPrintable(recorder.errorMessage().value_or(QString())));
    QString output;
    double recorded = 0;
    stopAfter(opened + 1.0, recorder, clock, &output, &recorded);
    if (QTest::currentTestFailed())
        return;
    const double onset = reachesSeconds(loudness(decodeStereo(output, scratch)), 0.5);
    qInfo("sound from %.3f s of %.3f s recorded; the capture was open within %.3f s", onset, recorded, opened);
    QVERIFY2(onset >= 0 && onset <= opened + 0.1,
             qPrintable(QStringLiteral("onset %1 s, capture open within %2 s").arg(onset).arg(opened)));
}

struct ChosenPlace : SaveDialog {
    QString path;
    std::optional<QString> chooseSavePath(const QString &, const QStringList &) override { return path; }
};

// A writer for a microphone file made beforehand.
struct ExistingFile : SampleWriter {
    std::optional<Error> write(const qint16 *, qint64) override { return std::nullopt; }
    std::optional<Error> finish() override { return std::nullopt; }
    qint64 framesWritten() const override { return 1; } // the file holds something
};

} // namespace

// Meeting recordings against the rig's real sound server, with the real
// AAC writer and mixer.
class MeetingCaptureTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(runOutput(QStringLiteral("pactl"), {QStringLiteral("info")}).contains(QStringLiteral("Server")),
                 "the test rig's PulseAudio server is not running");
        const QString tag = QString::number(QCoreApplication::applicationPid());
        m_sink = QStringLiteral("meeting_out_") + tag;
        m_mic = QStringLiteral("meeting_mic_") + tag;
    }

    // A tone on the sound output and another on the microphone, 3 s with a
    // pause in the middle; a tone played only during the pause is not there.
    void recordsSystemAudioAndMicrophone()
    {
        QTemporaryDir scratch;
        PulseModule sink({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + m_sink});
        // The microphone hears a room where a 440 Hz tone sounds, in real
        // time (the sine source hands out its audio in lumps of a second).
        const QString room = m_mic + QStringLiteral("_room");
        PulseModule roomSink({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + room});
        PulseModule mic({QStringLiteral("module-remap-source"), QStringLiteral("master=") + room + ".monitor",
                         QStringLiteral("source_name=") + m_mic});
        QVERIFY(sink.ok() && roomSink.ok() && mic.ok());
        const QString during = makeTone(scratch.path(), 1000, 0.3, 60);
        const QString pauseOnly = makeTone(scratch.path(), 2500, 0.3, 1);
        const auto playOn = [](QProcess &player, const QString &device, const QString &file) {
            player.start(QStringLiteral("paplay"),
                         {QStringLiteral("--latency-msec=20"), QStringLiteral("-d"), device, file});
            return player.waitForStarted();
        };
        const auto play = [&](QProcess &player, const QString &file) { return playOn(player, m_sink, file); };
        QProcess roomTone;
        QVERIFY(playOn(roomTone, room, makeTone(scratch.path(), 440, 0.5, 60)));
        const auto stopRoomTone = qScopeGuard([&] {
            roomTone.kill();
            roomTone.waitForFinished();
        });

        MeetingPlatform platform = desktopMeetingPlatform();
        platform.systemDevice = m_sink + QStringLiteral(".monitor");
        platform.micDevice = m_mic;
        ScreenAudioRecorder recorder(platform, &makeAudioPlayer);
        QProcess first;
        QVERIFY(play(first, during));
        // A new null sink renders seconds ahead, so what is played into it
        // sounds late (the pause's tone after the pause); resumed, it keeps
        // time. Before Record: the output suspended while recording is
        // silence in the recording, for as long as a loaded machine takes.
        for (const QString &output : {m_sink, room}) {
            QVERIFY(test::runTool(QStringLiteral("pactl"), {"suspend-sink", output, "1"}));
            QVERIFY(test::runTool(QStringLiteral("pactl"), {"suspend-sink", output, "0"}));
        }
        recorder.startRecording(true);
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.isStarting(), 10000);
        QVERIFY2(recorder.isRecording(), qPrintable(recorder.errorMessage().value_or(QString())));
        QCOMPARE(recorder.errorMessage(), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.recordedSeconds() >= 1.5, 10000);

        recorder.setPaused(true);
        first.kill();
        first.waitForFinished();
        QProcess second;
        QVERIFY(play(second, pauseOnly));
        QVERIFY(second.waitForFinished(10000)); // a second of tone, all of it paused
        QProcess third;
        QVERIFY(play(third, during));
        recorder.setPaused(false);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.recordedSeconds() >= 3.0, 10000);
        recorder.stopRecording();
        third.kill();
        third.waitForFinished();
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.isFinishing(), 30000);
        QCOMPARE(recorder.errorMessage(), std::nullopt);
        const QString output = recorder.outputURL().value_or(QString());
        QVERIFY(QFileInfo(output).fileName().startsWith(QStringLiteral("meeting_")));

        QCOMPARE(probe(output, QStringLiteral("stream=codec_name,channels,sample_rate")),
                 QStringLiteral("aac\n44100\n2"));
        const double seconds = probe(output, QStringLiteral("format=duration")).toDouble();
        QVERIFY2(std::abs(seconds - 3.0) <= 0.3, qPrintable(QString::number(seconds)));
        const std::vector<qint16> samples = decodeStereo(output, scratch.path());
        const double system = typicalLevel(toneAmplitudes(samples, 1000));
        const double voice = typicalLevel(toneAmplitudes(samples, 440));
        const std::vector<double> pauseTone = toneAmplitudes(samples, 2500);
        const double paused = pauseTone.empty() ? 1.0 : *std::max_element(pauseTone.begin(), pauseTone.end());
        const QString levels = QStringLiteral("1 kHz %1, 440 Hz %2, 2.5 kHz %3").arg(system).arg(voice).arg(paused);
        // Each at the level it was played at (0.3 and 0.5): summed, not halved.
        QVERIFY2(system > 0.24 && system < 0.36, qPrintable(levels));
        QVERIFY2(voice > 0.4 && voice < 0.6, qPrintable(levels));
        QVERIFY2(paused < 0.02, qPrintable(levels));
    }

    // A microphone that hands its audio over in 2 s blocks (the sine
    // source) or in 20 ms chunks (a room where the server plays a tone,
    // heard through a remapped monitor):
    // from the first chunk on, the microphone track sounds all along. When
    // "Include microphone" is switched off, it sounds all along up to that
    // moment, however much of it the source still held, and never after.
    void microphoneKeepsAllItDelivers_data()
    {
        QTest::addColumn<bool>("blocks");
        QTest::addColumn<double>("offAt"); // seconds into the recording; 0: kept on
        QTest::newRow("2 s blocks") << true << 0.0;
        QTest::newRow("20 ms chunks") << false << 0.0;
        QTest::newRow("2 s blocks, switched off at 2.65 s") << true << 2.65;
        QTest::newRow("2 s blocks, switched off at 2.25 s") << true << 2.25;
        QTest::newRow("20 ms chunks, switched off at 2.65 s") << false << 2.65;
    }
    void microphoneKeepsAllItDelivers()
    {
        QFETCH(bool, blocks);
        QFETCH(double, offAt);
        QTemporaryDir scratch;
        PulseModule sink({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + m_sink});
        QVERIFY(sink.ok());
        const QString room = m_mic + QStringLiteral("_room");
        std::vector<std::unique_ptr<PulseModule>> modules;
        test::ServerTone roomTone;
        if (blocks) {
            modules.push_back(std::make_unique<PulseModule>(
                QStringList{QStringLiteral("module-sine-source"), QStringLiteral("source_name=") + m_mic,
                            QStringLiteral("rate=44100"), QStringLiteral("frequency=440")}));
        } else {
            modules.push_back(std::make_unique<PulseModule>(
                QStringList{QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + room}));
            modules.push_back(std::make_unique<PulseModule>(
                QStringList{QStringLiteral("module-remap-source"), QStringLiteral("master=") + room + ".monitor",
                            QStringLiteral("source_name=") + m_mic}));
            QVERIFY(roomTone.start(room));
            // A new null sink renders seconds ahead; resumed, it keeps time.
            QVERIFY(test::runTool(QStringLiteral("pactl"), {"suspend-sink", room, "1"}));
            QVERIFY(test::runTool(QStringLiteral("pactl"), {"suspend-sink", room, "0"}));
        }
        for (const auto &module : modules)
            QVERIFY(module->ok());

        QStringList tracks;
        MeetingPlatform platform = desktopMeetingPlatform();
        platform.systemDevice = m_sink + QStringLiteral(".monitor");
        platform.micDevice = m_mic;
        const WriterFactory micWriter = platform.micWriter;
        platform.micWriter = [&tracks, micWriter](const QString &path) {
            tracks.append(path);
            return micWriter(path);
        };
        ScreenAudioRecorder recorder(platform, &makeAudioPlayer);
        recorder.startRecording(true);
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.isStarting(), 10000);
        QVERIFY2(recorder.isRecording(), qPrintable(recorder.errorMessage().value_or(QString())));
        QCOMPARE(recorder.errorMessage(), std::nullopt);
        // Switched off between `off` and `offDone`.
        double off = 0;
        double offDone = 0;
        if (offAt > 0) {
            QTRY_VERIFY_WITH_TIMEOUT(recorder.recordedSeconds() >= offAt, 15000);
            off = recorder.recordedSeconds();
            recorder.setMicIncluded(false);
            offDone = recorder.recordedSeconds();
            QVERIFY(!recorder.isMicRecorded());
        }
        QTRY_VERIFY_WITH_TIMEOUT(recorder.recordedSeconds() >= 5.0, 15000);
        recorder.stopRecording();
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.isFinishing(), 30000);
        QCOMPARE(recorder.errorMessage(), std::nullopt);
        QCOMPARE(tracks.size(), 1);

        // The 10 ms blocks from the first that sounds up to the switch, which
        // all sound (a lost chunk leaves one silent at least); the 5 ms blocks
        // of the last 50 ms before it, which all sound, and those from it on,
        // which are all silent.
        const std::vector<double> levels = loudness(decodeStereo(tracks[0], scratch.path()));
        const auto offBlock = off > 0 ? levels.begin() + qsizetype(std::floor(off * 44100 / 220)) : levels.end();
        const auto afterOff = off > 0 ? levels.begin() + qsizetype(std::ceil(offDone * 44100 / 220)) : levels.end();
        QVERIFY(offBlock - levels.begin() > 10 && afterOff <= levels.end());
        const auto first =
            std::find_if(levels.begin(), levels.end(), [](double level) { return level > 0.05; });
        QVERIFY(first < offBlock);
        qsizetype sounding = 0;
        qsizetype total = 0;
        QStringList silentAt;
        for (auto level = first; level + 1 < offBlock; level += 2) {
            total += 1;
            if (std::max(*level, *(level + 1)) > 0.05)
                sounding += 1;
            else if (silentAt.size() < 10)
                silentAt << QString::number(double(level - levels.begin()) * 220 / 44100, 'f', 2);
        }
        const double share = double(sounding) / double(total);
        const auto quiet = [](double level) { return level <= 0.05; };
        const auto lastQuiet = off > 0 ? std::find_if(offBlock - 10, offBlock, quiet) : offBlock;
        const auto heardAfter = std::find_if_not(afterOff, levels.end(), quiet);
        const QString found =
            QStringLiteral("%1 % of %2 s from %3 s on; switched off at %4…%5 s, quiet before it at %6 s, heard "
                           "after it at %7 s; silent at %8 s")
                .arg(share * 100)
                .arg(double(total) / 100)
                .arg(double(first - levels.begin()) * 220 / 44100)
                .arg(off)
                .arg(offDone)
                .arg(lastQuiet == offBlock ? -1 : double(lastQuiet - levels.begin()) * 220 / 44100)
                .arg(heardAfter == levels.end() ? -1 : double(heardAfter - levels.begin()) * 220 / 44100)
                .arg(silentAt.isEmpty() ? QStringLiteral("none") : silentAt.join(QLatin1Char(' ')));
        QVERIFY2(total >= (off > 0 ? 200 : 400), qPrintable(found));
        QVERIFY2(sounding == total, qPrintable(found));
        QVERIFY2(lastQuiet == offBlock, qPrintable(found));
        QVERIFY2(heardAfter == levels.end(), qPrintable(found));
    }

    // Record pressed while the output is silent (suspended: its monitor
    // sends nothing), a sound played a second later: the sound is a second
    // into the recording, which is as long as it ran. A microphone that
    // records all along hears the same sound at the same moment (one sink
    // feeds the output and the microphone's room): it lands at the same
    // place in its track, and the mix has it once.
    void tracksKeepTheRecordingsTime_data()
    {
        QTest::addColumn<bool>("withMic");
        QTest::newRow("system audio only") << false;
        QTest::newRow("with a microphone hearing the same") << true;
    }
    void tracksKeepTheRecordingsTime()
    {
        QFETCH(bool, withMic);
        QTemporaryDir scratch;
        test::PrivatePulseServer server;
        QVERIFY(server.start());
        const auto players = [&server] {
            QString streams;
            server.pactl({"list", "short", "sink-inputs"}, &streams);
            return streams.count(QLatin1String("protocol-native"));
        };
        // The microphone hears what the output plays, through a remapped
        // monitor as a real microphone is heard: both tracks carry the same
        // audio from the same render, so any offset between them is the
        // recording's. (A combined output feeding two sinks offsets its
        // outputs by up to tens of milliseconds on a busy server.)
        QVERIFY(server.pactl({"load-module", "module-remap-source", "master=test_out.monitor",
                              "source_name=hearing_mic"}));
        QVERIFY(server.pactl({"suspend-sink", "test_out", "1"}));

        QStringList tracks;
        MeetingPlatform platform = desktopMeetingPlatform();
        platform.micDevice = QStringLiteral("hearing_mic");
        const auto noted = [&tracks](WriterFactory make) {
            return [&tracks, make](const QString &path) {
                tracks.append(path);
                return make(path);
            };
        };
        platform.systemWriter = noted(platform.systemWriter);
        platform.micWriter = noted(platform.micWriter);
        ScreenAudioRecorder recorder(platform, &makeAudioPlayer);
        const QByteArray rig = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", server.address().toUtf8());
        QElapsedTimer clock;
        recorder.startRecording(withMic);
        // The recording starts as this returns (its files are made first).
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.isStarting(), 10000);
        qputenv("PULSE_SERVER", rig);
        QVERIFY2(recorder.isRecording(), qPrintable(recorder.errorMessage().value_or(QString())));
        QCOMPARE(recorder.errorMessage(), std::nullopt);

        // Noise: two copies of it add up whatever their phase.
        const QString noise = scratch.filePath(QStringLiteral("noise.wav"));
        QVERIFY(test::ffmpeg({"-f", "lavfi", "-i", "anoisesrc=color=white:amplitude=0.3:sample_rate=44100:duration=10",
                              "-ac", "2", noise}));
        QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() >= 1000, 5000);
        // The sound starts between the output's return and the player's stream showing up.
        const double soundFrom = clock.elapsed() / 1000.0;
        QString said;
        QVERIFY2(server.pactl({"suspend-sink", "test_out", "0"}, &said), qPrintable(said));
        const QString sink = QStringLiteral("test_out");
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("--server=") + server.address().mid(5),
                                                "--latency-msec=20", "--device=" + sink, noise});
        const auto stopPlayer = qScopeGuard([&] {
            player.kill();
            player.waitForFinished();
        });
        QTRY_VERIFY_WITH_TIMEOUT(players() == 1, 5000);
        const double soundTo = clock.elapsed() / 1000.0;
        QString output;
        double recorded = 0;
        // A second of sound at least, however long a loaded machine took to start it.
        stopAfter(soundTo + 1.0, recorder, clock, &output, &recorded);
        if (QTest::currentTestFailed())
            return;
        const std::vector<double> final = loudness(decodeStereo(output, scratch.path()));
        const double onset = reachesSeconds(final, 0.5);
        QVERIFY2(
            onset >= soundFrom - 0.15 && onset <= soundTo + 0.15,
            qPrintable(QStringLiteral("onset %1 s, sound started %2…%3 s").arg(onset).arg(soundFrom).arg(soundTo)));
        if (!withMic)
            return;
        QCOMPARE(tracks.size(), 2);
        const double systemOnset = reachesSeconds(loudness(decodeStereo(tracks[0], scratch.path())), 0.5);
        const double micOnset = reachesSeconds(loudness(decodeStereo(tracks[1], scratch.path())), 0.5);
        const double micSeconds = test::wavSeconds(tracks[1]);
        // Two copies apart would sound at one copy's loudness in between.
        const double rise = reachesSeconds(final, 0.9) - reachesSeconds(final, 0.1);
        const QString found = QStringLiteral("onsets %1 s and %2 s, mix rising in %3 s, microphone %4 s")
                                  .arg(systemOnset)
                                  .arg(micOnset)
                                  .arg(rise)
                                  .arg(micSeconds);
        QVERIFY2(std::abs(systemOnset - micOnset) <= 0.03, qPrintable(found));
        QVERIFY2(rise <= 0.03, qPrintable(found));
        QVERIFY2(std::abs(micSeconds - recorded) <= 0.15, qPrintable(found));
    }

    // A player that buffers two seconds (paplay's default) plays before
    // Record: an output renders that far ahead, and a capture opened then
    // would hear it only from its next block on. Kept ready while the
    // screen is shown, the output is in the recording from its start.
    void soundPlayingAtRecordIsThereFromItsStart()
    {
        QTemporaryDir scratch;
        MeetingPlatform platform = desktopMeetingPlatform();
        platform.standby = desktopOutputStandby();
        PulseModule sink({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + m_sink});
        QVERIFY(sink.ok());
        // As the shown screen holds it.
        const std::shared_ptr<const void> shown = platform.standby();
        const auto held = [this] {
            QString monitor;
            for (const QString &line : runOutput(QStringLiteral("pactl"), {"list", "short", "sources"}).split('\n')) {
                if (line.section(QLatin1Char('\t'), 1, 1) == m_sink + QStringLiteral(".monitor"))
                    monitor = line.section(QLatin1Char('\t'), 0, 0);
            }
            const QStringList streams =
                runOutput(QStringLiteral("pactl"), {"list", "short", "source-outputs"}).split('\n');
            return !monitor.isEmpty() && std::any_of(streams.begin(), streams.end(), [&](const QString &line) {
                return line.section(QLatin1Char('\t'), 1, 1) == monitor;
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(held(), 10000);
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("-d"), m_sink, makeTone(scratch.path(), 1000, 0.3, 60)});
        QVERIFY(player.waitForStarted());
        const auto stopPlayer = qScopeGuard([&] {
            player.kill();
            player.waitForFinished();
        });
        // Longer than a block of the output, had it rendered in blocks that long.
        QElapsedTimer playing;
        playing.start();
        QTRY_VERIFY_WITH_TIMEOUT(playing.elapsed() >= 2500, 5000);

        platform.systemDevice = m_sink + QStringLiteral(".monitor");
        recordsThePlayingSoundFromItsStart(platform, scratch.path());
    }

    // Another output picked mid-meeting (a headset plugged in): within a
    // second the recording hears the new output, and goes on.
    void followsTheDefaultOutput()
    {
        QTemporaryDir scratch;
        test::PrivatePulseServer server;
        QVERIFY(server.start());
        QVERIFY(server.pactl({"load-module", "module-null-sink", "sink_name=headset"}));
        QString sources;
        QVERIFY(server.pactl({"list", "short", "sources"}, &sources));
        QString headsetMonitor;
        for (const QString &line : sources.split(QLatin1Char('\n'))) {
            if (line.section(QLatin1Char('\t'), 1, 1) == QLatin1String("headset.monitor"))
                headsetMonitor = line.section(QLatin1Char('\t'), 0, 0);
        }
        QVERIFY(!headsetMonitor.isEmpty());
        const auto recordsHeadset = [&] {
            QString outputs;
            server.pactl({"list", "short", "source-outputs"}, &outputs);
            for (const QString &line : outputs.split(QLatin1Char('\n'))) {
                if (line.section(QLatin1Char('\t'), 1, 1) == headsetMonitor)
                    return true;
            }
            return false;
        };
        const QString tone = makeTone(scratch.path(), 1000, 0.3, 10);

        ScreenAudioRecorder recorder(desktopMeetingPlatform(), &makeAudioPlayer);
        const QByteArray rig = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", server.address().toUtf8());
        QElapsedTimer clock;
        recorder.startRecording(false);
        // The recording starts as this returns (its files are made first).
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.isStarting(), 10000);
        qputenv("PULSE_SERVER", rig);
        QVERIFY2(recorder.isRecording(), qPrintable(recorder.errorMessage().value_or(QString())));
        QVERIFY(!recordsHeadset());

        QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() >= 1000, 5000);
        QVERIFY(server.pactl({"set-default-sink", "headset"}));
        QTRY_VERIFY_WITH_TIMEOUT(recordsHeadset(), 1000);
        // A null sink idle since its start sends its monitor nothing for up
        // to 2 s (what it rendered ahead); resumed, it starts afresh.
        QVERIFY(server.pactl({"suspend-sink", "headset", "1"}) && server.pactl({"suspend-sink", "headset", "0"}));
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("--server=") + server.address().mid(5),
                                                "--latency-msec=20", "--device=headset", tone});
        const auto stopPlayer = qScopeGuard([&] {
            player.kill();
            player.waitForFinished();
        });
        QVERIFY(player.waitForStarted());
        // The tone plays from when its stream is there, however long a
        // loaded machine took to start the player.
        const auto playing = [&server] {
            QString streams;
            server.pactl({"list", "short", "sink-inputs"}, &streams);
            return streams.contains(QLatin1String("protocol-native"));
        };
        QTRY_VERIFY_WITH_TIMEOUT(playing(), 10000);
        const double toneFrom = clock.elapsed() / 1000.0;
        // A busy server answers pactl late: the recording holds 1.5 s past
        // the tone's start however late that came.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.recordedSeconds() >= toneFrom + 1.5, 10000);
        QString output;
        double recorded = 0;
        // Two seconds of the tone, however long a loaded machine took to switch.
        stopAfter(toneFrom + 2.0, recorder, clock, &output, &recorded);
        if (QTest::currentTestFailed())
            return;
        const std::vector<double> levels = toneAmplitudes(decodeStereo(output, scratch.path()), 1000, 2205);
        // The tone from shortly after it started to the end, at its level
        // in most blocks (a busy player misses a deadline now and then).
        std::vector<double> after(levels.begin() + qsizetype(std::min(levels.size(), size_t((toneFrom + 0.3) * 20))),
                                  levels.end());
        QVERIFY(after.size() > 10);
        std::sort(after.begin(), after.end());
        const double median = after[after.size() / 2];
        QVERIFY2(median > 0.24 && median < 0.36, qPrintable(QStringLiteral("tone at %1").arg(median)));
    }

    // The microphone leaves a running meeting: unplugged (its source
    // unloaded, no other microphone left), switched off, or switched off and
    // on again. The system audio is recorded whole all along; the
    // microphone's tone is in the mix until it left and not after, and again
    // once it is back.
    void microphoneLeavesARunningMeeting_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("unplugged") << "unplugged";
        QTest::newRow("switched off") << "off";
        QTest::newRow("switched off and on again") << "off and on";
    }
    void microphoneLeavesARunningMeeting()
    {
        QFETCH(QString, how);
        QTemporaryDir scratch;
        test::PrivatePulseServer server;
        QVERIFY(server.start());
        // The only microphone hears a room where a 440 Hz tone sounds.
        QString modules;
        QVERIFY(server.pactl({"list", "short", "modules"}, &modules));
        for (const QString &line : modules.split(QLatin1Char('\n'))) {
            if (line.contains(QLatin1String("source_name=test_mic")))
                QVERIFY(server.pactl({"unload-module", line.section(QLatin1Char('\t'), 0, 0)}));
        }
        QString micModule;
        QVERIFY(server.pactl({"load-module", "module-null-sink", "sink_name=room"}));
        QVERIFY(server.pactl({"load-module", "module-remap-source", "master=room.monitor", "source_name=room_mic"},
                             &micModule));
        const auto play = [&server](QProcess &player, const QString &sink, const QString &file) {
            player.start(QStringLiteral("paplay"), {QStringLiteral("--server=") + server.address().mid(5),
                                                    "--latency-msec=20", "--device=" + sink, file});
            return player.waitForStarted();
        };
        QProcess voice;
        QProcess call;
        QVERIFY(play(voice, QStringLiteral("room"), makeTone(scratch.path(), 440, 0.5, 60)));
        QVERIFY(play(call, QStringLiteral("test_out"), makeTone(scratch.path(), 1000, 0.3, 60)));
        const auto stopPlayers = qScopeGuard([&] {
            for (QProcess *player : {&voice, &call}) {
                player->kill();
                player->waitForFinished();
            }
        });

        QStringList tracks;
        MeetingPlatform platform = desktopMeetingPlatform();
        platform.micDevice = QStringLiteral("room_mic");
        const WriterFactory systemWriter = platform.systemWriter;
        platform.systemWriter = [&tracks, systemWriter](const QString &path) {
            tracks.append(path);
            return systemWriter(path);
        };
        ScreenAudioRecorder recorder(platform, &makeAudioPlayer);
        // The microphone is opened again on this server too.
        const QByteArray rig = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", server.address().toUtf8());
        const auto backToTheRig = qScopeGuard([&rig] { qputenv("PULSE_SERVER", rig); });
        recorder.startRecording(true);
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.isStarting(), 10000);
        QVERIFY2(recorder.isRecording(), qPrintable(recorder.errorMessage().value_or(QString())));
        // New null sinks render seconds ahead; resumed, they keep time.
        for (const char *sink : {"room", "test_out"})
            QVERIFY(server.pactl({"suspend-sink", sink, "1"}) && server.pactl({"suspend-sink", sink, "0"}));

        QTRY_VERIFY_WITH_TIMEOUT(recorder.recordedSeconds() >= 1.5, 10000);
        // Heard up to `asked` at least; nothing of it after `left`, when its
        // stream was closed (a busy server takes its time to unload).
        const double asked = recorder.recordedSeconds();
        if (how == "unplugged") {
            QVERIFY(server.pactl({"unload-module", micModule.trimmed()}));
            QTRY_VERIFY_WITH_TIMEOUT(!recorder.isMicRecorded(), 5000);
            QCOMPARE(recorder.errorMessage(), QStringLiteral("Microphone capture stopped. Recording system audio "
                                                             "only. The microphone was disconnected."));
        } else {
            recorder.setMicIncluded(false);
            QCOMPARE(recorder.errorMessage(), std::nullopt);
        }
        const double left = recorder.recordedSeconds();
        QVERIFY(recorder.isRecording());
        // Not heard before `onAgain`, heard once its stream runs (`back`).
        double onAgain = -1;
        double back = -1;
        if (how == "off and on") {
            QTRY_VERIFY_WITH_TIMEOUT(recorder.recordedSeconds() >= left + 1.5, 10000);
            onAgain = recorder.recordedSeconds();
            recorder.setMicIncluded(true);
            QTRY_VERIFY_WITH_TIMEOUT(recorder.isMicRecorded(), 5000);
            back = recorder.recordedSeconds();
        }
        QTRY_VERIFY_WITH_TIMEOUT(recorder.recordedSeconds() >= (back > 0 ? back : left) + 1.5, 10000);
        recorder.stopRecording();
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.isFinishing(), 30000);
        const QString output = recorder.outputURL().value_or(QString());
        QVERIFY(QFileInfo(output).fileName().startsWith(QStringLiteral("meeting_")));

        // Per 50 ms block: the other side in every stretch, the voice only
        // where the microphone was on (what was on its way when it left
        // may reach 0.35 s further).
        const std::vector<qint16> mixed = decodeStereo(output, scratch.path());
        const std::vector<double> call1k = toneAmplitudes(mixed, 1000, 2205);
        const std::vector<double> voice440 = toneAmplitudes(mixed, 440, 2205);
        const std::vector<double> system1k = toneAmplitudes(decodeStereo(tracks.value(0), scratch.path()), 1000, 2205);
        const auto stretch = [](const std::vector<double> &levels, double from, double to) {
            const size_t first = size_t(std::max(0.0, from) * 20);
            const size_t last = std::min(levels.size(), size_t(std::max(0.0, to) * 20));
            return first < last
                       ? std::vector<double>(levels.begin() + qsizetype(first), levels.begin() + qsizetype(last))
                       : std::vector<double>();
        };
        const auto loudest = [](const std::vector<double> &levels) {
            return levels.empty() ? 1.0 : *std::max_element(levels.begin(), levels.end());
        };
        const double end = double(voice440.size()) / 20;
        const double voiceBefore = typicalLevel(stretch(voice440, 0.5, asked - 0.2));
        const double voiceAfter = loudest(stretch(voice440, left + 0.35, onAgain > 0 ? onAgain : end));
        const double voiceBack = back > 0 ? typicalLevel(stretch(voice440, back + 0.5, end - 0.2)) : 0.5;
        const double callAfter = typicalLevel(stretch(call1k, left, end - 0.1));
        const double systemAfter = typicalLevel(stretch(system1k, left, end - 0.1));
        const QString found = QStringLiteral("left at %1…%2 s, back at %3 s, end %4 s: voice %5 / %6 / %7, call "
                                             "%8, system track after %9")
                                  .arg(asked)
                                  .arg(left)
                                  .arg(back)
                                  .arg(end)
                                  .arg(voiceBefore)
                                  .arg(voiceAfter)
                                  .arg(voiceBack)
                                  .arg(callAfter)
                                  .arg(systemAfter);
        QVERIFY2(voiceBefore > 0.4 && voiceBefore < 0.6, qPrintable(found));
        QVERIFY2(voiceAfter < 0.02, qPrintable(found));
        QVERIFY2(voiceBack > 0.4 && voiceBack < 0.6, qPrintable(found));
        QVERIFY2(callAfter > 0.24 && callAfter < 0.36, qPrintable(found));
        QVERIFY2(systemAfter > 0.24 && systemAfter < 0.36, qPrintable(found));
    }

    // Start failures with the sound server's answers as the user reads them.
    void startFailures_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("onlyMicrophone");
        QTest::newRow("no server") << "no server"
                                   << "The sound server is not running." << false;
        QTest::newRow("access denied") << "access denied"
                                       << "The sound server denied access." << false;
        QTest::newRow("no such output") << "no such output"
                                        << "The sound output to record was not found." << false;
        QTest::newRow("no such microphone")
            << "no such microphone"
            << "Microphone capture unavailable. Recording system audio only. No microphone was found." << true;
        // No microphone left: the default source is an output's monitor,
        // which is not taken for the user's voice.
        QTest::newRow("only a monitor for the microphone")
            << "monitor as microphone"
            << "Microphone capture unavailable. Recording system audio only. No microphone was found." << true;
    }
    void startFailures()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        QFETCH(bool, onlyMicrophone);
        const QByteArray server = qgetenv("PULSE_SERVER");
        std::unique_ptr<PulseModule> tcp;
        test::PrivatePulseServer own;
        MeetingPlatform platform = desktopMeetingPlatform();
        if (setup == "monitor as microphone") {
            QVERIFY(own.start());
            QVERIFY(own.pactl({"set-default-source", "test_out.monitor"}));
            qputenv("PULSE_SERVER", own.address().toUtf8());
        } else if (setup == "no server") {
            qputenv("PULSE_SERVER", "unix:/nonexistent/pulse-native");
        } else if (setup == "access denied") {
            // Network access for a list of addresses that leaves this machine out.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            const quint16 port = probe.serverPort();
            probe.close();
            tcp = std::make_unique<PulseModule>(QStringList{QStringLiteral("module-native-protocol-tcp"),
                                                            QStringLiteral("port=%1").arg(port),
                                                            QStringLiteral("auth-ip-acl=10.254.254.254")});
            QVERIFY(tcp->ok());
            qputenv("PULSE_SERVER", QStringLiteral("tcp:127.0.0.1:%1").arg(port).toUtf8());
        } else if (setup == "no such output") {
            platform.systemDevice = QStringLiteral("no_such_output.monitor");
        } else {
            platform.micDevice = QStringLiteral("no_such_microphone");
        }
        ScreenAudioRecorder recorder(platform, &makeAudioPlayer);
        recorder.startRecording(true);
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.isStarting(), 15000);
        qputenv("PULSE_SERVER", server);
        if (onlyMicrophone) {
            // The meeting goes on with system audio only.
            QVERIFY(recorder.isRecording());
            QCOMPARE(recorder.errorMessage(), message);
            // A stop before any audio arrived keeps nothing; an idle null sink
            // sends its monitor nothing for up to 2 s (what it rendered ahead).
            QTRY_VERIFY_WITH_TIMEOUT(recorder.recordedSeconds() > 2.5, 10000);
            recorder.stopRecording();
            QTRY_VERIFY_WITH_TIMEOUT(recorder.outputURL().has_value(), 15000);
            return;
        }
        QVERIFY(!recorder.isRecording());
        QCOMPARE(recorder.errorMessage(), message);
        QCOMPARE(recorder.outputURL(), std::nullopt);
    }

    // The sound server goes away mid-meeting: the user is told once, and
    // what was recorded is the recording.
    void serverLostWhileRecording()
    {
        QTemporaryDir dir;
        QFile script(dir.filePath(QStringLiteral("server.pa")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        const QString address = QStringLiteral("unix:") + dir.filePath(QStringLiteral("native"));
        script.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                                    "load-module module-null-sink sink_name=lost_out\n")
                         .arg(dir.filePath(QStringLiteral("native")))
                         .toUtf8());
        script.close();
        QProcess server;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), dir.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        server.setProcessEnvironment(environment);
        server.start(QStringLiteral("pulseaudio"),
                     {"-n", "-F", script.fileName(), "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no"});
        QVERIFY(server.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(test::runTool(QStringLiteral("pactl"), {"-s", address, "info"}), 15000);

        const QByteArray rig = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", address.toUtf8());
        MeetingPlatform platform = desktopMeetingPlatform();
        platform.systemDevice = QStringLiteral("lost_out.monitor");
        ScreenAudioRecorder recorder(platform, &makeAudioPlayer);
        QSignalSpy errors(&recorder, &ScreenAudioRecorder::errorMessageChanged);
        recorder.startRecording(false);
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.isStarting(), 10000);
        qputenv("PULSE_SERVER", rig);
        QVERIFY2(recorder.isRecording(), qPrintable(recorder.errorMessage().value_or(QString())));
        // The new sink's monitor sends nothing for up to 2 s (what the sink
        // rendered ahead), then silence as it goes.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.recordedSeconds() >= 3.0, 10000);
        test::runTool(QStringLiteral("pactl"), {"-s", address, "exit"});
        QVERIFY(server.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.isRecording(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.outputURL().has_value(), 15000);
        QCOMPARE(recorder.errorMessage(), QStringLiteral("Recording stopped: the sound server stopped. What was "
                                                         "recorded until then is kept."));
        QCOMPARE(errors.size(), 1);
        QVERIFY(probe(*recorder.outputURL(), QStringLiteral("format=duration")).toDouble() >= 2.9);
    }

    // The final mix covers the longer track's length, each track to its own
    // end; a corrupt microphone file leaves the system audio.
    void finishMixes_data()
    {
        QTest::addColumn<QString>("mic");
        QTest::addColumn<bool>("mixed");
        QTest::addColumn<double>("seconds");
        QTest::newRow("shorter microphone") << "short" << true << 3.0;
        QTest::newRow("longer microphone") << "long" << true << 5.0;
        QTest::newRow("corrupt microphone") << "corrupt" << false << 3.0;
    }
    void finishMixes()
    {
        QFETCH(QString, mic);
        QFETCH(bool, mixed);
        QFETCH(double, seconds);
        QTemporaryDir scratch;
        const MeetingPlatform platform = desktopMeetingPlatform();
        MeetingFiles files;
        files.system = std::make_unique<MeetingFiles::Track>();
        files.system->path = scratch.filePath(QStringLiteral("system.m4a"));
        Expected<std::unique_ptr<SampleWriter>> writer = platform.systemWriter(files.system->path);
        QVERIFY(writer);
        files.system->writer = std::move(writer.value());
        std::vector<qint16> second(44100 * 2);
        for (size_t i = 0; i < second.size() / 2; ++i)
            second[2 * i] = second[2 * i + 1] = qint16(8000 * std::sin(2 * M_PI * 1000 * double(i) / 44100));
        for (int i = 0; i < 3; ++i)
            QVERIFY(!files.system->writer->write(second.data(), 44100));
        files.system->frames = 3 * 44100;

        files.mic = std::make_unique<MeetingFiles::Track>();
        files.mic->path = scratch.filePath(QStringLiteral("mic.wav"));
        files.mic->channels = 1;
        files.mic->writer = std::make_unique<ExistingFile>();
        if (mic == "corrupt") {
            QFile garbage(files.mic->path);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write(QByteArray(5000, '\x5a'));
        } else {
            QVERIFY(test::ffmpeg(
                {"-f", "lavfi", "-i",
                 QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(mic == "short" ? 1 : 5), "-ac",
                 "1", "-c:a", "pcm_s16le", files.mic->path}));
        }
        const QString final = scratch.filePath(QStringLiteral("meeting_final.m4a"));
        files.mic->frames = 1; // the writer stands for a file already written
        const MeetingFiles::Result result = files.finish(final, platform);
        QCOMPARE(result.error, mixed ? std::nullopt : std::optional<QString>(MeetingRecording::mixFailedMessage));
        QCOMPARE(result.outputPath, final); // without the microphone: the system audio alone
        const double length = probe(final, QStringLiteral("format=duration")).toDouble();
        QVERIFY2(std::abs(length - seconds) <= 0.1, qPrintable(QString::number(length)));
    }

    // The screen from Record to the transcript window, with the real
    // recogniser and the generated model, and the real history store.
    void screenEndToEnd()
    {
        QTemporaryDir scratch;
        PulseModule sink({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + m_sink});
        PulseModule mic({QStringLiteral("module-sine-source"), QStringLiteral("source_name=") + m_mic,
                         QStringLiteral("rate=44100"), QStringLiteral("frequency=440")});
        QVERIFY(sink.ok() && mic.ok());
        QProcess tone;
        tone.start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=20"), QStringLiteral("-d"), m_sink,
                                              makeTone(scratch.path(), 1000, 0.3, 60)});
        QVERIFY(tone.waitForStarted());

        MeetingRecorderView::Services services = DesktopServices().meetingScreen();
        services.models = new ModelChoice([] {
            return QList<ModelChoice::Row>{
                {QStringLiteral("tiny"), QStringLiteral("Tiny"), QStringLiteral(VELNOTE_TEST_MODEL)}};
        });
        MeetingPlatform platform = desktopMeetingPlatform();
        platform.systemDevice = m_sink + QStringLiteral(".monitor");
        platform.micDevice = m_mic;
        services.platform = platform;
        auto place = std::make_shared<ChosenPlace>();
        place->path = scratch.filePath(QStringLiteral("saved meeting.m4a"));
        services.audioSaveDialog = place;
        MeetingRecorderView screen(services);
        screen.resize(1000, 900);
        screen.show();
        screen.handleAppear();
        TranscriptionHistoryStore &store = TranscriptionHistoryStore::shared();
        QVERIFY(store.finishPendingWork(60000));
        const qsizetype before = store.entries().size();

        auto *record = screen.findChild<QPushButton *>(QStringLiteral("recordButton"));
        QTest::mouseClick(record, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(screen.recorder()->isRecording(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(screen.elapsed() >= 2.5, 10000);
        QTest::mouseClick(record, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(screen.recorder()->outputURL().has_value(), 30000);
        tone.kill();
        tone.waitForFinished();
        const QString recording = *screen.recorder()->outputURL();
        QCOMPARE(screen.error(), std::nullopt);
        QVERIFY(store.finishPendingWork(60000));
        QCOMPARE(store.entries().size(), before + 1); // the bare recording
        QCOMPARE(store.entries().first().sourceLabel, recording);
        QVERIFY(store.entries().first().text.isEmpty());

        QTest::mouseClick(screen.findChild<QPushButton *>(QStringLiteral("transcribeButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!screen.run()->state().isTranscribing, 120000);
        QVERIFY2(screen.run()->state().transcript.startsWith(QStringLiteral("Hello world")),
                 qPrintable(screen.run()->state().error.value_or(screen.run()->state().rawOutput)));
        // The transcript took the bare entry's place.
        QVERIFY(store.finishPendingWork(60000));
        QCOMPARE(store.entries().size(), before + 1);
        QCOMPARE(store.entries().first().sourceLabel, recording);
        QVERIFY(store.entries().first().text.startsWith(QStringLiteral("Hello world")));
        QVERIFY(QFile::exists(store.entries().first().recordingPath.value_or(QString())));

        screen.saveAudio();
        QTRY_COMPARE(screen.recordStatus(), QStringLiteral("Saved recording to saved meeting.m4a"));
        QCOMPARE(QFileInfo(place->path).size(), QFileInfo(recording).size());

        screen.openTranscriptWindow();
        QWidget *window = screen.transcriptWindowHost()->transcriptWindow();
        QVERIFY(window && window->isVisible());
        auto *play = window->findChild<QPushButton *>(QStringLiteral("windowPlayButton"));
        QVERIFY(play && play->isEnabled());
        QTest::mouseClick(play, Qt::LeftButton);
        QVERIFY(screen.recorder()->isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(screen.transcriptWindowModel()->currentTime() > 0.2, 15000);
        QVERIFY(screen.transcriptWindowModel()->isPlaying());
        QTest::mouseClick(play, Qt::LeftButton);
        QVERIFY(!screen.transcriptWindowModel()->isPlaying());
        screen.transcriptWindowHost()->closeTranscriptWindow();
    }

private:
    QString m_sink;
    QString m_mic;
};

VELNOTE_TEST_MAIN(MeetingCaptureTest)
#include "tst_meeting_capture.moc"
