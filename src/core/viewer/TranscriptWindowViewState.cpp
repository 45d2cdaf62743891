/*
 * Keeps the rows the transcript window shows, taken from a TranscriptWindowModel, plus the search
 * over them. Rows are the model's segments when there are any, else the transcript's lines, stored
 * only as start offsets up to m_transcriptSize and read from the model on demand. Each model
 * signal has its own slot: an append extends the line starts, any other change reloads from the
 * first row that differs. Either path emits linesChanged with that row and then refreshes the
 * search matches, only from that row when the query is unchanged. Scroll requests come from moving
 * to another match or from the active playback segment changing.
 */
#include "core/viewer/TranscriptWindowViewState.h"

#include "core/TranscriptText.h"

#include <algorithm>

namespace velnote
{

TranscriptWindowViewState::TranscriptWindowViewState(TranscriptWindowModel *model, QObject *parent)
    : QObject(parent), m_model(model), m_segments(model->segments()), m_activeSegment(model->activeSegmentIndex())
{
    // Line starts are built only in transcript mode; with segments m_lineStarts stays empty.
    if (m_segments.isEmpty() && !model->transcript().isEmpty()) {
        m_transcriptSize = model->transcript().size();
        m_lineStarts = {0};
        addLineStarts(m_lineStarts, model->transcript(), 0);
    }
    connect(model, &TranscriptWindowModel::transcriptChanged, this, &TranscriptWindowViewState::transcriptAssigned);
    connect(model, &TranscriptWindowModel::segmentsChanged, this, &TranscriptWindowViewState::segmentsAssigned);
    connect(model, &TranscriptWindowModel::activeSegmentIndexChanged, this,
            &TranscriptWindowViewState::activeSegmentAssigned);
}

qsizetype TranscriptWindowViewState::lineCount() const
{
    return m_segments.isEmpty() ? m_lineStarts.size() : m_segments.size();
}

QStringView TranscriptWindowViewState::line(qsizetype row) const
{
    if (!m_segments.isEmpty())
        return m_segments.at(row).text;
    const QString &transcript = m_model->transcript();
    // The view stops at the size last laid out, so a followed text that grew before its
    // transcriptChanged arrives does not stretch the last row past the recorded starts.
    return lineAt(QStringView(transcript).first(std::min(m_transcriptSize, transcript.size())), m_lineStarts, row);
}

QStringList TranscriptWindowViewState::lines() const
{
    QStringList lines;
    for (qsizetype row = 0; row < lineCount(); ++row)
        lines.append(line(row).toString());
    return lines;
}

void TranscriptWindowViewState::setOption(std::function<void(TranscriptWindowViewState &)> change)
{
    change(*this);
    emit optionsChanged();
}

void TranscriptWindowViewState::transcriptAssigned()
{
    // While there are segments, the rows are theirs.
    if (!m_segments.isEmpty())
        return;
    // A live run's transcript grows: only its last line and the lines after
    // it change.
    const QString &transcript = m_model->transcript();
    const std::optional<qsizetype> from = m_model->transcriptAppendedFrom();
    // Only an append from exactly the size this state last saw is extended in place; any other
    // change, or a missed one, goes to a full reload.
    if (from && *from == m_transcriptSize && !m_lineStarts.isEmpty()) {
        if (transcript.size() == m_transcriptSize)
            return;
        // The old last line may have grown, so the first changed row is that line, e.g. 3 starts
        // give row 2.
        const int first = int(m_lineStarts.size()) - 1;
        addLineStarts(m_lineStarts, transcript, m_transcriptSize);
        m_transcriptSize = transcript.size();
        emit linesChanged(first);
        recomputeMatches(first);
        return;
    }
    // Kept is capped at the size this state laid out, because only that much of the old text is
    // known here.
    reloadLines(std::min(m_model->transcriptKept(), m_transcriptSize));
}

void TranscriptWindowViewState::segmentsAssigned()
{
    // The playback assigns segments five times a second and a run with
    // every delivery; only a real change costs a search and a relayout. A
    // live run's rows only grow, its last one maybe still changing: the rows
    // are rebuilt from the first that differs.
    const QList<TranscriptWindowSegment> &given = m_model->segments();
    if (given.isEmpty() && m_segments.isEmpty())
        return;
    // Switching between segment rows and transcript lines reloads everything; m_transcriptSize is
    // 0 while segments are shown.
    if (given.isEmpty() || m_segments.isEmpty())
        return reloadLines(m_transcriptSize);
    qsizetype first = 0;
    const qsizetype common = std::min(given.size(), m_segments.size());
    while (first < common && given[first] == m_segments[first])
        ++first;
    // E.g. 5 old and 3 new with equal first 3 emits linesChanged(3).
    if (first == given.size() && given.size() == m_segments.size())
        return;
    m_segments = given;
    emit linesChanged(int(first));
    recomputeMatches(int(first));
}

void TranscriptWindowViewState::reloadLines(qsizetype kept)
{
    const QList<TranscriptWindowSegment> &segments = m_model->segments();
    const QString &transcript = m_model->transcript();
    kept = std::min(kept, transcript.size());
    QList<qsizetype> starts;
    if (segments.isEmpty() && !transcript.isEmpty()) {
        starts = {0};
        addLineStarts(starts, transcript, 0);
    }
    const qsizetype count = segments.isEmpty() ? starts.size() : segments.size();
    // A row shown before is known while it lies in the part of the
    // transcript that stayed; a segment's always is.
    const auto sameRow = [&](qsizetype row) {
        const QStringView now = segments.isEmpty() ? lineAt(transcript, starts, row) : segments[row].text;
        if (!m_segments.isEmpty())
            return now == m_segments[row].text;
        // A transcript row counts as unchanged only if it ends within the kept prefix and its text
        // still matches.
        const qsizetype end = row + 1 < m_lineStarts.size() ? m_lineStarts[row + 1] : m_transcriptSize;
        return end <= kept && now == lineAt(QStringView(transcript).first(kept), m_lineStarts, row);
    };
    const int common = int(std::min(count, lineCount()));
    int first = 0;
    while (first < common && sameRow(first))
        ++first;
    // Compares whole segments, while sameRow compares text only.
    const bool timesChanged = m_segments != segments;
    // Transcript size is recorded only in transcript mode.
    m_transcriptSize = segments.isEmpty() ? transcript.size() : 0;
    // Nothing shown changed: only the new starts are taken, with no signal.
    if (first == common && count == lineCount() && !timesChanged) {
        m_lineStarts = std::move(starts);
        return;
    }
    // With timestamps shown, a row whose text stayed but whose segment differs must be redrawn, so
    // first moves back to the first differing segment, and to 0 when the mode switched.
    if (timesChanged && showTimestamps) {
        int firstTimes = 0;
        while (firstTimes < std::min(segments.size(), m_segments.size()) &&
               segments[firstTimes] == m_segments[firstTimes])
            ++firstTimes;
        if (segments.isEmpty() != m_segments.isEmpty())
            firstTimes = 0;
        first = std::min(first, firstTimes);
    }
    m_lineStarts = std::move(starts);
    m_segments = segments;
    emit linesChanged(first);
    recomputeMatches();
}

void TranscriptWindowViewState::setSearchText(const QString &text)
{
    if (text == m_search.searchText)
        return;
    m_search.searchText = text;
    recomputeMatches();
}

// With the same query and firstChanged above 0, trailing matches at or after that row are dropped,
// only rows from there are searched and their lines shifted back, e.g. matches on 1, 3, 4, 6 with
// firstChanged 4 keep 1 and 3. The current match resets to 0 either way, and a scroll follows only
// when that index changed.
void TranscriptWindowViewState::recomputeMatches(int firstChanged)
{
    const int before = m_search.currentMatchIndex;
    const QString query = searchQuery(m_search.searchText);
    if (firstChanged > 0 && query == m_matchedQuery) {
        QList<Match> &matches = m_search.matches;
        while (!matches.isEmpty() && matches.last().line >= firstChanged)
            matches.removeLast();
        if (!query.isEmpty()) {
            QList<QStringView> changed;
            for (qsizetype row = firstChanged; row < lineCount(); ++row)
                changed.append(line(row));
            for (Match match : findMatches(changed, query)) {
                match.line += firstChanged;
                matches.append(match);
            }
        }
        m_search.currentMatchIndex = 0;
    } else {
        QList<QStringView> rows;
        for (qsizetype row = 0; row < lineCount(); ++row)
            rows.append(line(row));
        m_search.matches = findMatches(rows, query);
        m_search.currentMatchIndex = 0;
    }
    m_matchedQuery = query;
    emit searchChanged();
    if (before != m_search.currentMatchIndex)
        moveToMatch(before);
}

void TranscriptWindowViewState::previousMatch()
{
    const int before = m_search.currentMatchIndex;
    m_search.previousMatch();
    emit searchChanged();
    moveToMatch(before);
}

void TranscriptWindowViewState::nextMatch()
{
    const int before = m_search.currentMatchIndex;
    m_search.nextMatch();
    emit searchChanged();
    moveToMatch(before);
}

void TranscriptWindowViewState::moveToMatch(int before)
{
    if (before == m_search.currentMatchIndex)
        return;
    if (const Match *match = m_search.currentMatch())
        emit scrollRequested(match->line);
}

// Rows out of range give no highlights.
QList<HighlightRange> TranscriptWindowViewState::highlightedLine(int line) const
{
    if (line < 0 || line >= lineCount())
        return {};
    return m_search.highlightedTranscriptLine(this->line(line), line);
}

void TranscriptWindowViewState::activeSegmentAssigned()
{
    const std::optional<int> active = m_model->activeSegmentIndex();
    // Repeated assignments of the same index do nothing; only a change to a present index scrolls,
    // and only with autoScrollToPlayback on.
    const bool changed = active != m_activeSegment;
    m_activeSegment = active;
    if (changed && active && autoScrollToPlayback)
        emit scrollRequested(*active);
}

QString TranscriptWindowViewState::playButtonTitle() const
{
    return m_model->isPlaying() ? QStringLiteral("Pause") : QStringLiteral("Play");
}

double TranscriptWindowViewState::sliderMaximum() const
{
    // At least 1 and never below the current time, e.g. duration 0 and time 3.2 give 3.2.
    return std::max({1.0, m_model->currentTime(), m_model->playbackDuration()});
}

std::optional<QString> TranscriptWindowViewState::totalText() const
{
    if (m_model->transcript().isEmpty())
        return std::nullopt;
    return QStringLiteral("Total: ") + m_model->counts();
}

std::optional<QString> TranscriptWindowViewState::timestampText(int row) const
{
    const QList<TranscriptWindowSegment> &segments = m_model->segments();
    // Reads the model's segments, not the copy this state keeps.
    if (!showTimestamps || row < 0 || row >= segments.size())
        return std::nullopt;
    return segments[row].start + QStringLiteral(" → ") + segments[row].end;
}

} // namespace velnote
