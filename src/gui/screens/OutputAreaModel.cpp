#include "gui/screens/OutputAreaModel.h"

#include "core/TranscriptText.h"
#include "core/TranscriptionRun.h"
#include "core/WhisperOutputTracker.h"

#include <algorithm>

namespace velnote
{

OutputAreaModel::OutputAreaModel(TranscriptionRun *run, QObject *parent) : QObject(parent), m_run(run)
{
    connect(run, &TranscriptionRun::outputChanged, this, &OutputAreaModel::refreshOutput);
    m_countsText = m_counts.countsText(QString(), false);
}

OutputAreaModel::OutputAreaModel(ResultSource source, QObject *parent) : QObject(parent), m_source(std::move(source))
{
    m_countsText = m_counts.countsText(QString(), false);
}

const QString &OutputAreaModel::outputText() const
{
    return m_followsTracker ? m_run->outputTracker().transcriptText(m_followedStrip) : m_outputText;
}

QStringView OutputAreaModel::line(qsizetype index) const
{
    const QString &text = outputText();
    return lineAt(QStringView(text).first(std::min(m_shownSize, text.size())), m_lineStarts, index);
}

QStringList OutputAreaModel::lines() const
{
    QStringList lines;
    lines.reserve(m_lineStarts.size());
    for (qsizetype i = 0; i < m_lineStarts.size(); ++i)
        lines.append(line(i).toString());
    return lines;
}

QString OutputAreaModel::rawOutput() const
{
    return m_source.rawOutput ? m_lastRaw : m_run->state().rawOutput;
}

void OutputAreaModel::refreshOutput()
{
    bool rawChanged = false;
    bool transcriptChanged = false;
    if (m_source.rawOutput) {
        const QString raw = m_source.rawOutput();
        const QString transcript = m_source.transcript();
        rawChanged = raw != m_lastRaw;
        transcriptChanged = transcript != m_lastTranscript;
        m_lastRaw = raw;
        m_lastTranscript = transcript;
    } else {
        // The run changes its texts through its tracker, or empties them, so
        // a text of the same size changed only when the tracker did not just
        // append to what was read here: it started again, or was cleared and
        // filled anew by a delivery that began the output again.
        const TranscriptionRunState &state = m_run->state();
        const WhisperOutputTracker &tracker = m_run->outputTracker();
        rawChanged = state.rawOutput.size() != m_rawSize ||
                     (!state.rawOutput.isEmpty() && tracker.outputAppendedFrom() != m_rawSize);
        transcriptChanged = state.transcript.size() != m_transcriptSize ||
                            (!state.transcript.isEmpty() && tracker.transcriptAppendedFrom(false) != m_transcriptSize);
        m_rawSize = state.rawOutput.size();
        m_transcriptSize = state.transcript.size();
        // A change that added nothing leaves the followed text as it was.
        if (m_followsTracker && !transcriptChanged && !rawChanged)
            m_trackerChanges = tracker.changeCount();
    }
    if (!rawChanged && !transcriptChanged)
        return;
    if (rawChanged)
        emit rawOutputChanged();
    const quint64 shownBefore = m_shownChanges;
    rebuildOutputText();
    // The hits follow the shown text, which a new raw output alone may change.
    if (transcriptChanged || m_shownChanges != shownBefore)
        recomputeMatches();
    emit outputRefreshed();
}

void OutputAreaModel::rebuildOutputText()
{
    // The shown text comes from the raw output while there is one, so a new
    // file that empties the transcript leaves the last run's text on screen.
    // The run keeps the transcript cleaned from the raw output, so it is only
    // cleaned again here when the transcript was emptied.
    // A batch result shows its timed text only.
    const QString &transcript = m_source.rawOutput ? m_lastTranscript : m_run->state().transcript;
    if (m_run && !transcript.isEmpty())
        return followTracker();
    if (m_run && !m_run->state().rawOutput.isEmpty())
        return showText(applyStripDashes(transcriptText(m_run->state().rawOutput), m_stripDashes), false);
    showText(m_stripDashes ? m_stripped.strip(transcript) : transcript, false);
}

void OutputAreaModel::followTracker()
{
    // The run's transcript is its tracker's; having followed each of the
    // tracker's changes, only what the last one added is taken.
    const WhisperOutputTracker &tracker = m_run->outputTracker();
    const QString &text = tracker.transcriptText(m_stripDashes);
    const std::optional<qsizetype> from = tracker.transcriptAppendedFrom(m_stripDashes);
    const bool followed =
        m_followsTracker && m_followedStrip == m_stripDashes && tracker.changeCount() == m_trackerChanges + 1;
    if (!followed || !from || *from != m_shownSize)
        return showText(text, true);
    m_trackerChanges = tracker.changeCount();
    if (text.size() > *from)
        takeText(*from > 0, *from);
}

std::optional<QStringView> OutputAreaModel::lastShownText() const
{
    if (!m_followsTracker)
        return QStringView(m_outputText);
    const WhisperOutputTracker &tracker = m_run->outputTracker();
    if (tracker.changeCount() == m_trackerChanges)
        return QStringView(tracker.transcriptText(m_followedStrip));
    if (m_shownSize == 0)
        return QStringView();
    return std::nullopt; // started again in place: what it was is gone
}

void OutputAreaModel::showText(const QString &text, bool followsTracker)
{
    const std::optional<QStringView> last = lastShownText();
    const qsizetype oldSize = m_shownSize;
    const qsizetype kept = last ? commonPrefixSize(*last, text) : 0;
    const bool same = last && kept == oldSize && text.size() == oldSize;
    const bool appended = oldSize > 0 && kept == oldSize;
    // Copied only when it is not the tracker's: that one is read in place.
    m_outputText = followsTracker ? QString() : text;
    m_followsTracker = followsTracker;
    if (followsTracker) {
        m_followedStrip = m_stripDashes;
        m_trackerChanges = m_run->outputTracker().changeCount();
    }
    if (!same)
        takeText(appended, kept);
}

void OutputAreaModel::takeText(bool appended, qsizetype kept)
{
    const QString &text = outputText();
    if (appended) {
        // Only the last line can have grown; the lines after it are new.
        m_matchedLines = std::min(m_matchedLines, int(m_lineStarts.size()) - 1);
        addLineStarts(m_lineStarts, text, m_shownSize);
    } else {
        m_matchedLines = 0;
        m_lineStarts = {0};
        addLineStarts(m_lineStarts, text, 0);
    }
    m_keptSize = kept;
    m_shownSize = text.size();
    m_countsText = m_counts.countsText(text, appended);
    ++m_shownChanges;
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
        QList<QStringView> searched;
        for (qsizetype i = m_matchedLines; i < m_lineStarts.size(); ++i)
            searched.append(line(i));
        QList<Match> more = findMatches(searched, wanted);
        for (Match &match : more)
            match.line += m_matchedLines;
        matches += more;
    }
    m_matchedQuery = wanted;
    m_matchedLines = int(m_lineStarts.size());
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
    if (lineNumber < 0 || lineNumber >= m_lineStarts.size())
        return {};
    return m_search.highlightedTranscriptLine(line(lineNumber), lineNumber);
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
