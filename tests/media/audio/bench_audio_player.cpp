// Where the time goes between pressing Play and hearing the recording: the
// player's open, its report of playing, its first position, and the first
// sound at the sound server's output; the same first sound through
// PlaybackController, which every screen's Play goes through; and its peer,
// paplay playing the same file; the three in turn, the side that goes first
// changing from round to round. The output (the default sink, run under
// tests/tools/with_sound_server.sh or scripts/test.sh's rig) is heard through
// its monitor by a listener that runs all along in 5 ms blocks, so its own
// start is in no figure. Then, with the listener gone, the CPU of playing:
// the player against paplay on the same WAV file played to its end, in turn,
// the ratio pair by pair (this process's CPU for ours, the child's for
// paplay); and the player alone on a two-hour meeting recording (AAC, which
// paplay cannot play): memory before and while it plays (also after a seek
// far into it) and its CPU as a share of one core. The load average is
// printed with each part. Usage: bench_audio_player [rounds]
#include "media/audio/AudioPlayer.h"
#include "media/audio/PlaybackController.h"
#include "support/ProcessUsage.h"
#include "support/Spread.h"
#include "support/TestEnvironment.h"
#include "support/TestMedia.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <pulse/simple.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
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

using SteadyClock = std::chrono::steady_clock;

// Hears a source in 5 ms blocks on a thread of its own, from start() until
// it is destroyed, and notes the moment a block first carries sound after
// each arm().
class Listener
{
public:
    ~Listener()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_pulse)
            pa_simple_free(m_pulse);
    }

    bool start(const QByteArray &source)
    {
        const pa_sample_spec format{PA_SAMPLE_S16LE, 16000, 1};
        pa_buffer_attr attr{};
        attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(blockSamples * sizeof(qint16));
        int error = 0;
        m_pulse = pa_simple_new(nullptr, "bench listener", PA_STREAM_RECORD, source.constData(), "monitor", &format,
                                nullptr, &attr, &error);
        if (!m_pulse)
            return false;
        m_thread = std::thread([this] { listen(); });
        return true;
    }

    void arm()
    {
        m_heardNs = -1;
        m_armed = true;
    }
    // Steady-clock nanoseconds of the first block with sound since arm(), or -1.
    qint64 heardAtNs() const { return m_heardNs; }
    // The last block carried sound.
    bool loud() const { return m_loud; }
    qint64 blocksHeard() const { return m_blocks; }

private:
    static constexpr int blockSamples = 80; // 5 ms at 16 kHz

    void listen()
    {
        qint16 block[blockSamples];
        while (!m_stop) {
            if (pa_simple_read(m_pulse, block, sizeof block, nullptr) < 0)
                return;
            const qint64 now = SteadyClock::now().time_since_epoch().count();
            int peak = 0;
            for (qint16 sample : block)
                peak = std::max(peak, std::abs(int(sample)));
            ++m_blocks;
            m_loud = peak > 1000; // ffmpeg's sine peaks at about 4100
            if (m_loud && m_armed.exchange(false))
                m_heardNs = now;
        }
    }

    pa_simple *m_pulse = nullptr;
    std::thread m_thread;
    std::atomic_bool m_stop{false};
    std::atomic_bool m_armed{false};
    std::atomic_bool m_loud{false};
    std::atomic<qint64> m_heardNs{-1};
    std::atomic<qint64> m_blocks{0};
};

// Milliseconds from `since` until the listener heard sound; -1 after 10 s.
double audibleAfter(Listener &listener, SteadyClock::time_point since)
{
    QElapsedTimer clock;
    clock.start();
    waitFor(clock, [&] { return listener.heardAtNs() >= 0; });
    const qint64 heard = listener.heardAtNs();
    return heard < 0 ? -1 : (heard - since.time_since_epoch().count()) / 1e6;
}

