#pragma once

#include "core/TranscriptText.h"
#include "core/TranscriptTypes.h"
#include "core/WhisperLineReading.h"

#include <QList>
#include <QString>

#include <optional>

namespace velnote
{

// Follows the whole output of a running whisper-cli as it grows and keeps
// what the screens derive from it after every delivery: the transcript text,
// the audio length, the last timed line's end and the segments. Each result
// equals the whole-text function of the same name; when a delivery extends
// the previous one only what it adds is read, also of a line still being
// printed, so a long run, or one long line, stays cheap.
class WhisperOutputTracker
{
public:
    // The whole output so far. An output that does not extend the previous
    // one is read again from its start.
    void update(const QString &output);
    // The same for an output the caller knows to start with output(): the
    // delivery path vouches for that, so only the new part is read.
    void extend(const QString &output);
    void clear();

    const QString &output() const { return m_output; }
    // applyStripDashes(transcriptText(output()), stripDashes): the shown
    // text of a screen whose raw output is not empty. `growth`, when given,
    // relates it to the texts handed out before.
    QString transcriptText(bool stripDashes = false, GrowthStamp *growth = nullptr) const;
    // extractTranscriptText(output())
    QString timedText() const;
    // processingDurationSeconds(output())
    std::optional<double> processingDuration() const;
    // lastTimestampSeconds(output())
    std::optional<double> lastTimestampSeconds() const;
    // parseSegments(output(), stripDashes)
    QList<TranscriptSegment> segments(bool stripDashes) const;
    // parseWindowSegments(output(), stripDashes)
    QList<TranscriptWindowSegment> windowSegments(bool stripDashes, GrowthStamp *growth = nullptr) const;

private:
    // Reads the current line on, up to `end`.
    void readLine(qsizetype end);
    void completeLine();
    std::optional<TranscriptSegment> lineSegment(bool stripDashes);
    QStringView line() const { return QStringView(m_output).sliced(m_lineStart, m_line.length()); }

    // New with every start from scratch and whenever a text had to be taken
    // back: under one lineage the texts only grow.
    quint64 m_lineage = nextLineage();
    static quint64 nextLineage();
    QString m_output;
    qsizetype m_lineStart = 0; // the current (last, maybe unterminated) line
    qsizetype m_scanned = 0;   // searched for line breaks up to here
    WhisperLineReading m_line;
    TranscriptTextBuilder m_text;
    quint64 m_textRevision = 0;
    // What the complete lines give; the current line's own are kept apart.
    std::optional<double> m_duration;
    std::optional<double> m_lastTimestamp;
    GrowingValue<QList<TranscriptSegment>> m_segments[2];             // [stripDashes]
    GrowingValue<QList<TranscriptWindowSegment>> m_windowSegments[2]; // [stripDashes]
    std::optional<TranscriptSegment> m_lineSegments[2];
};

} // namespace velnote
