/*
 * Paints a rounded track with a highlight block a third of its width that slides to one end and
 * back, moving one step each timer tick. The timer runs only between show and hide, so a hidden
 * indicator never repaints.
 */
#include "screens/BusyIndicator.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>

namespace velnote
{

namespace
{

constexpr int stepMs = 100;
constexpr int stepsPerSweep = 16;

} // namespace

BusyIndicator::BusyIndicator(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The track is inset vertically, so at the 12-point hinted height it is 7 points tall and the
    // block's ends are fully round.
    const QRectF track = QRectF(rect()).adjusted(0.5, 2.5, -0.5, -2.5);
    const qreal radius = track.height() / 2;
    QColor trackColor = palette().color(QPalette::WindowText);
    trackColor.setAlphaF(0.12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, radius, radius);
    // The block runs across and comes back.
    const qreal blockWidth = track.width() / 3;
    // The phase counts 0…31; for example, phase 20 gives along 12, placing the block three
    // quarters of the way across on its way back.
    const int phase = m_step % (2 * stepsPerSweep);
    const qreal along = phase < stepsPerSweep ? phase : 2 * stepsPerSweep - phase;
    const qreal x = track.left() + (track.width() - blockWidth) * along / stepsPerSweep;
    painter.setBrush(palette().color(QPalette::Highlight));
    painter.drawRoundedRect(QRectF(x, track.top(), blockWidth, track.height()), radius, radius);
}

void BusyIndicator::timerEvent(QTimerEvent *event)
{
    // Ticks from any other timer go to the base class.
    if (event->timerId() != m_timer.timerId())
        return QWidget::timerEvent(event);
    ++m_step;
    update();
}

void BusyIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start(stepMs, Qt::CoarseTimer, this);
}

void BusyIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

} // namespace velnote
