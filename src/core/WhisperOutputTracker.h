#pragma once

#include "core/GrowingValue.h"
#include "core/TranscriptText.h"
#include "core/TranscriptTypes.h"
#include "core/WhisperLineReading.h"

#include <QList>
#include <QString>

#include <optional>

namespace velnote
{

// Follows the whole output of a running whisper-cli as it grows and keeps
// what the screens derive from it after every change: the transcript text,
// the audio length, the last timed line's end and the segments. Each result
// equals the whole-text function of the same name; when the output grows
// only what it adds is read, also of a line still being printed, so a long
// run, or one long line, stays cheap.
class WhisperOutputTracker
{
public:
    // The text a delivery added to the output.
    void append(QStringView more);
    // The whole output so far. An output that does not extend the previous
    // one is read again from its start.
    void update(const QString &output);
    void clear();

    const QString &output() const { return m_output; }
    // applyStripDashes(transcriptText(output()), stripDashes): the shown
    // text of a screen whose raw output is not empty.
    const QString &transcriptText(bool stripDashes = false) const;
    // extractTranscriptText(output())
    QString timedText() const;
    // processingDurationSeconds(output())
    std::optional<double> processingDuration() const;
    // lastTimestampSeconds(output())
    std::optional<double> lastTimestampSeconds() const;
    // parseSegments(output(), stripDashes)
    QList<TranscriptSegment> segments(bool stripDashes) const;
    // parseWindowSegments(output(), stripDashes)
    QList<TranscriptWindowSegment> windowSegments(bool stripDashes) const;

    // What the last change (append, update or clear) did, for a reader that
    // followed every change: the size the text
    // had before, everything after it being new; none when it started again.
    std::optional<qsizetype> outputAppendedFrom() const { return m_outputFrom; }
    std::optional<qsizetype> transcriptAppendedFrom(bool stripDashes) const { return m_transcriptFrom[stripDashes]; }
    // How many changes there have been, clearing included: a reader that
    // keeps no copy of the texts tells from it whether they are still the
    // ones it read.
    quint64 changeCount() const { return m_changes; }

private:
    // Reads the current line on, up to `end`.
    void readLine(qsizetype end);
    void completeLine();
    std::optional<TranscriptSegment> lineSegment(bool stripDashes);
    QStringView line() const { return QStringView(m_output).sliced(m_lineStart, m_line.length()); }

    QString m_output;
    qsizetype m_lineStart = 0; // the current (last, maybe unterminated) line
    WhisperLineReading m_line;
    TranscriptTextBuilder m_text;
    // What the complete lines give; the current line's own are kept apart.
    std::optional<double> m_duration;
    std::optional<double> m_lastTimestamp;
    GrowingValue<QList<TranscriptSegment>> m_segments[2];             // [stripDashes]
    GrowingValue<QList<TranscriptWindowSegment>> m_windowSegments[2]; // [stripDashes]
    std::optional<TranscriptSegment> m_lineSegments[2];
    std::optional<qsizetype> m_outputFrom;
    std::optional<qsizetype> m_transcriptFrom[2]; // [stripDashes]
    quint64 m_changes = 0;
};

} // namespace velnote
