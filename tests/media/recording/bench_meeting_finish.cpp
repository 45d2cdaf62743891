// What Stop costs for a meeting with the microphone, on tracks the program
// writes itself with its own writers (the fragmented AAC system track of
// espeak-ng speech, the WAV microphone track of a tone), against the ffmpeg
// command line's amix of the same tracks:
//  - Stop with the mix made while recording, when it kept up: its last
//    seconds mixed, then the file made the final one (the recording made,
//    untimed, before each round);
//  - the same with the microphone late: a source that hands its audio over
//    in 2 s blocks still holds its last block at Stop, so the mix has the
//    last 2 s of the system audio to wait for and mix after it comes;
//  - the mix of the whole tracks at Stop, which those replaced.
// Each round takes the four in turn, the order reversed every other round;
// printed are each one's seconds and its ratio to ffmpeg's in the same round
// (median and range over the rounds), and the load average at each round.
// Before the rounds, one Stop of each kind is watched for the room it takes
// in the temporary folder: the most its files held at once, allocated on
// disk (and by their sizes, as `du -sb` counts), per minute of meeting, and
// what held it.
//   bench_meeting_finish [minutes ...] [--rounds N]   (default: 10 60, 4 rounds)
#include "core/StandardFolders.h"
#include "media/recording/LiveMix.h"
#include "media/recording/MeetingRecording.h"
#include "support/ProcessUsage.h"
#include "support/Spread.h"
#include "support/TestEnvironment.h"
#include "support/TestMedia.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace velnote;

namespace
{

constexpr qint64 rate = 44100;

constexpr qint64 micBlockSeconds = 2;

QString load()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    file.open(QIODevice::ReadOnly);
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Speech as the sink plays it: espeak-ng, 44.1 kHz stereo.
std::vector<qint16> speech(const QString &folder)
{
    const QString wav = folder + "/speech.wav";
    const QString raw = folder + "/speech.raw";
    if (!test::runTool(QStringLiteral("espeak-ng"),
                       {"-w", wav, "Good morning everyone. This is the weekly meeting about the recording. We talk "
                                   "about the history, the microphone and the mix, and keep questions for the end."}) ||
        !test::runTool(QStringLiteral("sox"), {wav, "-r", "44100", "-c", "2", "-b", "16", "-e", "signed", raw}))
        return {};
    return test::readPcm16(raw);
}

// A writer that counts what it took, so the feed can wait for the mix.
class Counted final : public SampleWriter
{
public:
    Counted(std::unique_ptr<SampleWriter> writer, std::atomic<qint64> &frames)
        : m_writer(std::move(writer)), m_frames(frames)
    {
    }
    std::optional<Error> write(const qint16 *samples, qint64 frames) override
    {
        std::optional<Error> failure = m_writer->write(samples, frames);
        m_frames += frames;
        return failure;
    }
    std::optional<Error> finish() override { return m_writer->finish(); }
    qint64 framesWritten() const override { return m_writer->framesWritten(); }
    qint64 leadingFrames() const override { return m_writer->leadingFrames(); }

private:
    std::unique_ptr<SampleWriter> m_writer;
    std::atomic<qint64> &m_frames;
};

// Second after second of the meeting: the speech looped, the tone.
void feed(qint64 seconds, const std::vector<qint16> &voice,
          const std::function<void(const qint16 *stereo, const qint16 *mono)> &take)
{
    std::vector<qint16> stereo(size_t(2 * rate));
    std::vector<qint16> mono(static_cast<size_t>(rate));
    size_t at = 0;
    for (qint64 s = 0; s < seconds; ++s) {
        for (qint64 i = 0; i < rate; ++i) {
            stereo[size_t(2 * i)] = voice[at];
            stereo[size_t(2 * i + 1)] = voice[at + 1];
            at = (at + 2) % voice.size();
            mono[size_t(i)] = qint16(std::lround(8000 * std::sin(2 * M_PI * 440 * double(s * rate + i) / rate)));
        }
        take(stereo.data(), mono.data());
    }
}

// The files of the temporary folder, looked at every millisecond while it
// runs: the most they held at once, and of which files.
class DiskPeak
{
public:
    DiskPeak(const QString &folder, const QStringList &ignored)
        : m_folder(QFile::encodeName(folder)), m_ignored(ignored)
    {
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            sample();
        });
    }
    ~DiskPeak() { stop(); }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    qint64 allocated() const { return m_allocated; }
    qint64 apparent() const { return m_apparent; }
    const QString &heldBy() const { return m_heldBy; }

