#pragma once

#include <QRegularExpression>
#include <QStringView>

#include <optional>

// Patterns for whisper-cli's console lines, shared by the whole-text readers
// and the incremental tracker so both read the output the same way.
namespace velnote::whisperpatterns
{

// "[hh:mm:ss.mmm --> hh:mm:ss.mmm]": groups 1-3 start, 4-6 end.
const QRegularExpression &timeRange();

// The end in seconds of a timeRange() match.
double rangeEndSeconds(const QRegularExpressionMatch &range);

// "[hh:mm:ss.mmm --> hh:mm:ss.mmm] text": groups 1-6 as timeRange(), 7 text.
const QRegularExpression &segmentLine();

// Length in seconds from the first processing line in text, or nothing.
std::optional<double> processingDurationIn(QStringView text);

// End time in seconds of the last bracketed time range in text, or nothing.
std::optional<double> lastTimestampIn(QStringView text);

// A decimal number written in full, or 0.
double numberOrZero(QStringView text);

// Which console lines are the recogniser talking rather than transcript. All
// of whisper-cli's prefixes and patterns live here; each looks at one line,
// so a reader can classify lines as they arrive (WhisperLineReading).

// Anywhere in a line: the timing report ("whisper_print_timings: ...").
inline constexpr QLatin1StringView timingsReport("whisper_print");

// A line of whisper-cli 1.9.1 or the runtime under it that the log prefixes
// predate: the audio reader's lines and an uncaught exception's report.
bool hasDiagnosticPrefix(QStringView trimmedLine);

// The first line of whisper-cli's usage text, which it prints when it
// rejects its arguments or input ("usage: <program> [options] file0 ..."):
// it and its option lines that follow are never transcript text.
bool isUsageLine(QStringView trimmedLine);

// FFmpeg's log lines name their context: "[mp3 @ 0x5623a1b2c300] message".
bool isFfmpegLogLine(QStringView trimmedLine);

// Whether a line, trimmed of white space and line breaks, begins with one of
// whisper-cli's log prefixes in any letter case. Without timed lines, such
// lines are left out of the fallback text.
bool hasLogPrefix(QStringView trimmedLine);

} // namespace velnote::whisperpatterns
