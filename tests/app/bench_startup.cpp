// Start-up figures of the program itself (bin/velnote, started as a user
// would, on Qt's offscreen platform) against its peer, a bare Qt window (this
// program with --bare), the two started in turn:
//   - start: from the launch until the process has done its start-up work,
//     i.e. until its CPU time (all threads, from /proc) is within 1 ms of where
//     it stays once idle (no more than 1 ms of CPU in half a second);
//   - idle memory: its resident size then (VmRSS, not the peak since start).
// Prints each pair, then the medians, ranges and the medians of the paired
// ratios. Usage: bench_startup [pairs]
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

double residentMegabytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return -1;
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
            result = {done->atNs / 1e9, residentMegabytes(pid)};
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

    std::vector<double> starts, bareStarts, memory, bareMemory, startRatios, memoryRatios;
    std::printf("pair  velnote start  idle RSS   bare Qt window start  idle RSS\n");
    for (int pair = 0; pair < pairs; ++pair) {
        const Start ours = measure(velnote, {});
        const Start bare = measure(QCoreApplication::applicationFilePath(), {QStringLiteral("--bare")});
        if (ours.seconds < 0 || bare.seconds < 0) {
            std::printf("a start did not settle within 30 s\n");
            return 1;
        }
        std::printf("%4d %12.3f s %6.1f MB %19.3f s %6.1f MB\n", pair + 1, ours.seconds, ours.residentMB, bare.seconds,
                    bare.residentMB);
        starts.push_back(ours.seconds);
        bareStarts.push_back(bare.seconds);
        memory.push_back(ours.residentMB);
        bareMemory.push_back(bare.residentMB);
        startRatios.push_back(ours.seconds / bare.seconds);
        memoryRatios.push_back(ours.residentMB / bare.residentMB);
    }
    std::printf("%d pairs, taken in turn:\n", pairs);
    velnote::test::printSpread("velnote start (s)", starts, "%.3f");
    velnote::test::printSpread("bare Qt window start (s)", bareStarts, "%.3f");
    velnote::test::printSpread("start, velnote / bare (paired)", startRatios, "%.2fx");
    velnote::test::printSpread("velnote idle RSS (MB)", memory, "%.1f");
    velnote::test::printSpread("bare Qt window idle RSS (MB)", bareMemory, "%.1f");
    velnote::test::printSpread("idle RSS, velnote / bare (paired)", memoryRatios, "%.2fx");
    return 0;
}
