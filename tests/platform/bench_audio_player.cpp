// Where the time goes between pressing Play and hearing the recording: the
// player's open, its report of playing, its first position, and the first
// sound at the sound server (the rig's null sink, listened to through its
// monitor). Run under scripts/test.sh's rig, e.g. with QT_MEDIA_BACKEND set
// to compare the media backends.
#include "platform/AudioPlayer.h"
#include "platform/MicrophoneRecorder.h"
#include "support/TestEnvironment.h"
#include "support/TestMedia.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace velnote;

namespace
{

double waitFor(QElapsedTimer &clock, const std::function<bool()> &done)
{
    while (!done() && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done() ? clock.nsecsElapsed() / 1e6 : -1;
}

} // namespace

int main(int argc, char **argv)
{
    test::isolateEnvironment();
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString take = dir.filePath(QStringLiteral("take.wav"));
    if (!test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=5", "-ar", "16000", "-ac", "1", "-c:a",
                       "pcm_s16le", take})) {
        std::printf("ffmpeg failed\n");
        return 1;
    }
    // Listen to what the default output plays.
    MicrophoneRecorder::Options listening;
    listening.device = qEnvironmentVariable("VELNOTE_MONITOR_SOURCE", QStringLiteral("virt_out.monitor"));
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    std::printf("backend: %s\n", qgetenv("QT_MEDIA_BACKEND").isEmpty() ? "default" : qgetenv("QT_MEDIA_BACKEND").constData());
    std::printf("  run   open  playing  position  audible  paplay audible (ms after Play was pressed; paplay:\n"
                "                                         the same file played by paplay, the listening's own lag)\n");
    for (int run = 0; run < runs; ++run) {
        MicrophoneRecorder monitor(listening);
        QString failed;
        QObject::connect(&monitor, &MicrophoneRecorder::startFailed, [&failed](const QString &why) { failed = why; });
        monitor.start(dir.filePath(QStringLiteral("monitor.wav")));
        QElapsedTimer settle;
        settle.start();
        waitFor(settle, [&] { return monitor.isRecording() || !failed.isEmpty(); });
        if (!monitor.isRecording()) {
            std::printf("cannot listen to the output: %s\n", qPrintable(failed));
            return 1;
        }
        settle.restart();
        waitFor(settle, [&] { return settle.elapsed() > 500; }); // the monitor runs and hears silence

        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<AudioPlayer> player = makeAudioPlayer();
        player->open(take);
        const double opened = clock.nsecsElapsed() / 1e6;
        player->play();
        const double playing = waitFor(clock, [&] { return player->isPlaying(); });
        const double position = waitFor(clock, [&] { return player->currentTime() > 0; });
        const double audible = waitFor(clock, [&] { return monitor.averagePower() > -30.0f; });
        player->stop();
        QElapsedTimer quiet;
        quiet.start();
        waitFor(quiet, [&] { return monitor.averagePower() < -60.0f && quiet.elapsed() > 300; });

        QElapsedTimer reference;
        reference.start();
        QProcess paplay;
        paplay.start(QStringLiteral("paplay"), {take});
        const double heard = waitFor(reference, [&] { return monitor.averagePower() > -30.0f; });
        paplay.kill();
        paplay.waitForFinished(5000);
        std::printf("  %3d %6.0f %8.0f %9.0f %8.0f %7.0f\n", run + 1, opened, playing, position, audible, heard);
        monitor.stop();
    }
    return 0;
}
