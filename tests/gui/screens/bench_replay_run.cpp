// Replays a whole run through the file screen the way a real one arrives:
// a stand-in recogniser thread feeds the runner's output buffer line by line
// (one timed line per 2 s of audio, progress lines in between) and hands
// what each adds to the screen's delivery path, while the GUI thread shows it.
// Reports the app's CPU time per line (the process's, less what the stand-in
// spends on its own pacing: its sleeps and wake-ups) and its peak memory.
//
//   bench_replay_run --hours 10 [--window] [--slow-gui] [--interval-us 500]
//   bench_replay_run --no-break 60      (60 MB of output without a line break)
//   --paints: also count the paint events per widget during the run
//   --core: the run alone (its tracker, progress and shown text), no widgets
//   --runner-only: only the delivery path, each delivery taken and dropped
#include "app/DesktopServices.h"
#include "core/OutputRelay.h"
#include "core/Threading.h"
#include "core/WhisperRunner.h"
#include "gui/screens/ModelChoice.h"
#include "gui/screens/TranscriptFromFileView.h"
#include "support/ProcessUsage.h"
#include "support/TestEnvironment.h"
#include "support/WhisperClock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

using namespace velnote;

namespace
{

qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The recogniser's side: what it prints, chunk by chunk, at a steady pace.
class ReplayBackend : public TranscriptionBackend
{
public:
    QList<QByteArray> chunks;
    std::chrono::microseconds interval{0};
    // CPU the stand-in spent pacing itself, which a real recogniser's output
    // does not cost the app.
    std::atomic<qint64> pacingCpuNs{0};

