// What recording costs the capture thread: encodes ten minutes of 44.1 kHz
// stereo (a tone with a little noise) through AacFileWriter in 20 ms writes,
// as the capture delivers them, and prints the CPU time it took as a share of
// one core over the audio's own duration, and the file's size per hour.
// Target: well under 10 %. With a fragment length, the file is written in
// flushed and synced fragments of that many seconds, as a meeting's is.
//   bench_aac_writer [minutes] [fragment seconds]

#include "media/audio/AacFileWriter.h"
#include "support/ProcessUsage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace velnote;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int minutes = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    constexpr int rate = 44100;
    constexpr int chunk = rate / 50;
    const qint64 frames = qint64(minutes) * 60 * rate;
    const double fragmentSeconds = argc > 2 ? std::max(0.0, atof(argv[2])) : 0.0;

    // One second of sound, repeated: the encoder sees changing content.
    std::vector<qint16> second(size_t(2) * rate);
    QRandomGenerator noise(7);
    for (int i = 0; i < rate; ++i) {
        const double tone = 0.3 * std::sin(2 * M_PI * 440 * i / rate) + 0.05 * (noise.generateDouble() - 0.5);
        second[size_t(2 * i)] = second[size_t(2 * i + 1)] = qint16(std::lround(tone * 32767));
    }

    QTemporaryDir dir;
    const QString path = dir.filePath("meeting-system.m4a");
    auto created = AacFileWriter::create(path, rate, 2, 128000, fragmentSeconds);
    if (!created) {
        std::fprintf(stderr, "%s\n", qPrintable(created.error().description));
        return 1;
    }
    AacFileWriter &writer = *created.value();
    const double before = test::cpuSeconds(RUSAGE_THREAD);
    for (qint64 done = 0; done < frames;) {
        const qint64 at = done % rate;
        const qint64 part = std::min<qint64>({chunk, rate - at, frames - done});
        if (const auto error = writer.write(second.data() + 2 * at, part)) {
            std::fprintf(stderr, "%s\n", qPrintable(error->description));
            return 1;
        }
        done += part;
    }
    if (const auto error = writer.finish()) {
        std::fprintf(stderr, "%s\n", qPrintable(error->description));
        return 1;
    }
    const double cpu = test::cpuSeconds(RUSAGE_THREAD) - before;
    const double audio = double(frames) / rate;
    std::printf("encoded %.0f s of 44.1 kHz stereo in %.2f s of CPU: %.2f %% of one core while recording; "
                "%.1f MB per hour on disk (%s)\n",
                audio, cpu, 100 * cpu / audio, double(QFileInfo(path).size()) * 3600 / audio / 1e6,
                fragmentSeconds > 0 ? "fragmented" : "plain");
    return 0;
}
