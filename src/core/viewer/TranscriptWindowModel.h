#pragma once

#include "core/TranscriptTypes.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace velnote
{

// What a screen shows in its transcript window. The screen writes it, the
// window reads it. Every assignment notifies, also of an equal value:
// readers that care about real changes compare for themselves.
class TranscriptWindowModel : public QObject
{
    Q_OBJECT
public:
    explicit TranscriptWindowModel(QObject *parent = nullptr) : QObject(parent) {}

    const QString &transcript() const { return m_followed ? m_followed() : m_transcript; }
    const QString &counts() const { return m_counts; }
    const QList<TranscriptWindowSegment> &segments() const { return m_segments; }
    std::optional<int> activeSegmentIndex() const { return m_activeSegmentIndex; }
    bool isPlaying() const { return m_isPlaying; }
    bool isPlaybackAvailable() const { return m_isPlaybackAvailable; }
    double currentTime() const { return m_currentTime; }
    double playbackDuration() const { return m_playbackDuration; }

    void setTranscript(const QString &value);
    // A text the screen keeps, read through `text` whenever asked: a live
    // run's shown text is held where it grows, not copied again here. The
    // screen calls followedTranscriptChanged() after each of its changes.
    void followTranscript(std::function<const QString &()> text);
    // `appended`: the followed text only grew; `kept`: how much of its start
    // stayed as it was (0 when that is not known).
    void followedTranscriptChanged(bool appended, qsizetype kept);
    // Where the last change of the transcript appended from; none when it
    // was replaced.
    std::optional<qsizetype> transcriptAppendedFrom() const { return m_transcriptAppendedFrom; }
    // How much of the transcript's start the last change left as it was.
    qsizetype transcriptKept() const { return m_transcriptKept; }
    void setCounts(const QString &value);
    void setSegments(const QList<TranscriptWindowSegment> &value);
    void setActiveSegmentIndex(std::optional<int> value);
    void setIsPlaying(bool value);
    void setIsPlaybackAvailable(bool value);
    void setCurrentTime(double value);
    void setPlaybackDuration(double value);

signals:
    void transcriptChanged();
    void countsChanged();
    void segmentsChanged();
    void activeSegmentIndexChanged();
    void isPlayingChanged();
    void isPlaybackAvailableChanged();
    void currentTimeChanged();
    void playbackDurationChanged();

private:
    QString m_transcript;
    std::function<const QString &()> m_followed;
    qsizetype m_transcriptSize = 0; // at the last change
    std::optional<qsizetype> m_transcriptAppendedFrom;
    qsizetype m_transcriptKept = 0;
    QString m_counts;
    QList<TranscriptWindowSegment> m_segments;
    std::optional<int> m_activeSegmentIndex;
    bool m_isPlaying = false;
    bool m_isPlaybackAvailable = false;
    double m_currentTime = 0;
    double m_playbackDuration = 0;
};

// The lines the window shows and searches: the segment texts when there are
// segments, else the transcript split at every line break, empty pieces kept.
QStringList displayLines(const TranscriptWindowModel &model);

// "mm:ss" of a position, minutes not split into hours; "--:--" for a
// negative or non-finite value.
QString formatWindowTime(double seconds);

// The index of the first segment holding position t (both ends included).
std::optional<int> segmentIndexAt(const QList<TranscriptWindowSegment> &segments, double t);

enum class TranscriptFontChoice { monospaced, sans, rounded, serif };

QList<TranscriptFontChoice> allTranscriptFontChoices();
QString rawValue(TranscriptFontChoice choice);
QString displayName(TranscriptFontChoice choice);
std::optional<TranscriptFontChoice> transcriptFontChoice(const QString &rawValue);

// Tells a screen that its window is closing.
class TranscriptWindowDelegate
{
public:
    std::function<void()> onClose;
    void windowWillClose()
    {
        if (onClose)
            onClose();
    }
};

} // namespace velnote
