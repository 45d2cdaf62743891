/*
 * Wraps a horizontal QSlider that counts whole milliseconds, with a position label and a length
 * label arranged according to Options. display() writes a position and length into the slider and
 * labels with m_updating set, so valueChanged can tell those updates apart from user moves, which
 * become seekRequested. setPlayback always records the newest values but defers showing them while
 * the thumb is held; on release the recorded values are shown.
 */
#include "desktop/PlaybackSlider.h"

#include "desktop/TextStyles.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProxyStyle>
#include <QScopedValueRollback>
#include <QSlider>

#include <algorithm>
#include <climits>
#include <cmath>

namespace velnote
{

namespace
{

// The slider counts milliseconds: a position without a visible step.
constexpr double scale = 1000;
// In slider units, so 5000 is 5 s. It is the upper limit of the arrow-key step.
constexpr int arrowStep = 5000;

int toSlider(double seconds)
{
    // The clamp keeps seconds × 1000 within an int: negatives become 0, and anything above INT_MAX
    // / 1000 (about 2147483 s) is capped. llround rounds halves away from zero, so 1.2345 s
    // becomes 1235.
    return int(std::llround(std::clamp(seconds, 0.0, double(INT_MAX) / scale) * scale));
}

// A left click on the groove jumps there (and may go on as a drag) instead
// of stepping a page towards the click.
class SeekSliderStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == QStyle::SH_Slider_AbsoluteSetButtons)
            return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

PlaybackSlider::PlaybackSlider(Options options, QWidget *parent) : QWidget(parent), m_options(std::move(options))
{
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(m_options.sliderName);
    m_slider->setFocusPolicy(Qt::StrongFocus);
    // The style is parented to the slider so it is deleted along with it; setStyle does not take
    // ownership.
    auto *style = new SeekSliderStyle;
    style->setParent(m_slider);
    m_slider->setStyle(style);
    if (m_options.sliderWidth > 0)
        m_slider->setFixedWidth(m_options.sliderWidth);

    const auto makeLabel = [this](const QString &name) {
        auto *label = new QLabel(this);
        label->setObjectName(name);
        label->setFont(m_options.font);
        label->setMinimumWidth(m_options.labelMinimumWidth);
        TextStyles::setSecondary(label);
        return label;
    };
    m_time = makeLabel(m_options.timeName);
    m_duration = makeLabel(m_options.durationName);

    if (m_options.arrangement == Arrangement::labelsBeside) {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        // Right-aligned so the position label hugs the slider.
        m_time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(m_time);
        row->addWidget(m_slider);
        row->addWidget(m_duration);
    } else {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        column->addWidget(m_slider);
        auto *labels = new QWidget(this);
        labels->setObjectName(m_options.labelsName);
        auto *row = new QHBoxLayout(labels);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(m_time);
        row->addStretch(1);
        row->addWidget(m_duration);
        column->addWidget(labels);
    }

    // Writes from display() set m_updating, so they are dropped here instead of coming back as
    // seeks.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (m_updating)
            return;
        // For example, 90500 becomes 90.5 s. The label changes at once, even during a drag.
        const double seconds = value / scale;
        m_time->setText(m_options.formatTime(seconds));
        emit seekRequested(seconds);
    });
    connect(m_slider, &QSlider::sliderPressed, this, &PlaybackSlider::scrubStarted);
    connect(m_slider, &QSlider::sliderReleased, this, [this] {
        emit scrubEnded();
        // What arrived during the drag shows now.
        display(m_shownTime, m_shownDuration);
    });
    // Until a length arrives, the range comes from minimumRange, which is 1000 units with the
    // default of 1 s.
    display(0, 0);
}

void PlaybackSlider::setPlayback(double time, double duration)
{
    m_shownTime = time;
    m_shownDuration = duration;
    // A held thumb stays where the hand is.
    if (!m_slider->isSliderDown())
        display(time, duration);
}

void PlaybackSlider::display(double time, double duration)
{
    // The rollback restores m_updating when display() returns by any path.
    const QScopedValueRollback updating(m_updating, true);
    // NaN, infinities and negatives are turned into 0 before they reach the slider.
    const double safeTime = std::isfinite(time) ? std::max(time, 0.0) : 0.0;
    const double length = std::isfinite(duration) ? std::max(duration, 0.0) : 0.0;
    // The largest of the minimum range, the length and the position, so a position past the known
    // length still fits. With length 0 and time 3, the maximum is 3000.
    const int maximum = toSlider(std::max({m_options.minimumRange, length, safeTime}));
    m_slider->setRange(0, maximum);
    // Steps that suit the length: 5 s (a twentieth of a short file) for the
    // arrows, a tenth of the length for the page keys.
    const int arrow = std::clamp(toSlider(length / 20), 100, arrowStep);
    m_slider->setSingleStep(arrow);
    m_slider->setPageStep(std::max(arrow, toSlider(length / 10)));
    // Set after the range, so the value is not clamped to the previous range.
    m_slider->setValue(toSlider(safeTime));
    m_time->setText(m_options.formatTime(time));
    m_duration->setText(m_options.formatTime(duration));
}

} // namespace velnote
