// Figures for the microphone screen (built, not run by ctest):
// 1. the longest stall of the GUI thread while a take starts against a sound
//    server that is not running, one that never answers, and one without the
//    microphone asked for (target: under 50 ms);
// 2. a long take (60 minutes unless told) from a pipe source fed faster than
//    real time: process CPU time per second of audio (CPU s / audio s, the
//    share of one core the take would use in real time; work paced by the
//    wall clock, such as the screen's clock, is squeezed out and shows in 3),
//    resident memory along the take (target: flat, under 5 % of one core),
//    and the file: header lengths, ffprobe's duration, every sample in place;
// 3. a real-time take (300 s unless told) from the rig's microphone: CPU
//    share of one core, memory, and the file's length against the time from
//    the take's start to Stop (the same, but for the capture's opening).
// Usage: bench_microphone [minutes of take 2] [seconds of take 3]
// Run it under scripts/test.sh's rig (PULSE_SERVER set), QT_QPA_PLATFORM=offscreen.

#include "app/DesktopServices.h"
#include "core/TranscriptionRun.h"
#include "gui/recording/RecordAudioView.h"
#include "gui/screens/ModelChoice.h"
#include "media/audio/MicrophoneRecorder.h"
#include "support/FakeTranscriptionBackend.h"
#include "support/ProcessUsage.h"
#include "support/PulseServers.h"
#include "support/StallMeter.h"
#include "support/TestEnvironment.h"
#include "support/TestMedia.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

using namespace velnote;

namespace
{

std::unique_ptr<RecordAudioView> makeScreen(const MicrophoneRecorder::Options &recorder)
{
    RecordAudioView::Services services = DesktopServices().microphoneScreen();
    services.backend = std::make_shared<test::FakeTranscriptionBackend>();
    services.models = new ModelChoice([] { return QList<ModelChoice::Row>{}; });
    services.saveToHistory = [](const RunSnapshot &, const HistoryRunOutput &) {};
    services.take.addTake = [](const QString &, const QString &, const QString &, const HistoryAddDone &done) {
        done(std::nullopt);
    };
    services.take.historyHoldsTake = [](const QString &) { return true; };
    services.take.makeRecorder = [recorder] { return std::make_unique<MicrophoneRecorder>(recorder); };
    return std::make_unique<RecordAudioView>(services);
}

// Starts a take on `screen`; its file, or none (said why) when it did not start.
std::optional<QString> startTake(RecordAudioView &screen)
{
    screen.toggleRecording();
    (void)QTest::qWaitFor([&] { return !screen.isStarting(); }, 10000);
    if (!screen.isRecording()) {
        std::printf("  the take did not start: %s\n", qPrintable(screen.run()->state().error.value_or("")));
        return std::nullopt;
    }
    return *screen.selectedFileURL();
}

// The longest gap between two turns of the GUI thread's event loop while
// Record is pressed and the start fails.
double longestStallWhileStarting(const MicrophoneRecorder::Options &recorder, QString *error)
{
    std::unique_ptr<RecordAudioView> screen = makeScreen(recorder);
    test::StallMeter meter;
    meter.start();
    screen->toggleRecording();
    (void)QTest::qWaitFor([&] { return !screen->isStarting(); }, 10000);
    meter.stop();
    *error = screen->run()->state().error.value_or(QStringLiteral("(no error)"));
    return meter.longestStallMs();
}

constexpr int sampleRate = MicrophoneRecorder::sampleRate;
constexpr qint64 bytesPerSecond = sampleRate * 2;

// The feeder of the sped-up take, run as a child process (bench_microphone
// --feed <fifo> <take> <seconds>) so that its work is not counted as the
// take's. It writes a counting pattern (sample n holds n modulo 2^16) and
// stays at most a few seconds ahead of what the take file holds. It must
// not run further ahead: a pipe source passes on whatever is written at
// once, and the sound server silently drops what a record stream's reader
// has not taken when the stream's queue (4 MB by default, about two minutes
// of this audio) is full. Fed as fast as ffmpeg rendered, the take lost
// stretches in the middle and came out short, by an amount that changed
// from run to run.
int feed(const char *fifo, const char *take, qint64 seconds)
{
    constexpr qint64 aheadSamples = 10 * sampleRate;
    const int fd = ::open(fifo, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "feeder: %s: %s\n", fifo, std::strerror(errno));
        return 1;
    }
    const qint64 total = seconds * sampleRate;
    std::vector<qint16> chunk(sampleRate / 4);
    qint64 fed = 0;
    while (fed < total) {
        struct stat info = {};
        const qint64 taken = ::stat(take, &info) == 0 ? std::max<qint64>(0, (info.st_size - 44) / 2) : 0;
        const qint64 count = std::min({total - fed, taken + aheadSamples - fed, qint64(chunk.size())});
        if (count <= 0) {
            ::usleep(2000);
            continue;
        }
        for (qint64 i = 0; i < count; ++i)
            chunk[size_t(i)] = qToLittleEndian(qint16(quint16(fed + i)));
        const char *data = reinterpret_cast<const char *>(chunk.data());
        size_t left = size_t(count) * 2;
        while (left > 0) {
            const ssize_t done = ::write(fd, data, left);
            if (done < 0 && errno == EINTR)
                continue;
            if (done < 0) {
                std::fprintf(stderr, "feeder: %s\n", std::strerror(errno));
                return 1;
            }
            data += done;
            left -= size_t(done);
        }
        fed += count;
    }
    ::close(fd);
    return 0;
}

