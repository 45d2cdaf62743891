#pragma once

#include "core/Error.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace velnote
{

// Where exports go and how they are written. Every write is atomic: the new
// content is complete on disk before it takes the file's name, so a failed
// write never destroys a file the user chose to replace.

// Error codes of the "Export" domain for files.
enum class ExportFileError { noDownloadsFolder = 1, writeFailed = 2 };

// The base of an export file name: the last component of `sourcePath`
// without its extension ("/m/Interview.mp4" gives "Interview"), or
// `fallback` when there is no source. Always a plain file name: no path
// separator survives into it.
QString exportBaseName(const QString &sourcePath, const QString &fallback);

// `name` with every path separator (and NUL) replaced by "_".
QString plainFileName(const QString &name);

// The Downloads folder with `fileName` appended; none when the system names
// no Downloads folder.
std::optional<QString> downloadsURL(const QString &fileName);

// Claims a free name for `path`: the path itself, else the first of
// "<base>-2.<ext>", "<base>-3.<ext>", … in the same folder. The name is
// claimed by creating an empty file exclusively, so a name that anything
// (a file, a folder, a link, even a dangling one) already holds is never
// reused and no link is followed. The caller then writes the content over
// the claimed file, and removes it if that fails. Returns the claimed path.
Expected<QString> uniqueDownloadsURL(const QString &path);

// Writes `bytes` to `path` atomically (QSaveFile), replacing what is there.
// An error ("Export", writeFailed) carries the system's description.
std::optional<Error> saveFileAtomically(const QString &path, const QByteArray &bytes);

// Copies the file at `source` to `destination` the same way: into a
// temporary file in the destination's folder, then renamed over it, so a
// failed copy leaves an existing destination as it was. Copying a file onto
// itself changes nothing. An error ("Export", writeFailed) carries the
// system's description.
std::optional<Error> copyFileAtomically(const QString &source, const QString &destination);

// downloadsURL, uniqueDownloadsURL and saveFileAtomically in one: writes
// `bytes` into Downloads under a free variant of `fileName` and returns the
// written path. Errors: noDownloadsFolder, or writeFailed with the system's
// description (nothing is left behind then).
Expected<QString> saveToDownloads(const QString &fileName, const QByteArray &bytes);

} // namespace velnote
