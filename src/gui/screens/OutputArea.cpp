/*
 * Builds the output part of a screen: a header holding the search bar and a wrapping toolbar, then
 * the transcript list and a logs sheet, all over one OutputAreaModel. Widgets forward the user's
 * actions to the model. refresh() pulls the model's state back into the widgets whenever the shown
 * text, the search or the raw output changes. addExportButtons() slots export controls into the
 * toolbar. attachTranscriptWindow() wires a TranscriptWindowModel to read this model's shown text
 * live and to run the screen's `sync` when that text's source or the strip switch changes.
 */
#include "gui/screens/OutputArea.h"

#include "desktop/SymbolIcons.h"
#include "desktop/TextStyles.h"
#include "desktop/export/TranscriptExporter.h"
#include "gui/export/ExportButtons.h"
#include "gui/screens/FlowLayout.h"
#include "gui/screens/LogsSheet.h"
#include "gui/screens/OutputAreaModel.h"
#include "gui/screens/TranscriptLineView.h"
#include "gui/viewer/TranscriptWindowHost.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace velnote
{

namespace
{

// The symbol name doubles as the accessible name, and the object name lets the button be found by
// name.
QToolButton *symbolButton(const QString &name, const QString &symbol, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(symbolIcon(symbol));
    button->setAccessibleName(symbol);
    return button;
}

} // namespace

// Default Options show Clear Output, hide Open Full View, and use the titles "Show Logs" and
// "Logs".
OutputArea::OutputArea(OutputAreaModel *model, QWidget *parent) : OutputArea(model, Options(), parent) {}

OutputArea::OutputArea(OutputAreaModel *model, const Options &options, QWidget *parent)
    : QWidget(parent), m_model(model)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    // Search bar and toolbar share this one widget, so refresh() can hide every control at once
    // through headerVisible().
    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("outputHeader"));
    auto *headerLayout = new QVBoxLayout(m_header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(8);

    auto *searchBar = new QHBoxLayout;
    m_search = new QLineEdit(m_header);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("Search in transcript"));
    m_search->setMaximumWidth(320);
    m_counter = new QLabel(m_header);
    m_counter->setObjectName(QStringLiteral("matchCounter"));
    m_counter->setFont(TextStyles::footnote());
    TextStyles::setSecondary(m_counter);
    m_previous = symbolButton(QStringLiteral("previousMatchButton"), QStringLiteral("chevron.up"), m_header);
    m_next = symbolButton(QStringLiteral("nextMatchButton"), QStringLiteral("chevron.down"), m_header);
    m_counts = new QLabel(m_header);
    m_counts->setObjectName(QStringLiteral("countsText"));
    m_counts->setFont(TextStyles::footnote());
    TextStyles::setSecondary(m_counts);
    searchBar->addWidget(m_search);
    searchBar->addWidget(m_counter);
    searchBar->addWidget(m_previous);
    searchBar->addWidget(m_next);
    searchBar->addStretch();
    searchBar->addWidget(m_counts);
    headerLayout->addLayout(searchBar);

    // In a narrow window the toolbar wraps onto a second row.
    auto *toolbar = m_toolbar = new FlowLayout(6, 6);
    m_openFullView = new QPushButton(symbolIcon(QStringLiteral("arrow.up.left.and.arrow.down.right")),
                                     QStringLiteral("Open Full View"), m_header);
    m_openFullView->setObjectName(QStringLiteral("openFullViewButton"));
    // Hidden unless asked for; when shown, refresh() enables it only while the model's output
    // actions are enabled.
    m_openFullView->setVisible(options.openFullViewButton);
    m_strip = new QCheckBox(QStringLiteral("Strip “- ”"), m_header);
    m_strip->setObjectName(QStringLiteral("stripDashesToggle"));
    m_strip->setToolTip(QStringLiteral("Remove leading dash markers from lines."));
    m_showLogs = new QPushButton(options.showLogsTitle, m_header);
    m_showLogs->setObjectName(QStringLiteral("showLogsButton"));
    auto *clear = new QPushButton(symbolIcon(QStringLiteral("trash")), QStringLiteral("Clear Output"), m_header);
    clear->setObjectName(QStringLiteral("clearOutputButton"));
    TextStyles::setTextColor(clear, TextStyles::red());
    toolbar->addWidget(m_openFullView);
    toolbar->addWidget(m_strip);
    toolbar->addWidget(m_showLogs);
    toolbar->addWidget(clear);
    clear->setVisible(options.clearOutputButton);
    headerLayout->addLayout(toolbar);
    layout->addWidget(m_header);

    m_list = new TranscriptLineView(model, this);
    layout->addWidget(m_list, 1);
    // The sheet is a child dialog that opens and closes itself from the model's flag; the area
    // only sets its title.
    m_logs = new LogsSheet(model, this);
    m_logs->setTitle(options.logsTitle);

    // The model ignores unchanged text, and refresh() writes the field only when it differs, so
    // this round trip neither loops nor resets the cursor while typing.
    connect(m_search, &QLineEdit::textChanged, model, &OutputAreaModel::setSearchText);
    connect(m_previous, &QToolButton::clicked, model, &OutputAreaModel::previousMatch);
    connect(m_next, &QToolButton::clicked, model, &OutputAreaModel::nextMatch);
    connect(m_openFullView, &QPushButton::clicked, this, &OutputArea::openFullViewRequested);
    connect(m_strip, &QCheckBox::toggled, model, &OutputAreaModel::setStripDashes);
    // Blocking the box's toggled signal keeps a change made elsewhere, such as the transcript
    // window's Strip switch, from being sent back to the model.
    connect(model, &OutputAreaModel::stripDashesChanged, m_strip, [this](bool on) {
        const QSignalBlocker block(m_strip);
        m_strip->setChecked(on);
    });
    // Only the flag is set; the LogsSheet opens itself from the model's change.
    connect(m_showLogs, &QPushButton::clicked, this, [this] { m_model->setShowLogsSheet(true); });
    connect(clear, &QPushButton::clicked, model, &OutputAreaModel::clearOutput);
    connect(model, &OutputAreaModel::outputTextChanged, this, &OutputArea::refresh);
    connect(model, &OutputAreaModel::searchChanged, this, &OutputArea::refresh);
    connect(model, &OutputAreaModel::rawOutputChanged, this, &OutputArea::refresh);
    // Brings the widgets in line with the model before any signal arrives.
    refresh();
}

