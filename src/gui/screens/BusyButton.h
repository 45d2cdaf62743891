#pragma once

#include "gui/screens/ShownTicker.h"

#include <QPushButton>

namespace velnote
{

// A push button that, while busy, shows a small turning spinner inside it,
// left of its text ("Transcribing…"). Only the button repaints, ten times a
// second and only while it is busy and shown.
class BusyButton : public QPushButton
{
    Q_OBJECT
public:
    explicit BusyButton(const QString &text, QWidget *parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int spinnerSize() const;
    void step();

    ShownTicker m_ticker;
    bool m_busy = false;
    int m_step = 0;
    QRect m_spinnerRect; // where the last paint put the spinner
};

} // namespace velnote
