#pragma once

#include <QWidget>

#include <optional>

class QLabel;

namespace velnote
{

// A screen's error text in red. A long one (a failed run reports the
// recogniser's whole console output) scrolls inside a box of a few lines
// instead of making the screen taller.
class ErrorDisplay : public QWidget
{
    Q_OBJECT
public:
    enum class Style {
        box, // selectable, with "Copy Error" (the file screen)
        row, // plain text: not selectable, no button (the recording screens)
    };

    // `textName` names the label that shows the text.
    ErrorDisplay(Style style, const QString &textName, QWidget *parent = nullptr);

    // Shown only while there is an error.
    void setError(const std::optional<QString> &error);
    QString text() const;
    QLabel *textLabel() const { return m_text; }
    // Puts the shown text on the clipboard.
    void copyError();

private:
    QLabel *m_text;
    QWidget *m_box;
};

} // namespace velnote