private:
    void sample()
    {
        DIR *dir = ::opendir(m_folder.constData());
        if (!dir)
            return;
        qint64 allocated = 0, apparent = 0;
        QStringList files;
        while (const dirent *entry = ::readdir(dir)) {
            struct stat st {
            };
            const QString name = QFile::decodeName(entry->d_name);
            if (name.startsWith(QLatin1Char('.')) && (name == "." || name == ".."))
                continue;
            if (m_ignored.contains(name) || ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(st.st_mode))
                continue;
            allocated += qint64(st.st_blocks) * 512;
            apparent += st.st_size;
            files.append(QStringLiteral("%1 %2").arg(shortName(name)).arg(double(st.st_blocks) * 512 / 1e6, 0, 'f', 2));
        }
        ::closedir(dir);
        if (allocated > m_allocated) {
            m_allocated = allocated;
            m_heldBy = files.join(QStringLiteral(", "));
        }
        m_apparent = std::max(m_apparent, apparent);
    }
    static QString shortName(const QString &name)
    {
        if (name.startsWith(QLatin1String("meeting-system-")))
            return QStringLiteral("system track");
        if (name.startsWith(QLatin1String("meeting-mic-")))
            return QStringLiteral("microphone track");
        if (name.startsWith(QLatin1String(".meeting_live.")))
            return QStringLiteral("live mix");
        if (name.endsWith(QLatin1String(".part.m4a")))
            return QStringLiteral("final being written");
        return name;
    }

    const QByteArray m_folder;
    const QStringList m_ignored;
    std::atomic_bool m_stop{false};
    qint64 m_allocated = 0;
    qint64 m_apparent = 0;
    QString m_heldBy;
    std::thread m_thread;
};

} // namespace