// Waits until the output has been silent for 300 ms.
void waitForSilence(Listener &listener)
{
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer quiet;
    quiet.start();
    waitFor(clock, [&] {
        if (listener.loud())
            quiet.restart();
        return quiet.elapsed() > 300;
    });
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
    if (!test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=60", "-ac", "2", "-ar", "44100", "-c:a", "aac",
                       "-b:a", "128k", minute}) ||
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
    std::printf(
        "two-hour AAC stereo (%.0f s, load average %.1f): open %.0f ms; resident %.1f MiB before open, %.1f after open, at most %.1f "
        "while playing (a seek to 1:30:00 included); CPU %.1f %% of one core (%.1f %% after the seek); "
        "position %.1f s\n",
        player->duration(), test::loadAverage(), openMs, start, opened, peak, cpu, cpuLater, player->currentTime());
    return 0;
}

// The CPU of playing `clip` to its end, the player against paplay, in turn;
// 0 when both played it every time.
int comparePlayingCpu(const QString &clip, int pairs)
{
    std::vector<double> ours, theirs, ratios;
    const double load = test::loadAverage();
    for (int pair = 0; pair < pairs; ++pair) {
        double our = -1, their = -1;
        for (int turn = 0; turn < 2; ++turn) {
            if ((pair + turn) % 2 == 0) {
                // Played as the screens play it: the position read every 0.2 s.
                const double before = test::cpuSeconds(RUSAGE_SELF);
                std::unique_ptr<AudioPlayer> player = makeAudioPlayer();
                if (player->open(clip))
                    break;
                QEventLoop loop;
                bool ended = false;
                QObject::connect(player.get(), &AudioPlayer::finished, &loop, [&] {
                    ended = true;
                    loop.quit();
                });
                QObject::connect(player.get(), &AudioPlayer::failed, &loop, &QEventLoop::quit);
                QTimer poll;
                QObject::connect(&poll, &QTimer::timeout, player.get(), [&] { player->currentTime(); });
                poll.start(200);
                QTimer::singleShot(30000, &loop, &QEventLoop::quit);
                player->play();
                loop.exec();
                player.reset();
                if (ended)
                    our = test::cpuSeconds(RUSAGE_SELF) - before;
            } else {
                const double before = test::cpuSeconds(RUSAGE_CHILDREN);
                QProcess paplay;
                paplay.start(QStringLiteral("paplay"), {clip});
                if (paplay.waitForFinished(30000) && paplay.exitCode() == 0)
                    their = test::cpuSeconds(RUSAGE_CHILDREN) - before;
            }
        }
        if (our < 0 || their <= 0) {
            std::printf("playing %s failed (player %.3f s CPU, paplay %.3f s)\n", qPrintable(clip), our, their);
            return 1;
        }
        ours.push_back(our * 1000);
        theirs.push_back(their * 1000);
        ratios.push_back(our / their);
    }
    std::printf("playing an 8 s WAV (44.1 kHz stereo speech) to its end, %d pairs in turn (load average %.1f):\n",
                pairs, load);
    test::printSpread("player CPU (ms)", ours, "%.0f");
    test::printSpread("paplay CPU (ms)", theirs, "%.0f");
    test::printSpread("CPU, player / paplay (paired)", ratios, "%.2fx");
    return 0;
}

