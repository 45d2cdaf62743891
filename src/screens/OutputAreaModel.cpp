#include "screens/OutputAreaModel.h"

#include "core/TranscriptText.h"
#include "core/TranscriptionRun.h"

#include <algorithm>

namespace velnote
{

OutputAreaModel::OutputAreaModel(TranscriptionRun *run, QObject *parent) : QObject(parent), m_run(run)
{
    connect(run, &TranscriptionRun::outputChanged, this, &OutputAreaModel::refreshOutput);
    m_countsText = m_counts.countsText(QString());
}

OutputAreaModel::OutputAreaModel(ResultSource source, QObject *parent) : QObject(parent), m_source(std::move(source))
{
    m_countsText = m_counts.countsText(QString());
}

namespace
{

bool differs(const QString &a, const QString &b)
{
    return !sameText(a, b);
}

} // namespace

void OutputAreaModel::refreshOutput()
{
    const QString raw = m_source.rawOutput ? m_source.rawOutput() : m_run->state().rawOutput;
    const QString transcript = m_source.transcript ? m_source.transcript() : m_run->state().transcript;
    const bool rawChanged = differs(raw, m_lastRaw);
    const bool transcriptChanged = differs(transcript, m_lastTranscript);
    if (!rawChanged && !transcriptChanged)
        return;
    m_lastRaw = raw;
    m_lastTranscript = transcript;
    if (rawChanged)
        emit rawOutputChanged();
    rebuildOutputText();
    if (transcriptChanged)
        recomputeMatches();
}

void OutputAreaModel::rebuildOutputText()
{
    // The shown text comes from the raw output while there is one, so a new
    // file that empties the transcript leaves the last run's text on screen.
    // The run keeps the transcript cleaned from the raw output, so it is only
    // cleaned again here when the transcript was emptied.
    // A batch result shows its timed text only.
    const bool cleanRaw = !m_source.rawOutput && !m_lastRaw.isEmpty() && m_lastTranscript.isEmpty();
    QString text;
    GrowthStamp growth;
    if (cleanRaw) {
        text = applyStripDashes(transcriptText(m_lastRaw), m_stripDashes);
    } else if (m_run && !m_lastTranscript.isEmpty()) {
        // The run's transcript is its tracker's; the tracker also knows how
        // much of it the last delivery left as it was.
        text = m_run->outputTracker().transcriptText(m_stripDashes, &growth);
    } else {
        text = m_stripDashes ? m_stripped.strip(m_lastTranscript) : m_lastTranscript;
    }
    const qsizetype same = GrowthStamp::unchanged(m_outputGrowth, growth);
    m_outputGrowth = growth;
    const auto sameFrom = [same](const QString &a, const QString &b, qsizetype length) {
        return QStringView(a).sliced(same, length - same) == QStringView(b).sliced(same, length - same);
    };
    const qsizetype oldSize = m_outputText.size();
    if (text.size() == oldSize && sameFrom(text, m_outputText, oldSize))
        return;
    const bool appended = oldSize > 0 && text.size() >= oldSize && sameFrom(text, m_outputText, oldSize);
    if (appended) {
        // Only the last line can have grown; the lines after it are new.
        m_matchedLines = std::min(m_matchedLines, int(m_lines.size()) - 1);
        extendLines(m_lines, text, oldSize);
    } else {
        m_matchedLines = 0;
        m_lines = splitLines(text);
    }
    m_outputText = text;
    m_countsText = m_counts.countsText(m_outputText, appended ? oldSize : same);
    emit outputTextChanged(appended);
}

void OutputAreaModel::setSearchText(const QString &text)
{
    if (m_search.searchText == text)
        return;
    m_search.searchText = text;
    recomputeMatches();
}

void OutputAreaModel::setStripDashes(bool on)
{
    if (m_stripDashes == on)
        return;
    m_stripDashes = on;
    rebuildOutputText();
    recomputeMatches();
    emit stripDashesChanged(on);
}

void OutputAreaModel::recomputeMatches()
{
    const QString wanted = query();
    // Hits in the lines that did not change since the last search stay; only
    // the rest is searched again.
    if (wanted.isEmpty() || wanted != m_matchedQuery)
        m_matchedLines = 0;
    QList<Match> &matches = m_search.matches;
    while (!matches.isEmpty() && matches.last().line >= m_matchedLines)
        matches.removeLast();
    if (!wanted.isEmpty()) {
        QList<Match> more = findMatches(m_lines.mid(m_matchedLines), wanted);
        for (Match &match : more)
            match.line += m_matchedLines;
        matches += more;
    }
    m_matchedQuery = wanted;
    m_matchedLines = int(m_lines.size());
    // Announced once the new hits are in, so the list scrolls to the first of them.
    setCurrentMatchIndex(0);
    emit searchChanged();
}

void OutputAreaModel::setCurrentMatchIndex(int index)
{
    if (m_search.currentMatchIndex == index)
        return;
    m_search.currentMatchIndex = index;
    emit currentMatchChanged(index);
}

void OutputAreaModel::stepped(int before)
{
    if (m_search.currentMatchIndex != before)
        emit currentMatchChanged(m_search.currentMatchIndex);
    emit searchChanged();
}

void OutputAreaModel::previousMatch()
{
    const int before = m_search.currentMatchIndex;
    m_search.previousMatch();
    stepped(before);
}

void OutputAreaModel::nextMatch()
{
    const int before = m_search.currentMatchIndex;
    m_search.nextMatch();
    stepped(before);
}

QList<HighlightRange> OutputAreaModel::highlightedTranscriptLine(int lineNumber) const
{
    if (lineNumber < 0 || lineNumber >= m_lines.size())
        return {};
    return m_search.highlightedTranscriptLine(m_lines[lineNumber], lineNumber);
}

void OutputAreaModel::setShowLogsSheet(bool show)
{
    if (m_showLogsSheet == show)
        return;
    m_showLogsSheet = show;
    emit showLogsSheetChanged(show);
}

void OutputAreaModel::clearOutput()
{
    setSearchText(QString());
    setShowLogsSheet(false);
    if (m_run)
        m_run->clearOutput();
}

} // namespace velnote
