#pragma once

#include <QString>

#include <optional>

namespace velnote
{

// Copies `from` to `to` through a temporary file beside `to` that is renamed
// over it only once complete and flushed: a failure leaves whatever was at
// `to` untouched. Returns the reason on failure. Blocks on the disk.
std::optional<QString> copyFileAtomically(const QString &from, const QString &to);

} // namespace velnote
