#pragma once

#include <QString>

#include <optional>

namespace velnote
{

// "Version 1.2 (34)", "Version 1.2", "Version 34" or "Version", by which of
// the two values are present (an empty text counts as present).
QString versionString(const std::optional<QString> &shortVersion, const std::optional<QString> &buildNumber);

// The same, from the values fixed at build time.
QString versionString();

} // namespace velnote