// What a finished take's file says about itself.
struct TakeCheck {
    qint64 fileBytes = 0;
    quint32 riffBytes = 0;      // the header's RIFF length: fileBytes - 8 when right
    quint32 dataBytes = 0;      // the header's data length: fileBytes - 44 when right
    double probedSeconds = 0;   // ffprobe's duration
    qint64 firstMisplaced = -1; // the first sample not holding its counter; -1 when all do
    // The feeder's sample the take starts at (modulo 65,536): a pipe source fed
    // ahead of time is timed by the server as having sounded before Record,
    // and a take keeps nothing from before Record.
    qint64 firstCounter = 0;
};

TakeCheck checkTake(const QString &path, bool counted)
{
    TakeCheck check;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return check;
    check.fileBytes = file.size();
    const QByteArray header = file.read(44);
    if (header.size() == 44) {
        check.riffBytes = qFromLittleEndian<quint32>(header.constData() + 4);
        check.dataBytes = qFromLittleEndian<quint32>(header.constData() + 40);
    }
    check.probedSeconds = test::probeAudio(path).seconds;
    if (!counted)
        return check;
    qint64 index = 0;
    bool first = true;
    while (check.firstMisplaced < 0) {
        const QByteArray block = file.read(1 << 20);
        if (block.isEmpty())
            break;
        for (qsizetype at = 0; at + 1 < block.size(); at += 2, ++index) {
            const quint16 counter = qFromLittleEndian<quint16>(block.constData() + at);
            if (std::exchange(first, false))
                check.firstCounter = counter;
            if (counter != quint16(check.firstCounter + index)) {
                check.firstMisplaced = index;
                break;
            }
        }
    }
    return check;
}

