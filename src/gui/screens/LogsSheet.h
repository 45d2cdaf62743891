#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;

namespace velnote
{

class OutputAreaModel;

// The full console output of the last run, over the screen while the model's
// showLogsSheet is on; any way of closing it turns that off.
class LogsSheet : public QDialog
{
    Q_OBJECT
public:
    explicit LogsSheet(OutputAreaModel *model, QWidget *parent = nullptr);

    QString shownText() const;
    void setTitle(const QString &title);

private:
    void follow(bool shown);
    void showRawOutput();

    OutputAreaModel *m_model;
    QPlainTextEdit *m_text = nullptr;
    QLabel *m_title = nullptr;
    QString m_shown;
};

} // namespace velnote
