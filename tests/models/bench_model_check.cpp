// The completeness check of a downloaded model on a file of the size of
// large-v3-turbo (about 1.6 GB, its real layout, weights left as holes):
// how long one check takes, first and at best of several.
#include "WhisperModelLayout.h"
#include "models/ModelFileCheck.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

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
    std::printf("model file: %.2f GB (sparse)\n", size / 1e9);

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
