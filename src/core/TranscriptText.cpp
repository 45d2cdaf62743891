#include "core/TranscriptText.h"

#include "core/WhisperOutputPatterns.h"

#include <QScopeGuard>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <memory>

namespace velnote
{

namespace
{

template <typename Pred> QString trimmedBy(const QString &text, Pred isMember)
{
    // Every member of our classes lies in the BMP, so UTF-16 units suffice.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isMember(text.at(begin).unicode()))
        ++begin;
    while (end > begin && isMember(text.at(end - 1).unicode()))
        --end;
    return (begin == 0 && end == text.size()) ? text : text.mid(begin, end - begin);
}

char32_t firstCodePoint(QStringView text, qsizetype at)
{
    const QChar c = text.at(at);
    if (c.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(c, text.at(at + 1));
    return c.unicode();
}

} // namespace

namespace
{

struct CloseIterator {
    void operator()(UBreakIterator *iterator) const { ubrk_close(iterator); }
};
using CharacterIterator = std::unique_ptr<UBreakIterator, CloseIterator>;

CharacterIterator openCharacterIterator()
{
    UErrorCode status = U_ZERO_ERROR;
    CharacterIterator iterator(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    if (U_FAILURE(status))
        iterator.reset();
    return iterator;
}

// The scripts whose consonants join across a virama into one character
// (Indic_Conjunct_Break, newer than the ICU that Debian ships).
bool inConjunctScript(char32_t c)
{
    if (c < 0x0900 || c > 0x0D7F)
        return false;
    switch (uscript_getScript(UChar32(c), nullptr)) {
    case USCRIPT_DEVANAGARI:
    case USCRIPT_BENGALI:
    case USCRIPT_GUJARATI:
    case USCRIPT_ORIYA:
    case USCRIPT_TELUGU:
    case USCRIPT_MALAYALAM:
        return true;
    default:
        return false;
    }
}

int syllabicCategory(char32_t c)
{
    return inConjunctScript(c) ? u_getIntPropertyValue(UChar32(c), UCHAR_INDIC_SYLLABIC_CATEGORY) : -1;
}

bool isConjunctConsonant(char32_t c)
{
    return syllabicCategory(c) == U_INSC_CONSONANT;
}

// Whether a character ends in a consonant and a virama (with marks between
// or after), so that a consonant after it joins it.
bool endsWithConjunctLinker(QStringView cluster)
{
    bool linker = false;
    for (qsizetype at = cluster.size(); at > 0;) {
        qsizetype from = at - 1;
        if (from > 0 && cluster[from].isLowSurrogate() && cluster[from - 1].isHighSurrogate())
            --from;
        const char32_t c = firstCodePoint(cluster, from);
        const int category = syllabicCategory(c);
        if (category == U_INSC_CONSONANT)
            return linker;
        if (category == U_INSC_VIRAMA) {
            linker = true;
        } else {
            const int breakClass = u_getIntPropertyValue(UChar32(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
            if (breakClass != U_GCB_EXTEND && breakClass != U_GCB_ZWJ)
                return false;
        }
        at = from;
    }
    return false;
}

} // namespace

void forEachCharacter(QStringView text, const std::function<bool(qsizetype, qsizetype)> &visit)
{
    // ICU's extended grapheme clusters: they never split a surrogate pair,
    // and the rules restart cleanly at any boundary, so a growing text can
    // be read on from its last character. Opening an iterator loads its
    // rules, so each thread keeps one; a visit that reads characters itself
    // gets one of its own.
    thread_local const CharacterIterator shared = openCharacterIterator();
    thread_local bool sharedInUse = false;
    CharacterIterator own;
    UBreakIterator *iterator = sharedInUse ? nullptr : shared.get();
    if (!iterator) {
        own = openCharacterIterator();
        iterator = own.get();
    }
    UErrorCode status = U_ZERO_ERROR;
    if (iterator)
        ubrk_setText(iterator, text.utf16(), int32_t(text.size()), &status);
    if (!iterator || U_FAILURE(status)) {
        // Without ICU's data every code point counts alone.
        for (qsizetype start = 0; start < text.size();) {
            const qsizetype length = firstCodePoint(text, start) > 0xFFFF ? 2 : 1;
            if (!visit(start, length))
                return;
            start += length;
        }
        return;
    }
    const bool usesShared = iterator == shared.get();
    sharedInUse = sharedInUse || usesShared;
    const auto release = qScopeGuard([usesShared] {
        if (usesShared)
            sharedInUse = false;
    });
    qsizetype start = 0;
    for (qsizetype next = ubrk_next(iterator); next != UBRK_DONE; next = ubrk_next(iterator)) {
        // A consonant after a consonant and a virama joins the same character.
        if (next < text.size() && isConjunctConsonant(firstCodePoint(text, next)) &&
            endsWithConjunctLinker(text.sliced(start, next - start)))
            continue;
        if (!visit(start, next - start))
            return;
        start = next;
    }
}

bool isNonAsciiWhiteSpace(char32_t c)
{
    return QChar::category(c) == QChar::Separator_Space;
}

bool isWhiteSpaceOrLineBreak(char32_t c)
{
    return isWhiteSpace(c) || isLineBreak(c);
}

bool isUnicodeWhiteSpace(char32_t c)
{
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

QString trimWhiteSpace(const QString &text)
{
    return trimmedBy(text, [](char32_t c) { return isWhiteSpace(c); });
}

QString trimWhiteSpaceAndLineBreaks(const QString &text)
{
    return trimmedBy(text, [](char32_t c) { return isWhiteSpaceOrLineBreak(c); });
}

QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text.at(i).unicode())) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    lines.append(text.mid(start));
    return lines;
}

QString joinLines(const QStringList &lines)
{
    return lines.join(QLatin1Char('\n'));
}

void addLineStarts(QList<qsizetype> &starts, QStringView text, qsizetype from)
{
    for (qsizetype i = from; i < text.size(); ++i) {
        if (isLineBreak(text[i].unicode()))
            starts.append(i + 1);
    }
}

QStringView lineAt(QStringView text, const QList<qsizetype> &starts, qsizetype index)
{
    const qsizetype start = starts.at(index);
    const qsizetype end = index + 1 < starts.size() ? starts.at(index + 1) - 1 : text.size();
    return text.sliced(start, end - start);
}

qsizetype commonPrefixSize(QStringView a, QStringView b)
{
    return std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
}

qsizetype shownLength(QStringView line)
{
    if (line.size() <= shownRowLength)
        return line.size();
    return line[shownRowLength - 1].isHighSurrogate() ? shownRowLength - 1 : shownRowLength;
}

QString shownRow(QStringView line)
{
    const qsizetype shown = shownLength(line);
    QString row = shown == line.size() ? line.toString() : line.first(shown).toString() + QChar(0x2026);
    // A text document takes these two for a frame's start and end, and
    // breaks the row there.
    for (QChar &c : row) {
        if (c == QChar(0xFDD0) || c == QChar(0xFDD1))
            c = QChar::ReplacementCharacter;
    }
    return row;
}

int characterCount(const QString &text)
{
    int count = 0;
    forEachCharacter(text, [&](qsizetype, qsizetype) {
        ++count;
        return true;
    });
    return count;
}

namespace
{

// The first block of timed lines takes the text after a line's times,
// trimmed; a line without "]" counts whole.
LinePart timedPart(QStringView line, WhisperLineReading &reading)
{
    const qsizetype bracket = reading.firstClosingBracket();
    if (bracket < 0)
        return {true, 0, line.size()};
    const qsizetype from = reading.nonBlankFrom(line, bracket + 1);
    return from < 0 ? LinePart() : LinePart{true, from, reading.endNonBlank()};
}

// Without timed lines, a line trimmed is kept unless it is empty, one of
// whisper-cli's log lines, a timed line or names the samples or the program.
LinePart keptPart(QStringView line, const WhisperLineReading &reading)
{
    const qsizetype first = reading.firstNonBlank();
    if (first < 0 || line[first] == u'[' || reading.mentionsSamplesOrProgram())
        return {};
    const LinePart trimmed{true, first, reading.endNonBlank()};
    if (whisperpatterns::hasLogPrefix(line.sliced(first, trimmed.size())))
        return {};
    return trimmed;
}

} // namespace

void TranscriptTextBuilder::addLine(const QString &line)
{
    WhisperLineReading reading;
    reading.read(line);
    readPartialLine(line, 0, reading);
    completePartialLine();
}

void TranscriptTextBuilder::readPartialLine(const QString &text, qsizetype lineStart, WhisperLineReading &reading)
{
    const QStringView line = QStringView(text).sliced(lineStart, reading.length());
    std::array<LinePart, textKinds> parts;
    m_blockWithLast = m_block;
    const qsizetype first = reading.firstNonBlank();
    // From its usage line on, the recogniser explains its options.
    m_usageWithLast =
        m_usage || (first >= 0 && whisperpatterns::isUsageLine(line.sliced(first, reading.endNonBlank() - first)));
    if (!m_usageWithLast && !reading.isRecogniserDiagnostic(line)) {
        // Blank lines inside the block are skipped; anything else untimed closes it.
        if (m_block != Block::ended && first >= 0) {
            if (line[first] != u'[') {
                if (m_block == Block::open)
                    m_blockWithLast = Block::ended;
            } else {
                m_blockWithLast = Block::open;
                parts[timed] = timedPart(line, reading);
                parts[timedStripped] = strippedPart(line, reading, parts[timed]);
            }
        }
        parts[fallback] = keptPart(line, reading);
        parts[fallbackStripped] = strippedPart(line, reading, parts[fallback]);
    }
    for (int plain : {timed, fallback}) {
        // A line feed joins a kept line to the lines kept before it. The
        // unstripped text (each stripped kind follows its own) tells, as a
        // line may strip to nothing.
        const qsizetype keptBefore = m_texts[plain].committed;
        // The stripped text first: while it is its twin's, the twin still
        // holds what it was before this line.
        Text &stripped = m_texts[plain + 1];
        if (stripped.twin && parts[plain + 1] != parts[plain]) {
            stripped.text = m_texts[plain].text;
            stripped.twin = false;
        }
        for (int kind : {plain + 1, plain}) {
            const bool separated = parts[kind].kept && keptBefore > 0;
            if (m_texts[kind].twin) {
                m_texts[kind].part = parts[kind];
                m_texts[kind].separated = separated;
            } else {
                setPart(m_texts[kind], text, lineStart, parts[kind], separated);
            }
        }
    }
}

void TranscriptTextBuilder::setPart(Text &text, const QString &source, qsizetype lineStart, LinePart part,
                                    bool separated)
{
    const LinePart &before = text.part;
    const bool grows = part.kept == before.kept && separated == text.separated &&
                       (before.size() == 0 || (part.begin == before.begin && part.end >= before.end));
    if (!grows) {
        if (text.text.size() > text.committed) {
            text.text.truncate(text.committed);
            ++m_takeBacks;
        }
        text.part = LinePart();
        text.separated = false;
    }
    if (part.kept) {
        if (!text.part.kept && separated)
            text.text.append(QLatin1Char('\n'));
        const qsizetype from = text.part.size() > 0 ? text.part.end : part.begin;
        text.text.append(QStringView(source).sliced(lineStart + from, part.end - from));
    }
    text.part = part;
    text.separated = separated;
}

void TranscriptTextBuilder::completePartialLine()
{
    for (int kind = 0; kind < textKinds; ++kind) {
        Text &text = m_texts[kind];
        text.committed = textOf(TextKind(kind)).size();
        text.part = LinePart();
        text.separated = false;
    }
    m_block = m_blockWithLast;
    m_usage = m_usageWithLast;
}

const QString &TranscriptTextBuilder::textOf(TextKind kind) const
{
    return m_texts[m_texts[kind].twin ? kind - 1 : kind].text;
}

const QString &TranscriptTextBuilder::transcriptText(bool stripDashes) const
{
    return textOf(TextKind((hasTimedText() ? timed : fallback) + (stripDashes ? 1 : 0)));
}

const QString &TranscriptTextBuilder::timedText() const
{
    return m_texts[timed].text;
}

QString transcriptText(const QString &whisperOutput)
{
    TranscriptTextBuilder builder;
    for (const QString &line : splitLines(whisperOutput))
        builder.addLine(line);
    return builder.transcriptText();
}

QString extractTranscriptText(const QString &whisperOutput)
{
    TranscriptTextBuilder builder;
    for (const QString &line : splitLines(whisperOutput))
        builder.addLine(line);
    return builder.timedText();
}

qsizetype leadingDashMarker(QStringView text)
{
    // Blanks, a hyphen and a blank, each a character of its own: a "-" or
    // " " that starts a longer cluster is no marker. Characters are read
    // from the start only as far as needed, however long the text.
    qsizetype markerAt = -1;
    qsizetype found = -1;
    forEachCharacter(text, [&](qsizetype start, qsizetype length) {
        if (markerAt >= 0) {
            if (length == 1 && text[start] == u' ')
                found = markerAt;
            return false;
        }
        if (text[start] == u'-') {
            markerAt = length == 1 ? start : -1;
            return length == 1;
        }
        return isUnicodeWhiteSpace(firstCodePoint(text, start));
    });
    return found;
}

QString stripLeadingDash(const QString &line)
{
    const qsizetype markerAt = leadingDashMarker(line);
    if (markerAt < 0)
        return line;
    return trimWhiteSpace(line.mid(markerAt + 2));
}

LinePart strippedPart(QStringView line, WhisperLineReading &reading, LinePart part)
{
    if (!part.kept)
        return part;
    const qsizetype markerAt = leadingDashMarker(line.sliced(part.begin, part.size()));
    if (markerAt < 0)
        return part;
    // The rest trimmed: it ends where the line's last non-blank does.
    const qsizetype from = reading.nonBlankFrom(line, part.begin + markerAt + 2);
    return from < 0 ? LinePart{true, part.begin, part.begin} : LinePart{true, from, reading.endNonBlank()};
}

QString applyStripDashes(const QString &text, bool stripDashes)
{
    if (!stripDashes)
        return text;
    QStringList lines = splitLines(text);
    for (QString &line : lines)
        line = stripLeadingDash(line);
    return joinLines(lines);
}

QString outputText(const QString &rawOutput, const QString &transcript, bool stripDashes)
{
    return applyStripDashes(rawOutput.isEmpty() ? transcript : transcriptText(rawOutput), stripDashes);
}

QStringList splitWords(const QString &text)
{
    QStringList words;
    qsizetype wordStart = -1;
    forEachCharacter(text, [&](qsizetype start, qsizetype) {
        const bool separator = isUnicodeWhiteSpace(firstCodePoint(text, start));
        if (separator && wordStart >= 0) {
            words.append(text.mid(wordStart, start - wordStart));
            wordStart = -1;
        } else if (!separator && wordStart < 0) {
            wordStart = start;
        }
        return true;
    });
    if (wordStart >= 0)
        words.append(text.mid(wordStart));
    return words;
}

QString countsText(const QString &shownText)
{
    return countsText(splitWords(shownText).size(), characterCount(shownText));
}

QString countsText(qsizetype words, qsizetype characters)
{
    return QStringLiteral("%1 words \u00B7 %2 chars").arg(words).arg(characters);
}

} // namespace velnote
