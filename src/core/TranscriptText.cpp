#include "core/TranscriptText.h"

#include "core/WhisperOutputPatterns.h"

#include <QTextBoundaryFinder>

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

qsizetype firstNonWhiteSpace(const QString &line)
{
    qsizetype i = 0;
    while (i < line.size() && isWhiteSpace(line.at(i).unicode()))
        ++i;
    return i;
}

char32_t firstCodePoint(const QString &text, qsizetype at)
{
    const QChar c = text.at(at);
    if (c.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(c, text.at(at + 1));
    return c.unicode();
}

} // namespace

void forEachCharacter(const QString &text, const std::function<bool(qsizetype, qsizetype)> &visit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype next = finder.toNextBoundary();
        if (next <= start)
            next = text.size();
        if (!visit(start, next - start))
            return;
        start = next;
    }
}

bool isWhiteSpace(char32_t c)
{
    return c == 0x09 || QChar::category(c) == QChar::Separator_Space;
}

bool isLineBreak(char32_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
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

// Adds one line to a joined text: a line feed between neighbours.
void appendJoined(GrowingValue<QString> &joined, const QString &line)
{
    if (!joined.isEmpty())
        joined.append(QLatin1Char('\n'));
    joined.append(line);
}

void appendJoinedWithStripped(GrowingValue<QString> &joined, GrowingValue<QString> &stripped, const QString &line)
{
    // The first line of a joined text may strip to nothing: mark it apart
    // from "no line yet" by the unstripped text.
    if (!joined.isEmpty())
        stripped.append(QLatin1Char('\n'));
    stripped.append(stripLeadingDash(line));
    appendJoined(joined, line);
}

} // namespace

void TranscriptTextBuilder::TimedBlock::addLine(const QString &line)
{
    if (state == State::ended)
        return;
    const qsizetype first = firstNonWhiteSpace(line);
    if (first == line.size() || line.at(first) != QLatin1Char('[')) {
        // Blank lines inside the block are skipped; anything else closes it.
        if (state == State::open && first < line.size())
            state = State::ended;
        return;
    }
    state = State::open;
    const qsizetype bracket = line.indexOf(QLatin1Char(']'));
    const QString lineText = bracket >= 0 ? trimWhiteSpace(line.mid(bracket + 1)) : line;
    if (firstNonWhiteSpace(lineText) == lineText.size())
        return;
    appendJoinedWithStripped(text, strippedText, lineText);
}

void TranscriptTextBuilder::addLine(const QString &line)
{
    if (whisperpatterns::isRecogniserDiagnostic(line))
        return;
    m_block.addLine(line);
    if (const std::optional<QString> kept = cleanLogLine(line))
        appendJoinedWithStripped(m_fallbackText, m_strippedFallbackText, *kept);
}

QString TranscriptTextBuilder::transcriptText(bool stripDashes) const
{
    if (m_block.text.isEmpty())
        return stripDashes ? m_strippedFallbackText.value() : m_fallbackText.value();
    return stripDashes ? m_block.strippedText.value() : m_block.text.value();
}

QString TranscriptTextBuilder::timedText() const
{
    return m_block.text.value();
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

QString textFromTimestampedLines(const QStringList &lines)
{
    TranscriptTextBuilder::TimedBlock block;
    for (const QString &line : lines)
        block.addLine(line);
    return block.text.value();
}

std::optional<QString> cleanLogLine(const QString &line)
{
    const QString trimmed = trimWhiteSpaceAndLineBreaks(line);
    if (trimmed.isEmpty())
        return std::nullopt;
    if (whisperpatterns::hasLogPrefix(trimmed))
        return std::nullopt;
    if (trimmed.startsWith(QLatin1Char('[')) || trimmed.contains(QLatin1StringView("samples,")) ||
        trimmed.contains(QLatin1StringView("whisper.cpp")))
        return std::nullopt;
    return trimmed;
}

QString stripLeadingDash(const QString &line)
{
    // Walk whole characters: a "-" or " " that starts a longer cluster is no marker.
    qsizetype markerAt = -1;
    bool dashSeen = false;
    forEachCharacter(line, [&](qsizetype start, qsizetype length) {
        if (!dashSeen) {
            if (isUnicodeWhiteSpace(firstCodePoint(line, start)))
                return true;
            dashSeen = length == 1 && line.at(start) == QLatin1Char('-');
            if (dashSeen)
                markerAt = start;
            return dashSeen;
        }
        if (length != 1 || line.at(start) != QLatin1Char(' '))
            markerAt = -1;
        dashSeen = false;
        return false;
    });
    if (markerAt < 0 || dashSeen)
        return line;
    return trimWhiteSpace(line.mid(markerAt + 2));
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
    return QStringLiteral("%1 words \u00B7 %2 chars").arg(splitWords(shownText).size()).arg(characterCount(shownText));
}

} // namespace velnote
