/*
 * Batch transcription screen: the user gathers a list of audio/video files with no repeats, by
 * picker or drop, then runs a BatchRun over them with the chosen model and browses each file's
 * result. The BatchRun holds the state. Its stateChanged signal drives refresh() for the file box
 * and buttons, and resultsChanged drives refreshResults() for the results list and the
 * selected-result pane. fileFinished saves each finished file to history. The output model, the
 * export buttons, the transcript window and the export-source overrides at the end all read the
 * run's selected result, so picking a row in the list re-points all of them at once.
 */
#include "gui/screens/BatchProcessingView.h"

#include "core/TranscriptSegments.h"
#include "core/TranscriptText.h"
#include "core/viewer/TranscriptWindowModel.h"
#include "desktop/OpenFileDialog.h"
#include "desktop/SymbolIcons.h"
#include "desktop/TextStyles.h"
#include "desktop/export/BatchExport.h"
#include "gui/ScreenServices.h"
#include "gui/export/ExportButtons.h"
#include "gui/screens/FileBox.h"
#include "gui/screens/FileDrop.h"
#include "gui/screens/ModelChoice.h"
#include "gui/screens/OutputArea.h"
#include "gui/screens/OutputAreaModel.h"
#include "gui/screens/TranscriptionSection.h"
#include "gui/viewer/TranscriptWindowHost.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

namespace velnote
{

namespace
{

// The drop zone lists at most this many selected file names; the rest are summed up as "…and N
// more".
constexpr int shownFileNames = 5;

// Colour of a status text in the rows and in the selected pane. The trailing return covers a value
// outside the listed cases.
QColor statusColor(FileStatus status)
{
    switch (status) {
    case FileStatus::pending:
        return TextStyles::secondaryColor();
    case FileStatus::running:
        return TextStyles::blue();
    case FileStatus::done:
        return TextStyles::green();
    case FileStatus::failed:
        return TextStyles::red();
    case FileStatus::cancelled:
        return TextStyles::orange();
    }
    return TextStyles::secondaryColor();
}

QLabel *label(const QString &text, const QFont &font, QWidget *parent)
{
    auto *result = new QLabel(text, parent);
    result->setFont(font);
    return result;
}

// One row of the results list: name over status, and the status's icon.
QWidget *resultRow(const FileResult &result, bool selected, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 2, 4, 2);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *name = new FittedLabel(1, row);
    name->setObjectName(QStringLiteral("resultName"));
    name->setFullText(QFileInfo(result.url).fileName());
    auto *status = label(fileStatusLabel(result.status), TextStyles::footnote(), row);
    status->setObjectName(QStringLiteral("resultStatus"));
    // On the selected row's highlight the status takes the highlight's text
    // colour: green or red on blue cannot be read.
    TextStyles::setTextColor(status, selected ? parent->palette().color(QPalette::HighlightedText)
                                              : statusColor(result.status));
    texts->addWidget(name);
    texts->addWidget(status);
    layout->addLayout(texts, 1);
    QString symbol;
    if (result.status == FileStatus::done)
        symbol = QStringLiteral("doc.text");
    else if (result.status == FileStatus::failed)
        symbol = QStringLiteral("exclamationmark.triangle");
    if (!symbol.isEmpty()) {
        auto *icon = new QLabel(row);
        icon->setObjectName(QStringLiteral("resultIcon"));
        icon->setAccessibleName(symbol);
        // Only failed rows are recoloured. SourceIn keeps the symbol's alpha but replaces its
        // colour with orange.
        QPixmap pixmap = symbolIcon(symbol).pixmap(16, 16);
        if (result.status == FileStatus::failed) {
            QPainter painter(&pixmap);
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(pixmap.rect(), TextStyles::orange());
        }
        icon->setPixmap(pixmap);
        layout->addWidget(icon);
    }
    // Clicks anywhere on the row reach the list, which selects it.
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    return row;
}

} // namespace

