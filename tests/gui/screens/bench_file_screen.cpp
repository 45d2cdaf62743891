// Feeds the file screen the deliveries of a 3-hour run (3,000 timed lines,
// each delivery the whole output so far) and reports the GUI thread's time
// per delivery two ways: on a processor (the thread's own CPU clock: the
// work, whatever else the machine runs) and wall time (the work plus any time
// the thread waited for a processor, which grows with the load printed).
//   bench_file_screen [--search | --window | --strip] [lines]
#include "app/DesktopServices.h"
#include "gui/screens/ModelChoice.h"
#include "gui/screens/TranscriptFromFileView.h"
#include "gui/viewer/TranscriptWindowHost.h"
#include "support/FakeTranscriptionBackend.h"
#include "support/ProcessUsage.h"
#include "support/TestEnvironment.h"
#include "support/WhisperClock.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace velnote;

namespace
{

// Nanoseconds this thread has spent on a processor.
qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace

int main(int argc, char **argv)
{
    velnote::test::isolateEnvironment();
    QApplication app(argc, argv);
    TranscriptFromFileView::Services services = DesktopServices().fileScreen();
    services.backend = std::make_shared<velnote::test::FakeTranscriptionBackend>();
    services.models = new ModelChoice([] { return QList<ModelChoice::Row>{}; });
    TranscriptFromFileView screen(services);
    screen.resize(1000, 700);
    screen.show();
    app.processEvents();

    const int lines = argc > 2 ? atoi(argv[2]) : 3000;
    const int hours3 = 3 * 3600 * 1000;
    QString output = QStringLiteral("whisper_init_from_file_with_params_no_state: loading model\n"
                                    "main: processing 'talk.wav' (172800000 samples, 10800.0 sec), 4 threads\n\n");
    // --search: with a query that hits every line; --strip: with Strip "- " on.
    const QString option = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const bool withSearch = option == QLatin1String("--search");
    if (withSearch)
        screen.findChild<QWidget *>(QStringLiteral("searchField"))->setProperty("text", QStringLiteral("the"));
    // --window: with the transcript window open, following the run.
    if (option == QLatin1String("--window"))
        screen.openTranscriptWindow();
    if (option == QLatin1String("--strip"))
        screen.findChild<QWidget *>(QStringLiteral("stripDashesToggle"))->setProperty("checked", true);

    const double loadBefore = test::loadAverage();
    QElapsedTimer total;
    std::vector<std::pair<qint64, int>> times;
    std::vector<qint64> cpuTimes;
    qint64 totalNs = 0;
    qint64 totalCpuNs = 0;
    qint64 slowestNs = 0;
    for (int i = 0; i < lines; ++i) {
        const int start = i * (hours3 / lines);
        output += QStringLiteral("[%1 --> %2]   - Line %3 of the transcript, with some words to read.\n")
                      .arg(test::whisperClock(start), test::whisperClock(start + hours3 / lines))
                      .arg(i);
        const qint64 cpuBefore = threadCpuNs();
        total.start();
        screen.run()->applyOutput(output);
        app.processEvents(); // layout and paint of what changed
        const qint64 ns = total.nsecsElapsed();
        const qint64 cpuNs = threadCpuNs() - cpuBefore;
        totalNs += ns;
        totalCpuNs += cpuNs;
        cpuTimes.push_back(cpuNs);
        slowestNs = std::max(slowestNs, ns);
        times.emplace_back(ns, i);
    }
    std::printf("deliveries: %d %s (load average %.1f before, %.1f after)\n", lines, qPrintable(option), loadBefore,
                test::loadAverage());
    std::printf("GUI thread, all deliveries: %.1f ms on a processor, %.1f ms wall\n", totalCpuNs / 1e6, totalNs / 1e6);
    std::sort(cpuTimes.begin(), cpuTimes.end());
    std::printf("per delivery on a processor: median %.2f ms, slowest %.2f ms\n", cpuTimes[cpuTimes.size() / 2] / 1e6,
                cpuTimes.back() / 1e6);
    std::sort(times.rbegin(), times.rend());
    std::printf("per delivery wall: median %.2f ms, slowest %.2f ms; slowest five:",
                times[times.size() / 2].first / 1e6, slowestNs / 1e6);
    for (int k = 0; k < 5 && k < int(times.size()); ++k)
        std::printf(" #%d %.2f ms", times[k].second, times[k].first / 1e6);
    std::printf("\n");
    std::printf("shown rows: %d\n", int(screen.run()->state().transcript.count(QLatin1Char('\n')) + 1));
    if (option == QLatin1String("--window")) {
        // One step of the window's text size slider lays every row out again.
        QElapsedTimer relayout;
        relayout.start();
        screen.transcriptWindowHost()
            ->transcriptWindow()
            ->findChild<QWidget *>(QStringLiteral("fontSizeStepper"))
            ->setProperty("value", 17);
        app.processEvents();
        std::printf("window text size change: %.1f ms\n", relayout.nsecsElapsed() / 1e6);
    }
    return 0;
}
