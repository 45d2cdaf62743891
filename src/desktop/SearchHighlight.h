#pragma once

#include "core/TranscriptSearch.h"

#include <QList>
#include <QTextEdit>

class QTextBlock;

namespace velnote
{

// The painted search hits of one line of a text view: the current hit in
// full yellow, the others in yellow at 35 %.
QList<QTextEdit::ExtraSelection> searchHitSelections(const QTextBlock &block, const QList<HighlightRange> &hits);

} // namespace velnote