BatchProcessingView::BatchProcessingView(Services services, QWidget *parent)
    : QWidget(parent), m_services(std::move(services))
{
    setObjectName(QStringLiteral("batchProcessingView"));
    // Every service must be present, except that a ready ModelChoice may stand in for the models
    // view model.
    requireServices(m_services.backend && m_services.openDialog && m_services.saveDialog &&
                        (m_services.models || m_services.modelsViewModel) && m_services.chooseExportFolder &&
                        m_services.saveToHistory && m_services.clock,
                    "BatchProcessingView");
    // A ModelChoice that was passed in is taken over by setParent, so it lives and dies with the
    // view. Otherwise one is built over the view model.
    m_models = m_services.models ? m_services.models : new ModelChoice(*m_services.modelsViewModel, this);
    m_models->setParent(this);
    m_run = new BatchRun(m_services.backend, this);
    m_run->setClock(m_services.clock);
    OutputAreaModel::ResultSource source;
    // The output model pulls the selected result's text through these lambdas each time it
    // refreshes, so it follows selection without being handed values. With no selection both
    // lambdas give an empty string.
    source.rawOutput = [this] {
        const FileResult *result = m_run->selectedResult();
        return result ? result->rawOutput : QString();
    };
    source.transcript = [this] {
        const FileResult *result = m_run->selectedResult();
        return result ? result->transcript : QString();
    };
    m_output = new OutputAreaModel(source, this);
    m_transcriptWindowModel = new TranscriptWindowModel(this);
    build();
    // The selected result has no playback here: Play and seek do nothing.
    m_transcriptWindow = m_outputArea->attachTranscriptWindow(
        m_transcriptWindowModel, [this] { updateTranscriptWindowModel(); }, m_export->exporter(), {}, this);

    connect(m_run, &BatchRun::stateChanged, this, &BatchProcessingView::refresh);
    connect(m_run, &BatchRun::resultsChanged, this, &BatchProcessingView::refreshResults);
    connect(m_run, &BatchRun::fileFinished, this, &BatchProcessingView::saveFile);
    connect(m_models, &ModelChoice::changed, this, &BatchProcessingView::refresh);
    connect(m_section, &TranscriptionSection::transcribeRequested, this, &BatchProcessingView::startTranscription);
    connect(m_chooseFiles, &QPushButton::clicked, this, &BatchProcessingView::chooseFiles);
    connect(m_clearFiles, &QPushButton::clicked, this, &BatchProcessingView::clearFiles);
    connect(m_clearAll, &QPushButton::clicked, this, &BatchProcessingView::clearAll);
    // m_updatingList filters out the row changes that refreshResults makes itself, so only a
    // user's pick sets the run's selected result. A row of -1 after clear(), or one past the
    // results, is ignored too.
    connect(m_resultList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (m_updatingList || row < 0 || row >= m_run->state().results.size())
            return;
        m_run->setSelectedResultID(m_run->state().results.at(row).id);
    });
    // true on this first pass makes the output area load its text as well.
    refreshResults(true);
    refresh();
}