ExportButtons *OutputArea::addExportButtons(const ExportSource &source, ExportOutcome &outcome, SaveDialog *dialog)
{
    auto *block = new ExportButtons(source, outcome, m_header, dialog);
    // Each block goes right after Show Logs and before Clear Output; called twice, the later block
    // sits before the earlier one.
    m_toolbar->insertWidget(m_toolbar->indexOf(m_showLogs) + 1, block);
    // With the block as the context, the connection ends when the block is destroyed.
    connect(m_model, &OutputAreaModel::outputTextChanged, block, &ExportButtons::refresh);
    return block;
}

void OutputArea::refresh()
{
    m_header->setVisible(m_model->headerVisible());
    // The guard keeps a programmatic setText from replacing what the user is typing.
    if (m_search->text() != m_model->searchText())
        m_search->setText(m_model->searchText());
    m_counter->setText(m_model->matchCounterText());
    m_counter->setVisible(m_model->matchCounterVisible());
    m_previous->setEnabled(m_model->stepButtonsEnabled());
    m_next->setEnabled(m_model->stepButtonsEnabled());
    m_counts->setText(m_model->countsText());
    m_showLogs->setVisible(m_model->showLogsVisible());
    m_openFullView->setEnabled(m_model->outputActionsEnabled());
}

TranscriptWindowHost *OutputArea::attachTranscriptWindow(TranscriptWindowModel *model,
                                                         const std::function<void()> &sync,
                                                         TranscriptExporter &exporter,
                                                         TranscriptWindowCallbacks playback, QObject *owner)
{
    // These three callbacks replace whatever the caller put in `playback`; `exporter` is held by
    // reference and must outlive the host.
    playback.onCopy = [&exporter] { exporter.copyOutput(); };
    playback.isStripDashes = [output = m_model] { return output->stripDashes(); };
    playback.setStripDashes = [output = m_model](bool on) { output->setStripDashes(on); };
    auto *host = new TranscriptWindowHost(model, sync, std::move(playback), owner);
    connect(this, &OutputArea::openFullViewRequested, host, &TranscriptWindowHost::openTranscriptWindow);
    // The window follows the shown text live, open or not, reading it where
    // this area has it; the screen then brings the rest.
    model->followTranscript([output = QPointer<OutputAreaModel>(m_model)]() -> const QString & {
        static const QString none;
        return output ? output->outputText() : none;
    });
    // The connection below fires only on later changes, so the current counts are handed over now.
    model->setCounts(m_model->countsText());
    // With `owner` as the context, these connections end when the owner is destroyed; keptSize()
    // tells the window how much of its earlier text still stands unchanged.
    connect(m_model, &OutputAreaModel::outputTextChanged, owner, [output = m_model, model](bool appended) {
        model->followedTranscriptChanged(appended, output->keptSize());
        model->setCounts(output->countsText());
    });
    // The segments come from the raw output, which may gain a timed line
    // while the shown text stays as it was.
    connect(m_model, &OutputAreaModel::outputRefreshed, owner, [sync] { sync(); });
    // A strip change can rebuild the shown text without a refresh of the run's output, so `sync`
    // is run here as well.
    connect(m_model, &OutputAreaModel::stripDashesChanged, owner, [sync] { sync(); });
    return host;
}

} // namespace velnote
