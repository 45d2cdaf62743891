#include "core/GrowingOutput.h"

namespace velnote {

bool continuesWith(const QString &text, const QString &previous, qsizetype length)
{
    return length <= text.size() && length <= previous.size() &&
           QStringView(text).first(length) == QStringView(previous).first(length);
}

QString GrowingCounts::countsText(const QString &text)
{
    if (!continuesWith(text, m_text, m_done)) {
        m_done = 0;
        m_words = 0;
        m_characters = 0;
    }
    const qsizetype done = text.lastIndexOf(QLatin1Char('\n')) + 1;
    if (done > m_done) {
        const QString part = text.mid(m_done, done - m_done);
        m_words += splitWords(part).size();
        m_characters += characterCount(part);
        m_done = done;
    }
    m_text = text;
    const QString rest = text.mid(m_done);
    return QStringLiteral("%1 words · %2 chars")
        .arg(m_words + splitWords(rest).size())
        .arg(m_characters + characterCount(rest));
}

QString GrowingStrippedText::strip(const QString &text)
{
    if (!continuesWith(text, m_text, m_done)) {
        m_done = 0;
        m_doneStripped.clear();
    }
    const qsizetype done = text.lastIndexOf(QLatin1Char('\n')) + 1;
    if (done > m_done) {
        // The piece after the part's final line feed is empty, so the stripped
        // parts join without a seam.
        m_doneStripped += applyStripDashes(text.mid(m_done, done - m_done), true);
        m_done = done;
    }
    m_text = text;
    return m_doneStripped + applyStripDashes(text.mid(m_done), true);
}

} // namespace velnote
