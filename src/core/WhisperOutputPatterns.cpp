#include "core/WhisperOutputPatterns.h"

namespace velnote::whisperpatterns
{

namespace
{

// (*ANY): "." stops at every line break, not only at U+000A, so no match
// spans two lines. \d and \s take their Unicode meaning.
constexpr auto options = QRegularExpression::UseUnicodePropertiesOption;

const QRegularExpression &processingLine()
{
    thread_local const QRegularExpression pattern(
        QStringLiteral(R"((*ANY)processing '.*' \(\d+ samples, ([0-9]*\.?[0-9]+) sec\))"), options);
    return pattern;
}

const QRegularExpression &timeRange()
{
    thread_local const QRegularExpression pattern(
        QStringLiteral(R"(\[\d{2}:\d{2}:\d{2}\.\d{3} --> (\d{2}):(\d{2}):(\d{2}\.\d{3})\])"), options);
    return pattern;
}

} // namespace

const QRegularExpression &segmentLine()
{
    thread_local const QRegularExpression pattern(
        QStringLiteral(R"((*ANY)\[(\d{2}):(\d{2}):(\d{2}\.\d{3}) --> (\d{2}):(\d{2}):(\d{2}\.\d{3})\]\s*(.*))"),
        options);
    return pattern;
}

std::optional<double> processingDurationIn(QStringView text)
{
    const QRegularExpressionMatch match = processingLine().match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double seconds = match.capturedView(1).toDouble(&ok);
    return ok ? std::optional<double>(seconds) : std::nullopt;
}

std::optional<double> lastTimestampIn(QStringView text)
{
    QRegularExpressionMatchIterator it = timeRange().globalMatch(text);
    if (!it.hasNext())
        return std::nullopt;
    QRegularExpressionMatch last;
    while (it.hasNext())
        last = it.next();
    return numberOrZero(last.capturedView(1)) * 3600 + numberOrZero(last.capturedView(2)) * 60 +
           numberOrZero(last.capturedView(3));
}

double numberOrZero(QStringView text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && text.trimmed().size() == text.size() ? value : 0.0;
}

} // namespace velnote::whisperpatterns
