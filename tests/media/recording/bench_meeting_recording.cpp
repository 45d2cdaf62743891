// Records the default output's monitor and the default microphone for a
// while against a running sound server, as the app records a meeting (its
// platform, its outputs' standby), and reports what the process costs
// against a one-pass recorder of the same two sources: ffmpeg, recording
// both at the same time into one AAC file through its amix filter. Both run
// side by side, so a busy machine weighs on both alike; per window (2 min by
// default) it prints the CPU each used as a share of one core, their ratio,
// the resident sizes and the load average, then the ratios' median and range,
// and how the resident size moved after the first minute. Also how the
// recording's length kept to the wall clock.
//
//   bench_meeting_recording [seconds] [system device] [microphone device]
//                           [--window S] [--tone] [--no-ffmpeg] [--app PID]
//
// Defaults: 30 s, "@DEFAULT_MONITOR@", the default source; windows of 120 s,
// or a fifth of the run when it is shorter than ten minutes. --tone plays a
// 440 Hz tone into the default output for the whole run (sox into pacat).
// --app PID measures that process (Velnote recording a meeting, started by
// hand) instead of recording here. Built, not run by ctest; run it with a
// sound server, e.g. under the rig:
//   tests/tools/with_sound_server.sh build/bin/bench_meeting_recording 1200 --tone
#include "media/audio/AudioPlayer.h"
#include "media/recording/ScreenAudioRecorder.h"
#include "support/ProcessUsage.h"
#include "support/Spread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace velnote;

namespace
{

// CPU seconds (user + system) of a process so far, its children left out; -1
// when it is gone.
double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // After the command's closing parenthesis: state is field 3, utime 14.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// The resident size of `pid` by kind: its own memory, files mapped (the
// libraries), memory shared with the sound server.
QByteArray residentParts(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    QByteArray parts;
    for (const QByteArray &line : status.readAll().split('\n'))
        for (const char *kind : {"RssAnon:", "RssFile:", "RssShmem:"})
            if (line.startsWith(kind))
                parts += QByteArray(parts.isEmpty() ? " (" : ", ") + QByteArray(kind + 3).chopped(1).toLower() + ' ' +
                         QByteArray::number(line.mid(qsizetype(strlen(kind))).trimmed().split(' ').first().toDouble() /
                                                1024,
                                            'f', 1);
    return parts.isEmpty() ? parts : parts + ')';
}

// What this process's allocator hands out now, beside its resident size:
// growth of the one and not the other is memory kept in the allocator.
QByteArray heapText()
{
    const struct mallinfo2 info = mallinfo2();
    return QByteArray(", heap in use ") + QByteArray::number(double(info.uordblks + info.hblkhd) / 1048576, 'f', 1) +
           QByteArray(" MB");
}

// One side of the comparison, read at the start of each window.
struct Side {
    qint64 pid = 0;
    double cpuAtWindow = 0;
    std::vector<double> shares; // % of one core per window
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const auto option = [&](const QString &name) {
        const qsizetype at = args.indexOf(name);
        if (at < 0)
            return false;
        args.removeAt(at);
        return true;
    };
    const auto valueOf = [&](const QString &name) -> std::optional<QString> {
        const qsizetype at = args.indexOf(name);
        if (at < 0 || at + 1 >= args.size())
            return std::nullopt;
        const QString value = args[at + 1];
        args.remove(at, 2);
        return value;
    };
    const bool tone = option(QStringLiteral("--tone"));
    const bool compare = !option(QStringLiteral("--no-ffmpeg"));
    const qint64 appPid = valueOf(QStringLiteral("--app")).value_or(QStringLiteral("0")).toLongLong();
    const std::optional<QString> windowArg = valueOf(QStringLiteral("--window"));
    const double seconds = !args.isEmpty() ? args[0].toDouble() : 30.0;
    const double window = windowArg ? windowArg->toDouble() : (seconds >= 600 ? 120.0 : seconds / 5);
    MeetingPlatform platform = desktopMeetingPlatform();
    platform.standby = desktopOutputStandby();
    if (args.size() > 1)
        platform.systemDevice = args[1];
    if (args.size() > 2)
        platform.micDevice = args[2];

