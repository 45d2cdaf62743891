#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QSlider;

namespace velnote
{

// A playback position slider with its two time labels, the one every
// player shows. Every way of moving it seeks: a click on the groove jumps
// to the clicked place, the arrow keys move 5 s (less in a short file),
// Page Up/Down a tenth of the length, Home/End to either end, and a drag
// seeks as it goes. While
// the thumb is held, position updates move neither it nor its label.
class PlaybackSlider : public QWidget
{
    Q_OBJECT
public:
    enum class Arrangement {
        labelsBelow, // the slider over a row of position … length
        labelsBeside // position, slider, length in one row
    };
    struct Options {
        Arrangement arrangement = Arrangement::labelsBelow;
        QString sliderName{};
        QString timeName = QStringLiteral("playbackTime");
        QString durationName = QStringLiteral("playbackDuration");
        QString labelsName = QStringLiteral("playbackTimeLabels"); // the row of labels below
        std::function<QString(double)> formatTime{};
        QFont font{};
        // The slider's range while no length (and no later position) is known.
        double minimumRange = 1;
        int sliderWidth = 0; // fixed when given, else the slider stretches
        int labelMinimumWidth = 0;
    };

    explicit PlaybackSlider(Options options, QWidget *parent = nullptr);

    // The position and the length to show, in seconds.
    void setPlayback(double time, double duration);
    QSlider *slider() const { return m_slider; }

signals:
    // Every position the user moves the slider to.
    void seekRequested(double seconds);
    void scrubStarted();
    void scrubEnded();

private:
    void display(double time, double duration);

    Options m_options;
    QSlider *m_slider = nullptr;
    QLabel *m_time = nullptr;
    QLabel *m_duration = nullptr;
    double m_shownTime = 0;
    double m_shownDuration = 0;
    bool m_updating = false;
};

} // namespace velnote
