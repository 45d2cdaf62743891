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

} // namespace velnote::whisperpatterns