// The latency rounds, with the listener; 0 when they ran.
int measureLatency(const QString &take, int rounds)
{
    // Listen to what the default output plays.
    Listener listener;
    if (!listener.start(qgetenv("VELNOTE_MONITOR_SOURCE").isEmpty() ? QByteArray("virt_out.monitor")
                                                                    : qgetenv("VELNOTE_MONITOR_SOURCE"))) {
        std::printf("cannot listen to the output\n");
        return 1;
    }
    // Its stream running steadily (a second of blocks) before any round.
    QElapsedTimer settling;
    settling.start();
    waitFor(settling, [&] { return listener.blocksHeard() >= 200; });
    std::printf("round  open  playing  position  audible  controller  paplay audible  (ms after Play was pressed,\n"
                "       the player made and opened; controller: Play through PlaybackController; paplay: from its\n"
                "       launch)\n");
    std::vector<double> opens, playings, positions, audibles, controllers, references, ratios, controllerRatios;
    const double latencyLoad = test::loadAverage();
    for (int round = 0; round < rounds; ++round) {
        double opened = 0, playing = 0, position = 0, audible = -1, throughController = -1, heard = -1;
        for (int turn = 0; turn < 3; ++turn) {
            waitForSilence(listener);
            listener.arm();
            const int side = (round + turn) % 3;
            if (side == 0) {
                QElapsedTimer clock;
                const SteadyClock::time_point pressed = SteadyClock::now();
                clock.start();
                std::unique_ptr<AudioPlayer> player = makeAudioPlayer();
                player->open(take);
                opened = clock.nsecsElapsed() / 1e6;
                player->play();
                playing = waitFor(clock, [&] { return player->isPlaying(); });
                position = waitFor(clock, [&] { return player->currentTime() > 0; });
                audible = audibleAfter(listener, pressed);
                player->stop();
            } else if (side == 1) {
                PlaybackController controller(&makeAudioPlayer);
                const SteadyClock::time_point toggled = SteadyClock::now();
                controller.togglePlayback(take);
                throughController = audibleAfter(listener, toggled);
                controller.stopPlayback();
            } else {
                QProcess paplay;
                const SteadyClock::time_point launched = SteadyClock::now();
                paplay.start(QStringLiteral("paplay"), {take});
                heard = audibleAfter(listener, launched);
                paplay.kill();
                paplay.waitForFinished(5000);
            }
        }
        if (audible < 0 || throughController < 0 || heard < 0) {
            std::printf("no sound reached the output (player %.0f ms, controller %.0f ms, paplay %.0f ms)\n", audible,
                        throughController, heard);
            return 1;
        }
        std::printf("%4d %6.0f %8.0f %9.0f %8.0f %11.0f %15.0f\n", round + 1, opened, playing, position, audible,
                    throughController, heard);
        opens.push_back(opened);
        playings.push_back(playing);
        positions.push_back(position);
        audibles.push_back(audible);
        controllers.push_back(throughController);
        references.push_back(heard);
        ratios.push_back(audible / heard);
        controllerRatios.push_back(throughController / audible);
    }
    std::printf("%d rounds, taken in turn (load average %.1f):\n", rounds, latencyLoad);
    test::printSpread("open (ms)", opens, "%.0f");
    test::printSpread("reports playing (ms)", playings, "%.0f");
    test::printSpread("first position (ms)", positions, "%.0f");
    test::printSpread("audible at the output (ms)", audibles, "%.0f");
    test::printSpread("through the controller (ms)", controllers, "%.0f");
    test::printSpread("paplay audible at the output (ms)", references, "%.0f");
    test::printSpread("audible, player / paplay (paired)", ratios, "%.2fx");
    test::printSpread("audible, controller / player (paired)", controllerRatios, "%.2fx");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString take = dir.filePath(QStringLiteral("take.wav"));
    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    const QString clip = dir.filePath(QStringLiteral("clip.wav"));
    if (!test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=5", "-ar", "16000", "-ac", "1", "-c:a",
                       "pcm_s16le", take}) ||
        !test::makeSpeech(speech, QStringLiteral("Thanks everyone for joining. The first point today is the budget "
                                                 "for the coming year, and then the hiring plan.")) ||
        !test::ffmpeg({"-stream_loop", "-1", "-i", speech, "-t", "8", "-ar", "44100", "-ac", "2", "-c:a",
                       "pcm_s16le", clip})) {
        std::printf("ffmpeg or espeak-ng failed\n");
        return 1;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (const int failed = measureLatency(take, rounds))
        return failed;
    if (const int failed = comparePlayingCpu(clip, rounds))
        return failed;
    return measureLongRecording(dir);
}
