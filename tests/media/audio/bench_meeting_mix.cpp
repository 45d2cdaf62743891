// Mixes a generated meeting (two hours unless told: the system track as the
// program's own writer makes it, fragmented AAC M4A; a 44.1 kHz mono WAV
// microphone) with the app's mixer and with the ffmpeg command line (amix,
// normalize=0, aac), in turns, alternating which runs first, and prints both
// times, the median of their paired ratios, our peak memory and the longest
// stall of an event loop running meanwhile.
// Targets: within 1.1x of the command line; under 100 MB; no stall over 50 ms.
// CPU seconds are printed beside wall seconds: on a busy machine they are the
// figures to compare.
//   bench_meeting_mix [rounds [minutes]]    (the inputs are kept in the build tree)
//   bench_meeting_mix mix SYSTEM MIC OUTPUT (one mix, for outside timing)
//   bench_meeting_mix make [minutes]        (only make the inputs; prints their paths)

#include "media/audio/AacFileWriter.h"
#include "media/audio/MeetingMixer.h"
#include "support/ProcessUsage.h"
#include "support/StallMeter.h"
#include "support/TestMedia.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <cstdio>
#include <thread>

using namespace velnote;

namespace
{

bool make(const QString &path, const QStringList &arguments)
{
    if (QFileInfo(path).size() > 0)
        return true;
    std::printf("making %s...\n", qPrintable(path));
    std::fflush(stdout);
    const QString partial = path + ".part." + QFileInfo(path).suffix();
    const bool made = test::ffmpeg(arguments + QStringList{partial}, 3600) && QFile::rename(partial, path);
    QFile::remove(partial);
    return made;
}

// The system recording as the program writes it while recording: its own
// writer's fragmented AAC M4A, a tone with beeps.
bool makeSystemTrack(const QString &path, int meetingSeconds)
{
    if (QFileInfo(path).size() > 0)
        return true;
    std::printf("making %s...\n", qPrintable(path));
    std::fflush(stdout);
    const QString partial = path + ".part.m4a";
    auto writer = AacFileWriter::create(partial, 44100, 2, 128000, 1.0);
    if (!writer)
        return false;
    std::vector<qint16> second(2 * 44100);
    for (int s = 0; s < meetingSeconds; ++s) {
        for (int i = 0; i < 44100; ++i) {
            const bool beep = (i / 4410) % 4 == 0;
            const auto v = qint16(std::lround((beep ? 12000 : 3000) * std::sin(2 * M_PI * 1000 * i / 44100.0)));
            second[size_t(2 * i)] = second[size_t(2 * i + 1)] = v;
        }
        if (writer.value()->write(second.data(), 44100))
            return false;
    }
    const bool made = !writer.value()->finish() && QFile::rename(partial, path);
    QFile::remove(partial);
    return made;
}

bool makeInputs(const QString &system, const QString &mic, int meetingSeconds)
{
    return makeSystemTrack(system, meetingSeconds) &&
           make(mic, {"-f", "lavfi", "-i", "sine=frequency=440:beep_factor=2:sample_rate=44100", "-t",
                      QString::number(meetingSeconds), "-ac", "1", "-c:a", "pcm_s16le"});
}

// Runs the mix on a worker while this thread's event loop runs, as the GUI
// thread's would; returns the mix's seconds and the loop's longest stall.
std::optional<Error> mixBesideEventLoop(const QString &system, const QString &mic, const QString &output,
                                        double &seconds, double &longestStallMs)
{
    std::optional<Error> error;
    test::StallMeter stalls;
    QElapsedTimer wall;
    wall.start();
    stalls.start();
    std::thread worker([&] {
        error = mixMeetingAudio(system, mic, output);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    worker.join();
    stalls.stop();
    seconds = wall.nsecsElapsed() / 1e9;
    longestStallMs = stalls.longestStallMs();
    return error;
}

QString load()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    file.open(QIODevice::ReadOnly);
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

double idleEventLoopStallMs(int seconds)
{
    test::StallMeter stalls;
    stalls.start();
    QTimer::singleShot(seconds * 1000, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    stalls.stop();
    return stalls.longestStallMs();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 4 && args[0] == "mix") {
        const auto error = mixMeetingAudio(args[1], args[2], args[3]);
        if (error)
            std::fprintf(stderr, "mix failed: %s\n", qPrintable(error->description));
        return error ? 1 : 0;
    }

    const QString dir = QStringLiteral(VELNOTE_TEST_BIN_DIR) + "/../bench-data";
    QDir().mkpath(dir);
    const int minutes = args.value(1, QStringLiteral("120")).toInt();
    if (minutes < 1) {
        std::fprintf(stderr, "the meeting lasts at least a minute\n");
        return 1;
    }
    const QString system = dir + QStringLiteral("/meeting-system-fragmented-%1min.m4a").arg(minutes);
    const QString mic = dir + QStringLiteral("/meeting-mic-%1min.wav").arg(minutes);
    if (!makeInputs(system, mic, minutes * 60)) {
        std::fprintf(stderr, "could not make the inputs in %s\n", qPrintable(dir));
        return 1;
    }
    if (args.value(0) == "make") {
        std::printf("%s\n%s\n", qPrintable(system), qPrintable(mic));
        return 0;
    }

    const int rounds = args.isEmpty() ? 3 : std::max(1, args[0].toInt());
    const QString ours = dir + "/meeting-ours.m4a";
    const QString theirs = dir + "/meeting-ffmpeg.m4a";
    const long baseline = test::peakKilobytes(RUSAGE_SELF);
    std::printf("meeting of %d minutes, %d rounds; load %s\n", minutes, rounds, qPrintable(load()));
    // What the machine alone does to an event loop: on a loaded machine the
    // scheduler's own gaps are the floor under the stalls measured below.
    const double idleStall = idleEventLoopStallMs(20);
    std::printf("longest event-loop stall without a mix, over 20 s: %.1f ms\n", idleStall);
    std::vector<double> wallRatios;
    std::vector<double> cpuRatios;
    double longestGap = 0;
    QElapsedTimer timer;
    for (int round = 1; round <= rounds; ++round) {
        double oursSeconds = 0;
        double gapMs = 0;
        double oursCpu = 0;
        double theirsSeconds = 0;
        double theirsCpu = 0;
        const auto runOurs = [&] {
            const double before = test::cpuSeconds(RUSAGE_SELF);
            const auto error = mixBesideEventLoop(system, mic, ours, oursSeconds, gapMs);
            oursCpu = test::cpuSeconds(RUSAGE_SELF) - before;
            if (error)
                std::fprintf(stderr, "our mix failed: %s\n", qPrintable(error->description));
            return !error;
        };
        const auto runTheirs = [&] {
            const double before = test::cpuSeconds(RUSAGE_CHILDREN);
            timer.start();
            const bool ok = test::ffmpeg(
                {"-i", system, "-i", mic, "-filter_complex", "amix=inputs=2:normalize=0", "-c:a", "aac", theirs}, 3600);
            theirsSeconds = timer.nsecsElapsed() / 1e9;
            theirsCpu = test::cpuSeconds(RUSAGE_CHILDREN) - before;
            if (!ok)
                std::fprintf(stderr, "the ffmpeg command line failed\n");
            return ok;
        };
        // In turns: neither side always runs on a warm cache.
        const bool ran = round % 2 ? runOurs() && runTheirs() : runTheirs() && runOurs();
        if (!ran)
            return 1;
        std::printf(
            "round %d (%s first): wall ours %.2f s, ffmpeg %.2f s, ratio %.3f; CPU ours %.2f s, ffmpeg %.2f s, "
            "ratio %.3f; longest event-loop stall %.1f ms\n",
            round, round % 2 ? "ours" : "ffmpeg", oursSeconds, theirsSeconds, oursSeconds / theirsSeconds, oursCpu,
            theirsCpu, oursCpu / theirsCpu, gapMs);
        std::fflush(stdout);
        wallRatios.push_back(oursSeconds / theirsSeconds);
        cpuRatios.push_back(oursCpu / theirsCpu);
        longestGap = std::max(longestGap, gapMs);
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    };

    const test::AudioInfo mine = test::probeAudio(ours);
    std::printf("output: ours %s %d ch %d Hz %.3f s; ffmpeg %.3f s\n", qPrintable(mine.codec), mine.channels,
                mine.sampleRate, mine.seconds, test::probeAudio(theirs).seconds);
    std::printf("median of the paired ratios: wall %.3f (target <= 1.1), CPU %.3f\n", median(wallRatios),
                median(cpuRatios));
    const long peak = test::peakKilobytes(RUSAGE_SELF);
    std::printf("peak memory: process %.1f MB (before mixing %.1f MB, so the mixes added %.1f MB; target < 100 MB); "
                "ffmpeg command line %.1f MB\n",
                peak / 1024.0, baseline / 1024.0, (peak - baseline) / 1024.0, test::peakKilobytes(RUSAGE_CHILDREN) / 1024.0);
    std::printf("longest event-loop stall while mixing: %.1f ms (target < 50 ms; %.1f ms without a mix)\n", longestGap,
                idleStall);
    std::printf("load after: %s\n", qPrintable(load()));
    QFile::remove(ours);
    QFile::remove(theirs);
    return 0;
}
