#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace velnote
{

// Asks the user where to save an export. Tests use a fake; FileSaveDialog is
// the real one.
class SaveDialog
{
public:
    virtual ~SaveDialog() = default;

    // Runs modally. `acceptedTypes` are extensions without the dot, the first
    // being the default one. Returns the chosen path, or none when cancelled.
    virtual std::optional<QString> chooseSavePath(const QString &suggestedName, const QStringList &acceptedTypes) = 0;
};

} // namespace velnote
