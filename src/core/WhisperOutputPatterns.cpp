#include "core/WhisperOutputPatterns.h"

#include <algorithm>
#include <array>

namespace velnote::whisperpatterns
{

namespace
{

// (*ANY): "." stops at every line break, not only at U+000A, so no match
// spans two lines. \d and \s take their Unicode meaning.
constexpr auto options = QRegularExpression::UseUnicodePropertiesOption;

const QRegularExpression &processingLine()
{
    thread_local const QRegularExpression pattern(
        QStringLiteral(R"((*ANY)processing '.*' \(\d+ samples, ([0-9]*\.?[0-9]+) sec\))"), options);
    return pattern;
}

constexpr QLatin1StringView
    timeRangePattern(R"(\[(\d{2}):(\d{2}):(\d{2}\.\d{3}) --> (\d{2}):(\d{2}):(\d{2}\.\d{3})\])");

// The log prefixes in the order they are tested, all lower case.
constexpr std::array<QLatin1StringView, 14> logPrefixes = {
    QLatin1StringView("main:"),       QLatin1StringView("system_info:"), QLatin1StringView("whisper_"),
    QLatin1StringView("ggml_"),       QLatin1StringView("encode:"),      QLatin1StringView("decode:"),
    QLatin1StringView("processing "), QLatin1StringView("output_"),      QLatin1StringView("duration:"),
    QLatin1StringView("language:"),   QLatin1StringView("translate:"),   QLatin1StringView("error:"),
    QLatin1StringView("warning:"),    QLatin1StringView("build info"),
};

// Lines of whisper-cli 1.9.1 (and the runtime under it) that the log
// prefixes predate, as the program prints them, at the start of the line.
constexpr std::array<QLatin1StringView, 3> diagnosticPrefixes = {
    QLatin1StringView("read_audio_data: "), // the audio reader: which decoder it tries, what fails
    QLatin1StringView("terminate called "), // an uncaught C++ exception aborts the program
    QLatin1StringView("what(): "),          // ... and names it on the next line
};

// FFmpeg's log lines name their context: "[mp3 @ 0x5623a1b2c300] message".
const QRegularExpression &ffmpegLogLine()
{
    thread_local const QRegularExpression pattern(QStringLiteral(R"(^\[[^\[\]]+ @ 0x[0-9a-fA-F]+\])"), options);
    return pattern;
}

} // namespace

bool hasDiagnosticPrefix(QStringView trimmedLine)
{
    for (QLatin1StringView prefix : diagnosticPrefixes) {
        if (trimmedLine.startsWith(prefix))
            return true;
    }
    return false;
}

bool isUsageLine(QStringView trimmedLine)
{
    // The program's path comes first; past the longest path it is no usage line.
    return trimmedLine.startsWith(QLatin1StringView("usage: ")) &&
           trimmedLine.first(std::min<qsizetype>(trimmedLine.size(), 4200)).contains(QLatin1StringView(" [options] "));
}

bool isFfmpegLogLine(QStringView trimmedLine)
{
    return trimmedLine.startsWith(u'[') && ffmpegLogLine().match(trimmedLine).hasMatch();
}

bool hasLogPrefix(QStringView trimmedLine)
{
    // The longest prefix is twelve characters: only the line's start is
    // lowered, however long the line.
    const QString lower = trimmedLine.first(std::min<qsizetype>(trimmedLine.size(), 32)).toString().toLower();
    for (QLatin1StringView prefix : logPrefixes) {
        if (lower.startsWith(prefix))
            return true;
    }
    return false;
}

const QRegularExpression &timeRange()
{
    thread_local const QRegularExpression pattern(QString(timeRangePattern), options);
    return pattern;
}

double rangeEndSeconds(const QRegularExpressionMatch &range)
{
    return numberOrZero(range.capturedView(4)) * 3600 + numberOrZero(range.capturedView(5)) * 60 +
           numberOrZero(range.capturedView(6));
}

const QRegularExpression &segmentLine()
{
    thread_local const QRegularExpression pattern(
        QString(QLatin1StringView("(*ANY)")) + timeRangePattern + QLatin1StringView(R"(\s*(.*))"), options);
    return pattern;
}

std::optional<double> processingDurationIn(QStringView text)
{
    const QRegularExpressionMatch match = processingLine().match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double seconds = match.capturedView(1).toDouble(&ok);
    return ok ? std::optional<double>(seconds) : std::nullopt;
}

std::optional<double> lastTimestampIn(QStringView text)
{
    QRegularExpressionMatchIterator it = timeRange().globalMatch(text);
    if (!it.hasNext())
        return std::nullopt;
    QRegularExpressionMatch last;
    while (it.hasNext())
        last = it.next();
    return rangeEndSeconds(last);
}

double numberOrZero(QStringView text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && text.trimmed().size() == text.size() ? value : 0.0;
}

} // namespace velnote::whisperpatterns
