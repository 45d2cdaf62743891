// Model download under load: model files of real models' layouts (base,
// about 150 MB; small, about 490 MB; large-v3-turbo, about 1.6 GB) from one
// loopback server on 127.0.0.1, while the machine's one-minute load average
// is held near a target (15 by default): this program adds busy loops, each
// a process of its own, to whatever else runs on the machine.
// Usage: bench_model_download [pairs] [--load N] [base|small|turbo ...]
//
// What each side does, timed from its start to a file that is complete:
//   velnote       in a fresh process (this program with --download), as a
//                 user's download in the app: ModelsSettingsViewModel::
//                 startDownload until the model shows as downloaded (the
//                 transfer into the partial file, its check as a model,
//                 fdatasync, the rename over the model); that process's
//                 own start-up is not counted (curl's, a few ms, is).
//   curl + sync   `curl -s -o part URL`, then fdatasync of that file and its
//                 rename (as `curl -o part && sync -d part && mv part model`):
//                 the same durability as ours.
// The pairs start once the load average is near the target (at most three
// minutes later); before each pair the number of busy loops is set again
// from the load the rest of the machine makes. The two sides run in turn,
// each pair starting with the other side than the pair before; each file is
// removed after its run. Time and CPU (user + system of every thread: for
// velnote the downloading process, for curl the child and our sync) are
// compared pair by pair: the median and range of the ratios, with the pages
// each side faulted in and the load average over each pair. The server runs
// in a child process (this program with --serve) and counts for neither
// side.
#include "WhisperModelLayout.h"
#include "app/MemoryPolicy.h"
#include "core/models/ModelsSettingsViewModel.h"
#include "support/LocalHttpServer.h"
#include "support/ProcessUsage.h"
#include "support/Spread.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace velnote;

namespace
{

int serve(const QString &file)
{
    test::LocalHttpServer server;
    test::ScriptedReply reply;
    reply.bodyFile = file;
    server.setDefaultReply(reply);
    if (!server.listen())
        return 1;
    std::printf("%s\n", server.base().toString().toUtf8().constData());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

[[noreturn]] void spin()
{
    volatile unsigned long n = 0;
    for (;;)
        n = n + 1;
}

// Holds the one-minute load average near a target with busy loops of our
// own. The others' share is the load average less ours, which is followed
// the way the kernel averages (every few seconds, over a minute); the loops
// fill what is left, and make up for the gap to the target while the
// average catches up.
class LoadKeeper
{
public:
    explicit LoadKeeper(double target) : m_target(target) { m_since.start(); }
    ~LoadKeeper() { setLoops(0); }

    int loops() const { return int(m_loops.size()); }

    // Sets the number of loops for the load now; the load average.
    double adjust()
    {
        const double load = test::loadAverage();
        account();
        const double others = std::max(0.0, load - m_ours);
        const double wanted = m_target - others + (m_target - load);
        setLoops(int(std::lround(std::clamp(wanted, 0.0, 4 * m_target))));
        return load;
    }

    // Adjusts every second until the load average is within `tolerance` of
    // the target or `timeoutMs` passed; the load average then.
    double settle(double tolerance, qint64 timeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        double load = adjust();
        while (std::abs(load - m_target) > tolerance && waited.elapsed() < timeoutMs) {
            QThread::msleep(1000);
            load = adjust();
        }
        return load;
    }

private:
    void account()
    {
        const double decay = std::exp(-m_since.restart() / 60000.0);
        m_ours = m_ours * decay + double(m_loops.size()) * (1 - decay);
    }

    void setLoops(int count)
    {
        while (int(m_loops.size()) < count) {
            m_loops.push_back(std::make_unique<QProcess>());
            m_loops.back()->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--spin")});
        }
        while (int(m_loops.size()) > count) {
            m_loops.back()->kill();
            m_loops.back()->waitForFinished(5000);
            m_loops.pop_back();
        }
    }

    const double m_target;
    std::vector<std::unique_ptr<QProcess>> m_loops;
    double m_ours = 0; // our loops' share of the load average
    QElapsedTimer m_since;
};

// What `sync -d file && mv file target` does, in this process.
bool syncAndRename(const QString &file, const QString &target)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && synced && QFile::rename(file, target);
}

struct Download {
    QUrl base;
    QUrl url;
    qint64 size = 0;
    QString folder;
};

struct Cost {
    double seconds = -1;
    double cpu = 0;
    long faults = 0; // pages faulted in
};

Cost curlCost(const Download &download)
{
    const QString part = download.folder + QStringLiteral("/curl.bin.part");
    const QString file = download.folder + QStringLiteral("/curl.bin");
    const double cpuBefore = test::cpuSeconds(RUSAGE_SELF) + test::cpuSeconds(RUSAGE_CHILDREN);
    const long faultsBefore = test::minorFaults(RUSAGE_SELF) + test::minorFaults(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), part, download.url.toString()});
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0 || !syncAndRename(part, file))
        return {};
    Cost cost{timer.nsecsElapsed() / 1e9, test::cpuSeconds(RUSAGE_SELF) + test::cpuSeconds(RUSAGE_CHILDREN) - cpuBefore,
              test::minorFaults(RUSAGE_SELF) + test::minorFaults(RUSAGE_CHILDREN) - faultsBefore};
    if (QFileInfo(file).size() != download.size)
        cost.seconds = -1;
    QFile::remove(file);
    return cost;
}

