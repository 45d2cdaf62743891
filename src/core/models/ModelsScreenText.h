#pragma once

#include <QString>

#include <optional>

namespace velnote
{

// Texts of the models screen, kept apart from the widgets so they can be
// checked without a display.

// A file size in megabytes or gigabytes (decimal units, as file browsers show
// them): "1.5 MB", "3.09 GB", "Zero KB".
QString formatByteCount(qint64 bytes);

// "Downloading 33%": the received share of the total, cut toward zero; 0
// while the total is unknown.
QString downloadingLabel(qint64 received, qint64 total);

// "42s", "3m 5s", "62m 5s": whole seconds rounded half away from zero.
QString formatRemainingTime(double seconds);

// "1.2 MB / 3.4 MB • ~42s left", or "1.2 MB downloaded" while the total is unknown.
QString downloadDetailText(qint64 received, qint64 total, std::optional<double> eta);

} // namespace velnote
