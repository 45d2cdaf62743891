#include "core/WhisperOutputTracker.h"

#include "core/TranscriptSegments.h"

#include <atomic>

namespace velnote
{

namespace
{

template <typename T> QList<T> withOptional(const QList<T> &list, std::optional<T> last)
{
    if (!last)
        return list;
    QList<T> copy = list;
    copy.append(std::move(*last));
    return copy;
}

} // namespace

quint64 WhisperOutputTracker::nextLineage()
{
    // Four lineages each: the transcript from the timed block or not, and
    // with or without the strip step; the segments use two of them.
    static std::atomic<quint64> last{0};
    return (last += 4);
}

void WhisperOutputTracker::clear()
{
    *this = WhisperOutputTracker();
}

void WhisperOutputTracker::update(const QString &output)
{
    if (!knownToExtend(output, m_output) && !output.startsWith(m_output))
        clear();
    extend(output);
}

void WhisperOutputTracker::extend(const QString &output)
{
    Q_ASSERT(output.size() >= m_output.size());
    m_output = output;
    // Only what is new is searched for line breaks; the line they end was
    // read up to where the last delivery stopped.
    for (qsizetype i = m_scanned; i < m_output.size(); ++i) {
        if (isLineBreak(m_output.at(i).unicode())) {
            readLine(i);
            completeLine();
            m_lineStart = i + 1;
        }
    }
    readLine(m_output.size());
    m_scanned = m_output.size();
    if (m_text.revision() != m_textRevision) {
        m_textRevision = m_text.revision();
        m_lineage = nextLineage();
    }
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
    const qsizetype from = m_line.nonBlankFrom(line(), range->textFrom);
    LinePart text = from < 0 ? LinePart() : LinePart{true, from, m_line.endNonBlank()};
    if (stripDashes)
        text = strippedPart(line(), m_line, text);
    if (text.size() == 0)
        return std::nullopt;
    return TranscriptSegment{range->start, range->end, sharedSlice(m_output, m_lineStart + text.begin, text.size())};
}

void WhisperOutputTracker::completeLine()
{
    m_text.completePartialLine();
    if (!m_duration)
        m_duration = m_line.processingDuration(line());
    if (const std::optional<double> last = m_line.lastTimeRangeEnd())
        m_lastTimestamp = last;
    for (bool strip : {false, true}) {
        if (!m_lineSegments[strip])
            continue;
        TranscriptSegment segment = std::move(*m_lineSegments[strip]);
        // Kept for good: a copy of its own, so it holds on to no old output.
        segment.text = QString(segment.text.constData(), segment.text.size());
        if (std::optional<TranscriptWindowSegment> timed = windowSegment(segment))
            m_windowSegments[strip].append(std::move(*timed));
        m_segments[strip].append(std::move(segment));
    }
    m_line = WhisperLineReading();
    m_lineSegments[0].reset();
    m_lineSegments[1].reset();
}

QString WhisperOutputTracker::transcriptText(bool stripDashes, GrowthStamp *growth) const
{
    QString text = m_text.transcriptText(stripDashes);
    if (growth)
        *growth = {m_lineage + (m_text.hasTimedText() ? 2 : 0) + stripDashes, text.size()};
    return text;
}

QString WhisperOutputTracker::timedText() const
{
    return m_text.timedText();
}

std::optional<double> WhisperOutputTracker::processingDuration() const
{
    return m_duration ? m_duration : m_line.processingDuration(line());
}

std::optional<double> WhisperOutputTracker::lastTimestampSeconds() const
{
    const std::optional<double> last = m_line.lastTimeRangeEnd();
    return last ? last : m_lastTimestamp;
}

QList<TranscriptSegment> WhisperOutputTracker::segments(bool stripDashes) const
{
    return withOptional(m_segments[stripDashes].value(), m_lineSegments[stripDashes]);
}

QList<TranscriptWindowSegment> WhisperOutputTracker::windowSegments(bool stripDashes, GrowthStamp *growth) const
{
    if (growth)
        *growth = {m_lineage + stripDashes, m_windowSegments[stripDashes].value().size()};
    const std::optional<TranscriptSegment> &last = m_lineSegments[stripDashes];
    return withOptional(m_windowSegments[stripDashes].value(), last ? windowSegment(*last) : std::nullopt);
}

} // namespace velnote
