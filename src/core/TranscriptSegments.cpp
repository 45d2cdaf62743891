/*
 * Converts timed lines of recogniser output and SRT text into TranscriptSegment values, and
 * segments back into SRT. parseSegmentLine matches one trimmed line against
 * whisperpatterns::segmentLine, joins groups 1–3 and 4–6 with ':' to form the two times, and takes
 * group 7 as the text. parseSegments applies it line by line, and parseWindowSegments also
 * converts the times to seconds through windowSegment and timestampSeconds. parseSRT stores times
 * with '.' before the milliseconds; makeSRT turns that '.' back into ','.
 */
#include "core/TranscriptSegments.h"

#include "core/TranscriptText.h"
#include "core/WhisperOutputPatterns.h"

#include <QRegularExpression>

namespace velnote
{

namespace
{

const QRegularExpression &srtTimingPattern()
{
    // Built once per thread, then reused by every block that parseSRT reads.
    thread_local const QRegularExpression pattern(
        QStringLiteral(R"((\d{2}:\d{2}:\d{2},\d{3}) --> (\d{2}:\d{2}:\d{2},\d{3}))"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

QString srtTime(const QString &time)
{
    QString out = time;
    // replace() edits the copy in place, so "00:00:01.500" comes back as "00:00:01,500".
    return out.replace(QLatin1Char('.'), QLatin1Char(','));
}

bool hasGroups(const QRegularExpressionMatch &match, int last)
{
    // A group that took no part in the match has start -1, so such a match is rejected instead of
    // giving empty times or text.
    for (int i = 1; i <= last; ++i) {
        if (match.capturedStart(i) < 0)
            return false;
    }
    return true;
}

} // namespace

std::optional<TranscriptSegment> parseSegmentLine(const QString &line, bool stripDashes)
{
    const QString trimmed = trimWhiteSpace(line);
    const QRegularExpressionMatch match = whisperpatterns::segmentLine().match(trimmed);
    // Needs all seven groups, six time fields and the text.
    if (!match.hasMatch() || !hasGroups(match, 7))
        return std::nullopt;
    QString text = match.captured(7);
    if (stripDashes)
        text = stripLeadingDash(text);
    // A line whose text is blank, or only "- " once stripped, gives no segment.
    if (trimWhiteSpaceAndLineBreaks(text).isEmpty())
        return std::nullopt;
    const QChar colon(QLatin1Char(':'));
    return TranscriptSegment{match.captured(1) + colon + match.captured(2) + colon + match.captured(3),
                             match.captured(4) + colon + match.captured(5) + colon + match.captured(6), text};
}

std::optional<TranscriptWindowSegment> windowSegment(const TranscriptSegment &segment)
{
    const std::optional<double> start = timestampSeconds(segment.start);
    const std::optional<double> end = timestampSeconds(segment.end);
    // A time that does not split into exactly three parts drops the whole segment.
    if (!start || !end)
        return std::nullopt;
    return TranscriptWindowSegment{segment.start, segment.end, segment.text, *start, *end};
}

QList<TranscriptSegment> parseSegments(const QString &text, bool stripDashes)
{
    QList<TranscriptSegment> segments;
    for (const QString &line : splitLines(text)) {
        if (std::optional<TranscriptSegment> segment = parseSegmentLine(line, stripDashes))
            segments.append(std::move(*segment));
    }
    return segments;
}

QList<TranscriptWindowSegment> parseWindowSegments(const QString &text, bool stripDashes)
{
    QList<TranscriptWindowSegment> segments;
    for (const TranscriptSegment &segment : parseSegments(text, stripDashes)) {
        if (std::optional<TranscriptWindowSegment> timed = windowSegment(segment))
            segments.append(std::move(*timed));
    }
    return segments;
}

QList<TranscriptSegment> parseSRT(const QString &srt)
{
    QList<TranscriptSegment> segments;
    for (const QString &block : srt.split(QStringLiteral("\n\n"))) {
        QStringList kept;
        for (const QString &line : splitLines(block)) {
            if (!trimWhiteSpace(line).isEmpty())
                kept.append(line);
        }
        qsizetype timing = 0;
        QRegularExpressionMatch match;
        // Lines before the timing line, such as the cue number, are skipped.
        for (; timing < kept.size(); ++timing) {
            match = srtTimingPattern().match(kept.at(timing));
            if (match.hasMatch())
                break;
        }
        // timing equal to kept.size() means no line matched, so the block is not a cue.
        if (timing == kept.size() || !hasGroups(match, 2))
            continue;
        // The text lines after the timing line join with single spaces: "Hello" and "world" give
        // "Hello world".
        const QString text = trimWhiteSpaceAndLineBreaks(kept.mid(timing + 1).join(QLatin1Char(' ')));
        if (text.isEmpty())
            continue;
        segments.append(TranscriptSegment{match.captured(1).replace(QLatin1Char(','), QLatin1Char('.')),
                                          match.captured(2).replace(QLatin1Char(','), QLatin1Char('.')), text});
    }
    return segments;
}

std::optional<double> timestampSeconds(const QString &time)
{
    const QStringList parts = time.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (parts.size() != 3)
        return std::nullopt;
    using whisperpatterns::numberOrZero;
    // "00:01:02.5" splits into three parts, giving 0*3600 + 1*60 + 2.5 = 62.5.
    return numberOrZero(parts.at(0)) * 3600 + numberOrZero(parts.at(1)) * 60 + numberOrZero(parts.at(2));
}

std::optional<QString> makeSRT(const QList<TranscriptSegment> &segments)
{
    if (segments.isEmpty())
        return std::nullopt;
    QString out;
    int number = 0;
    for (const TranscriptSegment &segment : segments) {
        // Cues are numbered from 1 in list order.
        out += QString::number(++number) + QLatin1Char('\n');
        out += srtTime(segment.start) + QLatin1String(" --> ") + srtTime(segment.end) + QLatin1Char('\n');
        out += segment.text + QLatin1Char('\n');
        out += QLatin1Char('\n');
    }
    out.chop(1); // the blocks are joined, so the last empty line has no line feed of its own
    return out;
}

} // namespace velnote
