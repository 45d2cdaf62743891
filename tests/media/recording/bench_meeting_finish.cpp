// What finishing a meeting costs, on files made here:
//  - Stop to the final recording for a meeting of [minutes] (default 10):
//    without the microphone (the fragmented system track made into a plain
//    M4A) and with it (the mix);
//  - the next start's recovery of an interrupted meeting of [recovery
//    minutes] (default 60) with the microphone: the time until it is in the
//    history, and the longest stall of the GUI thread meanwhile.
//   bench_meeting_finish [minutes] [recovery minutes]
#include "core/RecordingJournal.h"
#include "core/StandardFolders.h"
#include "media/audio/AacFileWriter.h"
#include "media/audio/WavWriter.h"
#include "media/recording/MeetingRecording.h"
#include "media/recording/RecordingRecovery.h"
#include "support/StallMeter.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>

#include <cmath>
#include <cstdio>
#include <vector>

using namespace velnote;

namespace
{

constexpr int rate = 44100;

std::vector<qint16> sound(int channels, double frequency)
{
    std::vector<qint16> second(size_t(channels) * rate);
    QRandomGenerator noise(7);
    for (int i = 0; i < rate; ++i) {
        const double v = 0.3 * std::sin(2 * M_PI * frequency * i / rate) + 0.05 * (noise.generateDouble() - 0.5);
        for (int c = 0; c < channels; ++c)
            second[size_t(channels * i + c)] = qint16(std::lround(v * 32767));
    }
    return second;
}

bool makeTracks(const QString &system, const QString &mic, int minutes)
{
    auto writer = AacFileWriter::create(system, rate, 2, 128000, 1.0);
    WavWriter micWriter(rate, 1);
    if (!writer || micWriter.open(mic))
        return false;
    const std::vector<qint16> stereo = sound(2, 440);
    const std::vector<qint16> mono = sound(1, 660);
    for (int s = 0; s < minutes * 60; ++s) {
        if (writer.value()->write(stereo.data(), rate) ||
            !micWriter.write(reinterpret_cast<const char *>(mono.data()), qsizetype(mono.size() * 2)))
            return false;
    }
    return !writer.value()->finish() && micWriter.close();
}

} // namespace

int main(int argc, char **argv)
{
    test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    const int minutes = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const int recoveryMinutes = argc > 2 ? std::max(1, atoi(argv[2])) : 60;
    const QString folder = StandardFolders::temporary();
    const MeetingPlatform platform = desktopMeetingPlatform();

    const QString system = folder + "/meeting-system-BENCH.m4a";
    const QString mic = folder + "/meeting-mic-BENCH.wav";
    if (!makeTracks(system, mic, minutes)) {
        std::fprintf(stderr, "cannot write the tracks\n");
        return 1;
    }
    for (const bool withMic : {false, true}) {
        QElapsedTimer clock;
        clock.start();
        const MeetingFiles::Result result = finishMeetingTracks(
            system, withMic ? mic : QString(), folder + (withMic ? "/mixed.m4a" : "/kept.m4a"), platform);
        if (result.outputPath.isEmpty() || result.error) {
            std::fprintf(stderr, "finishing failed: %s\n", qPrintable(result.error.value_or(QString())));
            return 1;
        }
        std::printf("Stop to the final recording, %d min meeting %s: %.2f s\n", minutes,
                    withMic ? "with the microphone (mix)" : "without the microphone", clock.elapsed() / 1000.0);
    }

    // An hour's meeting cut off by a kill: its tracks and its note.
    if (!makeTracks(system, mic, recoveryMinutes)) {
        std::fprintf(stderr, "cannot write the tracks\n");
        return 1;
    }
    QFile cut(system);
    cut.resize(cut.size() - 12000);
    RecordingJournal journal;
    journal.kind = QStringLiteral("meeting");
    journal.system = system;
    journal.mic = mic;
    if (RecordingJournal::begin(folder, journal))
        return 1;
    journal.lock.reset(); // as the kill lets it go
    QString added;
    RecordingRecovery recovery(
        {platform, [](const QString &) { return false; }, [&added](const QString &path, const HistoryAddDone &done) {
             added = path;
             done(std::nullopt);
         },
         [](const QString &) {}});
    test::StallMeter stalls;
    QEventLoop loop;
    QObject::connect(&recovery, &RecordingRecovery::finished, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    stalls.start();
    recovery.start(folder);
    loop.exec();
    stalls.stop();
    if (added.isEmpty()) {
        std::fprintf(stderr, "nothing was recovered\n");
        return 1;
    }
    std::printf("recovery of a %d min interrupted meeting with the microphone: %.2f s; longest GUI stall %.1f ms "
                "(ending %.0f ms in)\n",
                recoveryMinutes, clock.elapsed() / 1000.0, stalls.longestStallMs(), stalls.longestStallEndMs());
    return 0;
}
