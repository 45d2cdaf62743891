#pragma once

#include "core/TranscriptTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace velnote
{

// The query of a search field: its text trimmed of white space and line
// breaks. Empty means no search.
QString searchQuery(const QString &searchText);

// Every hit of query in lines, compared without regard to letter case (but
// with accents as they are), in line order and left to right, never
// overlapping; positions and lengths count whole characters.
QList<Match> findMatches(const QStringList &lines, const QString &query);
QList<Match> findMatches(const QList<QStringView> &lines, const QString &query);

// One painted hit in a line, in UTF-16 units of that line.
struct HighlightRange {
    int position = 0;
    int length = 0;
    bool isCurrent = false; // full yellow; the others are dimmed
    bool operator==(const HighlightRange &) const = default;
};

// A view's search: the query as typed, its hits and the current one.
class TranscriptSearch
{
public:
    QString searchText;
    QList<Match> matches;
    int currentMatchIndex = 0;

    // Rebuilds the hits over the searched lines and makes the first current.
    void recomputeMatches(const QStringList &lines);
    // "3 / 12", or "0 / 0" without hits.
    QString matchCounterText() const;
    // One hit back or forward, wrapping around; nothing without hits.
    void previousMatch();
    void nextMatch();
    // The current hit, or nullptr; the views scroll to its line.
    const Match *currentMatch() const;
    // The hits to paint in one line's row (shownRow()). Painting also
    // ignores accents, so it can show hits the counter does not count.
    QList<HighlightRange> highlightedTranscriptLine(QStringView line, int lineIndex) const;
};

} // namespace velnote
