#pragma once

#include "core/TranscriptText.h"

#include <QString>

namespace velnote {

// countsText() of a shown text that grows by appending. Words and characters
// before the last line feed are counted once: a line feed always ends both a
// word and a character, so the counts of the two parts add up.
class GrowingCounts {
public:
    QString countsText(const QString &text);

private:
    QString m_text;
    qsizetype m_done = 0;
    qsizetype m_words = 0;
    qsizetype m_characters = 0;
};

// applyStripDashes(text, true) of a text that grows by appending: the lines
// before the last line feed are stripped once.
class GrowingStrippedText {
public:
    QString strip(const QString &text);

private:
    QString m_text;
    qsizetype m_done = 0;
    QString m_doneStripped;
};

// Whether `text` starts with the first `length` characters of `previous`.
bool continuesWith(const QString &text, const QString &previous, qsizetype length);

} // namespace velnote
