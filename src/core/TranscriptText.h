#pragma once

#include "core/GrowingValue.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace velnote
{

// Character classes used wherever transcript text is trimmed, split, counted
// or searched. "White space" is tab plus the space separators (Zs); unlike
// QChar::isSpace() it never includes a line break.
bool isWhiteSpace(char32_t c);
bool isLineBreak(char32_t c); // U+000A..U+000D, U+0085, U+2028, U+2029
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

// Calls visit(position, length) in UTF-16 units for each user-perceived
// character (extended grapheme cluster), in order, until visit returns false.
void forEachCharacter(const QString &text, const std::function<bool(qsizetype, qsizetype)> &visit);

// Number of user-perceived characters (extended grapheme clusters).
int characterCount(const QString &text);

// The transcript text of a whole whisper-cli output: the texts of the first
// block of timed lines, or, without one, the output's lines less log lines.
QString transcriptText(const QString &whisperOutput);
// The same without the fallback: empty when the output has no timed text.
// The batch screen uses it.
QString extractTranscriptText(const QString &whisperOutput);
// The text of the first block of timed lines, or the empty text.
QString textFromTimestampedLines(const QStringList &lines);
// One line trimmed of white space and line breaks, or nothing when it is
// empty or one of whisper-cli's log lines.
std::optional<QString> cleanLogLine(const QString &line);

// Removes one leading "- " marker (after leading white space) and trims the
// rest of white space; a line without the marker comes back unchanged.
QString stripLeadingDash(const QString &line);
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

// Reads lines one at a time and keeps what transcriptText() and
// extractTranscriptText() would give for the lines seen so far, so a growing
// output can be cleaned without reading it all again. Copies are cheap.
class TranscriptTextBuilder
{
public:
    // One line as splitLines() gives it, in order.
    void addLine(const QString &line);
    // transcriptText() of the lines added so far, through applyStripDashes().
    QString transcriptText(bool stripDashes = false) const;
    // extractTranscriptText() of the lines added so far.
    QString timedText() const;
    // Whether transcriptText() comes from the timed block, and its length:
    // later lines only append to it while the source stays the same.
    bool hasTimedText() const { return !m_block.text.isEmpty(); }
    qsizetype transcriptSize(bool stripDashes) const { return transcriptText(stripDashes).size(); }

    // The first block of timed lines, read line by line.
    struct TimedBlock {
        enum class State { notStarted, open, ended };
        State state = State::notStarted;
        // The kept line texts joined, as they are and through stripLeadingDash.
        GrowingValue<QString> text;
        GrowingValue<QString> strippedText;
        void addLine(const QString &line);
    };

private:
    TimedBlock m_block;
    // The lines that survive cleanLogLine, joined, also stripped.
    GrowingValue<QString> m_fallbackText;
    GrowingValue<QString> m_strippedFallbackText;
};

} // namespace velnote
