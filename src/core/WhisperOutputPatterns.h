#pragma once

#include <QRegularExpression>
#include <QStringView>

#include <optional>

// Patterns for whisper-cli's console lines, shared by the whole-text readers
// and the incremental tracker so both read the output the same way.
namespace velnote::whisperpatterns
{

// "[hh:mm:ss.mmm --> hh:mm:ss.mmm] text": groups 1-3 start, 4-6 end, 7 text.
const QRegularExpression &segmentLine();

// Length in seconds from the first processing line in text, or nothing.
std::optional<double> processingDurationIn(QStringView text);

// End time in seconds of the last bracketed time range in text, or nothing.
std::optional<double> lastTimestampIn(QStringView text);

// A decimal number written in full, or 0.
double numberOrZero(QStringView text);

// Which console lines are the recogniser talking rather than transcript. All
// of whisper-cli's prefixes and patterns live here; both tests look at one
// line at a time, so a reader can classify lines as they arrive.

// A line that is never transcript text, wherever it stands: the timing
// report, the audio reader's progress lines, the C++ runtime's abort message
// and FFmpeg's "[decoder @ 0x...]" warnings, which would otherwise pass for
// timed lines. Such lines are dropped before the timed block is looked for.
bool isRecogniserDiagnostic(QStringView line);

// Whether a line, trimmed of white space and line breaks, begins with one of
// whisper-cli's log prefixes in any letter case. Without timed lines, such
// lines are left out of the fallback text.
bool hasLogPrefix(QStringView trimmedLine);

} // namespace velnote::whisperpatterns
