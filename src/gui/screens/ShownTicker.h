#pragma once

#include <QBasicTimer>
#include <QObject>

#include <functional>

class QWidget;

namespace velnote
{

// Steps an animation of `widget` at a fixed rate while it is wanted and
// the widget is shown; a hidden page or a finished run costs nothing.
class ShownTicker : public QObject
{
public:
    ShownTicker(QWidget *widget, int intervalMs, std::function<void()> step);

    void setWanted(bool wanted);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void update();

    QWidget *m_widget;
    int m_intervalMs;
    std::function<void()> m_step;
    QBasicTimer m_timer;
    bool m_wanted = false;
};

} // namespace velnote