int main(int argc, char **argv)
{
    test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    QList<int> lengths;
    int rounds = 4;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == "--rounds" && i + 1 < args.size())
            rounds = std::max(1, args[++i].toInt());
        else if (args[i].toInt() > 0)
            lengths.append(args[i].toInt());
    }
    if (lengths.isEmpty())
        lengths = {10, 60};
    const QString folder = StandardFolders::temporary();
    const MeetingPlatform platform = desktopMeetingPlatform();
    const std::vector<qint16> voice = speech(folder);
    if (voice.empty()) {
        std::fprintf(stderr, "cannot make the speech (espeak-ng, sox)\n");
        return 1;
    }
    std::printf("load before: %s\n", qPrintable(load()));
    for (const int minutes : lengths) {
        const qint64 seconds = qint64(minutes) * 60;
        const QString system = folder + "/meeting-system-BENCH.m4a";
        const QString mic = folder + "/meeting-mic-BENCH.wav";
        {
            auto systemWriter = platform.systemWriter(system);
            auto micWriter = platform.micWriter(mic);
            if (!systemWriter || !micWriter)
                return 1;
            feed(seconds, voice, [&](const qint16 *stereo, const qint16 *mono) {
                systemWriter.value()->write(stereo, rate);
                micWriter.value()->write(mono, rate);
            });
            if (systemWriter.value()->finish() || micWriter.value()->finish())
                return 1;
        }
        // The recording: the mix made beside it, at its own pace. With
        // `micLate`, the microphone's last block is still on its way at Stop:
        // it is handed over by `stop`, timed with the rest of Stop.
        struct Recorded {
            std::unique_ptr<LiveMix> live;
            std::vector<qint16> heldMic;
            void stop() const
            {
                if (!heldMic.empty())
                    live->addMic(heldMic.data(), qint64(heldMic.size()));
            }
        };
        const auto recordLive = [&](bool micLate) -> Recorded {
            std::atomic<qint64> mixed{0};
            const WriterFactory counted = [&](const QString &path) -> Expected<std::unique_ptr<SampleWriter>> {
                auto made = platform.mixWriter(path);
                if (!made)
                    return made.error();
                return std::unique_ptr<SampleWriter>(std::make_unique<Counted>(std::move(made.value()), mixed));
            };
            Recorded recorded{LiveMix::start(folder, counted, 0, 0), {}};
            LiveMix *live = recorded.live.get();
            if (!live)
                return recorded;
            qint64 fed = 0;
            qint64 second = 0;
            feed(seconds, voice, [&](const qint16 *stereo, const qint16 *mono) {
                live->addSystem(stereo, rate);
                if (micLate && second >= seconds - micBlockSeconds)
                    recorded.heldMic.insert(recorded.heldMic.end(), mono, mono + rate);
                else
                    live->addMic(mono, rate);
                ++second;
                fed += rate;
                while (fed - mixed.load() > 30 * rate)
                    QThread::msleep(20);
            });
            // As while recording, the mix keeps up with what both sides
            // gave: Stop finds at most a wake-up's worth (8192 frames)
            // unmixed, and the held block.
            const qint64 mixable = fed - qint64(recorded.heldMic.size());
            QElapsedTimer waited;
            waited.start();
            while (mixable - mixed.load() >= 8192 && waited.elapsed() < 300000)
                QThread::msleep(20);
            return recorded;
        };
        {
            const QStringList ignored = {"speech.wav", "speech.raw"};
            Recorded recorded = recordLive(false);
            std::unique_ptr<LiveMix> &live = recorded.live;
            if (!live)
                return 1;
            DiskPeak liveStop(folder, ignored);
            const bool liveFailed = live->finish() ||
                                    finishMeetingTracks(system, mic, folder + "/live.m4a", platform, nullptr,
                                                        live->path())
                                        .error;
            liveStop.stop();
            live.reset();
            QFile::remove(folder + "/live.m4a");
            DiskPeak wholeStop(folder, ignored);
            const bool wholeFailed = finishMeetingTracks(system, mic, folder + "/whole.m4a", platform).error.has_value();
            wholeStop.stop();
            QFile::remove(folder + "/whole.m4a");
            if (liveFailed || wholeFailed) {
                std::fprintf(stderr, "a finish failed\n");
                return 1;
            }
            const double tracks = double(QFileInfo(system).size() + QFileInfo(mic).size());
            const auto perMinute = [&](double bytes) { return bytes / 1e6 / minutes; };
            std::printf("%d min meeting, temporary disk in MB per minute, allocated (sizes): the tracks %.2f; at Stop "
                        "with the mix made while recording %.2f (%.2f), held by %s; the whole mix at Stop %.2f (%.2f), "
                        "held by %s\n",
                        minutes, perMinute(tracks), perMinute(liveStop.allocated()), perMinute(liveStop.apparent()),
                        qPrintable(liveStop.heldBy()), perMinute(wholeStop.allocated()),
                        perMinute(wholeStop.apparent()), qPrintable(wholeStop.heldBy()));
            std::fflush(stdout);
        }
        enum Kind { Live, LiveMicLate, Whole, Ffmpeg, Kinds };
        const char *const names[Kinds] = {"Stop, mix made while recording", "Stop, the same, microphone 2 s late",
                                          "Stop, the whole mix", "ffmpeg amix"};
        std::vector<double> times[Kinds], ratios[Kinds], loads;
        for (int round = 0; round < rounds; ++round) {
            loads.push_back(test::loadAverage());
            Recorded onTime = recordLive(false);
            Recorded late = recordLive(true);
            if (!onTime.live || !late.live)
                return 1;
            const auto timeLive = [&](const Recorded &recorded) {
                QElapsedTimer clock;
                clock.start();
                recorded.stop();
                // As Stop does: the tracks are mixed when the mix cannot stand for them.
                const std::optional<Error> failure = recorded.live->finish();
                const MeetingFiles::Result result = finishMeetingTracks(
                    system, mic, folder + "/live.m4a", platform, nullptr, failure ? QString() : recorded.live->path());
                QFile::remove(folder + "/live.m4a");
                if (result.error)
                    return -1.0;
                if (failure) {
                    std::printf("  round %d: the mix made while recording gave way (%s)\n", round + 1,
                                qPrintable(failure->description));
                }
                return clock.nsecsElapsed() / 1e9;
            };
            const auto timeWhole = [&] {
                QElapsedTimer clock;
                clock.start();
                const MeetingFiles::Result result = finishMeetingTracks(system, mic, folder + "/whole.m4a", platform);
                return result.error ? -1.0 : clock.nsecsElapsed() / 1e9;
            };
            const auto timeFfmpeg = [&] {
                QElapsedTimer clock;
                clock.start();
                const bool ok = test::ffmpeg({"-i", system, "-i", mic, "-filter_complex", "amix=inputs=2:normalize=0",
                                              "-c:a", "aac", folder + "/ffmpeg.m4a"},
                                             3600);
                return ok ? clock.nsecsElapsed() / 1e9 : -1.0;
            };
            double t[Kinds] = {};
            for (int turn = 0; turn < Kinds; ++turn) {
                const int kind = round % 2 == 0 ? turn : Kinds - 1 - turn;
                switch (kind) {
                case Live:
                    t[kind] = timeLive(onTime);
                    break;
                case LiveMicLate:
                    t[kind] = timeLive(late);
                    break;
                case Whole:
                    t[kind] = timeWhole();
                    break;
                default:
                    t[kind] = timeFfmpeg();
                }
            }
            for (const char *name : {"/whole.m4a", "/ffmpeg.m4a"})
                QFile::remove(folder + name);
            if (std::any_of(std::begin(t), std::end(t), [](double v) { return v < 0; })) {
                std::fprintf(stderr, "a finish failed\n");
                return 1;
            }
            for (int kind = 0; kind < Kinds; ++kind) {
                times[kind].push_back(t[kind]);
                ratios[kind].push_back(t[kind] / t[Ffmpeg]);
            }
        }
        std::printf("%d min meeting, %d rounds, the order reversed every other round:\n", minutes, rounds);
        for (int kind = 0; kind < Kinds; ++kind)
            test::printSpread((std::string(names[kind]) + " (s)").c_str(), times[kind], "%.2f");
        for (int kind = 0; kind < Ffmpeg; ++kind)
            test::printSpread((std::string(names[kind]) + " / ffmpeg").c_str(), ratios[kind], "%.3fx");
        test::printSpread("load average (1 min) at each round", loads, "%.1f");
        std::fflush(stdout);
        QFile::remove(system);
        QFile::remove(mic);
    }
    std::printf("load after: %s\n", qPrintable(load()));
    return 0;
}
