// Start-up figures of the program itself (bin/velnote, started as a user
// would, on Qt's offscreen platform) against its peer, a bare Qt window (this
// program with --bare), the two started in turn:
//   - start: from the launch until the process has done its start-up work,
//     i.e. until its CPU time (all threads, from /proc) is within 1 ms of where
//     it stays once idle (no more than 1 ms of CPU in half a second);
//   - idle memory: its resident size then (VmRSS, not the peak since start).
// The side that starts first alternates from pair to pair. Prints each pair
// with the load average before it, then the medians, ranges and the medians
// of the paired ratios (velnote / bare). Usage: bench_startup [pairs]
#include "support/ProcessUsage.h"
#include "support/Spread.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

// CPU nanoseconds of every thread of the process so far; -1 once it is gone.
qint64 processCpuNs(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    if (!tasks.exists())
        return -1;
    qint64 sum = 0;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly))
            sum += stat.readAll().split(' ').first().toLongLong();
    }
    return sum;
}

struct Start {
    double seconds = -1;
    double residentMB = -1;
};

Start measure(const QString &program, const QStringList &arguments)
{
    constexpr qint64 sampleNs = 2'000'000;
    constexpr qint64 quietWindowNs = 500'000'000;
    constexpr qint64 quietCpuNs = 1'000'000;
    struct Sample {
        qint64 atNs;
        qint64 cpuNs;
    };
    std::vector<Sample> samples;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return {};
    const qint64 pid = process.processId();
    Start result;
    while (clock.nsecsElapsed() < 30'000'000'000) {
        const qint64 cpu = processCpuNs(pid);
        if (cpu < 0 || process.state() != QProcess::Running)
            break;
        samples.push_back({clock.nsecsElapsed(), cpu});
        const auto windowStart = std::find_if(samples.begin(), samples.end(), [&](const Sample &s) {
            return s.atNs >= samples.back().atNs - quietWindowNs;
        });
        if (samples.back().atNs > quietWindowNs && cpu - windowStart->cpuNs < quietCpuNs) {
            const auto done = std::find_if(samples.begin(), samples.end(),
                                           [&](const Sample &s) { return s.cpuNs >= cpu - quietCpuNs; });
            result = {done->atNs / 1e9, velnote::test::residentMegabytes(pid)};
            break;
        }
        QThread::usleep(sampleNs / 1000);
    }
    process.kill();
    process.waitForFinished(5000);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--bare") == 0) {
        QApplication app(argc, argv);
        QWidget window;
        window.resize(1200, 700);
        window.show();
        return app.exec();
    }
    velnote::test::isolateEnvironment();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const QString velnote = QStringLiteral(VELNOTE_TEST_BIN_DIR "/velnote");

    // Once each first, uncounted: the libraries into the page cache.
    measure(velnote, {});
    measure(QCoreApplication::applicationFilePath(), {QStringLiteral("--bare")});

    std::vector<double> starts, bareStarts, memory, bareMemory, startRatios, memoryRatios, loads;
    std::printf("pair  first    load  velnote start  idle RSS   bare Qt window start  idle RSS\n");
    for (int pair = 0; pair < pairs; ++pair) {
        const double load = velnote::test::loadAverage();
        Start ours, bare;
        const bool oursFirst = pair % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == oursFirst)
                ours = measure(velnote, {});
            else
                bare = measure(QCoreApplication::applicationFilePath(), {QStringLiteral("--bare")});
        }
        if (ours.seconds < 0 || bare.seconds < 0) {
            std::printf("a start did not settle within 30 s\n");
            return 1;
        }
        std::printf("%4d  %-7s %4.1f %12.3f s %6.1f MB %19.3f s %6.1f MB\n", pair + 1, oursFirst ? "velnote" : "bare",
                    load, ours.seconds, ours.residentMB, bare.seconds, bare.residentMB);
        loads.push_back(load);
        starts.push_back(ours.seconds);
        bareStarts.push_back(bare.seconds);
        memory.push_back(ours.residentMB);
        bareMemory.push_back(bare.residentMB);
        startRatios.push_back(ours.seconds / bare.seconds);
        memoryRatios.push_back(ours.residentMB / bare.residentMB);
    }
    std::printf("%d pairs, the first side alternating:\n", pairs);
    velnote::test::printSpread("velnote start (s)", starts, "%.3f");
    velnote::test::printSpread("bare Qt window start (s)", bareStarts, "%.3f");
    velnote::test::printSpread("start, velnote / bare (paired)", startRatios, "%.2fx");
    velnote::test::printSpread("velnote idle RSS (MB)", memory, "%.1f");
    velnote::test::printSpread("bare Qt window idle RSS (MB)", bareMemory, "%.1f");
    velnote::test::printSpread("idle RSS, velnote / bare (paired)", memoryRatios, "%.2fx");
    velnote::test::printSpread("load average (1 min)", loads, "%.1f");
    return 0;
}
