#include "core/RunStandIns.h"

#include <QRegularExpression>

#include <cmath>

namespace velnote::standin {

QString formatDuration(double seconds)
{
    const qint64 s = std::llround(seconds);
    if (s < 60)
        return QStringLiteral("%1s").arg(s);
    if (s < 3600)
        return QStringLiteral("%1m %2s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1h %2m %3s").arg(s / 3600).arg(s % 3600 / 60).arg(s % 60);
}

void updateProgress(TranscriptionRunState &state, const QString &output, const QDateTime &now)
{
    static const QRegularExpression processing(QStringLiteral("\\d+ samples, ([0-9.]+) sec"));
    static const QRegularExpression timed(QStringLiteral("--> (\\d{2}):(\\d{2}):(\\d{2}\\.\\d{3})\\]"));
    if (!state.totalDuration) {
        const auto m = processing.match(output);
        if (m.hasMatch())
            state.totalDuration = m.captured(1).toDouble();
    }
    if (!state.totalDuration)
        return;
    double end = 0;
    const qsizetype last = output.lastIndexOf(QLatin1String("-->"));
    if (last >= 0) {
        const auto m = timed.match(output, last);
        if (m.hasMatch())
            end = m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
    }
    const double total = *state.totalDuration;
    state.progress = total <= 0 ? 1.0 : std::clamp(end / total, 0.0, 1.0);
    if (state.transcriptionStart && *state.progress > 0) {
        const double elapsed = state.transcriptionStart->msecsTo(now) / 1000.0;
        state.etaText = QStringLiteral("ETA: ") + formatDuration(std::max(0.0, elapsed / *state.progress - elapsed));
    } else {
        state.etaText = QStringLiteral("Estimating…");
    }
}

QList<Match> findMatches(const QStringList &lines, const QString &query)
{
    QList<Match> matches;
    if (query.isEmpty())
        return matches;
    for (int n = 0; n < lines.size(); ++n) {
        qsizetype from = 0;
        while ((from = lines[n].indexOf(query, from, Qt::CaseInsensitive)) >= 0) {
            matches.append(Match{n, int(from), int(query.size())});
            from += query.size();
        }
    }
    return matches;
}

QList<QPair<int, int>> highlightRanges(const QString &line, const QString &query)
{
    QList<QPair<int, int>> ranges;
    if (query.isEmpty())
        return ranges;
    qsizetype from = 0;
    while ((from = line.indexOf(query, from, Qt::CaseInsensitive)) >= 0) {
        ranges.append({int(from), int(query.size())});
        from += query.size();
    }
    return ranges;
}

} // namespace velnote::standin