void BatchProcessingView::build()
{
    // The screen's page scrolls it, keeping room for its scroll bar: a
    // scroll area of its own would narrow everything when its bar came.
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(16);

    auto *title = label(QStringLiteral("Batch Transcription"), TextStyles::largeTitle(), this);
    layout->addWidget(title);
    auto *subtitle = new QLabel(QStringLiteral("Select multiple audio/video files, choose a downloaded model, and "
                                               "transcribe them sequentially with whisper."),
                                this);
    subtitle->setWordWrap(true);
    TextStyles::setSecondary(subtitle);
    layout->addWidget(subtitle);

    // Files section.
    auto *files = new QVBoxLayout;
    files->setSpacing(8);
    files->addWidget(label(QStringLiteral("Audio Files"), TextStyles::headline(), this));
    // The drop zone hands the mime data to handleFilesDrop, whose return value says whether the
    // drop was taken.
    auto *dropZone = new DropZone([this](const QMimeData &mime) { return handleFilesDrop(mime); }, this);
    dropZone->setObjectName(QStringLiteral("filesDropZone"));
    // As tall as what it lists: spare height of the screen goes below.
    dropZone->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *row = new QHBoxLayout(dropZone);
    row->setContentsMargins(8, 8, 8, 8);
    auto *list = new QVBoxLayout;
    list->setSpacing(6);
    m_countText = new QLabel(dropZone);
    m_countText->setObjectName(QStringLiteral("selectedFilesCount"));
    m_countText->setWordWrap(true);
    list->addWidget(m_countText);
    // The name labels are built once; refresh() shows, hides and refills them rather than
    // recreating them.
    for (int i = 0; i < shownFileNames; ++i) {
        auto *name = new FittedLabel(1, dropZone);
        name->setObjectName(QStringLiteral("selectedFileName%1").arg(i));
        name->setFont(TextStyles::footnote());
        m_fileNames.append(name);
        list->addWidget(name);
    }
    m_moreFiles = label(QString(), TextStyles::footnote(), dropZone);
    m_moreFiles->setObjectName(QStringLiteral("moreFiles"));
    TextStyles::setSecondary(m_moreFiles);
    list->addWidget(m_moreFiles);
    auto *hint = label(QStringLiteral("Drag & drop audio/video files here or use the picker (multiple supported)."),
                       TextStyles::footnote(), dropZone);
    hint->setWordWrap(true);
    TextStyles::setSecondary(hint);
    list->addWidget(hint);
    // The names stay together at the top however tall the box is.
    list->addStretch(1);
    row->addLayout(list, 1);
    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(8);
    m_chooseFiles = new QPushButton(QStringLiteral("Choose Files…"), dropZone);
    m_chooseFiles->setObjectName(QStringLiteral("chooseFilesButton"));
    m_clearFiles = new QPushButton(QStringLiteral("Clear Files"), dropZone);
    m_clearFiles->setObjectName(QStringLiteral("clearFilesButton"));
    TextStyles::setTextColor(m_clearFiles, TextStyles::red());
    buttons->addWidget(m_chooseFiles, 0, Qt::AlignRight);
    buttons->addWidget(m_clearFiles, 0, Qt::AlignRight);
    buttons->addStretch();
    row->addLayout(buttons);
    files->addWidget(dropZone);
    layout->addLayout(files);

    m_section = new TranscriptionSection(m_run, m_models, TranscriptionSection::ErrorStyle::row, this);
    m_section->setTranscribeTitle(QStringLiteral("Transcribe Files"));
    m_section->setProgressCaption([this] { return m_run->currentFileCaption(); });
    layout->addWidget(m_section);

    m_results = buildResults();
    m_results->setParent(this);
    layout->addWidget(m_results, 1);
    layout->addStretch();
}

