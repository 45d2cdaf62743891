/*
 * Shows an error message in red inside a scroll area whose height follows the wrapped text up to
 * eight lines, then scrolls. ErrorDisplay builds the label and the box and, for the box style,
 * makes the text selectable, focusable and copyable. setError sets the text, asks the box to
 * measure itself again, and shows the whole widget only while an error is given. ErrorText adds a
 * focus ring, since the plain label draws none.
 */
#include "gui/screens/ErrorDisplay.h"

#include "desktop/FocusRingStyle.h"
#include "desktop/TextStyles.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>

namespace velnote
{

namespace
{

// The text, ringed while keys go to it: a label draws no focus of its own.
class ErrorText : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QLabel::paintEvent(event);
        if (!hasFocus())
            return;
        QPainter painter(this);
        // The ring is drawn after the label so it sits on top of the text.
        drawFocusRing(&painter, rect(), palette().color(QPalette::Highlight));
    }
};

class ErrorBox : public QScrollArea
{
public:
    static constexpr int maximumLines = 8;

    ErrorBox(QLabel *text, QWidget *parent) : QScrollArea(parent), m_text(text)
    {
        setObjectName(QStringLiteral("errorBox"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // A fixed vertical policy makes the layout use boxHeight as the box's exact height.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The box is no stop of its own on the way through the screen.
        setFocusPolicy(Qt::NoFocus);
        setWidget(text);
        // Both backgrounds stay unfilled so the box shows the screen behind it rather than the
        // scroll area's own colour.
        viewport()->setAutoFillBackground(false);
        text->setAutoFillBackground(false);
    }
    QSize sizeHint() const override { return {200, boxHeight()}; }
    QSize minimumSizeHint() const override { return {80, boxHeight()}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QScrollArea::resizeEvent(event);
        // The text wraps anew at another width.
        if (boxHeight() != height())
            updateGeometry();
    }

private:
    int boxHeight() const
    {
        // The text is measured at the viewport width, never below 80; with a line spacing of 17 a
        // text of twelve lines is capped at 136 pixels and scrolls.
        const int content = m_text->heightForWidth(std::max(viewport()->width(), 80));
        return std::min(content, m_text->fontMetrics().lineSpacing() * maximumLines);
    }

    QLabel *m_text;
};

} // namespace

ErrorDisplay::ErrorDisplay(Style style, const QString &textName, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_text = new ErrorText;
    m_text->setObjectName(textName);
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    TextStyles::setTextColor(m_text, TextStyles::red());
    m_box = new ErrorBox(m_text, this);
    layout->addWidget(m_box, 1, Qt::AlignTop);
    // The row style keeps this: its text cannot be selected, and only the box style below makes it
    // selectable.
    m_text->setTextInteractionFlags(Qt::NoTextInteraction);
    if (style == Style::box) {
        m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Tab stops at the text, so part of it can be selected from the
        // keyboard; the room around it keeps the ring off the letters.
        m_text->setFocusPolicy(Qt::StrongFocus);
        m_text->setContentsMargins(4, 2, 4, 2);
        auto *copy = new QPushButton(QStringLiteral("Copy Error"), this);
        copy->setObjectName(QStringLiteral("copyErrorButton"));
        copy->setFlat(true);
        connect(copy, &QPushButton::clicked, this, &ErrorDisplay::copyError);
        layout->addWidget(copy, 0, Qt::AlignTop);
    }
    // Starts hidden; setError shows it once an error arrives.
    hide();
}

void ErrorDisplay::setError(const std::optional<QString> &error)
{
    const QString text = error.value_or(QString());
    // The text is only replaced, and the box only measured again, when it changed, because
    // setError can be called with the same error many times.
    if (m_text->text() != text) {
        m_text->setText(text);
        m_box->updateGeometry();
    }
    // An error given as an empty string still shows the widget; only no value hides it.
    setVisible(error.has_value());
}

QString ErrorDisplay::text() const
{
    return m_text->text();
}

void ErrorDisplay::copyError()
{
    // Copies the whole text, not just a selected part.
    QGuiApplication::clipboard()->setText(m_text->text());
}

} // namespace velnote
