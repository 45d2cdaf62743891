/*
 * Turns each hit's span in one text block into an ExtraSelection with a background colour: opaque
 * yellow for the current hit and 35 % yellow for the others.
 */
#include "desktop/SearchHighlight.h"

#include <QTextBlock>

namespace velnote
{

QList<QTextEdit::ExtraSelection> searchHitSelections(const QTextBlock &block, const QList<HighlightRange> &hits)
{
    const QColor yellow(255, 204, 0);
    QColor pale = yellow;
    pale.setAlphaF(0.35);
    QList<QTextEdit::ExtraSelection> selections;
    for (const HighlightRange &hit : hits) {
        QTextEdit::ExtraSelection selection;
        selection.cursor = QTextCursor(block);
        // Hit positions are relative to the block, so the block's document position is added. The
        // cursor anchors at the start and keeps the anchor while moving to the end.
        selection.cursor.setPosition(block.position() + hit.position);
        selection.cursor.setPosition(block.position() + hit.position + hit.length, QTextCursor::KeepAnchor);
        selection.format.setBackground(hit.isCurrent ? yellow : pale);
        selections.append(selection);
    }
    return selections;
}

} // namespace velnote
