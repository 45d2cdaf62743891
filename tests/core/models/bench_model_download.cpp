// Download figures: a model file of about 490 MB (the small model's layout)
// from a loopback server, our time against its peer, curl fetching the same
// URL into a file, the two in turn (the median and range of the paired
// ratios), and our peak memory. Usage: bench_model_download [pairs]
// The server runs in a child process (this program with --serve), so the
// memory figure is the downloader's alone.
#include "WhisperModelLayout.h"
#include "core/models/ModelsSettingsViewModel.h"
#include "support/LocalHttpServer.h"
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

using namespace velnote;

namespace
{

// Set by makeModelFile: a model of the small model's layout, about 490 MB.
qint64 fileSize = 0;

long statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLong();
    return -1;
}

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

// A file the download accepts as a whole model.
bool makeModelFile(const QString &path)
{
    fileSize = test::writeWhisperModelLayout(path, test::WhisperModelShape::small());
    return fileSize > 0;
}

double curlSeconds(const QUrl &url, const QString &out)
{
    QProcess curl;
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), out, url.toString()});
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0 || QFileInfo(out).size() != fileSize)
        return -1;
    const double seconds = timer.nsecsElapsed() / 1e9;
    QFile::remove(out);
    return seconds;
}

double ourSeconds(const QUrl &base, const QString &folder)
{
    ModelsSettingsViewModel viewModel(folder, base);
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
    if (!status.is(ModelStatus::Kind::downloaded) || QFileInfo(status.file()).size() != fileSize) {
        std::printf("download failed: %s\n", qPrintable(status.message()));
        return -1;
    }
    QFile::remove(status.file());
    return seconds;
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
    QTemporaryDir work;
    const QString source = work.filePath(QStringLiteral("source.bin"));
    if (!makeModelFile(source))
        return 1;

    QProcess server;
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), source});
    if (!server.waitForReadyRead(10000))
        return 1;
    const QUrl base(QString::fromUtf8(server.readLine().trimmed()));
    const QUrl url(base.toString() + QStringLiteral("/Orlisk/whisper/resolve/main/ggml-large-v3.bin?download=true"));
    const long baselineKb = statusKb("VmRSS:");

    curlSeconds(url, work.filePath(QStringLiteral("warm.bin"))); // the file into the page cache
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<double> curlTimes, ourTimes, ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        const double c = curlSeconds(url, work.filePath(QStringLiteral("curl.bin")));
        const double o = ourSeconds(base, work.filePath(QStringLiteral("models")));
        if (c < 0 || o < 0)
            return 1;
        std::printf("pair %d: curl %.2f s, velnote %.2f s (%.2fx)\n", pair + 1, c, o, o / c);
        curlTimes.push_back(c);
        ourTimes.push_back(o);
        ratios.push_back(o / c);
    }
    server.kill();
    server.waitForFinished(5000);

    std::printf("%.0f MB, %d pairs in turn:\n", fileSize / 1e6, pairs);
    test::printSpread("curl -o (s)", curlTimes, "%.2f");
    test::printSpread("velnote (s)", ourTimes, "%.2f");
    test::printSpread("velnote / curl time (paired)", ratios, "%.2fx");
    std::printf("memory: %.1f MB before, peak %.1f MB\n", baselineKb / 1024.0, statusKb("VmHWM:") / 1024.0);
    return 0;
}
