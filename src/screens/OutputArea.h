#pragma once

#include <QWidget>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace velnote
{

class LogsSheet;
class OutputAreaModel;
class TranscriptLineView;

// The lower part of a single-run screen: search bar, toolbar, the transcript
// list and the logs sheet, over an OutputAreaModel. The screen hands in its
// export block (the Export menu and Copy Output).
class OutputArea : public QWidget
{
    Q_OBJECT
public:
    // The batch screen's differences.
    struct Options {
        bool clearOutputButton = true;
        // Only for a screen that has a transcript window to open.
        bool openFullViewButton = false;
        QString showLogsTitle = QStringLiteral("Show Logs");
        QString logsTitle = QStringLiteral("Logs");
    };

    explicit OutputArea(OutputAreaModel *model, QWidget *parent = nullptr);
    OutputArea(OutputAreaModel *model, const Options &options, QWidget *parent = nullptr);

    // Placed in the toolbar after "Show Logs".
    void setExportBlock(QWidget *block);

    TranscriptLineView *transcriptList() const { return m_list; }
    LogsSheet *logsSheet() const { return m_logs; }

signals:
    // "Open Full View": the screen opens or raises its transcript window.
    void openFullViewRequested();

private:
    void refresh();

    OutputAreaModel *m_model;
    QWidget *m_header = nullptr;
    QLineEdit *m_search = nullptr;
    QLabel *m_counter = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QLabel *m_counts = nullptr;
    QPushButton *m_openFullView = nullptr;
    QCheckBox *m_strip = nullptr;
    QPushButton *m_showLogs = nullptr;
    QHBoxLayout *m_toolbar = nullptr;
    TranscriptLineView *m_list = nullptr;
    LogsSheet *m_logs = nullptr;
};

} // namespace velnote
