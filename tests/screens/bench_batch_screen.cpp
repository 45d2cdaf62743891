// A batch of 50 short files through the stand-in recogniser on the real
// batch screen (history saving included): the screen's own time per file
// beyond the recogniser's, and the GUI thread's longest stall.
#include "screens/BatchProcessingView.h"
#include "screens/ModelChoice.h"
#include "support/StallMeter.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>

#include <cstdio>

using namespace velnote;

int main(int argc, char **argv)
{
    test::isolateEnvironment();
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 50;

    // whisper-cli in a resources folder of our own is the stand-in.
    const QString resources = test::isolatedRoot() + QStringLiteral("/resources");
    const QString bin = resources + QStringLiteral("/vel_note_extra_data/whisper.cpp/build/bin");
    QDir().mkpath(bin);
    QFile::link(QStringLiteral(VELNOTE_FAKE_WHISPER_CLI), bin + QStringLiteral("/whisper-cli"));
    qputenv("VELNOTE_RESOURCES_DIR", QFile::encodeName(resources));
    qputenv("FAKE_WHISPER_SCENARIO", "per-file");

    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString path = test::isolatedRoot() + QStringLiteral("/clip%1.wav").arg(i);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(44 + 32000, '\0'));
        files << path;
    }

    // The recogniser alone: the same programs, one after the other.
    QElapsedTimer timer;
    timer.start();
    for (const QString &file : files) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(VELNOTE_FAKE_WHISPER_CLI),
                      {QStringLiteral("-m"), QStringLiteral("/m/tiny.bin"), QStringLiteral("-f"), file,
                       QStringLiteral("-l"), QStringLiteral("auto")});
        process.waitForFinished(10000);
        process.readAll();
    }
    const double recogniserMs = timer.nsecsElapsed() / 1e6;

    BatchProcessingView::Services services;
    services.models = new ModelChoice(
        [] { return QList<ModelChoice::Row>{{QStringLiteral("tiny"), QStringLiteral("Tiny"), "/m/tiny.bin"}}; });
    BatchProcessingView screen(services);
    screen.resize(1000, 800);
    screen.show();
    screen.handleAppear();
    screen.addFiles(files);
    app.processEvents();

    test::StallMeter stalls;
    stalls.start();
    timer.start();
    screen.findChild<QPushButton *>(QStringLiteral("transcribeButton"))->click();
    while (screen.run()->state().isTranscribing)
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double batchMs = timer.nsecsElapsed() / 1e6;
    stalls.stop();

    std::printf("batch of %d files, status \"%s\"\n", count, qPrintable(screen.run()->state().status));
    std::printf("  recogniser alone:             %.1f ms (%.1f ms per file)\n", recogniserMs, recogniserMs / count);
    std::printf("  whole batch on the screen:    %.1f ms (%.1f ms per file)\n", batchMs, batchMs / count);
    std::printf("  the screen's own, per file:   %.1f ms\n", (batchMs - recogniserMs) / count);
    std::printf("  longest GUI-thread stall:     %.1f ms\n", stalls.longestStallMs());
    return 0;
}
