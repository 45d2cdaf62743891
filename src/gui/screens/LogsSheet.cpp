/*
 * A modal sheet that shows the model's raw console output and opens and closes by following the
 * model's showLogsSheet flag. follow() opens it after forgetting what was last shown, or hides it.
 * Close and any other way of finishing the dialog only turn the flag off, and the model's change
 * signal then comes back through follow(). While the sheet is visible, each raw-output change goes
 * through showRawOutput(). That method appends only the new tail when the output grew from what
 * m_shown holds, and replaces the whole text otherwise.
 */
#include "gui/screens/LogsSheet.h"

#include "desktop/TextStyles.h"
#include "gui/screens/OutputAreaModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velnote
{

LogsSheet::LogsSheet(OutputAreaModel *model, QWidget *parent) : QDialog(parent), m_model(model)
{
    setObjectName(QStringLiteral("logsSheet"));
    setWindowTitle(QStringLiteral("Logs"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(500, 400);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    auto *header = new QHBoxLayout;
    auto *title = m_title = new QLabel(QStringLiteral("Logs"), this);
    title->setFont(TextStyles::headline());
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("closeLogsButton"));
    close->setAutoDefault(false);
    header->addWidget(title);
    header->addStretch();
    header->addWidget(close);
    layout->addLayout(header);
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("logsText"));
    m_text->setReadOnly(true);
    m_text->setUndoRedoEnabled(false);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(m_text, 1);

    // The model ignores a value equal to its own, so this cannot loop: the flag's change calls
    // follow(false), which hides the sheet only if it is still visible.
    connect(close, &QPushButton::clicked, this, [this] { m_model->setShowLogsSheet(false); });
    connect(this, &QDialog::finished, this, [this] { m_model->setShowLogsSheet(false); });
    connect(model, &OutputAreaModel::showLogsSheetChanged, this, &LogsSheet::follow);
    // A hidden sheet skips updates; follow(true) rebuilds the whole text when it next opens.
    connect(model, &OutputAreaModel::rawOutputChanged, this, [this] {
        if (isVisible())
            showRawOutput();
    });
}

void LogsSheet::setTitle(const QString &title)
{
    setWindowTitle(title);
    m_title->setText(title);
}

QString LogsSheet::shownText() const
{
    return m_text->toPlainText();
}

void LogsSheet::follow(bool shown)
{
    if (shown) {
        // Emptying m_shown forces a full setPlainText, so output that changed while the sheet was
        // hidden is never appended to stale contents.
        m_shown.clear();
        showRawOutput();
        open();
    } else if (isVisible()) {
        hide();
    }
}

void LogsSheet::showRawOutput()
{
    const QString &raw = m_model->rawOutput();
    const QString text = raw.isEmpty() ? QStringLiteral("No logs available.") : raw;
    // For example, with "abc" shown and a raw output of "abcde", only "de" is inserted.
    if (!m_shown.isEmpty() && !raw.isEmpty() && text.startsWith(m_shown)) {
        // Appending through a cursor of its own leaves the reader's scroll position alone.
        QTextCursor cursor(m_text->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text.mid(m_shown.size()));
    } else {
        m_text->setPlainText(text);
    }
    // The placeholder is never recorded, so a first real output replaces it instead of being
    // appended after it.
    m_shown = raw.isEmpty() ? QString() : text;
}

} // namespace velnote
