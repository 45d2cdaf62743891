#pragma once

#include <QBasicTimer>
#include <QWidget>

namespace velnote
{

// A small bar with a block sliding along it while work is under way. It
// steps ten times a second and only while shown: a run of hours costs no
// more than a glance at it.
class BusyIndicator : public QWidget
{
public:
    explicit BusyIndicator(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {48, 12}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QBasicTimer m_timer;
    int m_step = 0;
};

} // namespace velnote
