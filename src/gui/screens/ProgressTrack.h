#pragma once

#include "gui/screens/ShownTicker.h"

#include <QWidget>

#include <optional>

namespace velnote
{

// The progress row's bar: a rounded track filled to the run's fraction, or,
// while the fraction is unknown, a block sliding along it (ten steps a
// second, only while shown). A new fraction repaints the bar, later and
// together with the rest of the window, only when the fill moves by a pixel:
// a run of hours costs no more than a glance at it.
class ProgressTrack : public QWidget
{
    Q_OBJECT
public:
    explicit ProgressTrack(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {48, 8}; }

    // None: busy, length unknown. Otherwise 0…1.
    void setFraction(std::optional<double> fraction);
    std::optional<double> fraction() const { return m_fraction; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int fillWidth(double fraction) const;

    ShownTicker m_ticker;
    int m_step = 0;
    std::optional<double> m_fraction;
};

} // namespace velnote
