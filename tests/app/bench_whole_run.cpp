// One whole transcription as the user runs it: the file screen converts a
// media file with the app's converter and runs the real whisper-cli on it,
// showing every delivery. Meant to be timed from outside against the ffmpeg
// command line plus a bare whisper-cli with the same arguments; prints the
// app's own CPU time (its children's not counted) while the recogniser ran.
//   bench_whole_run MEDIA MODEL [--window]
#include "app/DesktopServices.h"
#include "gui/screens/ModelChoice.h"
#include "gui/screens/TranscriptFromFileView.h"
#include "support/ProcessUsage.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <cstdio>

using namespace velnote;

int main(int argc, char **argv)
{
    test::isolateEnvironment();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: bench_whole_run MEDIA MODEL [--window]\n");
        return 2;
    }
    const QString media = args.at(1);
    const QString model = args.at(2);
    TranscriptFromFileView::Services services = DesktopServices().fileScreen();
    services.models = new ModelChoice([model] {
        return QList<ModelChoice::Row>{{QStringLiteral("test"), QStringLiteral("Test"), model}};
    });
    services.saveToHistory = [](const RunSnapshot &, const HistoryRunOutput &) {};
    TranscriptFromFileView screen(services);
    screen.resize(1000, 700);
    screen.show();
    screen.handleAppear();
    screen.selectDroppedFile(media);
    if (args.contains(QStringLiteral("--window")))
        screen.openTranscriptWindow();

    // The recogniser's part: from the run start (after the conversion) to its end.
    QElapsedTimer recogniser;
    double cpuAtStart = 0;
    bool failed = false;
    TranscriptionRun *run = screen.run();
    QObject::connect(run, &TranscriptionRun::stateChanged, &app, [&] {
        if (run->state().isTranscribing && !recogniser.isValid()) {
            recogniser.start();
            cpuAtStart = test::cpuSeconds();
        }
        if (recogniser.isValid() && !run->state().isTranscribing && run->state().status != QLatin1String("Done")) {
            failed = true;
            app.quit();
        }
    });
    QObject::connect(run, &TranscriptionRun::finished, &app, &QApplication::quit);
    screen.startTranscription();
    app.exec();
    if (failed || !recogniser.isValid()) {
        std::fprintf(stderr, "the run failed: %s\n", qPrintable(run->state().error.value_or(run->state().status)));
        return 1;
    }
    const double seconds = recogniser.nsecsElapsed() / 1e9;
    const double cpu = test::cpuSeconds() - cpuAtStart;
    std::fprintf(stderr,
                 "recogniser run %.2f s; the app's own CPU meanwhile %.3f s = %.2f %% of one core; %lld lines\n",
                 seconds, cpu, 100 * cpu / seconds,
                 static_cast<long long>(run->state().transcript.count(QLatin1Char('\n')) + 1));
    return 0;
}