void printCheck(const TakeCheck &check)
{
    const bool headerRight = check.riffBytes == check.fileBytes - 8 && check.dataBytes == check.fileBytes - 44;
    std::printf("  file: %lld bytes, header RIFF %u data %u (%s); ffprobe %.3f s\n", (long long)check.fileBytes,
                check.riffBytes, check.dataBytes, headerRight ? "both match the file" : "WRONG", check.probedSeconds);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--feed") == 0)
        return feed(argv[2], argv[3], std::atoll(argv[4]));
    test::isolateEnvironment();
    QApplication app(argc, argv);
    const int minutes = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    const int realTimeSeconds = argc > 2 ? std::max(5, atoi(argv[2])) : 300;
    std::printf("load average (1 min) at the start: %.2f\n\n", test::loadAverage());

    std::printf("GUI-thread stall while a take starts (target < 50 ms):\n");
    {
        test::SilentSoundServer silent;
        silent.listen();
        const struct {
            const char *name;
            MicrophoneRecorder::Options options;
        } cases[] = {
            {"server not running", {QStringLiteral("unix:/nonexistent/socket"), {}}},
            {"server never answers", {silent.address(), {}}},
            {"no such microphone", {{}, QStringLiteral("no_such_source")}},
        };
        for (const auto &c : cases) {
            QString error;
            const double stall = longestStallWhileStarting(c.options, &error);
            std::printf("  %-22s %6.1f ms   (%s)\n", c.name, stall, qPrintable(error));
        }
    }

    std::printf("\n%d-minute take from a pipe source fed faster than real time:\n", minutes);
    {
        test::PrivatePulseServer server;
        if (!server.start()) {
            std::printf("  the private sound server did not start\n");
            return 1;
        }
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("fast"));
        if (!server.pactl({"load-module", "module-pipe-source", "source_name=fast", "file=" + fifo, "rate=16000",
                           "channels=1", "format=s16le"})) {
            std::printf("  could not load the pipe source\n");
            return 1;
        }
        std::unique_ptr<RecordAudioView> screen = makeScreen({server.address(), QStringLiteral("fast")});
        const std::optional<QString> started = startTake(*screen);
        if (!started)
            return 1;
        const QString take = *started;
        const qint64 target = 44 + qint64(minutes) * 60 * bytesPerSecond;
        QProcess feeder;
        feeder.setProcessChannelMode(QProcess::ForwardedChannels);
        feeder.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--feed"), fifo, take, QString::number(minutes * 60)});
        QElapsedTimer wall;
        wall.start();
        const double cpuBefore = test::cpuSeconds();
        double memoryFirst = -1;
        double memoryMax = 0;
        double memoryLast = 0;
        int lastReport = -1;
        qint64 size = QFileInfo(take).size();
        qint64 lastSize = size;
        QElapsedTimer sinceGrowth;
        sinceGrowth.start();
        // A take that stops growing while the feeder still writes is the fault this looks for.
        while (size < target && sinceGrowth.elapsed() < 30000 && screen->isRecording()) {
            QTest::qWait(250);
            size = QFileInfo(take).size();
            if (size != lastSize) {
                lastSize = size;
                sinceGrowth.restart();
            }
            memoryLast = test::residentMegabytes();
            const qint64 audioSeconds = (size - 44) / bytesPerSecond;
            if (memoryFirst < 0 && audioSeconds >= 60)
                memoryFirst = memoryLast;
            memoryMax = std::max(memoryMax, memoryLast);
            if (int(audioSeconds / 600) != lastReport) {
                lastReport = int(audioSeconds / 600);
                std::printf("  audio %5lld s  wall %6.1f s  resident %.1f MB\n", (long long)audioSeconds,
                            wall.elapsed() / 1000.0, memoryLast);
                std::fflush(stdout);
            }
        }
        const double cpu = test::cpuSeconds() - cpuBefore;
        const double seconds = wall.elapsed() / 1000.0;
        if (size < target)
            std::printf("  THE TAKE STOPPED GROWING at %.1f s of audio (%s)\n", (size - 44) / double(bytesPerSecond),
                        screen->isRecording() ? "still recording"
                                              : qPrintable(screen->run()->state().error.value_or("ended")));
        screen->toggleRecording();
        (void)QTest::qWaitFor([&] { return !screen->isFinishing(); }, 10000);
        if (!feeder.waitForFinished(10000)) {
            feeder.kill();
            feeder.waitForFinished();
        }
        const double audio = (QFileInfo(take).size() - 44) / double(bytesPerSecond);
        std::printf("  recorded %.1f s of audio in %.1f s (%.0f x real time); CPU %.2f s / %.1f s of audio = "
                    "%.3f %% of one core\n",
                    audio, seconds, audio / seconds, cpu, audio, 100.0 * cpu / audio);
        std::printf("  resident memory after the first minute %.1f MB, at the end %.1f MB, largest %.1f MB\n",
                    memoryFirst, memoryLast, memoryMax);
        const TakeCheck check = checkTake(take, true);
        printCheck(check);
        std::printf("  expected %d s of audio\n", minutes * 60);
        if (check.firstCounter > 0)
            std::printf("  the take starts at the feeder's sample %lld (modulo 65,536, %.3f s): fed ahead of time, "
                        "the samples before it count as sounded before Record, which a take does not keep\n",
                        (long long)check.firstCounter, check.firstCounter / double(sampleRate));
        if (check.firstMisplaced < 0)
            std::printf("  every sample the feeder wrote from there on is in the file, in order\n");
        else
            std::printf("  SAMPLES LOST: sample %lld (%.3f s) does not hold its counter\n",
                        (long long)check.firstMisplaced, check.firstMisplaced / double(sampleRate));
        QFile::remove(take);
    }

    std::printf("\n%d s real-time take from the rig's microphone:\n", realTimeSeconds);
    {
        std::unique_ptr<RecordAudioView> screen = makeScreen({});
        screen->show();
        const std::optional<QString> started = startTake(*screen);
        if (!started)
            return 1;
        const QString take = *started;
        const double cpuBefore = test::cpuSeconds();
        const double memoryFirst = test::residentMegabytes();
        QElapsedTimer wall;
        wall.start();
        double firstAudioAt = -1;
        const qint64 reportEvery = std::max(10, realTimeSeconds / 10) * 1000LL;
        qint64 nextReport = reportEvery;
        while (wall.elapsed() < realTimeSeconds * 1000LL && screen->isRecording()) {
            QTest::qWait(
                int(std::min<qint64>(firstAudioAt < 0 ? 20 : 1000, realTimeSeconds * 1000LL - wall.elapsed())));
            if (firstAudioAt < 0 && QFileInfo(take).size() > 44)
                firstAudioAt = wall.elapsed() / 1000.0;
            if (wall.elapsed() >= nextReport) {
                nextReport += reportEvery;
                std::printf("  wall %6.1f s  CPU %.3f s  resident %.1f MB\n", wall.elapsed() / 1000.0,
                            test::cpuSeconds() - cpuBefore, test::residentMegabytes());
                std::fflush(stdout);
            }
        }
        const double cpu = test::cpuSeconds() - cpuBefore;
        const double memoryLast = test::residentMegabytes();
        screen->toggleRecording();
        const double seconds = wall.elapsed() / 1000.0;
        // The last of the source's audio up to Stop is still on its way.
        (void)QTest::qWaitFor([&] { return !screen->isFinishing(); }, 10000);
        std::printf("  CPU %.3f s in %.1f s = %.2f %% of one core (screen, meter, clock and capture)\n", cpu, seconds,
                    100.0 * cpu / seconds);
        std::printf("  resident memory at the start %.1f MB, at the end %.1f MB\n", memoryFirst, memoryLast);
        const TakeCheck check = checkTake(take, false);
        const double audio = (check.fileBytes - 44) / double(bytesPerSecond);
        printCheck(check);
        // What the take holds against the time from its start to Stop. The
        // rig's sine source hands its audio over in blocks of about 2 s; the
        // take keeps what sounded from its start to Stop, waiting at Stop for
        // the block still held, so the two differ only by the time the
        // capture took to open and the server's timing.
        std::printf("  the take holds %.3f s of audio; %.3f s passed from its start to Stop (%+.3f s); its first "
                    "audio reached the file %.3f s after the start\n",
                    audio, seconds, audio - seconds, firstAudioAt);
        QFile::remove(take);
    }
    std::printf("\nload average (1 min) at the end: %.2f\n", test::loadAverage());
    return 0;
}
