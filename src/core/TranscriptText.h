#pragma once

#include "core/WhisperLineReading.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

namespace velnote
{

// Character classes used wherever transcript text is trimmed, split, counted
// or searched. "White space" is tab plus the space separators (Zs); unlike
// QChar::isSpace() it never includes a line break. The first two are inline:
// every character of a long output passes through them.
bool isNonAsciiWhiteSpace(char32_t c);
inline bool isWhiteSpace(char32_t c)
{
    return c < 0x80 ? c == 0x20 || c == 0x09 : isNonAsciiWhiteSpace(c);
}
inline bool isLineBreak(char32_t c) // U+000A..U+000D, U+0085, U+2028, U+2029
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}
bool isWhiteSpaceOrLineBreak(char32_t c);
bool isUnicodeWhiteSpace(char32_t c); // the Unicode White_Space property

// Removes white space (tab, Zs) from both ends.
QString trimWhiteSpace(const QString &text);
// Removes white space and line breaks from both ends.
QString trimWhiteSpaceAndLineBreaks(const QString &text);

// Cuts at every line-break character, keeping every piece: "" gives one empty
// line and CR LF gives an empty line between its two characters.
QStringList splitLines(const QString &text);
// Joins with one U+000A between neighbours.
QString joinLines(const QStringList &lines);
// splitLines() without copies, for a reader that keeps the text elsewhere:
// appends where the lines of `text` start after position `from` (after every
// line break), and gives line `index` of a text whose lines start at
// `starts`. Starting with {0} and `from` 0 splits a whole text.
void addLineStarts(QList<qsizetype> &starts, QStringView text, qsizetype from);
QStringView lineAt(QStringView text, const QList<qsizetype> &starts, qsizetype index);
// How many characters two texts have in common from their start.
qsizetype commonPrefixSize(QStringView a, QStringView b);

// A row of a transcript list shows at most this many characters of its line,
// then "…": a run that never breaks its lines would otherwise lay out
// megabytes again on every delivery. Search, Copy and Export take the whole
// line.
constexpr qsizetype shownRowLength = 10000;
// How many characters of `line` its row shows (never half a surrogate pair),
// and the row's text (U+FDD0 and U+FDD1, which a text document reads as a
// frame's bounds, shown as U+FFFD).
qsizetype shownLength(QStringView line);
QString shownRow(QStringView line);

// Calls visit(position, length) in UTF-16 units for each user-perceived
// character (extended grapheme cluster), in order, until visit returns false.
void forEachCharacter(QStringView text, const std::function<bool(qsizetype, qsizetype)> &visit);

// Number of user-perceived characters (extended grapheme clusters).
int characterCount(const QString &text);

// The transcript text of a whole whisper-cli output: the texts of the first
// block of timed lines, or, without one, the output's lines less log lines.
// The recogniser's diagnostics (its timing report, its usage text, FFmpeg's
// lines) count as neither.
QString transcriptText(const QString &whisperOutput);
// The same without the fallback: empty when the output has no timed text.
// The batch screen uses it.
QString extractTranscriptText(const QString &whisperOutput);

// Removes one leading "- " marker (after leading white space) and trims the
// rest of white space; a line without the marker comes back unchanged.
QString stripLeadingDash(const QString &line);
// Where stripLeadingDash() finds its marker (the hyphen), or -1. Only the
// first few characters are read, however long the text.
qsizetype leadingDashMarker(QStringView text);
// stripLeadingDash() of the part of `line` that `part` covers, as a part of
// the line; `reading` has read the line.
LinePart strippedPart(QStringView line, WhisperLineReading &reading, LinePart part);
// The "Strip "- "" step: every line through stripLeadingDash when on.
QString applyStripDashes(const QString &text, bool stripDashes);

// The shown text of the file, microphone and meeting screens: the cleaned
// raw output when there is any, else the stored transcript, then the strip
// step. The batch screen passes its result's transcript to applyStripDashes.
QString outputText(const QString &rawOutput, const QString &transcript, bool stripDashes);

// The words of a text: runs of characters that are neither Unicode white
// space nor line breaks.
QStringList splitWords(const QString &text);
// "<words> words · <characters> chars" of a shown text.
QString countsText(const QString &shownText);
QString countsText(qsizetype words, qsizetype characters);

// Reads lines one at a time and keeps what transcriptText() and
// extractTranscriptText() would give for the lines seen so far, so a growing
// output can be cleaned without reading it all again. The last line may be
// read while it is still being printed. Copies are cheap.
class TranscriptTextBuilder
{
public:
    // One line as splitLines() gives it, in order.
    void addLine(const QString &line);
    // The line still being printed, as far as it has come: it starts at
    // `lineStart` in `text` and `reading` has read it to the end of `text`.
    // What the line gave before is replaced; while its parts only grow, the
    // texts are appended to.
    void readPartialLine(const QString &text, qsizetype lineStart, WhisperLineReading &reading);
    // Its line break came: it stays as read, as a line added whole does.
    void completePartialLine();

    // transcriptText() of the lines read so far, through applyStripDashes().
    const QString &transcriptText(bool stripDashes = false) const;
    // extractTranscriptText() of the lines read so far.
    const QString &timedText() const;
    // Whether transcriptText() comes from the timed block.
    bool hasTimedText() const { return !m_texts[timed].text.isEmpty(); }
    // Goes up whenever a text lost part of what it had (the last line turned
    // out to be a log line after all); until it does, each text only grows.
    quint64 takeBacks() const { return m_takeBacks; }

private:
    enum TextKind { timed, timedStripped, fallback, fallbackStripped, textKinds };
    enum class Block { notStarted, open, ended };
    struct Text {
        QString text;
        qsizetype committed = 0; // the complete lines' text
        bool separated = false;  // a line feed precedes the last line's part
        LinePart part;           // what the last line gave
        // A stripped text that so far is its unstripped twin (no line had a
        // marker) keeps no characters of its own: most outputs have none.
        bool twin = false;
    };
    void setPart(Text &text, const QString &source, qsizetype lineStart, LinePart part, bool separated);
    const QString &textOf(TextKind kind) const;

    std::array<Text, textKinds> m_texts{Text(), Text{{}, 0, false, {}, true}, Text(), Text{{}, 0, false, {}, true}};
    // The first block of timed lines after the complete lines, and with the last line.
    Block m_block = Block::notStarted;
    Block m_blockWithLast = Block::notStarted;
    // Whether the usage text has begun, before the last line and with it.
    bool m_usage = false;
    bool m_usageWithLast = false;
    quint64 m_takeBacks = 0;
};

} // namespace velnote
