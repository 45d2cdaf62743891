// Records the default output's monitor and the default microphone for a
// while against a running sound server, and reports the CPU the process used
// and how the recording's length kept to the wall clock.
//
//   bench_meeting_recording [seconds] [system device] [microphone device]
//
// Defaults: 30 s, "@DEFAULT_MONITOR@", the default source. Built, not run by
// ctest; run it with a sound server (scripts/test.sh's rig, or the desktop's).
#include "media/audio/AudioPlayer.h"
#include "media/recording/ScreenAudioRecorder.h"
#include "support/ProcessUsage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

using namespace velnote;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const double seconds = args.size() > 1 ? args[1].toDouble() : 30.0;
    MeetingPlatform platform = desktopMeetingPlatform();
    if (args.size() > 2)
        platform.systemDevice = args[2];
    if (args.size() > 3)
        platform.micDevice = args[3];

    ScreenAudioRecorder recorder(platform, &makeAudioPlayer);
    QElapsedTimer wall;
    double cpuAtStart = 0;
    double recordedAtMark = 0;
    double wallAtMark = 0;
    QTimer poll;
    poll.setInterval(100);

    QObject::connect(&recorder, &ScreenAudioRecorder::startFinished, [&] {
        if (!recorder.isRecording()) {
            std::fprintf(stderr, "start failed: %s\n", qPrintable(recorder.errorMessage().value_or(QString())));
            app.exit(1);
            return;
        }
        wall.start();
        cpuAtStart = test::cpuSeconds();
        poll.start();
    });
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const double elapsed = wall.elapsed() / 1000.0;
        // The first seconds hold the start-up latency; drift is measured after.
        if (recordedAtMark == 0 && elapsed >= 5.0) {
            recordedAtMark = recorder.recordedSeconds();
            wallAtMark = elapsed;
        }
        if (elapsed < seconds)
            return;
        poll.stop();
        const double cpu = test::cpuSeconds() - cpuAtStart;
        const double recorded = recorder.recordedSeconds();
        std::printf("recorded %.3f s of system audio in %.3f s of wall clock\n", recorded, elapsed);
        std::printf("cpu while recording: %.2f s = %.2f %% of one core\n", cpu, 100.0 * cpu / elapsed);
        std::printf("length minus wall clock: %+.3f s overall, %+.3f s after the first 5 s (drift)\n",
                    recorded - elapsed, (recorded - recordedAtMark) - (elapsed - wallAtMark));
        recorder.stopRecording();
    });
    QObject::connect(&recorder, &ScreenAudioRecorder::finishingDone, [&] {
        const QString output = recorder.outputURL().value_or(QString());
        QProcess probe;
        probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration", "-of",
                                                "default=noprint_wrappers=1:nokey=1", output});
        probe.waitForFinished();
        std::printf("final recording %s: %s s\n", qPrintable(output),
                    probe.readAllStandardOutput().trimmed().constData());
        if (recorder.errorMessage())
            std::printf("error: %s\n", qPrintable(*recorder.errorMessage()));
        app.exit(recorder.errorMessage() ? 1 : 0);
    });
    recorder.startRecording(true);
    return app.exec();
}
