// Builds every export format for a 3-hour transcript (3,000 segments) and
// prints the time of each, the first run and the best of five.
#include "core/export/ExportFormats.h"
#include "desktop/export/PdfExport.h"

#include "support/TestEnvironment.h"
#include "support/WhisperClock.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace velnote;

int main(int argc, char **argv)
{
    velnote::test::isolateEnvironment();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const int count = 3000;
    // 3 × 3600 × 1000 / 3000 gives 3600 ms per segment, so the 3000 segments end at 10,800,000 ms,
    // which is three hours.
    const int step = 3 * 3600 * 1000 / count; // 3.6 s per segment
    QList<TranscriptSegment> segments;
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        // The text holds quotes, an ampersand, angle brackets and a slash, which CSV, HTML and
        // JSON must quote or escape.
        const QString text = QStringLiteral("Segment %1: so we agreed the \"Q&A\" part <live> runs 24/7, "
                                            "and then we moved on to the next item on the agenda.")
                                 .arg(i + 1);
        segments.append({test::whisperClock(i * step), test::whisperClock((i + 1) * step), text});
        lines += text;
    }
    // The TXT export and the text-based builders get the same lines joined by line feeds.
    const QString text = lines.join(QLatin1Char('\n'));

    // Each builder returns the size in bytes of its output, so the output is used and its size can
    // be printed next to the time.
    const QList<std::pair<const char *, std::function<qsizetype()>>> formats{
        {"TXT", [&] { return text.toUtf8().size(); }},
        {"SRT", [&] { return makeSRT(segments)->toUtf8().size(); }},
        {"VTT", [&] { return makeVTT(segments)->toUtf8().size(); }},
        {"CSV", [&] { return makeCSV(segments, text)->toUtf8().size(); }},
        {"DOCX", [&] { return makeDOCX(text)->value().size(); }},
        {"PDF", [&] { return makePDF(text)->size(); }},
        {"Markdown", [&] { return makeMarkdown(segments, text)->toUtf8().size(); }},
        {"HTML", [&] { return makeHTML(segments, text)->toUtf8().size(); }},
        {"JSON", [&] { return makeJSON(segments, text)->toUtf8().size(); }},
    };

    std::printf("%-9s %10s %10s %12s\n", "format", "first ms", "best ms", "bytes");
    double firstTotal = 0;
    double bestTotal = 0;
    for (const auto &[name, build] : formats) {
        double first = 0;
        // best starts at 1e9 ms so that the first run always replaces it.
        double best = 1e9;
        qsizetype bytes = 0;
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer timer;
            timer.start();
            bytes = build();
            // nsecsElapsed divided by 1e6 keeps fractions of a millisecond, which whole
            // milliseconds would lose for the fast formats.
            const double ms = timer.nsecsElapsed() / 1e6;
            if (run == 0)
                first = ms;
            best = std::min(best, ms);
        }
        firstTotal += first;
        bestTotal += best;
        std::printf("%-9s %10.1f %10.1f %12lld\n", name, first, best, static_cast<long long>(bytes));
    }
    // The last row sums the first-run column and the best-run column over all nine formats.
    std::printf("%-9s %10.1f %10.1f   (target: under 1000 ms)\n", "all nine", firstTotal, bestTotal);
    return 0;
}
