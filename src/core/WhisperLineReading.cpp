#include "core/WhisperLineReading.h"

#include "core/TranscriptText.h"
#include "core/WhisperOutputPatterns.h"

#include <algorithm>

namespace velnote
{

namespace
{

constexpr std::array<QLatin1StringView, 4> markTexts = {
    whisperpatterns::timingsReport, QLatin1StringView("samples,"), QLatin1StringView("whisper.cpp"),
    QLatin1StringView("processing '"), // where a processing line's match must start
};

// "[hh:mm:ss.mmm --> hh:mm:ss.mmm]" in UTF-16 units at most: 31 characters,
// of which the 18 digits may each be a surrogate pair.
constexpr qsizetype longestTimeRange = 31 + 18;

} // namespace

void WhisperLineReading::read(QStringView line)
{
    Q_ASSERT(line.size() >= m_length);
    const qsizetype bracketBefore = m_closingBracket;
    for (qsizetype i = m_length; i < line.size(); ++i) {
        const char16_t c = line[i].unicode();
        if (!isWhiteSpace(c)) {
            if (m_firstNonBlank < 0)
                m_firstNonBlank = i;
            m_endNonBlank = i + 1;
        }
        if (c == u']' && m_closingBracket < 0)
            m_closingBracket = i;
    }
    m_length = line.size();
    if (bracketBefore < 0 && m_closingBracket >= 0 && line[m_firstNonBlank] == u'[') {
        // An FFmpeg line's "[context @ 0x...]" ends at its first "]".
        m_ffmpegLog =
            whisperpatterns::isFfmpegLogLine(line.sliced(m_firstNonBlank, m_closingBracket + 1 - m_firstNonBlank));
    }
    readMarks(line);
    readTimeRanges(line);
}

void WhisperLineReading::readMarks(QStringView line)
{
    for (std::size_t mark = 0; mark < markCount; ++mark) {
        if (m_marks[mark] >= 0)
            continue;
        // A mark may have begun in the part read before.
        const qsizetype from = std::max<qsizetype>(0, m_searchedMarks - (markTexts[mark].size() - 1));
        m_marks[mark] = line.indexOf(markTexts[mark], from);
    }
    m_searchedMarks = line.size();
}

void WhisperLineReading::readTimeRanges(QStringView line)
{
    // Time ranges never overlap (only their ends are brackets), so every one
    // is found by going on from the end of the last, or from where the last
    // search could not yet see a whole one.
    QRegularExpressionMatchIterator ranges = whisperpatterns::timeRange().globalMatch(line, m_rangesFrom);
    while (ranges.hasNext()) {
        const QRegularExpressionMatch range = ranges.next();
        if (!m_firstRange) {
            const QChar colon(QLatin1Char(':'));
            m_firstRange = TimeRange{range.captured(1) + colon + range.captured(2) + colon + range.captured(3),
                                     range.captured(4) + colon + range.captured(5) + colon + range.captured(6),
                                     range.capturedEnd(0)};
        }
        m_lastRangeEnd = whisperpatterns::rangeEndSeconds(range);
        m_rangesFrom = range.capturedEnd(0);
    }
    m_rangesFrom = std::max(m_rangesFrom, line.size() - (longestTimeRange - 1));
    // A search that starts inside a surrogate pair finds nothing, then or later.
    if (m_rangesFrom > 0 && m_rangesFrom < line.size() && line[m_rangesFrom].isLowSurrogate() &&
        line[m_rangesFrom - 1].isHighSurrogate())
        --m_rangesFrom;
}

qsizetype WhisperLineReading::nonBlankFrom(QStringView line, qsizetype from)
{
    auto search =
        std::find_if(m_searches.begin(), m_searches.end(), [from](const NonBlankSearch &s) { return s.from == from; });
    if (search == m_searches.end()) {
        search = m_searches.begin() + (m_nextSearch++ % m_searches.size());
        *search = NonBlankSearch{from, from, -1};
    }
    if (search->found >= 0)
        return search->found;
    for (qsizetype i = std::max(search->reached, from); i < m_length; ++i) {
        if (!isWhiteSpace(line[i].unicode()))
            return search->found = i;
    }
    search->reached = std::max(from, m_length);
    return -1;
}

bool WhisperLineReading::isRecogniserDiagnostic(QStringView line) const
{
    if (m_marks[timingsReport] >= 0 || m_ffmpegLog)
        return true;
    return m_firstNonBlank >= 0 &&
           whisperpatterns::hasDiagnosticPrefix(line.sliced(m_firstNonBlank, m_endNonBlank - m_firstNonBlank));
}

std::optional<double> WhisperLineReading::processingDuration(QStringView line) const
{
    // No match starts before the first "processing '".
    if (m_marks[processing] < 0)
        return std::nullopt;
    return whisperpatterns::processingDurationIn(line.first(m_length).sliced(m_marks[processing]));
}

} // namespace velnote
