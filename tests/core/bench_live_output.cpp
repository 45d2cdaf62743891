// Replays the console output of a 3-hour whisper-cli run (a processing line,
// 3,000 timed lines, progress log lines in between) in 3,000 deliveries and
// does per delivery what a screen does: clean the text, update the progress,
// parse the segments. Prints the total and the slowest delivery, once with
// the incremental tracker the screens use and once reading the whole text
// every time ("--whole-text" only, or "--tracker" only).
#include "core/TranscriptProgress.h"
#include "core/TranscriptSegments.h"
#include "core/TranscriptText.h"
#include "core/WhisperOutputTracker.h"
#include "support/WhisperClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <functional>
#include <utility>

using namespace velnote;

namespace
{

struct Replay {
    QString output;
    QList<qsizetype> deliveryEnds; // where each delivery's text ends
};

Replay threeHourRun()
{
    Replay replay;
    QString &out = replay.output;
    out += QStringLiteral("whisper_init_from_file_with_params_no_state: loading model from 'ggml-base.bin'\n");
    for (int i = 0; i < 30; ++i)
        out += QStringLiteral("whisper_model_load: tensor %1 loaded\n").arg(i);
    out += QStringLiteral("system_info: n_threads = 4 / 8 | AVX = 1 | AVX2 = 1 |\n");
    out += QStringLiteral("main: processing 'meeting.wav' (172800000 samples, 10800.0 sec), 4 threads, 1 processors, "
                          "5 beams + best of 5, lang = en, task = transcribe, timestamps = 1 ...\n\n");
    replay.deliveryEnds.append(out.size());
    const int count = 3000;
    const qint64 step = 3 * 3600 * 1000 / count;
    for (int i = 0; i < count; ++i) {
        out += QStringLiteral("[%1 --> %2]   - Segment %3 of the meeting, where someone says a sentence or two.\n")
                   .arg(test::whisperClock(i * step), test::whisperClock((i + 1) * step))
                   .arg(i + 1);
        if (i % 30 == 29)
            out += QStringLiteral("whisper_print_progress_callback: progress = %1%\n").arg((i + 1) * 100 / count);
        replay.deliveryEnds.append(out.size());
    }
    out += QStringLiteral("\nwhisper_print_timings:     load time =   100.00 ms\n");
    replay.deliveryEnds.last() = out.size();
    replay.deliveryEnds.removeFirst(); // 3,000 deliveries, the first with the header
    return replay;
}

struct Outcome {
    qint64 totalNs = 0;
    qint64 slowestNs = 0;
    QString transcript;
    QList<TranscriptWindowSegment> segments;
    std::optional<double> progress;
};

// screenWork(delivered text) runs once per delivery, timed.
Outcome replay(const Replay &run, const std::function<void(const QString &, Outcome &)> &screenWork)
{
    Outcome outcome;
    // The last two deliveries stay alive, so a text's release (the screen's
    // rawOutput being replaced) falls outside the timed part.
    QString previous[2];
    for (qsizetype end : run.deliveryEnds) {
        const QString delivered = run.output.left(end); // a fresh text, as each delivery is
        QElapsedTimer timer;
        timer.start();
        screenWork(delivered, outcome);
        const qint64 ns = timer.nsecsElapsed();
        outcome.totalNs += ns;
        outcome.slowestNs = std::max(outcome.slowestNs, ns);
        previous[0] = std::exchange(previous[1], delivered);
    }
    return outcome;
}

void report(const char *name, const Outcome &outcome)
{
    std::printf("%-11s total %8.1f ms, slowest delivery %6.2f ms, %lld segments, progress %.3f\n", name,
                outcome.totalNs / 1e6, outcome.slowestNs / 1e6, static_cast<long long>(outcome.segments.size()),
                outcome.progress.value_or(-1));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const Replay run = threeHourRun();
    std::printf("replaying %lld deliveries, %lld characters in all\n", static_cast<long long>(run.deliveryEnds.size()),
                static_cast<long long>(run.output.size()));

    std::optional<Outcome> tracked;
    if (!args.contains(QStringLiteral("--whole-text"))) {
        WhisperOutputTracker tracker;
        TranscriptProgress progress;
        progress.startRun();
        tracked = replay(run, [&](const QString &delivered, Outcome &outcome) {
            tracker.update(delivered);
            outcome.transcript = tracker.transcriptText(true);
            progress.updateProgress(tracker);
            outcome.progress = progress.progress;
            outcome.segments = tracker.windowSegments(true);
        });
        report("tracker", *tracked);
    }
    if (!args.contains(QStringLiteral("--tracker"))) {
        TranscriptProgress progress;
        progress.startRun();
        const Outcome whole = replay(run, [&](const QString &delivered, Outcome &outcome) {
            outcome.transcript = applyStripDashes(transcriptText(delivered), true);
            progress.updateProgress(delivered);
            outcome.progress = progress.progress;
            outcome.segments = parseWindowSegments(delivered, true);
        });
        report("whole text", whole);
        if (tracked && (tracked->transcript != whole.transcript || tracked->segments != whole.segments ||
                        tracked->progress != whole.progress)) {
            std::printf("the two readings differ\n");
            return 1;
        }
    }
    return 0;
}
