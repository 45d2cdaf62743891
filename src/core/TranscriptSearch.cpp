/*
 * Searches transcript lines one character at a time, where a character is a grapheme cluster
 * compared through a folded key. findMatches counts hits with letter case folded only and gives
 * positions in characters. highlightedTranscriptLine also strips nonspacing marks and maps hits
 * back to UTF-16 ranges for painting. TranscriptSearch keeps the typed text, the hits from
 * recomputeMatches and a current index that previousMatch and nextMatch move with wraparound.
 */
#include "core/TranscriptSearch.h"

#include "core/TranscriptText.h"

namespace velnote
{

namespace
{

enum class Folding { caseOnly, caseAndDiacritics };

// A character (grapheme cluster) of a line with its comparison key.
struct Character {
    qsizetype position;
    qsizetype length;
    QString key;
};

QString keyOf(QStringView cluster, Folding folding)
{
    // A single character below 0x80 needs no normalization, only case folding.
    if (cluster.size() == 1 && cluster.front().unicode() < 0x80)
        return QString(cluster.front().toCaseFolded());
    // Decomposed, so that "é" and "e" + U+0301 compare equal.
    QString key = cluster.toString().normalized(QString::NormalizationForm_D);
    // Removing nonspacing marks after decomposition makes "é" key as "e".
    if (folding == Folding::caseAndDiacritics)
        key.removeIf([](QChar c) { return c.category() == QChar::Mark_NonSpacing; });
    // Decomposed again after folding, so keys from differently written inputs end in the same
    // form.
    return key.toCaseFolded().normalized(QString::NormalizationForm_D);
}

QList<Character> charactersOf(QStringView text, Folding folding)
{
    QList<Character> characters;
    forEachCharacter(text, [&](qsizetype start, qsizetype length) {
        characters.append({start, length, keyOf(text.mid(start, length), folding)});
        return true;
    });
    return characters;
}

bool matchesAt(const QList<Character> &line, qsizetype at, const QList<Character> &query)
{
    // Refuses a hit that would run past the line's last character.
    if (at + query.size() > line.size())
        return false;
    for (qsizetype i = 0; i < query.size(); ++i) {
        if (line[at + i].key != query[i].key)
            return false;
    }
    return true;
}

// Calls found(first character, count) for each hit, left to right, without overlap.
template <typename Found>
void forEachOccurrence(const QList<Character> &line, const QList<Character> &query, Found found)
{
    if (query.isEmpty())
        return;
    // After a hit the scan jumps past it, so hits never overlap; otherwise it tries the next
    // character.
    for (qsizetype at = 0; at < line.size();) {
        if (matchesAt(line, at, query)) {
            found(at, query.size());
            at += query.size();
        } else {
            ++at;
        }
    }
}

} // namespace

QString searchQuery(const QString &searchText)
{
    return trimWhiteSpaceAndLineBreaks(searchText);
}

QList<Match> findMatches(const QStringList &lines, const QString &query)
{
    // Wraps each QString in a view so both overloads share one search.
    return findMatches(QList<QStringView>(lines.begin(), lines.end()), query);
}

QList<Match> findMatches(const QList<QStringView> &lines, const QString &query)
{
    QList<Match> matches;
    if (query.isEmpty())
        return matches;
    // The query is split into characters once and compared against every line.
    const QList<Character> queryCharacters = charactersOf(query, Folding::caseOnly);
    for (qsizetype index = 0; index < lines.size(); ++index) {
        forEachOccurrence(charactersOf(lines[index], Folding::caseOnly), queryCharacters,
                          [&](qsizetype at, qsizetype count) {
                              // The start and length count characters, not UTF-16 units: "e"
                              // followed by U+0301 is one character.
                              matches.append({int(index), int(at), int(count)});
                          });
    }
    return matches;
}

void TranscriptSearch::recomputeMatches(const QStringList &lines)
{
    matches = findMatches(lines, searchQuery(searchText));
    // Index 0 is set even without hits; currentMatch then returns nullptr.
    currentMatchIndex = 0;
}

QString TranscriptSearch::matchCounterText() const
{
    if (matches.isEmpty())
        return QStringLiteral("0 / 0");
    return QStringLiteral("%1 / %2").arg(currentMatchIndex + 1).arg(matches.size());
}

void TranscriptSearch::previousMatch()
{
    if (const int n = int(matches.size()))
        currentMatchIndex = (currentMatchIndex - 1 + n) % n;
}

void TranscriptSearch::nextMatch()
{
    if (const int n = int(matches.size()))
        currentMatchIndex = (currentMatchIndex + 1) % n;
}

const Match *TranscriptSearch::currentMatch() const
{
    // Covers an empty hit list and an index left over from an earlier, longer list.
    if (currentMatchIndex < 0 || currentMatchIndex >= matches.size())
        return nullptr;
    return &matches[currentMatchIndex];
}

QList<HighlightRange> TranscriptSearch::highlightedTranscriptLine(QStringView line, int lineIndex) const
{
    QList<HighlightRange> ranges;
    const QString query = searchQuery(searchText);
    if (query.isEmpty())
        return ranges;
    const QList<Character> queryCharacters = charactersOf(query, Folding::caseAndDiacritics);
    // A query of combining marks alone folds to nothing and would match anywhere.
    bool foldsToNothing = true;
    for (const Character &c : queryCharacters)
        foldsToNothing = foldsToNothing && c.key.isEmpty();
    if (foldsToNothing)
        return ranges;

    const Match *current = currentMatch();
    // Only what the line's row shows is painted.
    const QList<Character> characters = charactersOf(line.first(shownLength(line)), Folding::caseAndDiacritics);
    forEachOccurrence(characters, queryCharacters, [&](qsizetype at, qsizetype count) {
        const Character &first = characters[at];
        const Character &last = characters[at + count - 1];
        // Character indices agree with those from findMatches because both split the line into the
        // same characters; only the keys differ.
        const bool isCurrent = current && current->line == lineIndex && current->start == at;
        // The range runs from the first character's position to the end of the last: a hit on "e"
        // + U+0301 at position 3 gives (3, 2).
        ranges.append({int(first.position), int(last.position + last.length - first.position), isCurrent});
    });
    return ranges;
}

} // namespace velnote
