// A batch of 50 short files through the stand-in recogniser on the real
// batch screen (history saving included, unless --no-history): the screen's
// own time per file beyond the recogniser's, and the GUI thread's longest
// stall. Usage: bench_batch_screen [files] [--no-history]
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

namespace
{

// Times every event the GUI thread handles, to tell its own long work from
// time the machine took it away.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        QElapsedTimer timer;
        timer.start();
        const bool handled = QApplication::notify(receiver, event);
        const qint64 ns = timer.nsecsElapsed();
        if (ns > longestNs) {
            longestNs = ns;
            longestWhat = QStringLiteral("%1 to %2").arg(int(event->type())).arg(receiver->metaObject()->className());
        }
        --m_depth;
        return handled;
    }
    qint64 longestNs = 0;
    QString longestWhat;

private:
    int m_depth = 0;
};

} // namespace

int main(int argc, char **argv)
{
    test::isolateEnvironment();
    TimedApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 50;
    const bool saveToHistory = !(argc > 2 && QByteArray(argv[2]) == "--no-history");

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
    if (!saveToHistory)
        services.saveToHistory = [](const HistoryRunSnapshot &, const HistoryRunOutput &) {};
    services.models = new ModelChoice(
        [] { return QList<ModelChoice::Row>{{QStringLiteral("tiny"), QStringLiteral("Tiny"), "/m/tiny.bin"}}; });
    BatchProcessingView screen(services);
    screen.resize(1000, 800);
    screen.show();
    screen.handleAppear();
    screen.addFiles(files);
    app.processEvents();

    // The press builds a row per file, once; the run's stalls are measured
    // from the first time the GUI thread is free again.
    test::StallMeter stalls;
    timer.start();
    screen.findChild<QPushButton *>(QStringLiteral("transcribeButton"))->click();
    app.processEvents();
    const double pressMs = timer.nsecsElapsed() / 1e6;
    stalls.start();
    app.longestNs = 0;
    while (screen.run()->state().isTranscribing)
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double batchMs = timer.nsecsElapsed() / 1e6;
    stalls.stop();

    std::printf("batch of %d files%s, status \"%s\"\n", count, saveToHistory ? "" : " (not saved to the history)",
                qPrintable(screen.run()->state().status));
    std::printf("  recogniser alone:             %.1f ms (%.1f ms per file)\n", recogniserMs, recogniserMs / count);
    std::printf("  whole batch on the screen:    %.1f ms (%.1f ms per file)\n", batchMs, batchMs / count);
    std::printf("  the press and its layout:     %.1f ms\n", pressMs);
    std::printf("  the screen's own, per file:   %.1f ms\n", (batchMs - recogniserMs) / count);
    std::printf("  longest GUI-thread stall:     %.1f ms, ending %.0f ms into the run\n", stalls.longestStallMs(),
                stalls.longestStallEndMs());
    std::printf("  longest single GUI event:     %.1f ms (event %s)\n", app.longestNs / 1e6,
                qPrintable(app.longestWhat));
    return 0;
}
