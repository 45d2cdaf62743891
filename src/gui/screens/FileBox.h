#pragma once

#include "desktop/TextStyles.h"
#include "gui/screens/FileDrop.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QTextLayout>
#include <QWidget>

#include <algorithm>
#include <functional>

namespace velnote
{

// The file box: a dashed, rounded outline that takes drops of audio and video.
class DropZone : public QWidget
{
public:
    DropZone(std::function<bool(const QMimeData &)> onDrop, QWidget *parent)
        : QWidget(parent), m_onDrop(std::move(onDrop))
    {
        setAcceptDrops(true);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(TextStyles::secondaryColor(), 1, Qt::CustomDashLine);
        pen.setDashPattern({4, 4});
        painter.setPen(pen);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        if (fileDropItem(*event->mimeData()))
            event->acceptProposedAction();
    }
    void dropEvent(QDropEvent *event) override
    {
        if (m_onDrop(*event->mimeData()))
            event->acceptProposedAction();
    }

private:
    std::function<bool(const QMimeData &)> m_onDrop;
};

// Text fitted to the width it gets, so a long name never widens the screen:
// one line shortened in the middle, or up to `maxLines` lines broken anywhere
// when a word does not fit, the last one shortened at its end.
class FittedLabel : public QLabel
{
public:
    FittedLabel(int maxLines, QWidget *parent) : QLabel(parent), m_maxLines(maxLines)
    {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    void setFullText(const QString &text)
    {
        // Screens set their labels on every state change, many times a
        // second during a run: an unchanged text is not laid out again.
        if (text == m_full && !text.isEmpty())
            return;
        m_full = text;
        setToolTip(text);
        fit();
    }
    QSize minimumSizeHint() const override { return QSize(40, QLabel::minimumSizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        fit();
    }

private:
    void fit()
    {
        const int available = std::max(1, width());
        if (m_maxLines == 1) {
            setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, available));
            return;
        }
        QTextLayout layout(m_full, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        QStringList lines;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(available);
            if (lines.size() == m_maxLines - 1) {
                lines += fontMetrics().elidedText(m_full.mid(line.textStart()), Qt::ElideRight, available);
                break;
            }
            lines += m_full.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        setText(lines.join(QLatin1Char('\n')));
    }

    int m_maxLines;
    QString m_full;
};

} // namespace velnote
