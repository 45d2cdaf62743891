/*
 * Formats download figures for the models screen: byte counts in decimal MB or GB, a whole
 * percentage, a remaining time, and the line that combines them.
 */
#include "core/models/ModelsScreenText.h"

#include <QLocale>

#include <cmath>

namespace velnote
{

QString formatByteCount(qint64 bytes)
{
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    // From 1,000,000,000 bytes on, GB with two decimals, below that MB with one; 1,500,000 gives
    // 1.5 MB, and 2,000,000,000 gives 2.00, trimmed to 2 GB.
    const bool gigabytes = std::llabs(bytes) >= 1000LL * 1000 * 1000;
    const double value = double(bytes) / (gigabytes ? 1e9 : 1e6);
    QString number = QLocale().toString(value, 'f', gigabytes ? 2 : 1);
    // Adaptive precision: "2 GB", not "2.00 GB".
    const QChar point = QLocale().decimalPoint().at(0);
    if (number.contains(point)) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(point))
            number.chop(1);
    }
    return number + (gigabytes ? QStringLiteral(" GB") : QStringLiteral(" MB"));
}

QString downloadingLabel(qint64 received, qint64 total)
{
    // A total of 0 (no response yet) or -1 (no length) shows 0%; otherwise the share is truncated,
    // so 999 of 1000 is 99%.
    const int percent = total >= 1 ? int(double(received) / double(total) * 100.0) : 0;
    return QStringLiteral("Downloading %1%").arg(percent);
}

QString formatRemainingTime(double seconds)
{
    // Rounded first, so 59.6 seconds reads 1m 0s and 125 reads 2m 5s.
    const long long s = std::llround(seconds);
    if (s < 60)
        return QStringLiteral("%1s").arg(s);
    return QStringLiteral("%1m %2s").arg(s / 60).arg(s % 60);
}

QString downloadDetailText(qint64 received, qint64 total, std::optional<double> eta)
{
    const QString got = formatByteCount(received);
    if (total < 1)
        return got + QStringLiteral(" downloaded");
    QString text = got + QStringLiteral(" / ") + formatByteCount(total);
    if (eta)
        text += QStringLiteral(" \u2022 ~") + formatRemainingTime(*eta) + QStringLiteral(" left");
    return text;
}

} // namespace velnote
