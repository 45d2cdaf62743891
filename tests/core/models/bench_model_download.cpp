// Download figures: model files of real models' layouts (small, about
// 490 MB; large-v3-turbo, about 1.6 GB) from one loopback server on
// 127.0.0.1, our download against curl fetching the same URL, and our peak
// memory. Usage: bench_model_download [pairs] [small|turbo ...]
//
// What each side does, timed from its start to a file that is complete:
//   velnote       ModelsSettingsViewModel::startDownload until the model
//                 shows as downloaded: the transfer into the partial file,
//                 its check as a model, fdatasync, the rename over the model.
//   curl + sync   `curl -s -o part URL`, then fdatasync of that file and its
//                 rename (as `curl -o part && sync -d part && mv part model`):
//                 the same durability as ours.
//   curl          `curl -s -o file URL` alone: the file in the page cache,
//                 nothing waited for on the disk.
// The three run in turn, each round starting with the next of them, and each
// file is removed after its run. Our figure is compared pair by pair with
// each curl figure (the median and range of the ratios). The load average is
// printed with every round; to put both sides under the same conditions on a
// shared machine, run the whole benchmark pinned (`taskset -c 4-7 ...`): the
// server and curl are its children and inherit the pinning.
// The server runs in a child process (this program with --serve), so the
// memory figure is the downloader's alone.
#include "WhisperModelLayout.h"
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
#include <QTimer>

#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sched.h>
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

double curlSeconds(const Download &download, bool durable)
{
    const QString part = download.folder + QStringLiteral("/curl.bin.part");
    const QString file = download.folder + QStringLiteral("/curl.bin");
    QProcess curl;
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("-o"), durable ? part : file, download.url.toString()});
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0)
        return -1;
    if (durable && !syncAndRename(part, file))
        return -1;
    const double seconds = timer.nsecsElapsed() / 1e9;
    const bool whole = QFileInfo(file).size() == download.size;
    QFile::remove(file);
    return whole ? seconds : -1;
}

double ourSeconds(const Download &download)
{
    ModelsSettingsViewModel viewModel(download.folder + QStringLiteral("/models"), download.base);
    const ModelInfo model = *viewModel.model(QStringLiteral("large-v3"));
    QEventLoop loop;
    QObject::connect(&viewModel, &ModelsSettingsViewModel::statusMapChanged, &loop, [&] {
        if (!viewModel.status(model).is(ModelStatus::Kind::downloading))
            loop.quit();
    });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    viewModel.startDownload(model);
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    const ModelStatus status = viewModel.status(model);
    if (!status.is(ModelStatus::Kind::downloaded) || QFileInfo(status.file()).size() != download.size) {
        std::printf("download failed: %s\n", qPrintable(status.message()));
        return -1;
    }
    QFile::remove(status.file());
    return seconds;
}

// `pairs` rounds of the three sides on a model file of `shape`.
bool compare(const QString &name, const test::WhisperModelShape &shape, int pairs, const QString &work)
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
    if (curlSeconds(download, true) < 0 || ourSeconds(download) < 0)
        return false;

    std::printf("%s, %.0f MB:\n", qPrintable(name), download.size / 1e6);
    std::vector<double> curlTimes, durableCurlTimes, ourTimes, ratios, durableRatios, loads;
    for (int pair = 0; pair < pairs; ++pair) {
        loads.push_back(test::loadAverage());
        double times[3] = {};
        for (int turn = 0; turn < 3; ++turn) {
            const int side = (pair + turn) % 3;
            times[side] = side == 0 ? ourSeconds(download) : curlSeconds(download, side == 1);
            if (times[side] < 0)
                return false;
        }
        const auto [our, durableCurl, curl] = times;
        std::printf("  pair %d (load %.1f): velnote %.2f s, curl + sync %.2f s (%.2fx), curl %.2f s (%.2fx)\n",
                    pair + 1, loads.back(), our, durableCurl, our / durableCurl, curl, our / curl);
        std::fflush(stdout);
        ourTimes.push_back(our);
        durableCurlTimes.push_back(durableCurl);
        curlTimes.push_back(curl);
        durableRatios.push_back(our / durableCurl);
        ratios.push_back(our / curl);
    }
    server.kill();
    server.waitForFinished(5000);
    QFile::remove(source);

    std::printf("%s, %.0f MB, %d pairs in turn:\n", qPrintable(name), download.size / 1e6, pairs);
    test::printSpread("velnote (s)", ourTimes, "%.2f");
    test::printSpread("curl + sync (s)", durableCurlTimes, "%.2f");
    test::printSpread("curl, page cache only (s)", curlTimes, "%.2f");
    test::printSpread("velnote / (curl + sync) time (paired)", durableRatios, "%.2fx");
    test::printSpread("velnote / curl time (paired)", ratios, "%.2fx");
    test::printSpread("load average (1 min)", loads, "%.1f");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--serve") == 0) {
        QCoreApplication app(argc, argv);
        return serve(QString::fromLocal8Bit(argv[2]));
    }
    test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    QStringList sizes;
    for (int i = 2; i < argc; ++i)
        sizes << QString::fromLocal8Bit(argv[i]);
    if (sizes.isEmpty())
        sizes = {QStringLiteral("small"), QStringLiteral("turbo")};

    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof cpus, &cpus);
    std::printf("on %d of %ld CPUs, load average %.1f\n", CPU_COUNT(&cpus), sysconf(_SC_NPROCESSORS_ONLN),
                test::loadAverage());
    const double baselineMb = test::residentMegabytes();
    QTemporaryDir work;
    for (const QString &size : std::as_const(sizes)) {
        const bool turbo = size == QStringLiteral("turbo");
        if (!turbo && size != QStringLiteral("small"))
            return 2;
        if (!compare(size, turbo ? test::WhisperModelShape::largeV3Turbo() : test::WhisperModelShape::small(), pairs,
                     work.path()))
            return 1;
    }
    std::printf("memory: %.1f MB before, peak %.1f MB\n", baselineMb, test::peakKilobytes() / 1024.0);
    return 0;
}
