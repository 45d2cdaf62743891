// A meeting recording in a process of its own, for tests that end it from
// outside as a desktop would: records the default output's monitor (and the
// microphone with --mic) until SIGTERM, SIGHUP or SIGINT, then stops and
// finishes it as the app does, the history taking it, and prints
// "finished <path>" (empty when nothing was kept). Prints "recording" once the recording runs.
#include "media/audio/AudioPlayer.h"
#include "media/recording/ScreenAudioRecorder.h"
#include "media/system/TerminationSignals.h"

#include <QCoreApplication>

#include <cstdio>

using namespace velnote;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool includeMic = app.arguments().contains(QStringLiteral("--mic"));
    ScreenAudioRecorder recorder(desktopMeetingPlatform(), &makeAudioPlayer);
    TerminationSignals signals_;
    QObject::connect(&recorder, &ScreenAudioRecorder::startFinished, [&] {
        if (!recorder.isRecording()) {
            std::printf("failed %s\n", qPrintable(recorder.errorMessage().value_or(QString())));
            std::fflush(stdout);
            app.exit(1);
            return;
        }
        std::printf("recording\n");
        std::fflush(stdout);
    });
    QObject::connect(&signals_, &TerminationSignals::received, [&] {
        TerminationSignals::endWithin(20);
        recorder.stopRecording();
    });
    QObject::connect(&recorder, &ScreenAudioRecorder::finishingDone, [&] {
        // Taken as the app's history takes it: the recording's note ends.
        if (const std::optional<QString> kept = recorder.outputURL())
            recorder.historyAddDone(*kept)(std::nullopt);
        std::printf("finished %s\n", qPrintable(recorder.outputURL().value_or(QString())));
        std::fflush(stdout);
        app.quit();
    });
    recorder.startRecording(includeMic);
    return app.exec();
}
