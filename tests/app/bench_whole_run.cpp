// One whole transcription as the user waits for it: the file screen converts
// a media file with the app's converter, runs the real whisper-cli on it
// showing every delivery, and saves the result to the real history store
// (in a fresh data folder); the program ends once the history holds the
// entry. Meant to be timed from outside against the ffmpeg command line plus
// a bare whisper-cli with the same arguments. Prints, from Transcribe to the
// entry in the history: the time, the part of it after the recogniser ended
// (the save), and the app's own CPU (its children's not counted).
//   bench_whole_run MEDIA MODEL [--window]
#include "app/DesktopServices.h"
#include "core/TranscriptionHistoryStore.h"
#include "gui/screens/ModelChoice.h"
#include "gui/screens/TranscriptFromFileView.h"
#include "support/ProcessUsage.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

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
    TranscriptFromFileView screen(services);
    screen.resize(1000, 700);
    screen.show();
    screen.handleAppear();
    screen.selectDroppedFile(media);
    if (args.contains(QStringLiteral("--window")))
        screen.openTranscriptWindow();

    TranscriptionHistoryStore &history = TranscriptionHistoryStore::shared();
    const qsizetype entriesBefore = history.entries().size();
    QElapsedTimer whole;
    QElapsedTimer saving;
    double cpuAtStart = 0;
    bool failed = false;
    TranscriptionRun *run = screen.run();
    bool transcribing = false;
    QObject::connect(run, &TranscriptionRun::stateChanged, &app, [&] {
        const TranscriptionRunState &state = run->state();
        if (state.isTranscribing)
            transcribing = true;
        else if (transcribing && !saving.isValid())
            saving.start(); // the recogniser has ended
        if (!state.isTranscribing && state.status != QLatin1String("Done") && state.error.has_value()) {
            failed = true;
            app.quit();
        }
    });
    // A run that saves nothing (blank text) would leave this waiting.
    QObject::connect(run, &TranscriptionRun::finished, &app, [&] {
        QTimer::singleShot(60000, &app, [&] {
            failed = true;
            app.quit();
        });
    });
    QObject::connect(&history, &TranscriptionHistoryStore::entriesChanged, &app, [&] {
        if (history.entries().size() > entriesBefore)
            app.quit();
    });
    QObject::connect(&history, &TranscriptionHistoryStore::errorMessageChanged, &app, [&] {
        if (history.errorMessage()) {
            failed = true;
            app.quit();
        }
    });
    whole.start();
    cpuAtStart = test::cpuSeconds();
    screen.startTranscription();
    app.exec();
    const double seconds = whole.nsecsElapsed() / 1e9;
    const double cpu = test::cpuSeconds() - cpuAtStart;
    if (failed || history.entries().size() <= entriesBefore) {
        std::fprintf(stderr, "the run failed: %s\n",
                     qPrintable(history.errorMessage().value_or(run->state().error.value_or(run->state().status))));
        return 1;
    }
    std::fprintf(stderr,
                 "Transcribe to the entry in the history %.2f s, of which %.3f s after the recogniser ended; the "
                 "app's own CPU meanwhile %.3f s = %.2f %% of one core; %lld lines\n",
                 seconds, saving.isValid() ? saving.nsecsElapsed() / 1e9 : 0.0, cpu, 100 * cpu / seconds,
                 static_cast<long long>(run->state().transcript.count(QLatin1Char('\n')) + 1));
    return 0;
}
