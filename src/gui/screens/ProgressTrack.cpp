/*
 * Draws the progress bar as a rounded track. With a known fraction it fills the track to that
 * share of its width. While the fraction is unknown, a ShownTicker advances a step every 100 ms
 * and a block a third as wide slides across in 16 steps and back in 16. setFraction repaints only
 * when the busy state or the fill's whole-pixel width changes.
 */
#include "gui/screens/ProgressTrack.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velnote
{

namespace
{

constexpr int stepMs = 100;
constexpr int stepsPerSweep = 16;

} // namespace

ProgressTrack::ProgressTrack(QWidget *parent)
    : QWidget(parent), m_ticker(this, stepMs, [this] {
          ++m_step;
          update();
      })
{
    m_ticker.setWanted(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

int ProgressTrack::fillWidth(double fraction) const
{
    // Out-of-range fractions are clamped, so 1.4 fills the whole width. At 200 px wide, 0.333
    // gives lround(66.6) = 67.
    return int(std::lround(std::clamp(fraction, 0.0, 1.0) * width()));
}

void ProgressTrack::setFraction(std::optional<double> fraction)
{
    const bool wasBusy = !m_fraction.has_value();
    // The comparison is in whole pixels: on a 200 px bar, 0.500 and 0.502 both fill 100, so no
    // repaint is asked for.
    const bool moved = wasBusy != !fraction.has_value() ||
                       (fraction && fillWidth(*fraction) != fillWidth(*m_fraction));
    m_fraction = fraction;
    m_ticker.setWanted(!fraction.has_value());
    if (moved)
        update();
}

void ProgressTrack::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = track.height() / 2;
    QColor trackColor = palette().color(QPalette::WindowText);
    trackColor.setAlphaF(0.12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, radius, radius);
    painter.setBrush(palette().color(QPalette::Highlight));
    if (m_fraction) {
        const int fill = fillWidth(*m_fraction);
        if (fill > 0)
            painter.drawRoundedRect(QRectF(track.left(), track.top(), std::max<qreal>(fill - 1, track.height()),
                                           track.height()),
                                    radius, radius);
        return;
    }
    // The block runs across and comes back.
    const qreal blockWidth = track.width() / 3;
    const int phase = m_step % (2 * stepsPerSweep);
    // Step 20 gives phase 20, and along = 32 - 20 = 12, so the block is three quarters of the way
    // along on its way back.
    const qreal along = phase < stepsPerSweep ? phase : 2 * stepsPerSweep - phase;
    const qreal x = track.left() + (track.width() - blockWidth) * along / stepsPerSweep;
    painter.drawRoundedRect(QRectF(x, track.top(), blockWidth, track.height()), radius, radius);
}

} // namespace velnote
