#include "core/GrowingOutput.h"

#include <algorithm>

namespace velnote
{

LineFeedReader::Step LineFeedReader::read(const QString &text)
{
    Step step;
    if (text.size() < m_done || QStringView(text).first(m_done) != QStringView(m_text).first(m_done)) {
        step.restarted = true;
        m_done = 0;
    }
    const qsizetype done = std::max(m_done, text.lastIndexOf(QLatin1Char('\n')) + 1);
    step.complete = text.mid(m_done, done - m_done);
    step.rest = text.mid(done);
    m_done = done;
    m_text = text;
    return step;
}

namespace
{

// Two ASCII characters other than CR LF are two characters: a boundary lies
// between them whatever comes before or after.
bool breaksBetween(QStringView text, qsizetype at)
{
    const char16_t first = text[at].unicode();
    const char16_t second = text[at + 1].unicode();
    return first < 0x80 && second < 0x80 && !(first == u'\r' && second == u'\n');
}

} // namespace

QString GrowingCounts::countsText(QStringView text, bool continues)
{
    if (!continues || text.size() < m_counted) {
        m_counted = 0;
        m_words = 0;
        m_characters = 0;
        m_inWord = false;
    }
    const QStringView all(text);
    qsizetype words = m_words;
    qsizetype characters = m_characters;
    bool inWord = m_inWord;
    // Words as splitWords() finds them: runs of characters that do not start
    // with white space (which lies in the BMP, so the first unit tells).
    const auto count = [&](qsizetype start) {
        // What lies before a character is final; it may itself still grow.
        m_counted = start;
        m_words = words;
        m_characters = characters;
        m_inWord = inWord;
        const bool separator = isUnicodeWhiteSpace(all[start].unicode());
        if (!separator && !inWord)
            ++words;
        inWord = !separator;
        ++characters;
    };
    for (qsizetype at = m_counted; at < all.size();) {
        while (at + 1 < all.size() && breaksBetween(all, at))
            count(at++);
        if (at + 1 >= all.size()) {
            if (at < all.size())
                count(at);
            break;
        }
        // Elsewhere the Unicode rules tell, up to where a boundary is certain.
        qsizetype end = at + 1;
        while (end < all.size() && !breaksBetween(all, end - 1))
            ++end;
        forEachCharacter(all.sliced(at, end - at), [&, from = at](qsizetype start, qsizetype) {
            count(from + start);
            return true;
        });
        at = end;
    }
    return velnote::countsText(words, characters);
}

QString GrowingStrippedText::strip(const QString &text)
{
    const LineFeedReader::Step step = m_reader.read(text);
    if (step.restarted)
        m_stripped.clear();
    if (!step.complete.isEmpty())
        m_stripped += applyStripDashes(step.complete, true);
    return m_stripped + applyStripDashes(step.rest, true);
}

} // namespace velnote
