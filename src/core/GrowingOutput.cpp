#include "core/GrowingOutput.h"

#include <algorithm>

namespace velnote
{

bool continuesWith(const QString &text, const QString &previous, qsizetype length)
{
    return length <= text.size() && length <= previous.size() &&
           QStringView(text).first(length) == QStringView(previous).first(length);
}

LineFeedReader::Step LineFeedReader::read(const QString &text, qsizetype knownSame)
{
    Step step;
    if ((knownSame < m_done || text.size() < m_done) && !continuesWith(text, m_text, m_done)) {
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

QString GrowingCounts::countsText(const QString &text, qsizetype knownSame)
{
    const LineFeedReader::Step step = m_reader.read(text, knownSame);
    if (step.restarted) {
        m_words = 0;
        m_characters = 0;
    }
    m_words += splitWords(step.complete).size();
    m_characters += characterCount(step.complete);
    return QStringLiteral("%1 words · %2 chars")
        .arg(m_words + splitWords(step.rest).size())
        .arg(m_characters + characterCount(step.rest));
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
