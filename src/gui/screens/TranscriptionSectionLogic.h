#pragma once

#include "core/TranscriptionRun.h"

#include <QString>

namespace velnote::TranscriptionSectionLogic
{

// The status line shows while there is a status and no fraction of a run.
inline bool statusLineVisible(const TranscriptionRunState &state)
{
    return !state.status.isEmpty() && (!state.isTranscribing || !state.progress);
}

inline bool progressSectionVisible(const TranscriptionRunState &state)
{
    return state.isTranscribing;
}

// "Progress: n%" with n cut toward zero; empty without a fraction.
inline QString progressText(const std::optional<double> &progress)
{
    if (!progress)
        return QString();
    return QStringLiteral("Progress: %1%").arg(static_cast<int>(*progress * 100));
}

inline QString etaDisplay(const QString &etaText)
{
    return etaText.isEmpty() ? QStringLiteral("Estimating…") : etaText;
}

inline bool stopEnabled(const TranscriptionRunState &state)
{
    return !state.isStopping;
}

inline QString transcribeLabel(const TranscriptionRunState &state)
{
    return state.isTranscribing ? QStringLiteral("Transcribing…") : QStringLiteral("Transcribe");
}

} // namespace velnote::TranscriptionSectionLogic
