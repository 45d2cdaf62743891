/*
 * Runs a coarse timer that calls the step only while the animation is wanted and the widget is
 * visible. The condition is checked again on each setWanted and on each show or hide event of the
 * widget.
 */
#include "gui/screens/ShownTicker.h"

#include <QEvent>
#include <QTimerEvent>
#include <QWidget>

namespace velnote
{

ShownTicker::ShownTicker(QWidget *widget, int intervalMs, std::function<void()> step)
    : QObject(widget), m_widget(widget), m_intervalMs(intervalMs), m_step(std::move(step))
{
    widget->installEventFilter(this);
}

void ShownTicker::setWanted(bool wanted)
{
    m_wanted = wanted;
    update();
}

bool ShownTicker::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_widget && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        update();
    // The filter only watches, so the event still reaches the widget.
    return false;
}

void ShownTicker::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timer.timerId())
        m_step();
}

void ShownTicker::update()
{
    if (m_wanted && m_widget->isVisible())
        m_timer.start(m_intervalMs, Qt::CoarseTimer, this);
    else
        m_timer.stop();
}

} // namespace velnote
