// Conversion to the recogniser's 16 kHz mono WAV: the app's converter against
// the ffmpeg command line (`ffmpeg -i IN -vn -ar 16000 -ac 1 -c:a pcm_s16le
// OUT`), on a five-minute video like a user's (1280x720 at 25 fps, H.264, with
// espeak-ng speech as AAC 44.1 kHz stereo) and on the same speech as an MP3.
// Like with like: both sides are whole processes started the same way (ours is
// this program with --convert, which makes the app's converter and converts
// once), each into a fresh output, so both pay a process start, their
// libraries' loading and the output's creation. Each pair runs both, the side
// that goes first alternating from pair to pair; printed are each side's wall
// time and CPU (user + system of the child), their ratios pair by pair
// (median and range), the load average at each pair, and the peak memory of
// each side's process.
//   bench_mediaconverter [pairs]   (the inputs are kept in the build tree)

#include "media/audio/FfmpegMediaConverter.h"
#include "support/ProcessUsage.h"
#include "support/Spread.h"
#include "support/TestMedia.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace velnote;

namespace
{

constexpr int inputSeconds = 300;

// `path` made by `make` into a partial file unless it is already there.
template <typename Make> bool keep(const QString &path, Make make)
{
    if (QFileInfo(path).size() > 0)
        return true;
    std::printf("making %s...\n", qPrintable(path));
    std::fflush(stdout);
    const QString partial = path + ".part." + QFileInfo(path).suffix();
    const bool made = make(partial) && QFile::rename(partial, path);
    QFile::remove(partial);
    return made;
}

bool makeInputs(const QString &dir, const QString &video, const QString &mp3)
{
    const QString speech = dir + "/speech.wav";
    const auto makeSpeech = [&](const QString &partial) {
        return test::makeSpeech(partial,
                                QStringLiteral("Good morning everyone. Let us go through the numbers for the last "
                                               "quarter before we talk about the plans for next year. Sales grew in "
                                               "every region, and the new office opened on time."));
    };
    // The speech repeated to the whole length.
    const QStringList speechInput{"-stream_loop", "-1", "-i", speech};
    return keep(speech, makeSpeech) &&
           keep(video,
                [&](const QString &partial) {
                    return test::ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25"} +
                                            speechInput +
                                            QStringList{"-t", QString::number(inputSeconds), "-map", "0:v", "-map",
                                                        "1:a", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                                                        "yuv420p", "-c:a", "aac", "-ar", "44100", "-ac", "2", "-b:a",
                                                        "128k", "-f", "mp4", partial},
                                        1800);
                }) &&
           keep(mp3, [&](const QString &partial) {
               return test::ffmpeg(speechInput + QStringList{"-t", QString::number(inputSeconds), "-c:a",
                                                             "libmp3lame", "-ar", "44100", "-ac", "2", "-b:a", "128k",
                                                             "-f", "mp3", partial},
                                   600);
           });
}

struct Cost {
    double seconds = -1;
    double cpu = 0;
    double peakMB = 0;
};

// `program arguments` as a child process, to its end: wall time, CPU and
// peak memory from the kernel's accounting of the reaped child. Started with
// posix_spawn and reaped with wait4, so that accounting is the child's own.
Cost runChild(const QString &program, const QStringList &arguments)
{
    QFile::remove(arguments.last());
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        words.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(spawned));
        return {};
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        return {};
    }
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return {seconds, cpu, usage.ru_maxrss / 1024.0};
}

Cost ours(const QString &input, const QString &output)
{
    return runChild(QCoreApplication::applicationFilePath(), {QStringLiteral("--convert"), input, output});
}

Cost theirs(const QString &input, const QString &output)
{
    return runChild(QStringLiteral("ffmpeg"), {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", input,
                                               "-vn", "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", output});
}

bool compare(const char *label, const QString &input, const QString &dir, int pairs)
{
    const QString ourOutput = dir + "/ours.wav";
    const QString theirOutput = dir + "/ffmpeg.wav";
    std::vector<double> ourTimes, theirTimes, timeRatios, cpuRatios, loads, ourPeaks, theirPeaks;
    // Pair 0 is not counted: the input into the page cache, the code warm.
    for (int pair = 0; pair <= pairs; ++pair) {
        const double load = test::loadAverage();
        Cost our, their;
        for (int turn = 0; turn < 2; ++turn) {
            if ((pair + turn) % 2 == 0)
                our = ours(input, ourOutput);
            else
                their = theirs(input, theirOutput);
        }
        if (our.seconds < 0 || their.seconds < 0)
            return false;
        // Both must have made the same audio; ffmpeg's header carries an
        // extra tag chunk, so its length comes from the probe.
        const double ourLength = test::wavSeconds(ourOutput);
        const double theirLength = mediaConverter().probeDuration(theirOutput, ConversionControl{});
        if (std::abs(ourLength - theirLength) > 0.1 || ourLength < inputSeconds - 1) {
            std::fprintf(stderr, "the outputs differ: ours %.3f s of audio, ffmpeg's %.3f s\n", ourLength,
                         theirLength);
            return false;
        }
        if (pair == 0)
            continue;
        std::printf("  %s pair %d (load %.1f, %s first): ours %.2f s, %.2f s CPU; ffmpeg %.2f s, %.2f s CPU\n", label,
                    pair, load, pair % 2 == 0 ? "ours" : "ffmpeg", our.seconds, our.cpu, their.seconds, their.cpu);
        std::fflush(stdout);
        loads.push_back(load);
        ourTimes.push_back(our.seconds);
        theirTimes.push_back(their.seconds);
        timeRatios.push_back(our.seconds / their.seconds);
        cpuRatios.push_back(our.cpu / their.cpu);
        ourPeaks.push_back(our.peakMB);
        theirPeaks.push_back(their.peakMB);
    }
    QFile::remove(ourOutput);
    QFile::remove(theirOutput);
    std::printf("%s, %d pairs of whole processes, the first side alternating:\n", label, pairs);
    test::printSpread("ours, wall (s)", ourTimes, "%.2f");
    test::printSpread("ffmpeg, wall (s)", theirTimes, "%.2f");
    test::printSpread("ours / ffmpeg wall time (paired)", timeRatios, "%.2fx");
    test::printSpread("ours / ffmpeg CPU (paired)", cpuRatios, "%.2fx");
    test::printSpread("ours, peak memory (MB)", ourPeaks, "%.1f");
    test::printSpread("ffmpeg, peak memory (MB)", theirPeaks, "%.1f");
    test::printSpread("load average (1 min)", loads, "%.1f");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--convert") == 0) {
        const ConversionResult result =
            mediaConverter().convertToWav(app.arguments()[2], app.arguments()[3], ConversionControl{});
        if (!result.ok())
            std::fprintf(stderr, "our conversion failed: %s\n", qPrintable(result.detail));
        return result.ok() ? 0 : 1;
    }
    const int pairs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const QString dir = QStringLiteral(VELNOTE_TEST_BIN_DIR) + "/../bench-data";
    QDir().mkpath(dir);
    const QString video = dir + "/speech-720p.mp4";
    const QString mp3 = dir + "/speech.mp3";
    if (!makeInputs(dir, video, mp3)) {
        std::fprintf(stderr, "could not make the inputs in %s\n", qPrintable(dir));
        return 1;
    }
    if (!compare("MP4, 720p H.264 + AAC, 5 min", video, dir, pairs) ||
        !compare("MP3, 128 kb/s, 5 min", mp3, dir, pairs))
        return 1;
    return 0;
}