    QTemporaryDir scratch;
    QProcess toneSource;
    QProcess tonePlayer;
    if (tone) {
        toneSource.setStandardOutputProcess(&tonePlayer);
        toneSource.start(QStringLiteral("sox"), {"-q", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed",
                                                 "-t", "raw", "-", "synth", QString::number(seconds + 60), "sine",
                                                 "440", "vol", "0.3"});
        tonePlayer.start(QStringLiteral("pacat"), {"--playback", "--raw", "--rate=44100", "--channels=2",
                                                   "--format=s16le", "--client-name=bench tone"});
    }
    const auto endTone = [&] {
        for (QProcess *process : {&tonePlayer, &toneSource}) {
            process->kill();
            process->waitForFinished();
        }
    };
    QProcess ffmpeg;
    const auto startFfmpeg = [&] {
        const QString mic = platform.micDevice.isEmpty() ? QStringLiteral("default") : platform.micDevice;
        ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-nostdin", "-loglevel", "error", "-f", "pulse", "-sample_rate", "44100", "-channels", "2", "-i",
                      platform.systemDevice, "-f", "pulse", "-sample_rate", "44100", "-channels", "1", "-i", mic,
                      "-filter_complex", "[0:a][1:a]amix=inputs=2:duration=longest:normalize=0", "-c:a", "aac",
                      "-b:a", "128k", "-ar", "44100", "-ac", "2", "-y", scratch.filePath("ffmpeg.m4a")});
        return ffmpeg.waitForStarted() ? ffmpeg.processId() : 0;
    };

    std::unique_ptr<ScreenAudioRecorder> recorder;
    if (appPid <= 0)
        recorder = std::make_unique<ScreenAudioRecorder>(platform, &makeAudioPlayer);
    Side measured;
    measured.pid = appPid > 0 ? appPid : qint64(getpid());
    Side oneShot;
    std::vector<double> ratios;
    std::vector<double> loads;
    QElapsedTimer wall;
    double recordedAtMark = 0;
    double wallAtMark = 0;
    double rssAtMinute = 0;
    double lastWindowAt = 0;
    int minutesPrinted = 0;
    QTimer poll;
    poll.setInterval(100);

    const auto begin = [&] {
        if (compare && !(oneShot.pid = startFfmpeg())) {
            std::fprintf(stderr, "ffmpeg did not start\n");
            app.exit(1);
            return;
        }
        wall.start();
        measured.cpuAtWindow = processCpuSeconds(measured.pid);
        oneShot.cpuAtWindow = oneShot.pid ? processCpuSeconds(oneShot.pid) : 0;
        std::printf("measuring %s (pid %lld)%s, windows of %.0f s, load %.2f\n",
                    appPid > 0 ? "the given process" : "this process recording", measured.pid,
                    compare ? " against ffmpeg recording the same sources" : "", window, test::loadAverage());
        std::printf("%8s %10s %10s %7s %10s %10s %6s\n", "window", "this %cpu", "ffmpeg %", "ratio", "rss MB",
                    "ffmpeg MB", "load");
        std::fflush(stdout);
        poll.start();
    };
    const auto closeWindow = [&](double elapsed) {
        const double span = elapsed - lastWindowAt;
        lastWindowAt = elapsed;
        const double cpu = processCpuSeconds(measured.pid);
        const double share = 100 * (cpu - measured.cpuAtWindow) / span;
        measured.cpuAtWindow = cpu;
        measured.shares.push_back(share);
        double oneShotShare = 0;
        if (oneShot.pid) {
            const double other = processCpuSeconds(oneShot.pid);
            oneShotShare = 100 * (other - oneShot.cpuAtWindow) / span;
            oneShot.cpuAtWindow = other;
            oneShot.shares.push_back(oneShotShare);
            if (oneShotShare > 0)
                ratios.push_back(share / oneShotShare);
        }
        loads.push_back(test::loadAverage());
        std::printf("%8.0f %10.2f %10.2f %7.2f %10.1f %10.1f %6.2f\n", elapsed, share, oneShotShare,
                    oneShotShare > 0 ? share / oneShotShare : 0.0, test::residentMegabytes(measured.pid),
                    oneShot.pid ? test::residentMegabytes(oneShot.pid) : 0.0, loads.back());
        std::fflush(stdout);
    };
    const auto report = [&] {
        std::printf("summary over %zu windows:\n", measured.shares.size());
        test::printSpread("this process, % of one core", measured.shares, "%.2f");
        if (!oneShot.shares.empty()) {
            test::printSpread("ffmpeg, % of one core", oneShot.shares, "%.2f");
            test::printSpread("paired ratio, this / ffmpeg", ratios, "%.2f");
        }
        test::printSpread("load average", loads, "%.2f");
        const double minutes = wall.elapsed() / 60000.0;
        if (minutes > 2)
            std::printf("resident size after the first minute: %+.2f MB a minute\n",
                        (test::residentMegabytes(measured.pid) - rssAtMinute) / (minutes - 1));
        std::fflush(stdout);
    };
    const auto endFfmpeg = [&] {
        if (!oneShot.pid)
            return;
        ::kill(pid_t(oneShot.pid), SIGINT); // ffmpeg completes its file on an interrupt
        ffmpeg.waitForFinished(10000);
    };

    QObject::connect(&poll, &QTimer::timeout, [&] {
        const double elapsed = wall.elapsed() / 1000.0;
        // The first seconds hold the start-up latency; drift is measured after.
        if (recorder && recordedAtMark == 0 && elapsed >= 5.0) {
            recordedAtMark = recorder->recordedSeconds();
            wallAtMark = elapsed;
        }
        if (elapsed >= 60.0 * (minutesPrinted + 1)) {
            ++minutesPrinted;
            const double rss = test::residentMegabytes(measured.pid);
            if (minutesPrinted == 1)
                rssAtMinute = rss;
            std::printf("  at %2d min: resident %.1f MB%s%s%s\n", minutesPrinted, rss,
                        residentParts(measured.pid).constData(), recorder ? heapText().constData() : "",
                        oneShot.pid ? qPrintable(QStringLiteral(", ffmpeg %1 MB")
                                                     .arg(test::residentMegabytes(oneShot.pid), 0, 'f', 1))
                                    : "");
            std::fflush(stdout);
        }
        if (elapsed - lastWindowAt >= window - 0.05)
            closeWindow(elapsed);
        if (elapsed < seconds)
            return;
        poll.stop();
        if (elapsed - lastWindowAt >= window / 2) // the last window, cut short by the end
            closeWindow(elapsed);
        report();
        if (!recorder) {
            endFfmpeg();
            app.exit(0);
            return;
        }
        // Stopped before ffmpeg is waited for, so the recording ends with the run.
        const double recorded = recorder->recordedSeconds();
        recorder->stopRecording();
        endFfmpeg();
        std::printf("recorded %.3f s of system audio in %.3f s of wall clock\n", recorded, elapsed);
        std::printf("length minus wall clock: %+.3f s overall, %+.3f s after the first 5 s (drift)\n",
                    recorded - elapsed, (recorded - recordedAtMark) - (elapsed - wallAtMark));
    });
    if (!recorder) {
        QTimer::singleShot(0, begin);
        const int status = app.exec();
        endTone();
        return status;
    }
    QObject::connect(recorder.get(), &ScreenAudioRecorder::startFinished, [&] {
        if (!recorder->isRecording()) {
            std::fprintf(stderr, "start failed: %s\n", qPrintable(recorder->errorMessage().value_or(QString())));
            app.exit(1);
            return;
        }
        begin();
    });
    QObject::connect(recorder.get(), &ScreenAudioRecorder::finishingDone, [&] {
        const QString output = recorder->outputURL().value_or(QString());
        QProcess probe;
        probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration", "-of",
                                                "default=noprint_wrappers=1:nokey=1", output});
        probe.waitForFinished();
        std::printf("final recording %s: %s s\n", qPrintable(output),
                    probe.readAllStandardOutput().trimmed().constData());
        if (recorder->errorMessage())
            std::printf("error: %s\n", qPrintable(*recorder->errorMessage()));
        app.exit(recorder->errorMessage() ? 1 : 0);
    });
    recorder->startRecording(true);
    const int status = app.exec();
    endTone();
    return status;
}