QWidget *BatchProcessingView::buildResults()
{
    auto *results = new QWidget;
    results->setObjectName(QStringLiteral("resultsSection"));
    auto *layout = new QVBoxLayout(results);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    // The outputs list with its header.
    auto *outputs = new QVBoxLayout;
    outputs->setSpacing(8);
    auto *header = new QHBoxLayout;
    header->addWidget(label(QStringLiteral("Outputs"), TextStyles::headline(), results));
    header->addStretch();
    m_exportAllMenu = new QMenu(QStringLiteral("Export All"), results);
    m_exportAllMenu->setObjectName(QStringLiteral("exportAllMenu"));
    // Each action captures its own format value, so the menu holds one action per entry of
    // exportFormats(), in the same order.
    for (const ExportFormatInfo &info : exportFormats()) {
        QAction *action = m_exportAllMenu->addAction(info.menuLabel);
        action->setObjectName(QStringLiteral("exportAll") + info.extension.toUpper());
        connect(action, &QAction::triggered, this, [this, format = info.format] { exportAll(format); });
    }
    // The actions are enabled just before the menu opens, from a fresh BatchExport over the
    // current results. Index i of the actions matches index i of exportFormats() because both
    // lists were built in the same order.
    connect(m_exportAllMenu, &QMenu::aboutToShow, this, [this] {
        const BatchExport batch(m_run->state().results, m_output->stripDashes());
        const QList<QAction *> actions = m_exportAllMenu->actions();
        for (int i = 0; i < actions.size(); ++i)
            actions[i]->setEnabled(batch.isEnabled(exportFormats().at(i).format));
    });
    m_exportAll = new QToolButton(results);
    m_exportAll->setObjectName(QStringLiteral("exportAllButton"));
    m_exportAll->setText(QStringLiteral("Export All"));
    m_exportAll->setMenu(m_exportAllMenu);
    m_exportAll->setPopupMode(QToolButton::InstantPopup);
    m_clearAll = new QPushButton(QStringLiteral("Clear All"), results);
    m_clearAll->setObjectName(QStringLiteral("clearAllButton"));
    header->addWidget(m_exportAll);
    header->addWidget(m_clearAll);
    outputs->addLayout(header);
    m_resultList = new QListWidget(results);
    m_resultList->setObjectName(QStringLiteral("resultsList"));
    m_resultList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_resultList->setMinimumHeight(200);
    outputs->addWidget(m_resultList);
    layout->addLayout(outputs);

    // The selected output.
    m_noSelection = new QLabel(QStringLiteral("No output selected."), results);
    m_noSelection->setObjectName(QStringLiteral("noOutputSelected"));
    TextStyles::setSecondary(m_noSelection);
    layout->addWidget(m_noSelection);
    m_pane = new QWidget(results);
    m_pane->setObjectName(QStringLiteral("selectedOutputPane"));
    auto *pane = new QVBoxLayout(m_pane);
    pane->setContentsMargins(0, 0, 0, 0);
    pane->setSpacing(12);
    auto *paneHeader = new QVBoxLayout;
    paneHeader->setSpacing(4);
    m_paneName = new FittedLabel(2, m_pane);
    m_paneName->setObjectName(QStringLiteral("selectedResultName"));
    m_paneName->setFont(TextStyles::headline());
    m_paneStatus = label(QString(), TextStyles::subheadline(), m_pane);
    m_paneStatus->setObjectName(QStringLiteral("selectedResultStatus"));
    m_paneError = label(QString(), TextStyles::footnote(), m_pane);
    m_paneError->setObjectName(QStringLiteral("selectedResultError"));
    m_paneError->setWordWrap(true);
    TextStyles::setTextColor(m_paneError, TextStyles::red());
    paneHeader->addWidget(m_paneName);
    paneHeader->addWidget(m_paneStatus);
    paneHeader->addWidget(m_paneError);
    pane->addLayout(paneHeader);

    OutputArea::Options options;
    options.clearOutputButton = false;
    options.openFullViewButton = true;
    options.showLogsTitle = QStringLiteral("Show Full Logs");
    options.logsTitle = QStringLiteral("Full Logs");
    m_outputArea = new OutputArea(m_output, options, m_pane);
    // The view passes itself twice. Its overrides near the end of this file (outputText, segments,
    // builderText, setStatus, setError and the rest) are what these export buttons read and report
    // to.
    m_export = m_outputArea->addExportButtons(*this, *this, m_services.saveDialog.get());
    // The Export menu also offers Export All, between dividers.
    QMenu *exportMenu = m_export->exportMenu();
    QAction *downloads = m_export->downloadsMenu()->menuAction();
    // Export All is inserted before the downloads submenu, then a separator goes between them, so
    // Export All sits above a divider.
    exportMenu->insertAction(downloads, m_exportAllMenu->menuAction());
    exportMenu->insertSeparator(downloads);
    pane->addWidget(m_outputArea, 1);
    layout->addWidget(m_pane, 1);
    return results;
}

void BatchProcessingView::handleAppear()
{
    m_models->refreshStatuses();
    refresh();
    updateTranscriptWindowModel();
}

void BatchProcessingView::openTranscriptWindow()
{
    m_transcriptWindow->openTranscriptWindow();
}

void BatchProcessingView::updateTranscriptWindowModel()
{
    const FileResult *result = m_run->selectedResult();
    TranscriptWindowModel &model = *m_transcriptWindowModel;
    // The window shows the selected result's segments, or none. The playback fields are zeroed
    // each time because batch results offer no player here.
    model.setSegments(result ? parseWindowSegments(result->rawOutput, m_output->stripDashes())
                             : QList<TranscriptWindowSegment>());
    model.setIsPlaybackAvailable(false);
    model.setIsPlaying(false);
    model.setCurrentTime(0);
    model.setPlaybackDuration(0);
}