    Expected<QString> prepareAudio(const QString &input, RunPolicy::Preparation, const PreparationSink &) override
    {
        return input;
    }
    Expected<QString> convertMeetingRecording(const QString &recording, const PreparationSink &) override
    {
        return recording;
    }
    Expected<QString> runWhisper(const RunRequest &, const std::atomic_bool &,
                                 const std::function<void(const QString &)> &deliver,
                                 const std::function<void(ActiveProcess)> &) override
    {
        WhisperOutputBuffer buffer;
        auto next = std::chrono::steady_clock::now();
        for (const QByteArray &chunk : chunks) {
            if (std::optional<QString> text = buffer.appendChunk(chunk))
                deliver(*text);
            if (interval.count() > 0) {
                const qint64 before = threadCpuNs();
                next += interval;
                std::this_thread::sleep_until(next);
                pacingCpuNs += threadCpuNs() - before;
            }
        }
        return buffer.finalText();
    }
};

QList<QByteArray> timedRun(int hours)
{
    const int lines = hours * 1800; // a line per 2 s of audio
    const qint64 step = 2000;
    QList<QByteArray> chunks;
    chunks.append(QStringLiteral("whisper_init_from_file_with_params_no_state: loading model\n"
                                 "main: processing 'talk.wav' (%1 samples, %2 sec), 4 threads\n\n")
                      .arg(qint64(hours) * 3600 * 16000)
                      .arg(hours * 3600)
                      .toUtf8());
    for (int i = 0; i < lines; ++i) {
        QString line = QStringLiteral("[%1 --> %2]   Line %3 of the transcript, with some words to read.\n")
                           .arg(test::whisperClock(i * step), test::whisperClock((i + 1) * step))
                           .arg(i);
        if (i % 30 == 29)
            line += QStringLiteral("whisper_print_progress_callback: progress = %1%\n").arg((i + 1) * 100 / lines);
        chunks.append(line.toUtf8());
    }
    return chunks;
}

QList<QByteArray> unbrokenRun(int megabytes)
{
    const QByteArray chunk = QByteArray("words without end ").repeated(65536 / 18);
    QList<QByteArray> chunks;
    for (qint64 size = 0; size < qint64(megabytes) * 1000 * 1000; size += chunk.size())
        chunks.append(chunk);
    return chunks;
}

// Paint events per widget, named by object name or class.
class PaintCounter : public QObject
{
public:
    QHash<QString, int> counts;
    QHash<QString, qint64> pixels; // the area each widget was asked to paint, summed
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            const QString name = watched->objectName();
            const QString key = name.isEmpty() ? QString::fromLatin1(watched->metaObject()->className()) : name;
            ++counts[key];
            for (const QRect &rect : static_cast<QPaintEvent *>(event)->region())
                pixels[key] += qint64(rect.width()) * rect.height();
        }
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    test::isolateEnvironment();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto value = [&](const QString &name, int fallback) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
    };
    const int hours = value(QStringLiteral("--hours"), 1);
    const int unbroken = value(QStringLiteral("--no-break"), 0);
    const bool window = args.contains(QStringLiteral("--window"));
    const bool slowGui = args.contains(QStringLiteral("--slow-gui"));

    auto backend = std::make_shared<ReplayBackend>();
    backend->chunks = unbroken > 0 ? unbrokenRun(unbroken) : timedRun(hours);
    backend->interval = std::chrono::microseconds(value(QStringLiteral("--interval-us"), unbroken > 0 ? 0 : 500));
    qint64 bytes = 0;
    for (const QByteArray &chunk : backend->chunks)
        bytes += chunk.size();

    const bool core = args.contains(QStringLiteral("--core"));
    const bool runnerOnly = args.contains(QStringLiteral("--runner-only"));
    if (core || runnerOnly) {
        const double cpuBefore = test::cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        qsizetype delivered = 0;
        int deliveries = 0;
        TranscriptionRun run(RunPolicy::file(), backend);
        if (runnerOnly) {
            const auto relay = OutputRelay::create([&](const QString &more, bool) {
                delivered += more.size();
                ++deliveries;
            });
            std::thread reader([&] {
                backend->runWhisper(
                    {}, std::atomic_bool(false), [&](const QString &o) { relay->offer(o); }, [](ActiveProcess) {});
                relay->flush(); // as the run does: what waits arrives before the end
                postToMainThread([&app] { app.quit(); });
            });
            app.exec();
            reader.join();
        } else {
            QObject::connect(&run, &TranscriptionRun::outputChanged, [&] {
                delivered = run.state().rawOutput.size();
                ++deliveries;
            });
            QObject::connect(&run, &TranscriptionRun::finished, &app, &QApplication::quit);
            run.startTranscription({QStringLiteral("/tmp/talk.wav"), QStringLiteral("/m/t.bin"), QString()});
            app.exec();
        }
        const double cpu = test::cpuSeconds() - cpuBefore - backend->pacingCpuNs / 1e9;
        std::printf("%s, %s: %lld chunks, %.1f MB of output, %d deliveries, %lld characters at the end\n",
                    unbroken > 0 ? qPrintable(QStringLiteral("%1 MB without a line break").arg(unbroken))
                                 : qPrintable(QStringLiteral("%1 h").arg(hours)),
                    runnerOnly ? "delivery path only" : "the run without widgets",
                    static_cast<long long>(backend->chunks.size()), bytes / 1e6, deliveries,
                    static_cast<long long>(delivered));
        std::printf("  wall %.2f s, CPU %.3f s (the stand-in's pacing, %.3f s, left out), peak RSS %.1f MB\n",
                    wall.nsecsElapsed() / 1e9, cpu, backend->pacingCpuNs / 1e9, test::peakKilobytes() / 1024.0);
        return 0;
    }

    QTemporaryDir folder;
    const QString audio = folder.filePath(QStringLiteral("talk.wav"));
    TranscriptFromFileView::Services services = DesktopServices().fileScreen();
    services.backend = backend;
    services.models = new ModelChoice([] {
        return QList<ModelChoice::Row>{{QStringLiteral("tiny"), QStringLiteral("Tiny"), QStringLiteral("/m/t.bin")}};
    });
    services.saveToHistory = [](const RunSnapshot &, const HistoryRunOutput &) {};
    TranscriptFromFileView screen(services);
    screen.resize(1000, 700);
    screen.show();
    screen.handleAppear();
    screen.selectDroppedFile(audio);
    if (window)
        screen.openTranscriptWindow();
    QTimer busy;
    if (slowGui) {
        // The GUI thread is away 40 ms in every 50: deliveries pile up behind it.
        QObject::connect(&busy, &QTimer::timeout, [] { QThread::msleep(40); });
        busy.start(50);
    }
    app.processEvents();

    PaintCounter paints;
    if (args.contains(QStringLiteral("--paints")))
        app.installEventFilter(&paints);
    const long baseKb = test::peakKilobytes();
    const double cpuBefore = test::cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QObject::connect(screen.run(), &TranscriptionRun::finished, &app, &QApplication::quit);
    screen.startTranscription();
    app.exec();
    const double cpu = test::cpuSeconds() - cpuBefore - backend->pacingCpuNs / 1e9;
    const qint64 lines = backend->chunks.size();

    std::printf("%s%s%s: %lld chunks, %.1f MB of output\n",
                unbroken > 0 ? qPrintable(QStringLiteral("%1 MB without a line break").arg(unbroken))
                             : qPrintable(QStringLiteral("%1 h").arg(hours)),
                window ? ", window open" : "", slowGui ? ", GUI slowed" : "", static_cast<long long>(lines),
                bytes / 1e6);
    std::printf("  wall %.2f s, CPU %.3f s, CPU per chunk %.1f us (the stand-in's pacing, %.3f s, left out)\n",
                wall.nsecsElapsed() / 1e9, cpu, cpu / double(lines) * 1e6, backend->pacingCpuNs / 1e9);
    std::printf("  peak RSS %.1f MB (%.1f MB before the run)\n", test::peakKilobytes() / 1024.0, baseKb / 1024.0);
    std::printf("  shown characters %lld\n", static_cast<long long>(screen.run()->state().transcript.size()));
    if (!paints.counts.isEmpty()) {
        QList<std::pair<int, QString>> painted;
        for (auto it = paints.counts.cbegin(); it != paints.counts.cend(); ++it)
            painted.append({it.value(), it.key()});
        std::sort(painted.rbegin(), painted.rend());
        std::printf("  paint events:");
        for (qsizetype i = 0; i < std::min<qsizetype>(12, painted.size()); ++i)
            std::printf(" %s %d (%.1f Mpx),", qPrintable(painted[i].second), painted[i].first,
                        paints.pixels.value(painted[i].second) / 1e6);
        std::printf("\n");
    }
    return 0;
}
