// Converts a generated one-hour MP4 (H.264 + AAC) to the recogniser's 16 kHz
// mono WAV, with the app's converter and with the ffmpeg command line, in
// turns, and prints both times, their ratio and our peak memory.
// Targets: within 1.1x of the command line; under 100 MB.
//   bench_mediaconverter [rounds]   (the input is kept in the build tree)

#include "media/audio/FfmpegMediaConverter.h"
#include "support/ProcessUsage.h"
#include "support/TestMedia.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

using namespace velnote;

namespace
{

bool makeHourLongVideo(const QString &path)
{
    if (QFileInfo(path).size() > 0)
        return true;
    std::printf("making %s (one hour, 64x48 at 1 fps, AAC 44.1 kHz stereo)...\n", qPrintable(path));
    std::fflush(stdout);
    const QString partial = path + ".part.mp4";
    const bool made =
        test::ffmpeg({"-f",      "lavfi",     "-i",       "testsrc=size=64x48:rate=1",
                      "-f",      "lavfi",     "-i",       "sine=frequency=220:beep_factor=4:sample_rate=44100",
                      "-t",      "3600",      "-c:v",     "libx264",
                      "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                      "-c:a",    "aac",       "-ac",      "2",
                      partial},
                     1800) &&
        QFile::rename(partial, path);
    QFile::remove(partial);
    return made;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const QString dir = QStringLiteral(VELNOTE_TEST_BIN_DIR) + "/../bench-data";
    QDir().mkpath(dir);
    const QString input = dir + "/hour.mp4";
    if (!makeHourLongVideo(input)) {
        std::fprintf(stderr, "could not make %s\n", qPrintable(input));
        return 1;
    }
    const QString ours = dir + "/hour-ours.wav";
    const QString theirs = dir + "/hour-ffmpeg.wav";
    const long baseline = test::peakKilobytes(RUSAGE_SELF);

    double bestOurs = 1e9;
    double bestTheirs = 1e9;
    QElapsedTimer timer;
    for (int round = 1; round <= rounds; ++round) {
        timer.start();
        const ConversionResult result = mediaConverter().convertToWav(input, ours, ConversionControl{});
        const double oursSeconds = timer.nsecsElapsed() / 1e9;
        if (!result.ok()) {
            std::fprintf(stderr, "our conversion failed: %s\n", qPrintable(result.detail));
            return 1;
        }
        timer.start();
        if (!test::ffmpeg({"-i", input, "-vn", "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", theirs}, 600)) {
            std::fprintf(stderr, "the ffmpeg command line failed\n");
            return 1;
        }
        const double theirsSeconds = timer.nsecsElapsed() / 1e9;
        std::printf("round %d: ours %.2f s, ffmpeg %.2f s, ratio %.3f\n", round, oursSeconds, theirsSeconds,
                    oursSeconds / theirsSeconds);
        bestOurs = std::min(bestOurs, oursSeconds);
        bestTheirs = std::min(bestTheirs, theirsSeconds);
    }

    // ffmpeg's own WAV header carries an extra tag chunk: ask the probe for its length.
    std::printf("output: ours %.3f s of audio, ffmpeg %.3f s\n", test::wavSeconds(ours),
                mediaConverter().probeDuration(theirs, ConversionControl{}));
    std::printf("best: ours %.2f s, ffmpeg %.2f s, ratio %.3f (target <= 1.1)\n", bestOurs, bestTheirs,
                bestOurs / bestTheirs);
    const long peak = test::peakKilobytes(RUSAGE_SELF);
    std::printf("peak memory: process %.1f MB (before converting %.1f MB, so the conversions added %.1f MB; "
                "target < 100 MB); ffmpeg command line %.1f MB\n",
                peak / 1024.0, baseline / 1024.0, (peak - baseline) / 1024.0, test::peakKilobytes(RUSAGE_CHILDREN) / 1024.0);
    QFile::remove(ours);
    QFile::remove(theirs);
    return 0;
}