// One download in this process, as the app makes it: "<seconds> <CPU seconds>
// <pages faulted in>" on standard output, from startDownload until the model
// shows as downloaded.
int downloadOnce(const QUrl &base, const QString &folder, qint64 size)
{
    ModelsSettingsViewModel viewModel(folder, base);
    const ModelInfo model = *viewModel.model(QStringLiteral("large-v3"));
    QEventLoop loop;
    QObject::connect(&viewModel, &ModelsSettingsViewModel::statusMapChanged, &loop, [&] {
        if (!viewModel.status(model).is(ModelStatus::Kind::downloading))
            loop.quit();
    });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    const double cpuBefore = test::cpuSeconds(RUSAGE_SELF);
    const long faultsBefore = test::minorFaults(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    viewModel.startDownload(model);
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    const double cpu = test::cpuSeconds(RUSAGE_SELF) - cpuBefore;
    const long faults = test::minorFaults(RUSAGE_SELF) - faultsBefore;
    const ModelStatus status = viewModel.status(model);
    if (!status.is(ModelStatus::Kind::downloaded) || QFileInfo(status.file()).size() != size) {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(status.message()));
        return 1;
    }
    QFile::remove(status.file());
    std::printf("%.6f %.6f %ld\n", seconds, cpu, faults);
    return 0;
}

// Our download in a process of its own, as a user's first download in the app.
Cost ourCost(const Download &download)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--download"), download.base.toString(), download.folder + QStringLiteral("/models"),
                 QString::number(download.size)});
    if (!child.waitForFinished(600000) || child.exitCode() != 0)
        return {};
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    if (figures.size() != 3)
        return {};
    return {figures.at(0).toDouble(), figures.at(1).toDouble(), figures.at(2).toLong()};
}

