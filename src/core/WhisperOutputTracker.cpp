#include "core/WhisperOutputTracker.h"

#include "core/TranscriptSegments.h"
#include "core/WhisperOutputPatterns.h"

#include <atomic>

namespace velnote
{

namespace
{

// The segment of a line with and without the strip step, from one match.
struct LineSegments {
    std::optional<TranscriptSegment> plain;
    std::optional<TranscriptSegment> stripped;
};

LineSegments segmentsOfLine(const QString &line)
{
    LineSegments result;
    result.plain = parseSegmentLine(line, false);
    if (result.plain) {
        // A blank text has no marker, so a line without a plain segment has no stripped one.
        TranscriptSegment stripped = *result.plain;
        stripped.text = stripLeadingDash(stripped.text);
        if (!trimWhiteSpaceAndLineBreaks(stripped.text).isEmpty())
            result.stripped = std::move(stripped);
    }
    return result;
}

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
    if (!output.startsWith(m_output))
        clear();
    extend(output);
}

void WhisperOutputTracker::extend(const QString &output)
{
    Q_ASSERT(output.size() >= m_output.size());
    m_output = output;
    // A partial last line is searched for its end only once.
    for (qsizetype i = m_scanned; i < m_output.size(); ++i) {
        if (isLineBreak(m_output.at(i).unicode())) {
            readCompleteLine(QStringView(m_output).mid(m_completeEnd, i - m_completeEnd));
            m_completeEnd = i + 1;
        }
    }
    m_scanned = m_output.size();
}

void WhisperOutputTracker::readCompleteLine(QStringView lineView)
{
    const QString line = lineView.toString();
    m_text.addLine(line);
    if (!m_duration)
        m_duration = whisperpatterns::processingDurationIn(lineView);
    if (const std::optional<double> last = whisperpatterns::lastTimestampIn(lineView))
        m_lastTimestamp = last;
    LineSegments segments = segmentsOfLine(line);
    if (segments.plain) {
        if (std::optional<TranscriptWindowSegment> timed = windowSegment(*segments.plain))
            m_windowSegments[0].append(std::move(*timed));
        m_segments[0].append(std::move(*segments.plain));
    }
    if (segments.stripped) {
        if (std::optional<TranscriptWindowSegment> timed = windowSegment(*segments.stripped))
            m_windowSegments[1].append(std::move(*timed));
        m_segments[1].append(std::move(*segments.stripped));
    }
}

QStringView WhisperOutputTracker::partialLine() const
{
    return QStringView(m_output).mid(m_completeEnd);
}

TranscriptTextBuilder WhisperOutputTracker::textWithPartialLine() const
{
    TranscriptTextBuilder builder = m_text;
    if (!partialLine().isEmpty())
        builder.addLine(partialLine().toString());
    return builder;
}

QString WhisperOutputTracker::transcriptText(bool stripDashes, GrowthStamp *growth) const
{
    if (partialLine().isEmpty()) {
        if (growth)
            *growth = {m_lineage + (m_text.hasTimedText() ? 2 : 0) + stripDashes, m_text.transcriptSize(stripDashes)};
        return m_text.transcriptText(stripDashes);
    }
    const TranscriptTextBuilder withPartial = textWithPartialLine();
    if (growth) {
        // The complete lines' text stays only while the text's source does.
        const bool timed = withPartial.hasTimedText();
        *growth = {m_lineage + (timed ? 2 : 0) + stripDashes,
                   timed == m_text.hasTimedText() ? m_text.transcriptSize(stripDashes) : 0};
    }
    return withPartial.transcriptText(stripDashes);
}

QString WhisperOutputTracker::timedText() const
{
    return textWithPartialLine().timedText();
}

std::optional<double> WhisperOutputTracker::processingDuration() const
{
    return m_duration ? m_duration : whisperpatterns::processingDurationIn(partialLine());
}

std::optional<double> WhisperOutputTracker::lastTimestampSeconds() const
{
    const std::optional<double> partial = whisperpatterns::lastTimestampIn(partialLine());
    return partial ? partial : m_lastTimestamp;
}

QList<TranscriptSegment> WhisperOutputTracker::segments(bool stripDashes) const
{
    return withOptional(m_segments[stripDashes].value(), parseSegmentLine(partialLine().toString(), stripDashes));
}

QList<TranscriptWindowSegment> WhisperOutputTracker::windowSegments(bool stripDashes, GrowthStamp *growth) const
{
    if (growth)
        *growth = {m_lineage + stripDashes, m_windowSegments[stripDashes].value().size()};
    const std::optional<TranscriptSegment> last = parseSegmentLine(partialLine().toString(), stripDashes);
    return withOptional(m_windowSegments[stripDashes].value(), last ? windowSegment(*last) : std::nullopt);
}

} // namespace velnote
