#pragma once

#include <QPoint>
#include <QSlider>
#include <QTest>

namespace velnote::test
{

// Where a click lands on a horizontal slider's groove, `fraction` of the way
// along it.
inline QPoint grooveAt(const QSlider *slider, double fraction)
{
    return {int(slider->width() * fraction), slider->height() / 2};
}

// Clicks the groove of a position slider (which counts milliseconds) and
// returns the position it moved to, in seconds.
inline double clickGroove(QSlider *slider, double fraction)
{
    QTest::mouseClick(slider, Qt::LeftButton, {}, grooveAt(slider, fraction));
    return slider->value() / 1000.0;
}

} // namespace velnote::test