QString BatchProcessingView::countText(int count)
{
    // 1 gives "1 file ready"; 3 gives "3 files ready".
    return QStringLiteral("%1 file%2 ready").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

void BatchProcessingView::refresh()
{
    const BatchRunState &state = m_run->state();
    // Transcribe needs three things together: no run in progress, at least one file, and a chosen
    // model.
    m_section->setTranscribeEnabled(transcribeEnabled(state.isTranscribing, !m_selectedFileURLs.isEmpty(),
                                                      m_models->selectedModelURL().has_value()));
    const int count = int(m_selectedFileURLs.size());
    m_countText->setText(count == 0 ? QStringLiteral("No files selected") : countText(count));
    m_countText->setFont(count == 0 ? font() : TextStyles::subheadline());
    for (int i = 0; i < shownFileNames; ++i) {
        m_fileNames[i]->setVisible(i < count);
        if (i < count)
            m_fileNames[i]->setFullText(QFileInfo(m_selectedFileURLs.at(i)).fileName());
    }
    m_moreFiles->setVisible(count > shownFileNames);
    // The text is set even while hidden. With 8 files, 5 names show plus "…and 3 more". At 5 files
    // or fewer the negative count is never visible.
    m_moreFiles->setText(QStringLiteral("…and %1 more").arg(count - shownFileNames));
    // File and result editing is locked while a run is in progress; Clear Files shows only when
    // there is something to clear.
    m_chooseFiles->setEnabled(!state.isTranscribing);
    m_clearFiles->setVisible(count > 0);
    m_clearFiles->setEnabled(!state.isTranscribing);
    m_clearAll->setEnabled(!state.isTranscribing);
}

void BatchProcessingView::refreshResults(bool selectedRowChanged)
{
    const BatchRunState &state = m_run->state();
    m_results->setVisible(!state.results.isEmpty());
    m_exportAll->setEnabled(!state.results.isEmpty());

    // Rows are rebuilt only when their number changed; otherwise updated in place.
    m_updatingList = true;
    if (m_resultList->count() != state.results.size()) {
        m_resultList->clear();
        for (int i = 0; i < state.results.size(); ++i)
            m_resultList->addItem(new QListWidgetItem(m_resultList));
    }
    const FileResult *selected = m_run->selectedResult();
    for (int i = 0; i < state.results.size(); ++i) {
        const FileResult &result = state.results.at(i);
        QListWidgetItem *item = m_resultList->item(i);
        // A row's widget changes only with its file, status or selection,
        // not with every piece of output.
        const bool isSelected = selected == &result;
        // This key is stored in the item's UserRole and compared on the next pass. Freshly created
        // items hold no data, so every new row gets its widget on its first pass.
        const QString shown = result.id.toString() + QString::number(int(result.status)) + QString::number(isSelected);
        if (item->data(Qt::UserRole).toString() != shown) {
            item->setData(Qt::UserRole, shown);
            QWidget *row = resultRow(result, isSelected, m_resultList);
            // The item takes the widget's size hint so the list gives the row the height of its
            // two text lines.
            item->setSizeHint(row->sizeHint());
            m_resultList->setItemWidget(item, row);
        }
        if (isSelected)
            m_resultList->setCurrentRow(i);
    }
    m_updatingList = false;

    m_noSelection->setVisible(!selected);
    m_pane->setVisible(selected != nullptr);
    if (selected) {
        m_paneName->setFullText(QFileInfo(selected->url).fileName());
        m_paneStatus->setText(fileStatusLabel(selected->status));
        TextStyles::setTextColor(m_paneStatus, statusColor(selected->status));
        m_paneError->setText(selected->error.value_or(QString()));
        m_paneError->setVisible(selected->error.has_value());
    }
    // The output area re-reads its text only when the caller reports a selection change. The
    // export buttons are refreshed on every pass.
    if (selectedRowChanged)
        m_output->refreshOutput();
    m_export->refresh();
}

void BatchProcessingView::addFiles(const QStringList &files)
{
    // A file is skipped if it is already selected or appears earlier in the same batch; the rest
    // keep the order they came in.
    QSet<QString> seen(m_selectedFileURLs.begin(), m_selectedFileURLs.end());
    QStringList kept;
    for (const QString &file : files) {
        if (seen.contains(file))
            continue;
        seen.insert(file);
        kept.append(file);
    }
    // If nothing new came in, the run's file count and the screen are left untouched.
    if (kept.isEmpty())
        return;
    m_selectedFileURLs += kept;
    m_run->setTotalFilesCount(int(m_selectedFileURLs.size()));
    refresh();
}

void BatchProcessingView::resetOutputs()
{
    // resetOutputs reports whether the run reset anything. Only then are the search text cleared
    // and the logs sheet closed.
    if (m_run->resetOutputs(int(m_selectedFileURLs.size()))) {
        m_output->setSearchText(QString());
        m_output->setShowLogsSheet(false);
    }
}

void BatchProcessingView::chooseFiles()
{
    const QStringList files = m_services.openDialog->chooseAudioOrVideoFiles(this);
    if (files.isEmpty())
        return;
    addFiles(files);
    // Files are added before the reset so that the run is reset with the new file count.
    resetOutputs();
}

void BatchProcessingView::clearAll()
{
    if (m_run->clearAll(int(m_selectedFileURLs.size()))) {
        m_output->setSearchText(QString());
        m_output->setShowLogsSheet(false);
    }
}

void BatchProcessingView::clearFiles()
{
    // A clear during a run does nothing, which keeps the file list in step with what is being
    // transcribed.
    if (m_run->state().isTranscribing)
        return;
    // clearAll reads the file count before the list is emptied, so the run is cleared with the old
    // count.
    clearAll();
    m_selectedFileURLs.clear();
    refresh();
}

void BatchProcessingView::addDroppedFile(const QString &file)
{
    addFiles({file});
    resetOutputs();
}

bool BatchProcessingView::handleFilesDrop(const QMimeData &mime)
{
    // Drops are refused (false) while a run is in progress.
    if (m_run->state().isTranscribing)
        return false;
    const QList<FileDropItem> items = fileDropItems(mime);
    for (const FileDropItem &item : items) {
        // Dropped paths are added as they are. Dropped raw data is first written out by
        // writeDroppedData and added only if that gave a path.
        if (!item.isData())
            addDroppedFile(item.file);
        else if (const std::optional<QString> written = writeDroppedData(item.data))
            addDroppedFile(*written);
    }
    // The drop counts as taken whenever it held items, even if every one was a duplicate or data
    // that could not be written.
    return !items.isEmpty();
}

void BatchProcessingView::startTranscription()
{
    BatchRun::Inputs inputs;
    inputs.files = m_selectedFileURLs;
    inputs.modelFile = m_models->selectedModelURL();
    inputs.modelName = m_models->selectedModelName().value_or(QString());
    // The search and the logs sheet are reset only if the run accepted the inputs and started.
    if (m_run->startTranscription(inputs)) {
        m_output->setSearchText(QString());
        m_output->setShowLogsSheet(false);
    }
}

void BatchProcessingView::saveFile(const HistoryRunSnapshot &run, int index)
{
    // index is the finished file's place in the run's results. The transcript goes to history with
    // dashes stripped according to the current setting, and that setting is saved along with it.
    const FileResult &result = m_run->state().results.at(index);
    const bool strip = m_output->stripDashes();
    m_services.saveToHistory(run,
                             HistoryRunOutput{applyStripDashes(result.transcript, strip), result.rawOutput, strip});
}

void BatchProcessingView::exportAll(ExportFormat format)
{
    const BatchExport batch(m_run->state().results, m_output->stripDashes());
    // The batch export asks for a folder through chooseExportFolder and reports through this view.
    batch.exportAll(format, m_services.chooseExportFolder, *this);
}

QString BatchProcessingView::outputText() const
{
    return m_output->outputText();
}

QList<TranscriptSegment> BatchProcessingView::segments() const
{
    const FileResult *result = m_run->selectedResult();
    // Segments come from the selected result's raw output, honouring the strip-dashes setting;
    // with no selection they are empty.
    return result ? parseSegments(result->rawOutput, m_output->stripDashes()) : QList<TranscriptSegment>();
}

QString BatchProcessingView::defaultNameSource() const
{
    const FileResult *result = m_run->selectedResult();
    return result ? result->url : QString();
}

QString BatchProcessingView::builderText() const
{
    const FileResult *result = m_run->selectedResult();
    return result ? result->transcript : QString();
}

QString BatchProcessingView::nothingToExportMessage(const ExportFormatInfo &info) const
{
    // CSV gets its own message; every other format keeps the base class's wording.
    if (info.format == ExportFormat::csv)
        return QStringLiteral("No transcript available for CSV.");
    return ExportSource::nothingToExportMessage(info);
}

bool BatchProcessingView::canCopy() const
{
    const FileResult *result = m_run->selectedResult();
    // Copying needs a selected result with a non-empty transcript.
    return result && !result->transcript.isEmpty();
}

void BatchProcessingView::setStatus(const QString &status)
{
    // Status and errors from the export buttons go into the run's state, not into labels on this
    // screen.
    m_run->setStatus(status);
}

void BatchProcessingView::setError(const std::optional<QString> &error)
{
    m_run->setError(error);
}

} // namespace velnote
