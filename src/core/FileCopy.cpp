/*
 * Copies a file in 1 MiB blocks into a QSaveFile, which replaces the target only on commit, and
 * returns the text of the first error met, or none on success.
 */
#include "core/FileCopy.h"

#include <QFile>
#include <QSaveFile>

namespace velnote
{

std::optional<QString> copyFileAtomically(const QString &from, const QString &to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return source.errorString();
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly))
        return target.errorString();
    QByteArray block;
    while (!(block = source.read(1 << 20)).isEmpty()) {
        if (target.write(block) != block.size())
            return target.errorString();
    }
    // An empty read ends the loop both at end of file and on a read error, so this check tells the
    // two apart before anything is committed.
    if (source.error() != QFileDevice::NoError)
        return source.errorString();
    if (!target.commit())
        return target.errorString();
    return std::nullopt;
}

} // namespace velnote
