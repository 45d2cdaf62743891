/*
 * Draws a push button that, while busy, paints a spinner of eight fading spokes beside its text
 * instead of the style's own label. setBusy switches the mode, widens the size hint, and tells the
 * ticker whether it is wanted; each tick advances m_step and repaints. paintEvent records where it
 * drew the spinner in m_spinnerRect so that step can repaint only that area.
 */
#include "gui/screens/BusyButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

#include <cmath>

namespace velnote
{

namespace
{

constexpr int stepMs = 100;
constexpr int spokes = 8;
constexpr int spacing = 6;

} // namespace

BusyButton::BusyButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent), m_ticker(this, stepMs, [this] { step(); })
{
}

// A repeated call with the same state returns early, so the ticker and the geometry are not
// touched again.
void BusyButton::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    // The old spinner rectangle is stale once the width changes, so the next tick repaints the
    // whole button until a paint records a new one.
    m_spinnerRect = QRect();
    updateGeometry();
    m_ticker.setWanted(busy);
    update();
}

int BusyButton::spinnerSize() const
{
    // With a font 16 pixels high the spinner is 14 pixels square.
    return fontMetrics().height() - 2;
}

QSize BusyButton::sizeHint() const
{
    QSize size = QPushButton::sizeHint();
    // For a 14-pixel spinner the button grows by 14 + 6 = 20 pixels.
    if (m_busy)
        size.rwidth() += spinnerSize() + spacing;
    return size;
}

void BusyButton::paintEvent(QPaintEvent *event)
{
    if (!m_busy)
        return QPushButton::paintEvent(event);

    // The button's frame as the style draws it, then the spinner and the
    // text centred together inside it.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Text and icon are cleared so the style draws only the frame; both are drawn by hand below.
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButton, option);

    const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    const int side = spinnerSize();
    const int textWidth = fontMetrics().horizontalAdvance(text());
    // Spinner, gap and text are centred as one block: with the centre at x 50, a 14-pixel spinner
    // and text 40 wide, left is 50 - (14 + 6 + 40) / 2 = 20.
    const int left = contents.center().x() - (side + spacing + textWidth) / 2;
    const QRectF spinner(left, contents.center().y() - side / 2.0 + 0.5, side, side);
    // One pixel of padding on each side covers the antialiased edges of the spokes when only this
    // rectangle is repainted.
    m_spinnerRect = spinner.toAlignedRect().adjusted(-1, -1, 1, 1);
    const QColor ink = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);

    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(ink);
    pen.setCapStyle(Qt::RoundCap);
    pen.setWidthF(std::max(1.5, side / 8.0));
    const QPointF centre = spinner.center();
    const qreal outer = side / 2.0 - pen.widthF() / 2;
    const qreal inner = outer * 0.45;
    for (int i = 0; i < spokes; ++i) {
        // The spoke at the current step is darkest; the ones behind it fade.
        const int age = (m_step - i + spokes) % spokes;
        QColor spoke = ink;
        spoke.setAlphaF(ink.alphaF() * (1.0 - 0.8 * age / (spokes - 1)));
        pen.setColor(spoke);
        painter.setPen(pen);
        // Spoke 0 points straight up; since screen y grows downwards, rising indices go clockwise.
        const qreal angle = 2 * M_PI * i / spokes - M_PI / 2;
        const QPointF direction(std::cos(angle), std::sin(angle));
        painter.drawLine(centre + direction * inner, centre + direction * outer);
    }

    painter.setPen(ink);
    const QRect textRect(left + side + spacing, contents.top(), textWidth + 1, contents.height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, text());
}

void BusyButton::step()
{
    // The step wraps at the spoke count, 0 to 7.
    m_step = (m_step + 1) % spokes;
    // Only the spinner turns: the frame and the text stay as they are.
    update(m_spinnerRect.isValid() ? m_spinnerRect : rect());
}

} // namespace velnote
