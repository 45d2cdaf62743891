#pragma once

#include "core/Error.h"

#include <QByteArray>
#include <QString>

class QFile;

namespace velnote
{

// Reading files whose paths come from outside (picked, dropped, or written in
// the history index). Only regular files are read: a named pipe would block
// its reader until some writer appears, and a device may never end. The test
// opens without blocking and asks the opened file what it is, so the answer
// is about the file that is then read.

// Opens `path` for reading when it is a regular file (links followed); the
// descriptor blocks as usual from then on. -1 with errno set otherwise
// (EINVAL for anything that is not a regular file).
int openRegularFile(const QString &path);

// True when `path` is a regular file that can be opened for reading.
bool isReadableRegularFile(const QString &path);

// `file` opened read-only on the regular file at `path`; false (with the
// reason in `why` when given) otherwise.
bool openRegularFile(QFile &file, const QString &path, QString *why = nullptr);

// The whole content of the regular file at `path`, or the reason it cannot
// be read (domain "File", the errno value as the code).
Expected<QByteArray> readRegularFile(const QString &path);

} // namespace velnote
