#pragma once

#include "core/TranscriptTypes.h"
#include "core/TranscriptionRun.h"

#include <QPair>
#include <QStringList>

// Interim text and progress rules until the core's own cleaner and progress
// code are in; replaced by them.
namespace velnote::standin {

QList<Match> findMatches(const QStringList &lines, const QString &query);
// UTF-16 ranges (start, length) of the query in one line, for painting.
QList<QPair<int, int>> highlightRanges(const QString &line, const QString &query);

} // namespace velnote::standin
