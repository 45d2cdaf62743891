#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace velnote
{

class WhisperOutputTracker;

// Length of the audio in seconds from the first processing line of a
// whisper-cli output, or nothing.
std::optional<double> processingDurationSeconds(const QString &output);

// End time in seconds of the last timed line ("[... --> hh:mm:ss.mmm]")
// anywhere in the output, or nothing.
std::optional<double> lastTimestampSeconds(const QString &output);

// Whole seconds (halves away from zero) as "42s", "3m 5s" or "1h 2m 3s".
// Values that are not a number or negative read as "0s"; huge ones are
// capped, so every input gives a defined text.
QString formatDuration(double seconds);

// The progress fields of one run and the rules that move them. The clock is
// injectable so tests can say how much time has passed.
class TranscriptProgress
{
public:
    using Clock = std::function<QDateTime()>;

    explicit TranscriptProgress(Clock clock = {});

    std::optional<double> totalDuration;         // audio length, read once per run
    std::optional<QDateTime> transcriptionStart; // elapsed time counts from here
    std::optional<double> progress;              // 0..1 once the length is known
    QString etaText;                             // "ETA: …", "Estimating…" or "Done"

    QDateTime now() const;

    // Cleared output: no length, no clock, no fraction, no time left.
    void clear();
    // Start of a run (or of a batch file): no length yet, the clock starts,
    // no fraction, "Estimating…".
    void startRun();
    // The file, microphone and meeting screens' update after each delivery.
    void updateProgress(const QString &output);
    // The batch screen's: the fraction covers the whole batch, the time left
    // the current file.
    void updateProgress(const QString &output, int fileIndex, int fileCount);
    // The same fed from a tracker that already follows the output.
    void updateProgress(const WhisperOutputTracker &output);
    void updateProgress(const WhisperOutputTracker &output, int fileIndex, int fileCount);
    // End of a run: 1 and "Done".
    void finish();

private:
    void applyFraction(std::optional<double> lastTimestamp, int fileIndex, int fileCount);

    Clock m_clock;
};

} // namespace velnote
