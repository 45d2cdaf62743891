/*
 * Keeps the tracker's results current as the whisper-cli output grows. append scans only the added
 * text for line breaks and reads each line through WhisperLineReading and TranscriptTextBuilder.
 * When a line ends, its duration, last timestamp and segments move into the complete-line fields
 * and the line reader starts afresh. The unfinished last line is read as well, but its own results
 * are kept apart, and the getters add them on each call. update starts again from an empty tracker
 * when the new output does not extend the old one.
 */
#include "core/WhisperOutputTracker.h"

#include "core/TranscriptSegments.h"

namespace velnote
{

namespace
{

// Returns the list unchanged when there is no last item, otherwise a copy with it appended, so the
// stored list never holds the current line's entry.
template <typename T> QList<T> withOptional(const QList<T> &list, std::optional<T> last)
{
    if (!last)
        return list;
    QList<T> copy = list;
    copy.append(std::move(*last));
    return copy;
}

} // namespace

void WhisperOutputTracker::clear()
{
    // The change count survives the reset and grows by one, so a reader comparing counts sees the
    // clear as a change.
    const quint64 changes = m_changes;
    *this = WhisperOutputTracker();
    m_changes = changes + 1;
}

void WhisperOutputTracker::update(const QString &output)
{
    const bool extends = output.startsWith(m_output);
    if (!extends)
        clear();
    append(QStringView(output).sliced(m_output.size()));
    // append after clear() would report growth from size zero; these resets report a restart
    // instead.
    if (!extends) {
        m_outputFrom.reset();
        m_transcriptFrom[0].reset();
        m_transcriptFrom[1].reset();
    }
}

void WhisperOutputTracker::append(QStringView more)
{
    const qsizetype before = m_output.size();
    // Both text sizes before the change, for transcriptAppendedFrom to say where the new part
    // begins.
    const qsizetype textBefore[2] = {m_text.transcriptText(false).size(), m_text.transcriptText(true).size()};
    const quint64 takeBacks = m_text.takeBacks();
    const bool timed = m_text.hasTimedText();
    ++m_changes;
    m_output.append(more);
    // Only what is new is searched for line breaks; the line they end was
    // read up to where the last change stopped.
    for (qsizetype i = before; i < m_output.size(); ++i) {
        if (isLineBreak(m_output.at(i).unicode())) {
            // Each break ends the current line, and the next line starts just past it.
            readLine(i);
            completeLine();
            m_lineStart = i + 1;
        }
    }
    // The text after the last break is read as a partial line, so its segment shows before it
    // ends; m_line resumes where it stopped.
    readLine(m_output.size());
    m_outputFrom = before;
    // A text that lost part of what it had, or the shown text switching to
    // the timed block, starts again.
    const bool grew = m_text.takeBacks() == takeBacks && m_text.hasTimedText() == timed;
    for (bool strip : {false, true})
        m_transcriptFrom[strip] = grew ? std::optional<qsizetype>(textBefore[strip]) : std::nullopt;
}

void WhisperOutputTracker::readLine(qsizetype end)
{
    m_line.read(QStringView(m_output).sliced(m_lineStart, end - m_lineStart));
    m_text.readPartialLine(m_output, m_lineStart, m_line);
    for (bool strip : {false, true})
        m_lineSegments[strip] = lineSegment(strip);
}

std::optional<TranscriptSegment> WhisperOutputTracker::lineSegment(bool stripDashes)
{
    // parseSegmentLine(): the first time range, then its text after white
    // space to the trimmed line's end.
    const std::optional<WhisperLineReading::TimeRange> &range = m_line.firstTimeRange();
    if (!range)
        return std::nullopt;
    // The pattern's \s also takes U+180E, which is no longer white space.
    qsizetype from = m_line.nonBlankFrom(line(), range->textFrom);
    // Each U+180E is skipped by searching again from the character after it.
    while (from >= 0 && line()[from] == QChar(0x180E))
        from = m_line.nonBlankFrom(line(), from + 1);
    // For "[00:00:01.000 --> 00:00:02.000]  hi " textFrom is 31, the first non-blank is 33 and
    // endNonBlank is 35, giving "hi".
    LinePart text = from < 0 ? LinePart() : LinePart{true, from, m_line.endNonBlank()};
    if (stripDashes)
        text = strippedPart(line(), m_line, text);
    if (text.size() == 0)
        return std::nullopt;
    return TranscriptSegment{range->start, range->end, m_output.mid(m_lineStart + text.begin, text.size())};
}

void WhisperOutputTracker::completeLine()
{
    m_text.completePartialLine();
    // Only the first complete line with a processing duration counts.
    if (!m_duration)
        m_duration = m_line.processingDuration(line());
    if (const std::optional<double> last = m_line.lastTimeRangeEnd())
        m_lastTimestamp = last;
    for (bool strip : {false, true}) {
        if (!m_lineSegments[strip])
            continue;
        TranscriptSegment segment = std::move(*m_lineSegments[strip]);
        if (std::optional<TranscriptWindowSegment> timed = windowSegment(segment))
            m_windowSegments[strip].append(std::move(*timed));
        m_segments[strip].append(std::move(segment));
    }
    // The next line is read by a fresh reader from its own start.
    m_line = WhisperLineReading();
    m_lineSegments[0].reset();
    m_lineSegments[1].reset();
}

const QString &WhisperOutputTracker::transcriptText(bool stripDashes) const
{
    return m_text.transcriptText(stripDashes);
}

QString WhisperOutputTracker::timedText() const
{
    return m_text.timedText();
}

std::optional<double> WhisperOutputTracker::processingDuration() const
{
    // The current line is consulted only while no complete line has given a duration.
    return m_duration ? m_duration : m_line.processingDuration(line());
}

std::optional<double> WhisperOutputTracker::lastTimestampSeconds() const
{
    const std::optional<double> last = m_line.lastTimeRangeEnd();
    // The current line's range comes later in the output, so it wins over the complete lines'.
    return last ? last : m_lastTimestamp;
}

QList<TranscriptSegment> WhisperOutputTracker::segments(bool stripDashes) const
{
    return withOptional(m_segments[stripDashes].value(), m_lineSegments[stripDashes]);
}

QList<TranscriptWindowSegment> WhisperOutputTracker::windowSegments(bool stripDashes) const
{
    const std::optional<TranscriptSegment> &last = m_lineSegments[stripDashes];
    // The current line's window segment is derived on each call and never stored.
    return withOptional(m_windowSegments[stripDashes].value(), last ? windowSegment(*last) : std::nullopt);
}

} // namespace velnote