// `pairs` pairs of the two sides on a model file of `shape`.
bool compare(const QString &name, const test::WhisperModelShape &shape, int pairs, const QString &work,
             LoadKeeper &keeper)
{
    Download download;
    download.folder = work + QLatin1Char('/') + name;
    QDir().mkpath(download.folder);
    const QString source = download.folder + QStringLiteral("/source.bin");
    download.size = test::writeWhisperModelLayout(source, shape);
    if (download.size <= 0)
        return false;

    QProcess server;
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), source});
    if (!server.waitForReadyRead(10000))
        return false;
    download.base = QUrl(QString::fromUtf8(server.readLine().trimmed()));
    download.url =
        QUrl(download.base.toString() + QStringLiteral("/Orlisk/whisper/resolve/main/ggml-large-v3.bin?download=true"));

    // One untimed run of each: the source into the page cache, the code paths warm.
    if (curlCost(download).seconds < 0 || ourCost(download).seconds < 0)
        return false;

    std::vector<double> ourTimes, curlTimes, timeRatios, cpuRatios, ourCpu, curlCpu, ourFaults, curlFaults, loads;
    for (int pair = 0; pair < pairs; ++pair) {
        const double loadBefore = keeper.settle(1, 60000);
        Cost our, curl;
        for (int turn = 0; turn < 2; ++turn) {
            keeper.adjust();
            if ((pair + turn) % 2 == 0)
                our = ourCost(download);
            else
                curl = curlCost(download);
        }
        if (our.seconds < 0 || curl.seconds < 0)
            return false;
        loads.push_back((loadBefore + test::loadAverage()) / 2);
        std::printf(
            "  %s pair %d (load %.1f, %d busy loops): velnote %.2f s, %.2f s CPU, %ld faults; curl + sync %.2f s, "
            "%.2f s CPU, %ld faults; %.2fx time, %.2fx CPU\n",
            qPrintable(name), pair + 1, loads.back(), keeper.loops(), our.seconds, our.cpu, our.faults, curl.seconds,
            curl.cpu, curl.faults, our.seconds / curl.seconds, our.cpu / curl.cpu);
        std::fflush(stdout);
        ourTimes.push_back(our.seconds);
        curlTimes.push_back(curl.seconds);
        ourCpu.push_back(our.cpu);
        curlCpu.push_back(curl.cpu);
        timeRatios.push_back(our.seconds / curl.seconds);
        cpuRatios.push_back(our.cpu / curl.cpu);
        ourFaults.push_back(double(our.faults));
        curlFaults.push_back(double(curl.faults));
    }
    server.kill();
    server.waitForFinished(5000);
    QFile::remove(source);

    std::printf("%s, %.0f MB, %d pairs in turn:\n", qPrintable(name), download.size / 1e6, pairs);
    test::printSpread("velnote (s)", ourTimes, "%.2f");
    test::printSpread("curl + sync (s)", curlTimes, "%.2f");
    test::printSpread("velnote / (curl + sync) time (paired)", timeRatios, "%.2fx");
    test::printSpread("velnote CPU (s)", ourCpu, "%.2f");
    test::printSpread("curl + sync CPU (s)", curlCpu, "%.2f");
    test::printSpread("velnote / (curl + sync) CPU (paired)", cpuRatios, "%.2fx");
    test::printSpread("velnote pages faulted in", ourFaults, "%.0f");
    test::printSpread("curl + sync pages faulted in", curlFaults, "%.0f");
    test::printSpread("load average (1 min, over each pair)", loads, "%.1f");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && qstrcmp(argv[1], "--spin") == 0)
        spin();
    if (argc == 5 && qstrcmp(argv[1], "--download") == 0) {
        applyMemoryPolicy(); // as the app starts
        test::isolateEnvironment();
        QCoreApplication app(argc, argv);
        return downloadOnce(QUrl(QString::fromLocal8Bit(argv[2])), QString::fromLocal8Bit(argv[3]),
                            QByteArray(argv[4]).toLongLong());
    }
    if (argc == 3 && qstrcmp(argv[1], "--serve") == 0) {
        QCoreApplication app(argc, argv);
        return serve(QString::fromLocal8Bit(argv[2]));
    }
    test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int pairs = 7;
    double targetLoad = 15;
    const qsizetype loadAt = args.indexOf(QStringLiteral("--load"));
    if (loadAt >= 0 && loadAt + 1 < args.size()) {
        targetLoad = std::max(0.0, args.at(loadAt + 1).toDouble());
        args.remove(loadAt, 2);
    }
    if (!args.isEmpty() && args.first().toInt() > 0)
        pairs = args.takeFirst().toInt();
    if (args.isEmpty())
        args = {QStringLiteral("base"), QStringLiteral("small")};

    LoadKeeper keeper(targetLoad);
    std::printf("target load %.1f on %ld CPUs; load average %.1f\n", targetLoad, sysconf(_SC_NPROCESSORS_ONLN),
                test::loadAverage());
    std::fflush(stdout);
    QElapsedTimer settling;
    settling.start();
    const double settled = keeper.settle(1, 180000);
    std::printf("load average %.1f after %.0f s, %d busy loops\n", settled, settling.elapsed() / 1e3, keeper.loops());
    QTemporaryDir work;
    int status = 0;
    for (const QString &size : std::as_const(args)) {
        const test::WhisperModelShape shape = size == QStringLiteral("turbo") ? test::WhisperModelShape::largeV3Turbo()
                                              : size == QStringLiteral("small") ? test::WhisperModelShape::small()
                                                                                : test::WhisperModelShape::base();
        if (size != QStringLiteral("turbo") && size != QStringLiteral("small") && size != QStringLiteral("base")) {
            status = 2;
            break;
        }
        if (!compare(size, shape, pairs, work.path(), keeper)) {
            status = 1;
            break;
        }
    }
    return status;
}
