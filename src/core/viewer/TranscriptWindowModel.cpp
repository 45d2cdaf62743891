/*
 * Holds what the transcript window shows and notifies on every assignment. The transcript is
 * either an owned copy or a text followed through a callback. With it the model keeps its size at
 * the last change, how much of its start stayed, and for pure appends the old size, so a reader
 * can redo only the changed tail. Free functions turn the model into display lines, format times,
 * find the segment at a playback position, and map font choices to stored strings.
 */
#include "core/viewer/TranscriptWindowModel.h"

#include "core/TranscriptText.h"

#include <cmath>

namespace velnote
{

// Otherwise kept is the common prefix, e.g. "abc" replaced by "abd" keeps 2; an assignment is
// never counted as an append.
void TranscriptWindowModel::setTranscript(const QString &value)
{
    // A followed text may have changed in place already: what it was is gone.
    m_transcriptKept = m_followed ? 0 : commonPrefixSize(m_transcript, value);
    m_followed = nullptr;
    m_transcript = value;
    m_transcriptSize = value.size();
    m_transcriptAppendedFrom.reset();
    emit transcriptChanged();
}

// The old text is compared before the owned copy is dropped; when already following, that copy is
// empty and kept is 0. From here transcript() calls the function each time, so it must stay
// callable until setTranscript() replaces it.
void TranscriptWindowModel::followTranscript(std::function<const QString &()> text)
{
    m_followed = std::move(text);
    m_transcriptKept = commonPrefixSize(m_transcript, m_followed());
    m_transcript = QString();
    m_transcriptSize = transcript().size();
    m_transcriptAppendedFrom.reset();
    emit transcriptChanged();
}

// The size at the last change becomes the append point, e.g. 120 characters before and 150 after
// with appended true gives transcriptAppendedFrom 120 and a stored size of 150.
void TranscriptWindowModel::followedTranscriptChanged(bool appended, qsizetype kept)
{
    m_transcriptKept = kept;
    m_transcriptAppendedFrom = appended ? std::optional<qsizetype>(m_transcriptSize) : std::nullopt;
    m_transcriptSize = transcript().size();
    emit transcriptChanged();
}

void TranscriptWindowModel::setCounts(const QString &value)
{
    m_counts = value;
    emit countsChanged();
}

void TranscriptWindowModel::setSegments(const QList<TranscriptWindowSegment> &value)
{
    m_segments = value;
    emit segmentsChanged();
}

void TranscriptWindowModel::setActiveSegmentIndex(std::optional<int> value)
{
    m_activeSegmentIndex = value;
    emit activeSegmentIndexChanged();
}

void TranscriptWindowModel::setIsPlaying(bool value)
{
    m_isPlaying = value;
    emit isPlayingChanged();
}

void TranscriptWindowModel::setIsPlaybackAvailable(bool value)
{
    m_isPlaybackAvailable = value;
    emit isPlaybackAvailableChanged();
}

void TranscriptWindowModel::setCurrentTime(double value)
{
    m_currentTime = value;
    emit currentTimeChanged();
}

void TranscriptWindowModel::setPlaybackDuration(double value)
{
    m_playbackDuration = value;
    emit playbackDurationChanged();
}

QStringList displayLines(const TranscriptWindowModel &model)
{
    QStringList lines;
    if (!model.segments().isEmpty()) {
        for (const TranscriptWindowSegment &segment : model.segments())
            lines += segment.text;
        return lines;
    }
    // An empty transcript gives an empty list without calling splitLines.
    if (model.transcript().isEmpty())
        return lines;
    return splitLines(model.transcript());
}

QString formatWindowTime(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return QStringLiteral("--:--");
    // Rounded to the nearest second, e.g. 125.6 becomes 126 and "02:06"; 3725 gives "62:05".
    const long long whole = std::llround(seconds);
    return QString::asprintf("%02lld:%02lld", whole / 60, whole % 60);
}

std::optional<int> segmentIndexAt(const QList<TranscriptWindowSegment> &segments, double t)
{
    // Ends are shared inclusively, so the earlier segment wins, e.g. segments 0–5 and 5–9 at t = 5
    // give 0; NaN matches none.
    for (int i = 0; i < segments.size(); ++i) {
        if (segments[i].startSeconds <= t && t <= segments[i].endSeconds)
            return i;
    }
    return std::nullopt;
}

QList<TranscriptFontChoice> allTranscriptFontChoices()
{
    return {TranscriptFontChoice::monospaced, TranscriptFontChoice::sans, TranscriptFontChoice::rounded,
            TranscriptFontChoice::serif};
}

QString rawValue(TranscriptFontChoice choice)
{
    switch (choice) {
    case TranscriptFontChoice::monospaced:
        return QStringLiteral("monospaced");
    case TranscriptFontChoice::sans:
        return QStringLiteral("sans");
    case TranscriptFontChoice::rounded:
        return QStringLiteral("rounded");
    case TranscriptFontChoice::serif:
        return QStringLiteral("serif");
    }
    return {};
}

QString displayName(TranscriptFontChoice choice)
{
    const QString raw = rawValue(choice);
    // E.g. "sans" becomes "Sans".
    return raw.left(1).toUpper() + raw.mid(1);
}

std::optional<TranscriptFontChoice> transcriptFontChoice(const QString &value)
{
    // Case-sensitive reverse of rawValue(): "Serif" gives nullopt.
    for (TranscriptFontChoice choice : allTranscriptFontChoices()) {
        if (rawValue(choice) == value)
            return choice;
    }
    return std::nullopt;
}

} // namespace velnote
