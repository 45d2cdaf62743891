/*
 * Case-insensitive substring search over transcript lines, counting positions in UTF-16 units:
 * findMatches gathers the hits of every line as Match records, and highlightRanges gives one
 * line's hits as (start, length) pairs.
 */
#include "core/RunStandIns.h"

#include <QRegularExpression>


namespace velnote::standin {

QList<Match> findMatches(const QStringList &lines, const QString &query)
{
    QList<Match> matches;
    // With an empty query, indexOf would find a hit at every position and `from` would never
    // advance.
    if (query.isEmpty())
        return matches;
    for (int n = 0; n < lines.size(); ++n) {
        qsizetype from = 0;
        while ((from = lines[n].indexOf(query, from, Qt::CaseInsensitive)) >= 0) {
            matches.append(Match{n, int(from), int(query.size())});
            // Resuming after the whole hit keeps hits from overlapping: "aa" in "aaaa" gives
            // starts 0 and 2, not 0, 1 and 2.
            from += query.size();
        }
    }
    return matches;
}

QList<QPair<int, int>> highlightRanges(const QString &line, const QString &query)
{
    QList<QPair<int, int>> ranges;
    if (query.isEmpty())
        return ranges;
    qsizetype from = 0;
    while ((from = line.indexOf(query, from, Qt::CaseInsensitive)) >= 0) {
        ranges.append({int(from), int(query.size())});
        from += query.size();
    }
    return ranges;
}

} // namespace velnote::standin
