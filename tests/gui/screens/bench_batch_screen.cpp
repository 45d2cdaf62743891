// A batch of 50 short files through the stand-in recogniser on the real
// batch screen (history saving included, unless --no-history), against its
// peer, the same recogniser runs one after the other without the screen; the
// two in turn, on a new screen each time. Reports the batch's time over the
// recogniser's alone (paired), the screen's own time per file, and the GUI
// thread's stalls over the whole batch: the longest, and those of the file
// finishes, where each file is saved to the history.
// Usage: bench_batch_screen [files] [--no-history] [--pairs N]
#include "app/DesktopServices.h"
#include "gui/screens/BatchProcessingView.h"
#include "gui/screens/ModelChoice.h"
#include "support/Spread.h"
#include "support/StallMeter.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <vector>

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

// The recogniser alone: the same programs, one after the other.
double recogniserAloneMs(const QStringList &files)
{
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
    return timer.nsecsElapsed() / 1e6;
}

struct BatchFigures {
    double batchMs = 0;
    double pressMs = 0;
    double longestStallMs = 0;
    double longestStallEndMs = 0;
    // The stall around each file's finish, its saving to the history included.
    std::vector<double> finishStallsMs;
    qint64 longestEventNs = 0;
    QString longestEvent;
    QString status;
};

BatchFigures runBatch(TimedApplication &app, const QStringList &files, bool saveToHistory)
{
    BatchProcessingView::Services services = DesktopServices().batchScreen();
    if (!saveToHistory)
        services.saveToHistory = [](const HistoryRunSnapshot &, const HistoryRunOutput &) {};
    services.models = new ModelChoice([] {
        return QList<ModelChoice::Row>{{QStringLiteral("tiny"), QStringLiteral("Tiny"), "/m/tiny.bin"}};
    });
    BatchProcessingView screen(services);
    screen.resize(1000, 800);
    screen.show();
    screen.handleAppear();
    screen.addFiles(files);
    app.processEvents();

    // From the press to the batch's end; the press handler's own time (a row
    // per file, laid out once) is the first stall, told apart below.
    BatchFigures figures;
    test::StallMeter stalls;
    std::vector<double> finishesMs;
    QObject::connect(screen.run(), &BatchRun::fileFinished, &screen, [&] { finishesMs.push_back(stalls.elapsedMs()); });
    app.longestNs = 0;
    stalls.start();
    screen.findChild<QPushButton *>(QStringLiteral("transcribeButton"))->click();
    figures.pressMs = stalls.elapsedMs();
    while (screen.run()->state().isTranscribing)
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    figures.batchMs = stalls.elapsedMs();
    stalls.stop();

    for (const test::StallMeter::Stall &stall : stalls.stalls()) {
        if (stall.endMs - stall.lengthMs <= figures.pressMs)
            continue; // the press itself
        if (stall.lengthMs > figures.longestStallMs) {
            figures.longestStallMs = stall.lengthMs;
            figures.longestStallEndMs = stall.endMs;
        }
    }
    // A finish inside a stall (the save runs in the same handling) counts that
    // stall; a finish between ticks counts none.
    for (double finish : finishesMs) {
        double around = 0;
        for (const test::StallMeter::Stall &stall : stalls.stalls())
            if (finish >= stall.endMs - stall.lengthMs - 1 && finish <= stall.endMs)
                around = std::max(around, stall.lengthMs);
        figures.finishStallsMs.push_back(around);
    }
    figures.longestEventNs = app.longestNs;
    figures.longestEvent = app.longestWhat;
    figures.status = screen.run()->state().status;
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    test::isolateEnvironment();
    TimedApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() > 1 && args.at(1).toInt() > 0 ? args.at(1).toInt() : 50;
    const bool saveToHistory = !args.contains(QStringLiteral("--no-history"));
    const qsizetype pairsAt = args.indexOf(QStringLiteral("--pairs"));
    const int pairs = pairsAt > 0 && pairsAt + 1 < args.size() ? std::max(1, args.at(pairsAt + 1).toInt()) : 5;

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

    recogniserAloneMs(files); // uncounted: the programs into the page cache
    std::printf("batch of %d files%s, %d pairs in turn (times in ms)\n", count,
                saveToHistory ? "" : " (not saved to the history)", pairs);
    std::printf("pair  recogniser  batch  ratio  press  longest stall (ends at)  finish stalls: median  max\n");
    std::vector<double> alone, batch, ratios, ownPerFile, press, longest, finishMedian, finishMax;
    QString status, longestEvent;
    qint64 longestEventNs = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        const double recogniserMs = recogniserAloneMs(files);
        const BatchFigures f = runBatch(app, files, saveToHistory);
        const test::Spread finishes = test::spreadOf(f.finishStallsMs);
        std::printf("%4d %11.0f %6.0f %5.2fx %6.1f %14.1f (%6.0f) %22.1f %5.1f\n", pair + 1, recogniserMs, f.batchMs,
                    f.batchMs / recogniserMs, f.pressMs, f.longestStallMs, f.longestStallEndMs, finishes.median,
                    finishes.high);
        alone.push_back(recogniserMs);
        batch.push_back(f.batchMs);
        ratios.push_back(f.batchMs / recogniserMs);
        ownPerFile.push_back((f.batchMs - recogniserMs) / count);
        press.push_back(f.pressMs);
        longest.push_back(f.longestStallMs);
        finishMedian.push_back(finishes.median);
        finishMax.push_back(finishes.high);
        status = f.status;
        if (f.longestEventNs > longestEventNs) {
            longestEventNs = f.longestEventNs;
            longestEvent = f.longestEvent;
        }
    }
    std::printf("last status \"%s\"\n", qPrintable(status));
    test::printSpread("recogniser alone (ms)", alone, "%.0f");
    test::printSpread("whole batch on the screen (ms)", batch, "%.0f");
    test::printSpread("batch / recogniser alone (paired)", ratios, "%.2fx");
    test::printSpread("the screen's own, per file (ms, paired)", ownPerFile, "%.1f");
    test::printSpread("the press and its layout (ms)", press, "%.1f");
    test::printSpread("longest stall after the press (ms)", longest, "%.1f");
    test::printSpread("median stall at a file's finish (ms)", finishMedian, "%.1f");
    test::printSpread("longest stall at a file's finish (ms)", finishMax, "%.1f");
    std::printf("  longest single GUI event: %.1f ms (event %s)\n", longestEventNs / 1e6, qPrintable(longestEvent));
    return 0;
}
