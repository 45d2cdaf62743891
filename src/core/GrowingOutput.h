#pragma once

#include "core/TranscriptText.h"

#include <QString>

namespace velnote
{

// Reads a text that grows by appending, up to its last line feed, one new
// part at a time; a text that is not the last one plus more starts over.
class LineFeedReader
{
public:
    struct Step {
        bool restarted = false; // everything read before is void
        QString complete;       // newly read, ends with a line feed (or is empty)
        QString rest;           // after the last line feed
    };
    Step read(const QString &text);

private:
    QString m_text;
    qsizetype m_done = 0;
};

// countsText() of a shown text that grows by appending: only what is new is
// counted, also within a line that never ends. The last character may still
// grow (a combining mark may follow), so counting goes on from its start;
// character boundaries before it are final, and the rules (forEachCharacter)
// find the same boundaries when they start again at one.
class GrowingCounts
{
public:
    // `continues`: `text` is the last text counted with more appended; else
    // it is counted from its start.
    QString countsText(QStringView text, bool continues);

private:
    // Counted up to here, the start of the last character.
    qsizetype m_counted = 0;
    qsizetype m_words = 0;
    qsizetype m_characters = 0;
    bool m_inWord = false;
};

// applyStripDashes(text, true) of a text that grows by appending. The piece
// after a part's final line feed is empty, so the stripped parts join.
class GrowingStrippedText
{
public:
    QString strip(const QString &text);

private:
    LineFeedReader m_reader;
    QString m_stripped;
};

} // namespace velnote
