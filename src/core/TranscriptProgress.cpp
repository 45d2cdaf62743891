/*
 * Turns whisper-cli output into a progress fraction and a time-left text. A run calls startRun,
 * then an updateProgress overload after each delivery, then finish. The audio length is taken from
 * the output once per run, and the latest timestamp divided by it gives the current file's
 * fraction. The time left assumes the rest goes at the same rate as the time elapsed since
 * startRun.
 */
#include "core/TranscriptProgress.h"

#include "core/WhisperOutputPatterns.h"
#include "core/WhisperOutputTracker.h"

#include <algorithm>
#include <cmath>

namespace velnote
{

std::optional<double> processingDurationSeconds(const QString &output)
{
    return whisperpatterns::processingDurationIn(output);
}

std::optional<double> lastTimestampSeconds(const QString &output)
{
    return whisperpatterns::lastTimestampIn(output);
}

QString formatDuration(double seconds)
{
    // Below 2^62 every whole number is exact and fits a 64-bit integer.
    constexpr double cap = 4611686018427387904.0;
    // The negated test sends NaN, zero and negatives to 0. For example, 3725.4 rounds to 3725 and
    // shows as "1h 2m 5s".
    const qint64 s = !(seconds > 0) ? 0 : qint64(std::round(std::min(seconds, cap)));
    if (s < 60)
        return QStringLiteral("%1s").arg(s);
    if (s < 3600)
        return QStringLiteral("%1m %2s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1h %2m %3s").arg(s / 3600).arg((s % 3600) / 60).arg(s % 60);
}

TranscriptProgress::TranscriptProgress(Clock clock) : m_clock(std::move(clock)) {}

QDateTime TranscriptProgress::now() const
{
    // An injected clock replaces the UTC wall clock.
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

void TranscriptProgress::clear()
{
    totalDuration.reset();
    transcriptionStart.reset();
    progress.reset();
    etaText.clear();
}

void TranscriptProgress::startRun()
{
    totalDuration.reset();
    transcriptionStart = now();
    progress.reset();
    etaText = QStringLiteral("Estimating\u2026");
}

void TranscriptProgress::updateProgress(const QString &output)
{
    updateProgress(output, 0, 1);
}

void TranscriptProgress::updateProgress(const QString &output, int fileIndex, int fileCount)
{
    // The length is read only until it is found; after that, each delivery only moves the
    // fraction.
    if (!totalDuration)
        totalDuration = processingDurationSeconds(output);
    if (totalDuration)
        applyFraction(lastTimestampSeconds(output), fileIndex, fileCount);
}

void TranscriptProgress::updateProgress(const WhisperOutputTracker &output)
{
    updateProgress(output, 0, 1);
}

void TranscriptProgress::updateProgress(const WhisperOutputTracker &output, int fileIndex, int fileCount)
{
    if (!totalDuration)
        totalDuration = output.processingDuration();
    if (totalDuration)
        applyFraction(output.lastTimestampSeconds(), fileIndex, fileCount);
}

void TranscriptProgress::applyFraction(std::optional<double> lastTimestamp, int fileIndex, int fileCount)
{
    // No timestamp yet counts as 0 seconds into the audio.
    const double q = lastTimestamp.value_or(0.0) / *totalDuration;
    // A zero length gives NaN for 0/0, taken as done, and infinity otherwise, which the clamp
    // turns into 1.
    const double p = std::isnan(q) ? 1.0 : std::max(std::min(q, 1.0), 0.0);
    // In a batch, finished files count whole: file index 2 of 4 at half way gives (0.5 + 2) / 4 =
    // 0.625. A fileCount below 1 is treated as 1.
    progress = (p + fileIndex) / std::max(fileCount, 1);

    if (!transcriptionStart || !(p > 0)) {
        etaText = QStringLiteral("Estimating\u2026");
        return;
    }
    const double elapsed = transcriptionStart->msecsTo(now()) / 1000.0;
    // Assumes a steady rate: 30 s elapsed at p = 0.25 gives 30 / 0.25 − 30 = 90 s left.
    const double remaining = std::max(elapsed / p - elapsed, 0.0);
    etaText = QStringLiteral("ETA: ") + formatDuration(remaining);
}

void TranscriptProgress::finish()
{
    progress = 1.0;
    etaText = QStringLiteral("Done");
}

} // namespace velnote
