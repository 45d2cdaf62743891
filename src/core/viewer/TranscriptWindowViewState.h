#pragma once

#include "core/TranscriptSearch.h"
#include "core/viewer/TranscriptWindowModel.h"

#include <QObject>
#include <QStringList>

#include <optional>

namespace velnote
{

// One transcript window's own state over its screen's model: the view
// options, the search, and what to show, enable and scroll to. Every window
// starts from the defaults; the widgets only bind to it.
class TranscriptWindowViewState : public QObject
{
    Q_OBJECT
public:
    explicit TranscriptWindowViewState(TranscriptWindowModel *model, QObject *parent = nullptr);

    TranscriptWindowModel *model() const { return m_model; }
    // displayLines() of the model as last shown; the view reads a line at a
    // time. The transcript's lines are read where the model has the text.
    QStringList lines() const;
    qsizetype lineCount() const;
    QStringView line(qsizetype row) const;
    bool showsTimestamps() const { return showTimestamps && !m_model->segments().isEmpty(); }

    double fontSize = 16;
    TranscriptFontChoice fontChoice = TranscriptFontChoice::monospaced;
    double lineSpacing = 6;
    double horizontalPadding = 16;
    bool showTimestamps = true;
    bool autoScrollToPlayback = true;
    // Presentation options changed; the view lays itself out again.
    void setOption(std::function<void(TranscriptWindowViewState &)> change);

    const QString &searchText() const { return m_search.searchText; }
    void setSearchText(const QString &text);
    const QList<TranscriptWindowMatch> &matches() const { return m_search.matches; }
    int currentMatchIndex() const { return m_search.currentMatchIndex; }
    void previousMatch();
    void nextMatch();
    QList<HighlightRange> highlightedLine(int line) const;

    bool matchCounterVisible() const { return !searchQuery(searchText()).isEmpty(); }
    QString matchCounterText() const { return m_search.matchCounterText(); }
    bool stepButtonsEnabled() const { return !matches().isEmpty(); }
    QString playButtonTitle() const;
    bool playEnabled() const { return m_model->isPlaybackAvailable(); }
    double sliderMaximum() const;
    bool sliderEnabled() const { return m_model->isPlaybackAvailable() && m_model->playbackDuration() > 0; }
    bool copyEnabled() const { return !QStringView(m_model->transcript()).trimmed().isEmpty(); }
    // "Total: <counts>", or nothing while the transcript is empty.
    std::optional<QString> totalText() const;
    // "<start> → <end>" above row i, or nothing.
    std::optional<QString> timestampText(int row) const;

signals:
    // The shown lines differ from row `firstChanged` on.
    void linesChanged(int firstChanged);
    void optionsChanged();
    void searchChanged();
    // Centre this row.
    void scrollRequested(int row);

private:
    void transcriptAssigned();
    void segmentsAssigned();
    // Shows the model's lines, compared with those shown before, of which
    // the transcript's are known as far as its first `kept` characters.
    void reloadLines(qsizetype kept);
    // Rows from `firstChanged` on are new or changed; the hits before stay.
    void recomputeMatches(int firstChanged = 0);
    void moveToMatch(int before);
    void activeSegmentAssigned();

    TranscriptWindowModel *m_model;
    // The rows are the segments' texts, or while there are none the lines of
    // the transcript, which start at m_lineStarts.
    QList<TranscriptWindowSegment> m_segments;
    QList<qsizetype> m_lineStarts;
    qsizetype m_transcriptSize = 0; // of the lines' source while there are no segments
    TranscriptSearch m_search;
    QString m_matchedQuery; // the query m_search.matches were found for
    std::optional<int> m_activeSegment;
};

} // namespace velnote
