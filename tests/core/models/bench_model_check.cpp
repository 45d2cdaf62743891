// The completeness check of a downloaded model on a file of the size of
// large-v3-turbo (about 1.6 GB, its real layout, weights left as holes):
// how long one check takes, first and at best of several. With --dense the
// weights' space is allocated on the disk and the file is dropped from the
// page cache before the first check, which then reads its headers from disk.
#include "WhisperModelLayout.h"
#include "core/models/ModelFileCheck.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

using namespace velnote;

int main(int argc, char **argv)
{
    test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("ggml-large-v3-turbo.bin"));
    const qint64 size = test::writeWhisperModelLayout(path, test::WhisperModelShape::largeV3Turbo());
    if (size < 0)
        return 1;
    const bool dense = argc > 1 && qstrcmp(argv[1], "--dense") == 0;
    if (dense) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
        if (fd < 0 || ::fallocate(fd, 0, 0, size) != 0 || ::fdatasync(fd) != 0 ||
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0)
            return 1;
        ::close(fd);
    }
    std::printf("model file: %.2f GB (%s)\n", size / 1e9, dense ? "allocated, not in the page cache" : "sparse");

    double first = 0, best = 1e9;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        const std::optional<QString> problem = checkModelFile(path);
        const double ms = timer.nsecsElapsed() / 1e6;
        if (problem) {
            std::printf("check failed: %s\n", qPrintable(*problem));
            return 1;
        }
        if (round == 0)
            first = ms;
        best = qMin(best, ms);
    }
    std::printf("completeness check: first %.1f ms, best of 5 %.1f ms (limit 1000 ms)\n", first, best);
    // A copy cut 1 MB short must fail.
    QFile cut(path);
    cut.resize(size - 1000000);
    std::printf("cut copy refused: %s\n", checkModelFile(path) ? "yes" : "NO");
    return 0;
}
