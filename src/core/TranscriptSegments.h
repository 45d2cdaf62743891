#pragma once

#include "core/TranscriptTypes.h"

#include <QList>
#include <QString>

#include <optional>

namespace velnote
{

// The timed segments of a whisper-cli output (or of any text holding such
// lines), in line order. With stripDashes each text loses its "- " marker as
// the shown text does. Lines whose text is blank give no segment. The history
// screen parses its stored text with stripDashes off.
QList<TranscriptSegment> parseSegments(const QString &text, bool stripDashes);

// The same for the transcript window, with the times also in seconds.
QList<TranscriptWindowSegment> parseWindowSegments(const QString &text, bool stripDashes);

// The segment of one output line, or nothing when the line holds no timed
// line with text. The line must hold no line break.
std::optional<TranscriptSegment> parseSegmentLine(const QString &line, bool stripDashes);

// A segment with its times in seconds; nothing when a time does not read.
std::optional<TranscriptWindowSegment> windowSegment(const TranscriptSegment &segment);

// The cues of an SRT text, their times written with "." before the
// milliseconds; cues without a timing line or without text are skipped.
QList<TranscriptSegment> parseSRT(const QString &srt);

// Numbered blocks "n", "start --> end" (with "," before the milliseconds),
// the text and an empty line. Nothing without segments.
std::optional<QString> makeSRT(const QList<TranscriptSegment> &segments);

// "hh:mm:ss.mmm" (exactly three parts between ":") in seconds; a part that
// is not a number counts as 0. Nothing for any other number of parts.
std::optional<double> timestampSeconds(const QString &time);

} // namespace velnote
