#include "gui/screens/TranscriptLineView.h"

#include "core/TranscriptText.h"
#include "desktop/SearchHighlight.h"
#include "gui/screens/OutputAreaModel.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QSignalBlocker>

#include <QTextBlock>
#include <algorithm>

namespace velnote
{

TranscriptLineView::TranscriptLineView(OutputAreaModel *model, QWidget *parent) : QPlainTextEdit(parent), m_model(model)
{
    setObjectName(QStringLiteral("transcriptList"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setPlaceholderText(QStringLiteral("No transcript yet."));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setUndoRedoEnabled(false);
    document()->setDocumentMargin(4);
    connect(model, &OutputAreaModel::outputTextChanged, this, &TranscriptLineView::showOutput);
    connect(model, &OutputAreaModel::searchChanged, this, &TranscriptLineView::paintMatches);
    connect(model, &OutputAreaModel::currentMatchChanged, this, &TranscriptLineView::scrollToCurrentMatch);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TranscriptLineView::paintMatches);
    showOutput(false);
}

int TranscriptLineView::rowCount() const
{
    return m_model->outputText().isEmpty() ? 0 : document()->blockCount();
}

QString TranscriptLineView::rowText(int line) const
{
    return document()->findBlockByNumber(line).text();
}

void TranscriptLineView::showOutput(bool appended)
{
    const int lines = int(m_model->lineCount());
    if (m_model->outputText().isEmpty()) {
        clear();
        m_shownRows = 0;
        return;
    }
    if (!appended || m_shownRows == 0 || m_shownRows > lines) {
        QStringList rows;
        rows.reserve(lines);
        for (int i = 0; i < lines; ++i)
            rows.append(shownRow(m_model->line(i)));
        setPlainText(rows.join(QLatin1Char('\n')));
        m_shownRows = lines;
        return;
    }
    // The old text is a prefix of the new one: its last row may have grown,
    // up to what a row shows, and new rows follow.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    const QString oldLast = cursor.block().text();
    const QString newLast = shownRow(m_model->line(m_shownRows - 1));
    QString added;
    if (newLast.startsWith(oldLast)) {
        added = newLast.mid(oldLast.size());
    } else {
        cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
        added = newLast;
    }
    for (int i = m_shownRows; i < lines; ++i)
        added += QLatin1Char('\n') + shownRow(m_model->line(i));
    if (!added.isEmpty() || cursor.hasSelection())
        appendQuietly(cursor, added);
    m_shownRows = lines;
}

void TranscriptLineView::appendQuietly(QTextCursor &cursor, const QString &added)
{
    // The plain-text layout answers any new line with a repaint of the whole
    // view, even when the line lands below it. Its signals are held while
    // the text goes in; the view then repaints from the changed row down,
    // and only the part of that in sight, and the scroll range follows.
    QAbstractTextDocumentLayout *layout = document()->documentLayout();
    const QTextBlock changed = cursor.block();
    {
        const QSignalBlocker quiet(layout);
        cursor.insertText(added);
    }
    emit layout->documentSizeChanged(layout->documentSize());
    const QRectF from = blockBoundingGeometry(changed).translated(contentOffset());
    const QRect dirty =
        QRect(0, int(from.top()), viewport()->width(), viewport()->height()).intersected(viewport()->rect());
    if (!dirty.isEmpty())
        viewport()->update(dirty);
}

void TranscriptLineView::paintMatches()
{
    // Only the rows in view are painted, so a long transcript with many hits
    // costs no more than a short one; scrolling paints again.
    QList<QTextEdit::ExtraSelection> selections;
    const QList<Match> &matches = m_model->matches();
    QTextBlock block = firstVisibleBlock();
    if (matches.isEmpty() || !block.isValid()) {
        if (!extraSelections().isEmpty())
            setExtraSelections(selections);
        return;
    }
    const int bottom = viewport()->height();
    auto match = std::lower_bound(matches.begin(), matches.end(), block.blockNumber(),
                                  [](const Match &m, int line) { return m.line < line; });
    for (; block.isValid() && blockBoundingGeometry(block).translated(contentOffset()).top() < bottom;
         block = block.next()) {
        while (match != matches.end() && match->line < block.blockNumber())
            ++match;
        if (match == matches.end())
            break;
        if (match->line != block.blockNumber())
            continue;
        selections += searchHitSelections(block, m_model->highlightedTranscriptLine(block.blockNumber()));
    }
    setExtraSelections(selections);
}

void TranscriptLineView::scrollToCurrentMatch(int index)
{
    const QList<Match> &matches = m_model->matches();
    if (index < 0 || index >= matches.size())
        return;
    scrollToRow(rowIdentifier(matches[index].line));
}

void TranscriptLineView::scrollToRow(const QString &identifier)
{
    bool ok = false;
    const int line = identifier.mid(5).toInt(&ok);
    const QTextBlock block = document()->findBlockByNumber(line);
    if (!identifier.startsWith(QLatin1String("line-")) || !ok || !block.isValid())
        return;
    QTextCursor cursor(block);
    setTextCursor(cursor);
    centerCursor();
}

int TranscriptLineView::centredRow() const
{
    // The list scrolls by whole lines: a centred row has its middle at most
    // a line above the view's, never below it.
    const int lineHeight = QFontMetrics(document()->defaultFont()).lineSpacing();
    const QTextCursor cursor = cursorForPosition(QPoint(4, (viewport()->height() - lineHeight) / 2));
    return cursor.blockNumber();
}

} // namespace velnote
