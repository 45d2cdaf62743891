// Figures for the microphone screen (built, not run by ctest):
// 1. the longest stall of the GUI thread while a take starts against a sound
//    server that is not running, one that never answers, and one without the
//    microphone asked for (target: under 50 ms);
// 2. a 60-minute take from a source that renders ahead (a pipe source fed by
//    ffmpeg as fast as it can): process CPU time per hour of audio, and the
//    resident memory along the take (target: flat, under 5 % of one core);
// 3. 20 s of a real-time take from the rig's microphone: CPU share.
// Run it under scripts/test.sh's rig (PULSE_SERVER set), QT_QPA_PLATFORM=offscreen.

#include "core/TranscriptionRun.h"
#include "recording/RecordAudioView.h"
#include "screens/ModelChoice.h"
#include "support/FakeTranscriptionBackend.h"
#include "support/PulseServers.h"
#include "support/StallMeter.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

using namespace velnote;

namespace
{

// Builds a record screen with a fake backend, an empty model list and no-op history callbacks, so
// that only the recorder options vary between runs.
std::unique_ptr<RecordAudioView> makeScreen(const MicrophoneRecorder::Options &recorder)
{
    RecordAudioView::Services services;
    services.backend = std::make_shared<test::FakeTranscriptionBackend>();
    services.models = new ModelChoice([] { return QList<ModelChoice::Row>{}; });
    services.saveToHistory = [](const RunSnapshot &, const HistoryRunOutput &) {};
    services.addTake = [](const QString &, const QString &, const QString &) -> std::optional<QString> {
        return std::nullopt;
    };
    services.historyHoldsTake = [](const QString &) { return true; };
    services.recorder = recorder;
    return std::make_unique<RecordAudioView>(services);
}

// Adds the user and system CPU time of this process from getrusage, in seconds.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // The seconds and microseconds are summed separately; adding the two microsecond fields can go
    // past one million, which still works out right after dividing by 1e6.
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The second field of /proc/self/statm is the number of resident pages; multiplying by the page
// size and dividing by 1024² gives MiB. Returns -1 if the file cannot be read or has too few
// fields.
double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024 * 1024) : -1;
}

// The longest gap between two turns of the GUI thread's event loop while
// Record is pressed and the start fails.
double longestStallWhileStarting(const MicrophoneRecorder::Options &recorder, QString *error)
{
    // Starts with a fresh screen each time, so no state from an earlier case affects the stall.
    std::unique_ptr<RecordAudioView> screen = makeScreen(recorder);
    test::StallMeter meter;
    meter.start();
    screen->toggleRecording();
    (void)QTest::qWaitFor([&] { return !screen->isStarting(); }, 10000);
    meter.stop();
    *error = screen->run()->state().error.value_or(QStringLiteral("(no error)"));
    return meter.longestStallMs();
}

} // namespace

int main(int argc, char **argv)
{
    test::isolateEnvironment();
    QApplication app(argc, argv);

    std::printf("GUI-thread stall while a take starts (target < 50 ms):\n");
    {
        // The silent server accepts connections but never replies, which is what the "never
        // answers" case needs.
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

    // The first argument sets the take length in minutes, with at least 1; without it, 60.
    const int minutes = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    std::printf("\n%d-minute take from a source that renders ahead:\n", minutes);
    {
        test::PrivatePulseServer server;
        if (!server.start()) {
            std::printf("  the private sound server did not start\n");
            return 1;
        }
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("fast"));
        // The pipe source reads raw 16 kHz mono s16le from the fifo, so the file grows as fast as
        // ffmpeg can write instead of in real time.
        if (!server.pactl({"load-module", "module-pipe-source", "source_name=fast", "file=" + fifo, "rate=16000",
                           "channels=1", "format=s16le"})) {
            std::printf("  could not load the pipe source\n");
            return 1;
        }
        std::unique_ptr<RecordAudioView> screen = makeScreen({server.address(), QStringLiteral("fast")});
        screen->toggleRecording();
        (void)QTest::qWaitFor([&] { return !screen->isStarting(); }, 10000);
        // If the take did not start there is nothing to measure, so the bench exits with status 1.
        if (!screen->isRecording()) {
            std::printf("  the take did not start: %s\n", qPrintable(screen->run()->state().error.value_or("")));
            return 1;
        }
        const QString take = *screen->selectedFileURL();
        // 16000 samples × 2 bytes = 32000 bytes per second after the 44-byte header; 60 minutes
        // gives 44 + 115,200,000 bytes.
        const qint64 target = 44 + qint64(minutes) * 60 * 16000 * 2;
        QProcess feeder;
        feeder.start(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-nostdin", "-f", "lavfi", "-i",
                      QStringLiteral("sine=frequency=440:duration=%1").arg(minutes * 60), "-f", "s16le", "-ar",
                      "16000", "-ac", "1", "-y", fifo});
        QElapsedTimer wall;
        wall.start();
        const double cpuBefore = cpuSeconds();
        double memoryFirst = -1;
        double memoryMax = 0;
        int lastReport = -1;
        // The loop ends when the file reaches the target size or after 30 minutes of wall time,
        // whichever comes first.
        while (QFileInfo(take).size() < target && wall.elapsed() < 30LL * 60 * 1000) {
            QTest::qWait(500);
            const double memory = residentMegabytes();
            const qint64 audioSeconds = (QFileInfo(take).size() - 44) / 32000;
            // The memory baseline is taken after the first 60 s of audio, so the growth measured
            // afterwards leaves out the start-up allocations.
            if (memoryFirst < 0 && audioSeconds > 60)
                memoryFirst = memory;
            memoryMax = std::max(memoryMax, memory);
            // Prints a line once for each 600 s of audio, that is every 10 minutes of recording;
            // lastReport begins at -1 so that the first pass also prints.
            if (int(audioSeconds / 600) != lastReport) {
                lastReport = int(audioSeconds / 600);
                std::printf("  audio %5lld s  wall %6.1f s  resident %.1f MB\n", (long long)audioSeconds,
                            wall.elapsed() / 1000.0, memory);
                std::fflush(stdout);
            }
        }
        // CPU time is read before the take is stopped, so closing the file is not counted.
        const double cpu = cpuSeconds() - cpuBefore;
        screen->toggleRecording();
        feeder.kill();
        feeder.waitForFinished();
        const double audio = (QFileInfo(take).size() - 44) / 32000.0;
        std::printf("  recorded %.0f s of audio in %.1f s; CPU %.2f s = %.3f %% of one core at real time\n", audio,
                    wall.elapsed() / 1000.0, cpu, 100.0 * cpu / audio);
        std::printf("  resident memory after the first minute %.1f MB, largest %.1f MB\n", memoryFirst, memoryMax);
        QFile::remove(take);
    }

    std::printf("\n20 s real-time take from the rig's microphone:\n");
    {
        // Empty options use the rig's default server and microphone, which deliver audio in real
        // time.
        std::unique_ptr<RecordAudioView> screen = makeScreen({});
        // The screen is shown so that its meter and clock redraw and count towards the CPU share.
        screen->show();
        screen->toggleRecording();
        (void)QTest::qWaitFor([&] { return !screen->isStarting(); }, 10000);
        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QTest::qWait(20000);
        const double cpu = cpuSeconds() - cpuBefore;
        screen->toggleRecording();
        std::printf("  CPU %.3f s in %.1f s = %.2f %% of one core (screen, meter, clock and capture)\n", cpu,
                    wall.elapsed() / 1000.0, 100.0 * cpu / (wall.elapsed() / 1000.0));
    }
    return 0;
}
