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

// Where a file written into Downloads went, as messages name it:
// "Downloads/<name>" in ~/Downloads, else the folder as the user knows it
// (StandardFolders::shownPath) and the name: "~/Téléchargements/<name>",
// "/mnt/data/<name>".
QString shownDownloadsPath(const QString &writtenPath);
// The Downloads folder as messages name it: "Downloads" for ~/Downloads,
// else as the user knows it ("~/Téléchargements").
QString shownDownloadsFolder();

// How a taken name is varied: "<base>-2.<ext>", "<base>-3.<ext>", … (the
// Downloads folder), or "<base> (1).<ext>", "<base> (2).<ext>", … (Export
// All's folder).
enum class FreeNameRule { dashNumber, numberInParentheses };

// Claims a free name for `path`: the path itself, else the first free
// variant by `rule` in the same folder. The name is claimed by creating an
// empty file exclusively, so a name that anything (a file, a folder, a link,
// even a dangling one) already holds is never reused, no link is followed,
// and a file another program creates meanwhile is never overwritten. The
// caller then writes the content over the claimed file, and removes it if
// that fails. Returns the claimed path.
Expected<QString> claimFreeName(const QString &path, FreeNameRule rule);

// claimFreeName with the Downloads rule.
Expected<QString> uniqueDownloadsURL(const QString &path);

// Writes `bytes` to `path` atomically (AtomicFile), replacing what is there
// only once every byte is on disk. An error ("Export", writeFailed) carries
// the system's description ("No space left on device"); the previous file is
// then untouched.
std::optional<Error> saveFileAtomically(const QString &path, const QByteArray &bytes);

// Copies the regular file at `source` to `target` atomically like
// saveFileAtomically, streaming it in pieces so memory stays flat however
// large the file. Blocks for as long as the copy takes: call it from a
// background job for anything large. A file copied onto itself is left
// untouched.
std::optional<Error> copyFileAtomically(const QString &source, const QString &target);

// claimFreeName and saveFileAtomically in one: writes `bytes` under a free
// variant of `path` and returns the written path. A failed write leaves
// nothing behind; its error (writeFailed) carries the system's description.
Expected<QString> saveUnderFreeName(const QString &path, FreeNameRule rule, const QByteArray &bytes);

// downloadsURL, uniqueDownloadsURL and saveFileAtomically in one: writes
// `bytes` into Downloads (created when missing) under a free variant of
// `fileName` and returns the written path. Errors: noDownloadsFolder, or writeFailed with the system's
// description (nothing is left behind then).
Expected<QString> saveToDownloads(const QString &fileName, const QByteArray &bytes);

} // namespace velnote
