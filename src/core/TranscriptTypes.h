#pragma once

#include <QList>
#include <QString>

namespace velnote
{

// One timed line of the recogniser's output. Times look like 00:01:02.345.
struct TranscriptSegment {
    QString start;
    QString end;
    QString text;
    bool operator==(const TranscriptSegment &) const = default;
};

// A timed line as the transcript window shows it, with its times in seconds.
struct TranscriptWindowSegment {
    QString start;
    QString end;
    QString text;
    double startSeconds = 0;
    double endSeconds = 0;
    bool operator==(const TranscriptWindowSegment &) const = default;
};

// One search hit: line index, start and length in characters (grapheme
// clusters) within that line.
struct Match {
    int line = 0;
    int start = 0;
    int length = 0;
    bool operator==(const Match &) const = default;
};

using TranscriptWindowMatch = Match;

} // namespace velnote
