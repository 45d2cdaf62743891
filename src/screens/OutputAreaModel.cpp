#include "screens/OutputAreaModel.h"

#include "core/RunStandIns.h"
#include "core/TranscriptText.h"
#include "core/TranscriptionRun.h"

namespace velnote {

OutputAreaModel::OutputAreaModel(TranscriptionRun *run, QObject *parent) : QObject(parent), m_run(run)
{
    connect(run, &TranscriptionRun::outputChanged, this, &OutputAreaModel::refreshOutput);
    m_countsText = m_counts.countsText(QString());
}

const QString &OutputAreaModel::rawOutput() const
{
    return m_run->state().rawOutput;
}

namespace {

bool differs(const QString &a, const QString &b)
{
    return !a.isSharedWith(b) && a != b;
}

} // namespace

void OutputAreaModel::refreshOutput()
{
    const TranscriptionRunState &state = m_run->state();
    const bool rawChanged = differs(state.rawOutput, m_lastRaw);
    const bool transcriptChanged = differs(state.transcript, m_lastTranscript);
    if (!rawChanged && !transcriptChanged)
        return;
    m_lastRaw = state.rawOutput;
    m_lastTranscript = state.transcript;
    if (rawChanged)
        emit rawOutputChanged();
    rebuildOutputText();
    if (transcriptChanged)
        recomputeMatches();
}

void OutputAreaModel::rebuildOutputText()
{
    const TranscriptionRunState &state = m_run->state();
    // The shown text comes from the raw output while there is one, so a new
    // file that empties the transcript leaves the last run's text on screen.
    // The run keeps the transcript cleaned from the raw output, so it is only
    // cleaned again here when the transcript was emptied.
    QString text = state.rawOutput.isEmpty() || !state.transcript.isEmpty()
                       ? state.transcript
                       : transcriptText(state.rawOutput);
    text = applyStripDashes(text, m_stripDashes);
    if (text == m_outputText)
        return;
    const bool appended = !m_outputText.isEmpty() && text.startsWith(m_outputText);
    if (appended) {
        // Only the last line can have grown; the lines after it are new.
        const qsizetype lastStart = m_outputText.size() - m_lines.last().size();
        m_lines.removeLast();
        m_lines += splitLines(text.mid(lastStart));
    } else {
        m_lines = splitLines(text);
    }
    m_outputText = text;
    m_countsText = m_counts.countsText(m_outputText);
    emit outputTextChanged(appended);
}

void OutputAreaModel::setSearchText(const QString &text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    recomputeMatches();
}

void OutputAreaModel::setStripDashes(bool on)
{
    if (m_stripDashes == on)
        return;
    m_stripDashes = on;
    rebuildOutputText();
    recomputeMatches();
}

void OutputAreaModel::recomputeMatches()
{
    m_matches.clear();
    setCurrentMatchIndex(0);
    if (!query().isEmpty())
        m_matches = standin::findMatches(m_lines, query());
    emit searchChanged();
}

void OutputAreaModel::setCurrentMatchIndex(int index)
{
    if (m_currentMatchIndex == index)
        return;
    m_currentMatchIndex = index;
    emit currentMatchChanged(index);
}

QString OutputAreaModel::matchCounterText() const
{
    if (m_matches.isEmpty())
        return QStringLiteral("0 / 0");
    return QStringLiteral("%1 / %2").arg(m_currentMatchIndex + 1).arg(m_matches.size());
}

void OutputAreaModel::previousMatch()
{
    if (m_matches.isEmpty())
        return;
    const int count = int(m_matches.size());
    setCurrentMatchIndex((m_currentMatchIndex - 1 + count) % count);
    emit searchChanged();
}

void OutputAreaModel::nextMatch()
{
    if (m_matches.isEmpty())
        return;
    setCurrentMatchIndex((m_currentMatchIndex + 1) % int(m_matches.size()));
    emit searchChanged();
}

QList<OutputAreaModel::Highlight> OutputAreaModel::highlightedTranscriptLine(int lineNumber) const
{
    QList<Highlight> result;
    if (lineNumber < 0 || lineNumber >= m_lines.size() || query().isEmpty())
        return result;
    const bool hasCurrent = m_currentMatchIndex >= 0 && m_currentMatchIndex < m_matches.size();
    for (const auto &[start, length] : standin::highlightRanges(m_lines[lineNumber], query())) {
        const bool current = hasCurrent && m_matches[m_currentMatchIndex].line == lineNumber &&
                             m_matches[m_currentMatchIndex].start == start;
        result.append(Highlight{start, length, current});
    }
    return result;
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
    m_run->clearOutput();
}

} // namespace velnote
