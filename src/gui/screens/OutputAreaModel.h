#pragma once

#include "core/GrowingOutput.h"
#include "core/TranscriptSearch.h"
#include "core/TranscriptTypes.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace velnote
{

class TranscriptionRun;

// What the output area shows and allows, over one run: the shown text and
// its lines, counts, search with its counter and stepping, the logs sheet
// switch, and Clear Output. Widgets only bind to it.
class OutputAreaModel : public QObject
{
    Q_OBJECT
public:
    explicit OutputAreaModel(TranscriptionRun *run, QObject *parent = nullptr);

    // The batch screen's variant: the output of its selected result, read
    // through `source` whenever the screen calls refreshOutput(). Without a
    // timed line it shows nothing, and the header follows the stored
    // transcript rather than the shown text.
    struct ResultSource {
        std::function<QString()> rawOutput;
        std::function<QString()> transcript;
    };
    explicit OutputAreaModel(ResultSource source, QObject *parent = nullptr);
    // Reads the output again; the single-run variant follows its run itself.
    void refreshOutput();

    TranscriptionRun *run() const { return m_run; }

    // The shown text; while it follows a run, the run's own, read in place.
    const QString &outputText() const;
    // The shown text split at every line break (splitLines()); the views
    // read it a line at a time.
    QStringList lines() const;
    qsizetype lineCount() const { return m_lineStarts.size(); }
    QStringView line(qsizetype index) const;
    // How much of the shown text's start the last change left as it was:
    // all of the old text when it only grew; 0 when that is not known.
    qsizetype keptSize() const { return m_keptSize; }
    QString countsText() const { return m_countsText; }
    QString rawOutput() const;

    const QString &searchText() const { return m_search.searchText; }
    void setSearchText(const QString &text);
    const QList<Match> &matches() const { return m_search.matches; }
    int currentMatchIndex() const { return m_search.currentMatchIndex; }
    QString matchCounterText() const { return m_search.matchCounterText(); }
    void previousMatch();
    void nextMatch();
    // UTF-16 ranges to paint in one line, and which of them is the current hit.
    QList<HighlightRange> highlightedTranscriptLine(int lineNumber) const;

    bool stripDashes() const { return m_stripDashes; }
    void setStripDashes(bool on);

    bool showLogsSheet() const { return m_showLogsSheet; }
    void setShowLogsSheet(bool show);

    // What is visible and enabled.
    bool headerVisible() const { return !(m_source.rawOutput ? m_lastTranscript : outputText()).isEmpty(); }
    bool matchCounterVisible() const { return !query().isEmpty(); }
    bool stepButtonsEnabled() const { return !m_search.matches.isEmpty(); }
    bool showLogsVisible() const { return !rawOutput().isEmpty(); }
    bool outputActionsEnabled() const { return !outputText().isEmpty(); }

    void clearOutput();

signals:
    // The shown text changed; `appended` when the new text only adds to the old.
    void outputTextChanged(bool appended);
    void searchChanged();
    // After every change of the current hit's index, with the line to show.
    void currentMatchChanged(int index);
    void showLogsSheetChanged(bool shown);
    void stripDashesChanged(bool on);
    void rawOutputChanged();
    // Once a change of the raw output or the transcript has been taken in
    // (the shown text and the hits follow it before).
    void outputRefreshed();

private:
    void rebuildOutputText();
    void followTracker();
    // Shows `text`: the followed tracker's own, or a copy kept here.
    void showText(const QString &text, bool followsTracker);
    // The text shown last, unless the followed tracker has changed it since.
    std::optional<QStringView> lastShownText() const;
    void takeText(bool appended, qsizetype kept);
    void recomputeMatches();
    void setCurrentMatchIndex(int index);
    QString query() const { return searchQuery(m_search.searchText); }
    void stepped(int before);

    TranscriptionRun *m_run = nullptr;
    ResultSource m_source;
    TranscriptSearch m_search;
    QString m_matchedQuery;
    int m_matchedLines = 0; // lines searched for m_matchedQuery and unchanged since
    bool m_stripDashes = false;
    bool m_showLogsSheet = false;

    // The shown text while it is not the tracker's, and where its lines start.
    QString m_outputText;
    QList<qsizetype> m_lineStarts;
    qsizetype m_shownSize = 0;
    qsizetype m_keptSize = 0;
    quint64 m_shownChanges = 0;
    QString m_countsText;
    // The batch variant compares what it reads with what it read last; the
    // run variant keeps no copy of its run's texts, which grow in place, and
    // follows its tracker's changes instead.
    QString m_lastRaw;
    QString m_lastTranscript;
    qsizetype m_rawSize = 0;        // of the run's raw output
    qsizetype m_transcriptSize = 0; // of the run's transcript
    // The shown text is the tracker's own (for m_followedStrip), as it was
    // after its change number m_trackerChanges: the tracker's texts are
    // read where they are, never copied.
    bool m_followsTracker = false;
    bool m_followedStrip = false;
    quint64 m_trackerChanges = 0;
    GrowingCounts m_counts;
    GrowingStrippedText m_stripped;
};

} // namespace velnote
