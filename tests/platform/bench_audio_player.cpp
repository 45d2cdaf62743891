// Where the time goes between pressing Play and hearing the recording: the
// player's open, its report of playing, its first position, and the first
// sound at the sound server (the rig's null sink, listened to through its
// monitor); the same first sound through PlaybackController, which every
// screen's Play goes through. Then the cost of playing a two-hour meeting recording: memory
// before and while it plays (also after a seek far into it), and the CPU the
// process uses while it plays, as a share of one core. Run under
// scripts/test.sh's rig.
#include "platform/AudioPlayer.h"
#include "platform/MicrophoneRecorder.h"
#include "platform/PlaybackController.h"
#include "support/ProcessUsage.h"
#include "support/TestEnvironment.h"
#include "support/TestMedia.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velnote;

namespace
{

double waitFor(QElapsedTimer &clock, const std::function<bool()> &done)
{
    while (!done() && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done() ? clock.nsecsElapsed() / 1e6 : -1;
}

// Lets the player play for `ms`, read every 0.2 s as the screens do; the
// share of one core used meanwhile and the largest resident memory seen.
void playFor(AudioPlayer &player, int ms, double *cpuPercent, double *peakMiB)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        player.currentTime();
        *peakMiB = std::max(*peakMiB, test::residentMegabytes());
    });
    poll.start(200);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    QElapsedTimer wall;
    wall.start();
    const double before = test::cpuSeconds();
    loop.exec();
    *cpuPercent = 100 * (test::cpuSeconds() - before) / (wall.nsecsElapsed() / 1e9);
}

int measureLongRecording(const QTemporaryDir &dir)
{
    // A minute of AAC stereo, repeated into two hours without re-encoding.
    const QString minute = dir.filePath(QStringLiteral("minute.m4a"));
    const QString meeting = dir.filePath(QStringLiteral("meeting.m4a"));
    if (!test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=60", "-ac", "2", "-ar", "44100", "-c:a",
                       "aac", "-b:a", "128k", minute}) ||
        !test::ffmpeg({"-stream_loop", "119", "-i", minute, "-c", "copy", meeting})) {
        std::printf("ffmpeg failed\n");
        return 1;
    }
    const double start = test::residentMegabytes();
    std::unique_ptr<AudioPlayer> player = makeAudioPlayer();
    QElapsedTimer opening;
    opening.start();
    if (const std::optional<QString> why = player->open(meeting)) {
        std::printf("cannot open: %s\n", qPrintable(*why));
        return 1;
    }
    const double openMs = opening.nsecsElapsed() / 1e6;
    const double opened = test::residentMegabytes();
    double cpu = 0;
    double peak = opened;
    player->play();
    playFor(*player, 10000, &cpu, &peak);
    double cpuLater = 0;
    player->setCurrentTime(5400);
    playFor(*player, 5000, &cpuLater, &peak);
    std::printf("two-hour AAC stereo (%.0f s): open %.0f ms; resident %.1f MiB before open, %.1f after open, at most %.1f "
                "while playing (a seek to 1:30:00 included); CPU %.1f %% of one core (%.1f %% after the seek); "
                "position %.1f s\n",
                player->duration(), openMs, start, opened, peak, cpu, cpuLater, player->currentTime());
    return 0;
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
    std::printf("  run   open  playing  position  audible  controller  paplay audible (ms after Play was pressed;\n"
                "       controller: Play through PlaybackController; paplay: the same file played by paplay,\n"
                "       the listening's own lag)\n");
    std::vector<double> ratios;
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
        const auto waitForQuiet = [&] {
            quiet.restart();
            waitFor(quiet, [&] { return monitor.averagePower() < -60.0f && quiet.elapsed() > 300; });
        };
        waitForQuiet();

        PlaybackController controller;
        clock.restart();
        controller.togglePlayback(take);
        const double throughController = waitFor(clock, [&] { return monitor.averagePower() > -30.0f; });
        controller.stopPlayback();
        waitForQuiet();
        if (audible > 0 && throughController > 0)
            ratios.push_back(throughController / audible);

        QElapsedTimer reference;
        reference.start();
        QProcess paplay;
        paplay.start(QStringLiteral("paplay"), {take});
        const double heard = waitFor(reference, [&] { return monitor.averagePower() > -30.0f; });
        paplay.kill();
        paplay.waitForFinished(5000);
        std::printf("  %3d %6.0f %8.0f %9.0f %8.0f %11.0f %7.0f\n", run + 1, opened, playing, position, audible,
                    throughController, heard);
        monitor.stop();
    }
    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        std::printf("  controller / player, first sound: median of paired ratios %.2f\n", ratios[ratios.size() / 2]);
    }
    return measureLongRecording(dir);
}
