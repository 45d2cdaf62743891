/*
 * Builds the history screen: a header naming the store's folder with a Reload button, a store
 * error line, an export message line, a search field, and a stacked area that shows a loading
 * page, an empty page, or the list beside the detail pane. Entries flow from the store into
 * HistoryListModel, then through HistorySearchFilter, whose rows the list shows through
 * HistoryRowDelegate. The selection is kept as a copy of the entry in m_selected, and the detail
 * pane is rebuilt from selectedEntry() only when the shown entry changes. Every change of rows
 * goes through changeRows, which sets m_updatingList so that the list's own currentChanged signals
 * during the update do not call select. Playback goes to HistoryPlayback, exports go to
 * HistoryExporter, which writes into m_messages, and the transcript window's model is filled on
 * opening or while the window is open.
 */
#include "gui/screens/HistoryView.h"

#include "core/HistoryEntryInfo.h"
#include "core/HistoryListModel.h"
#include "core/RegularFile.h"
#include "core/StandardFolders.h"
#include "core/TranscriptSegments.h"
#include "core/TranscriptText.h"
#include "core/TranscriptionHistoryStore.h"
#include "core/viewer/TranscriptWindowModel.h"
#include "desktop/PlaybackSlider.h"
#include "desktop/SymbolIcons.h"
#include "desktop/TextStyles.h"
#include "gui/ScreenServices.h"
#include "gui/screens/FileBox.h"
#include "gui/screens/FlowLayout.h"
#include "gui/screens/HistoryRowDelegate.h"
#include "gui/viewer/TranscriptWindowHost.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace velnote
{

namespace
{

// Parents the label to the given widget so Qt deletes it with that widget; secondary applies
// TextStyles' secondary look.
QLabel *makeLabel(const QString &text, const QString &name, const QFont &font, QWidget *parent, bool secondary = false)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(font);
    if (secondary)
        TextStyles::setSecondary(label);
    return label;
}

// One line, cut in the middle when it does not fit.
FittedLabel *makeElided(const QString &text, const QString &name, const QFont &font, QWidget *parent,
                        bool secondary = false)
{
    auto *label = new FittedLabel(1, parent);
    label->setObjectName(name);
    label->setFont(font);
    if (secondary)
        TextStyles::setSecondary(label);
    label->setFullText(text);
    return label;
}

// A small chip: an optional symbol and a text on a faint rounded background.
QWidget *makeTag(const QString &text, const QString &systemImage, QWidget *parent)
{
    auto *chip = new QFrame(parent);
    chip->setObjectName(QStringLiteral("tag"));
    const QColor fill = TextStyles::secondaryColor();
    // The id selector matches only widgets named "tag", so the faint fill reaches the frame but
    // not the labels inside it. The fill is the secondary colour at 12% opacity: a secondary
    // colour of (128, 128, 128) gives rgba(128, 128, 128, 0.12).
    chip->setStyleSheet(QStringLiteral("#tag { background: rgba(%1, %2, %3, 0.12); border-radius: 6px; }")
                            .arg(fill.red())
                            .arg(fill.green())
                            .arg(fill.blue()));
    auto *layout = new QHBoxLayout(chip);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(4);
    // An empty symbol name adds no icon label, leaving only the text.
    if (!systemImage.isEmpty()) {
        auto *icon = new QLabel(chip);
        icon->setPixmap(symbolIcon(systemImage).pixmap(12, 12));
        layout->addWidget(icon);
    }
    // Named "tagText" so refreshDetail can find this label with findChild and change its text in
    // place.
    layout->addWidget(makeLabel(text, QStringLiteral("tagText"), TextStyles::caption(), chip));
    return chip;
}

// The cues of the entry's SRT file when it still has some, else the timed
// lines of its stored text.
QList<TranscriptWindowSegment> transcriptWindowSegments(const TranscriptionHistoryEntry &entry)
{
    // Stays empty when there is no SRT path, when the file cannot be read, or when parsing yields
    // no cues; each of these cases falls through to the stored text.
    QList<TranscriptSegment> parsed;
    if (entry.srtPath && !entry.srtPath->isEmpty()) {
        if (const Expected<QByteArray> srt = readRegularFile(*entry.srtPath))
            parsed = parseSRT(QString::fromUtf8(srt.value()));
    }
    if (parsed.isEmpty())
        parsed = parseSegments(entry.text, false);
    QList<TranscriptWindowSegment> segments;
    // Segments that windowSegment cannot convert are dropped rather than shown.
    for (const TranscriptSegment &segment : parsed) {
        if (std::optional<TranscriptWindowSegment> converted = windowSegment(segment))
            segments.append(*converted);
    }
    return segments;
}

// The rows a scrolled list shows and where each one's top is, to scroll it
// back to them once rows above them came or went: otherwise what the user
// reads moves down or up a row with every entry saved or deleted. A list at
// its very top stays there, where a new entry shows.
class RowsInView
{
public:
    explicit RowsInView(QListView *list) : m_list(list)
    {
        // A list scrolled to its very top records nothing, so restore() leaves it at the top.
        if (list->verticalScrollBar()->value() == 0)
            return;
        const int height = list->viewport()->height();
        // Walks from the row under the viewport's top-left corner down to the first row whose top
        // reaches the viewport's height, or to the end of the rows. It records each row with its
        // top in viewport pixels, which can be negative for a row that is partly scrolled off.
        for (QModelIndex row = list->indexAt(QPoint(0, 0)); row.isValid() && list->visualRect(row).top() < height;
             row = row.siblingAtRow(row.row() + 1))
            m_rows.append({row, list->visualRect(row).top()});
    }

    void restore() const
    {
        // Takes the first recorded row that is still valid, so a removed top row falls back to the
        // next one that stayed.
        for (const auto &[row, top] : m_rows) {
            if (row.isValid()) { // the first one still there
                QScrollBar *scroll = m_list->verticalScrollBar();
                // Moves the scroll bar by the row's shift. For example, a row recorded at top 40
                // that now lies at 100 adds 60 to the scroll value, which puts it back at 40.
                scroll->setValue(scroll->value() + m_list->visualRect(row).top() - top);
                return;
            }
        }
    }

private:
    QListView *m_list;
    // Persistent indexes follow their rows as rows are inserted or removed above them, and become
    // invalid when their own row goes.
    QList<std::pair<QPersistentModelIndex, int>> m_rows;
};

} // namespace

HistoryView::HistoryView(Services services, QWidget *parent)
    : QWidget(parent),
      m_store((requireServices(services.store && services.saveDialog && services.makePlayer, "HistoryView"),
               *services.store)),
      m_dialog(std::move(services.saveDialog))
{
    setObjectName(QStringLiteral("historyView"));
    // Uses the dialog through m_dialog, because services.saveDialog was moved into it in the
    // initialiser list.
    m_exporter = std::make_unique<HistoryExporter>(*m_dialog);
    m_playback = new HistoryPlayback(std::move(services.makePlayer), this);
    connect(m_playback, &HistoryPlayback::changed, this, &HistoryView::refreshPlayer);
    // Playback failures share the export error line, in red, instead of having a line of their
    // own.
    connect(m_playback, &HistoryPlayback::playbackFailed, this, [this](const QString &message) {
        m_messages.exportError = message;
        refreshMessages();
    });
    m_transcriptWindowModel = new TranscriptWindowModel(this);
    // No playback and a Strip switch that stays off: the window shows the
    // stored text as it is.
    TranscriptWindowCallbacks callbacks;
    // Copy takes the entry the window shows, which follows the selection.
    callbacks.onCopy = [this] {
        if (const std::optional<TranscriptionHistoryEntry> shown = selectedEntry())
            HistoryExporter::copyEntryText(*shown);
    };
    callbacks.isStripDashes = [] { return false; };
    m_transcriptWindow = new TranscriptWindowHost(m_transcriptWindowModel, nullptr, std::move(callbacks), this);
    m_entries = new HistoryListModel(this);
    // The model is filled before the filter wraps it and before build() gives the filter's rows to
    // the list.
    m_entries->setEntries(m_store.entries());
    m_filtered = new HistorySearchFilter(m_entries, this);
    build();
    // Connected only after build(), because each handler touches widgets that build() creates.
    connect(&m_store, &TranscriptionHistoryStore::entriesChanged, this, &HistoryView::handleEntriesChanged);
    connect(&m_store, &TranscriptionHistoryStore::errorMessageChanged, this, &HistoryView::refreshMessages);
    // The loading page stays up until the store reports that it has loaded, or until rows arrive.
    connect(&m_store, &TranscriptionHistoryStore::loaded, this, &HistoryView::showRowsOrEmptyState);
    // Sets the first page, detail and message lines from the store's state at construction.
    showRowsOrEmptyState();
    refreshDetail();
    refreshMessages();
}

HistoryView::~HistoryView() = default;

void HistoryView::build()
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("historyHeader"));
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(6);
    titles->addWidget(makeLabel(QStringLiteral("History"), QStringLiteral("title"), TextStyles::largeTitle(), header));
    // The folder that holds the history file, in the form StandardFolders gives for display.
    const QString storeFolder = StandardFolders::shownPath(QFileInfo(m_store.historyURL()).absolutePath());
    // A long data folder breaks onto a second line rather than widen the screen.
    auto *subtitle = new FittedLabel(2, header);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    TextStyles::setSecondary(subtitle);
    subtitle->setFullText(QStringLiteral("All transcriptions saved to ") + storeFolder + QStringLiteral("."));
    titles->addWidget(subtitle);
    // The file's full path, on one line, cut in the middle when the header is narrow.
    titles->addWidget(
        makeElided(m_store.historyURL(), QStringLiteral("historyPath"), TextStyles::footnote(), header, true));
    headerLayout->addLayout(titles, 1);
    auto *reload = new QPushButton(symbolIcon(QStringLiteral("arrow.clockwise")), QStringLiteral("Reload"), header);
    reload->setObjectName(QStringLiteral("reloadButton"));
    reload->setToolTip(QStringLiteral("Reload transcription-history.json from disk."));
    connect(reload, &QPushButton::clicked, this, &HistoryView::reloadHistory);
    headerLayout->addWidget(reload, 0, Qt::AlignTop);
    layout->addWidget(header);

    // Hidden or shown, with its text set, only by refreshMessages.
    m_storeError = makeLabel(QString(), QStringLiteral("storeError"), TextStyles::body(), this);
    TextStyles::setTextColor(m_storeError, TextStyles::red());
    m_storeError->setWordWrap(true);
    layout->addWidget(m_storeError);
    m_exportLine = makeLabel(QString(), QStringLiteral("exportLine"), TextStyles::body(), this);
    m_exportLine->setWordWrap(true);
    // The line keeps its room while empty: an export's message does not move
    // the list and the buttons under the pointer.
    m_exportLine->setMinimumHeight(m_exportLine->fontMetrics().lineSpacing());
    // With the size kept while hidden, refreshMessages can hide the line without moving the
    // widgets below it.
    QSizePolicy keepRoom = m_exportLine->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    m_exportLine->setSizePolicy(keepRoom);
    layout->addWidget(m_exportLine);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("Search in history"));
    m_search->setClearButtonEnabled(true);
    connect(m_search, &QLineEdit::textChanged, this, &HistoryView::handleSearchChanged);
    layout->addWidget(m_search);

    // The pages are chosen with setCurrentWidget, so the order in which they are added does not
    // matter.
    m_main = new QStackedWidget(this);
    m_empty = new QWidget(m_main);
    m_empty->setObjectName(QStringLiteral("emptyHistoryMessage"));
    auto *emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->setContentsMargins(0, 0, 0, 0);
    emptyLayout->setSpacing(8);
    m_emptyTitle = makeLabel(QString(), QStringLiteral("emptyTitle"), TextStyles::headline(), m_empty);
    emptyLayout->addWidget(m_emptyTitle);
    m_emptyText = makeLabel(QString(), QStringLiteral("emptyText"), TextStyles::subheadline(), m_empty, true);
    m_emptyText->setWordWrap(true);
    m_emptyText->setTextFormat(Qt::PlainText); // it quotes the search
    emptyLayout->addWidget(m_emptyText);
    emptyLayout->addStretch(1);
    m_main->addWidget(m_empty);

    // Until the store has read the index, which a long history takes a
    // moment for after the window shows.
    m_loading = new QWidget(m_main);
    m_loading->setObjectName(QStringLiteral("historyLoadingMessage"));
    auto *loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->setContentsMargins(0, 0, 0, 0);
    loadingLayout->setSpacing(8);
    loadingLayout->addWidget(makeLabel(QStringLiteral("Loading transcriptions…"), QStringLiteral("loadingTitle"),
                                       TextStyles::headline(), m_loading));
    auto *loadingText = makeLabel(QStringLiteral("Reading transcription-history.json inside ") + storeFolder +
                                      QStringLiteral("."),
                                  QStringLiteral("loadingText"), TextStyles::subheadline(), m_loading, true);
    loadingText->setWordWrap(true);
    loadingLayout->addWidget(loadingText);
    loadingLayout->addStretch(1);
    m_main->addWidget(m_loading);

    m_content = new QWidget(m_main);
    auto *contentLayout = new QHBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(16);
    m_list = new QListView(m_content);
    m_list->setObjectName(QStringLiteral("historyList"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setMinimumWidth(280);
    m_list->setMaximumWidth(340);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Every row is painted at the same height, so the view can size all rows from one row's hint
    // instead of asking the delegate for each of thousands.
    m_list->setUniformItemSizes(true);
    m_list->setItemDelegate(new HistoryRowDelegate(m_list));
    // Gives the list the filter's shown rows and connects the selection handler before the list is
    // laid out.
    showShownRows();
    contentLayout->addWidget(m_list);
    m_detailPane = new QWidget(m_content);
    m_detailPane->setObjectName(QStringLiteral("entryDetailPane"));
    buildDetail();
    contentLayout->addWidget(m_detailPane, 1);
    m_main->addWidget(m_content);
    layout->addWidget(m_main, 1);
}

std::optional<TranscriptionHistoryEntry> HistoryView::selectedEntry() const
{
    // The filter picks the row for m_selected, and the entry returned is the filter's copy at that
    // row. It is nullopt when the filter gives a negative row.
    const int row = m_filtered->selectionRow(m_selected);
    return row < 0 ? std::nullopt : std::optional(m_filtered->entry(row));
}

void HistoryView::handleAppear()
{
    // The store reads the index when it is made, at launch: its entries are
    // what the file holds (or come when it is read), so it is not read a
    // second time here.
    ensureSelection();
}

// Returns true only when select() changed the selection and therefore already refreshed the row
// and the detail. Callers use false to know they must refresh themselves.
bool HistoryView::ensureSelection()
{
    // The same entry changed (a reload) stays the selection, its audio
    // playing on.
    if (const int row = m_selected ? m_filtered->rowOf(*m_selected) : -1; row >= 0) {
        // Takes the filter's current copy, so fields that changed in a reload show, while the
        // unchanged selection keeps playback running.
        m_selected = m_filtered->entry(row);
        return false;
    }
    // With no selection left among the shown rows, the filter's default row is selected, or
    // nothing when it gives a negative row.
    const int row = m_filtered->selectionRow(std::nullopt);
    return select(row < 0 ? std::nullopt : std::optional(m_filtered->entry(row)));
}

void HistoryView::setSelectedID(const std::optional<QString> &id)
{
    // Looks the id up among all entries, not only the filtered ones, so an id that the search
    // hides still sets the selection.
    const int row = id ? m_entries->rowOf(*id) : -1;
    select(row < 0 ? std::nullopt : std::optional(m_entries->entry(row)));
}

bool HistoryView::select(const std::optional<TranscriptionHistoryEntry> &entry)
{
    // Selecting the entry that is already selected does nothing, and in particular does not stop
    // its playback.
    if (entry == m_selected)
        return false;
    m_selected = entry;
    // Audio belongs to the previous entry, so it stops before the new one is shown.
    m_playback->stopPlayback();
    showSelectedRow();
    refreshDetail();
    return true;
}

void HistoryView::handleEntriesChanged()
{
    changeRows([this] {
        // Recorded inside changeRows' guarded block, so the scroll fix happens before the list's
        // current row is reconciled with the selection.
        const RowsInView inView(m_list);
        // After this line, the list, the filter and the rows in view all reflect the store's new
        // entries.
        m_entries->setEntries(m_store.entries(), m_store.lastChange(), &m_store.readRowIndex());
        inView.restore();
    });
}

void HistoryView::handleSearchChanged()
{
    changeRows([this] {
        // The list leaves the filter before the filter lets all rows through,
        // and takes it once it has filtered them: never a layout of rows the
        // list is about to let go.
        if (m_search->text().trimmed().isEmpty())
            showShownRows(m_entries);
        m_filtered->setSearchText(m_search->text());
        showShownRows();
    });
    // Rows that come back above the selected one (a cleared search) would
    // leave it out of view.
    m_list->scrollTo(m_list->currentIndex());
}

// Wraps every change of rows. The list's currentChanged signals during the change are ignored, and
// afterwards the page, the selection and the detail are brought in line once.
void HistoryView::changeRows(const std::function<void()> &change)
{
    {
        // Restores the flag's earlier value when the block ends, so a nested change leaves it set
        // for the outer one.
        const QScopedValueRollback updating(m_updatingList, true);
        change();
    }
    // Runs after the guard is released, so the visible page already matches the new row count when
    // the selection is reconciled.
    showRowsOrEmptyState();
    if (!ensureSelection()) {
        // The list may have moved its current row off a removed one, and the
        // selected entry may have changed.
        showSelectedRow();
        refreshDetail();
    }
}

void HistoryView::showShownRows(QAbstractItemModel *rows)
{
    // A null argument means the filter's shown rows.
    rows = rows ? rows : m_filtered->shownRows();
    // Returning early keeps the existing selection model and its connection, so the handler is
    // never connected twice.
    if (m_list->model() == rows)
        return;
    // setModel gives the list a fresh selection model and leaves the old one alive, so it is
    // deleted here. The handler is then connected to the new one.
    QItemSelectionModel *old = m_list->selectionModel();
    m_list->setModel(rows);
    delete old;
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &current) {
        // Skips changes made by this class under m_updatingList, and a current index that becomes
        // invalid when the list clears.
        if (m_updatingList || !current.isValid())
            return;
        // The row itself: two rows may hold the same id.
        const QModelIndex row = current.model() == m_filtered ? m_filtered->mapToSource(current) : current;
        select(m_entries->entry(row.row()));
    });
}

void HistoryView::showRowsOrEmptyState()
{
    const int rows = m_filtered->shownRowCount();
    // Rows that are already known show even while the store is still loading, so the loading page
    // appears only when there is nothing to list yet.
    if (rows == 0 && !m_store.isLoaded()) {
        m_main->setCurrentWidget(m_loading);
        return;
    }
    m_main->setCurrentWidget(rows == 0 ? m_empty : m_content);
    // An empty history and a search that hides every entry get different messages, because the
    // empty page serves both.
    if (m_entries->rowCount() == 0) {
        m_emptyTitle->setText(QStringLiteral("No transcriptions saved yet."));
        m_emptyText->setText(
            QStringLiteral("Once you transcribe audio, entries will appear here. Saved in transcription-history.json "
                           "inside ") +
            StandardFolders::shownPath(QFileInfo(m_store.historyURL()).absolutePath()) + QStringLiteral("."));
    } else {
        // The history holds entries; the search hides them all.
        m_emptyTitle->setText(QStringLiteral("No transcriptions match the search."));
        m_emptyText->setText(QStringLiteral("None of the saved transcriptions has \u201c%1\u201d in its text, source "
                                            "or model.")
                                 .arg(m_search->text().trimmed()));
    }
}

void HistoryView::reloadHistory()
{
    m_store.load();
}

void HistoryView::refreshMessages()
{
    // The store's error line is visible only while the store reports an error.
    m_storeError->setVisible(m_store.errorMessage().has_value());
    m_storeError->setText(m_store.errorMessage().value_or(QString()));
    const bool isError = m_messages.exportError.has_value();
    // An export error takes precedence over an export message. With neither present the line is
    // empty and hidden, but keeps its room.
    const std::optional<QString> &line = isError ? m_messages.exportError : m_messages.exportMessage;
    TextStyles::setTextColor(m_exportLine, isError ? TextStyles::red() : TextStyles::secondaryColor());
    m_exportLine->setText(line.value_or(QString()));
    m_exportLine->setVisible(line.has_value());
}

void HistoryView::showSelectedRow()
{
    // The selected entry's row among the filter's shown rows, or -1 when there is no selection.
    const int row = m_selected ? m_filtered->rowOf(*m_selected) : -1;
    const QModelIndex current = m_list->currentIndex();
    // When the list already has that row current and selected, nothing is set again.
    if (current.isValid() && current.row() == row && m_list->selectionModel()->isSelected(current))
        return;
    // Setting the current index fires currentChanged; the guard keeps that from calling select()
    // back.
    const QScopedValueRollback updating(m_updatingList, true);
    if (row < 0)
        m_list->selectionModel()->clear();
    else
        m_list->setCurrentIndex(m_list->model()->index(row, 0));
}

void HistoryView::buildDetail()
{
    auto *pane = new QVBoxLayout(m_detailPane);
    pane->setContentsMargins(0, 0, 0, 0);
    // Shown in place of m_detail while there is no selection; refreshDetail toggles the two.
    m_noSelection = makeLabel(QStringLiteral("Select a transcription to view details."), QStringLiteral("noSelection"),
                              TextStyles::body(), m_detailPane, true);
    m_noSelection->setAlignment(Qt::AlignCenter);
    // Broken into lines rather than widen the screen: the empty history's
    // page, which holds this pane out of sight, is as wide as it is.
    m_noSelection->setWordWrap(true);
    pane->addWidget(m_noSelection);
    // Built once and updated in place: a change of the store that leaves the
    // shown entry alone must not disturb a drag of the scrubber or the
    // transcript's scroll position.
    m_detail = new QWidget(m_detailPane);
    m_detail->setObjectName(QStringLiteral("entryDetail"));
    pane->addWidget(m_detail);
    auto *layout = new QVBoxLayout(m_detail);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *header = new QHBoxLayout;
    auto *names = new QVBoxLayout;
    names->setSpacing(4);
    QFont title = TextStyles::title2();
    title.setBold(true);
    m_detailTitle = makeElided(QString(), QStringLiteral("detailTitle"), title, m_detail);
    m_detailSource = makeElided(QString(), QStringLiteral("detailSource"), TextStyles::footnote(), m_detail, true);
    names->addWidget(m_detailTitle);
    names->addWidget(m_detailSource);
    header->addLayout(names, 1);
    m_detailDate = makeLabel(QString(), QStringLiteral("detailDate"), TextStyles::footnote(), m_detail, true);
    header->addWidget(m_detailDate, 0, Qt::AlignTop);
    layout->addLayout(header);

    auto *tags = new QWidget(m_detail);
    tags->setObjectName(QStringLiteral("entryTags"));
    auto *tagsLayout = new QHBoxLayout(tags);
    tagsLayout->setContentsMargins(0, 0, 0, 0);
    tagsLayout->setSpacing(8);
    m_modelTag = makeTag(QString(), QStringLiteral("cpu"), tags);
    m_languageTag = makeTag(QString(), QStringLiteral("globe"), tags);
    // The label is fixed; refreshDetail shows the chip only for entries with diarization.
    m_diarizationTag = makeTag(QStringLiteral("Diarization"), QStringLiteral("person.2.wave.2.fill"), tags);
    tagsLayout->addWidget(m_modelTag);
    tagsLayout->addWidget(m_languageTag);
    tagsLayout->addWidget(m_diarizationTag);
    tagsLayout->addStretch(1);
    layout->addWidget(tags);

    layout->addWidget(makeActionBar());
    layout->addWidget(makeControls());

    m_transcript = new QPlainTextEdit(m_detail);
    m_transcript->setObjectName(QStringLiteral("transcriptText"));
    m_transcript->setReadOnly(true);
    m_transcript->setFrameShape(QFrame::NoFrame);
    layout->addWidget(m_transcript, 1);
}

void HistoryView::refreshDetail()
{
    const std::optional<TranscriptionHistoryEntry> entry = selectedEntry();
    // Compares whole entries, so a changed field of the same entry also counts as a new entry to
    // show.
    const bool sameEntry = entry == m_shownEntry;
    if (!sameEntry) {
        // An open window follows the shown entry; a closed one is brought
        // up to date as it opens. Counting a long transcript's words is work
        // the screen should not do for every row it shows.
        if (m_transcriptWindow->transcriptWindow())
            updateTranscriptWindowModel(entry);
        // Updated even while the window is closed, because openTranscriptWindow fills the model
        // from the entry itself when it opens.
        m_shownEntry = entry;
    }
    m_noSelection->setVisible(!entry);
    m_detail->setVisible(entry.has_value());
    if (!entry)
        return;
    if (!sameEntry) {
        m_detailTitle->setFullText(entryDisplayName(*entry));
        m_detailSource->setFullText(entry->sourceLabel);
        m_detailDate->setText(entryDisplayDate(*entry, HistoryDateStyle::detail));
        // Reaches the "tagText" label that makeTag created inside the chip.
        m_modelTag->findChild<QLabel *>(QStringLiteral("tagText"))->setText(entry->model);
        m_languageTag->findChild<QLabel *>(QStringLiteral("tagText"))
            ->setText(entry->language.isEmpty() ? QStringLiteral("auto") : entry->language);
        m_diarizationTag->setVisible(entry->diarization);
        // Text that is empty or only whitespace disables the full view.
        m_fullView->setEnabled(!entry->text.trimmed().isEmpty());
        const QString text = entry->text.isEmpty() ? QStringLiteral("No transcript text stored.") : entry->text;
        // Setting identical text would reset the editor's scroll position, so unchanged text is
        // left alone.
        if (m_transcript->toPlainText() != text)
            m_transcript->setPlainText(text);
    }
    // What depends on the entry's files is looked at again on every change:
    // a file may come or go while the entry stays the same.
    refreshEntryFiles();
}

void HistoryView::refreshEntryFiles()
{
    // There is nothing to update while no entry is shown, and the detail is hidden then.
    if (!m_shownEntry)
        return;
    const TranscriptionHistoryEntry &entry = *m_shownEntry;
    m_exportButton->setEnabled(HistoryExporter::isExportMenuEnabled(entry));
    const bool recording = entryHasRecording(entry);
    // The audio export, the play button and the scrubber row appear and disappear together,
    // following whether the entry has a recording right now.
    m_exportAudio->setVisible(recording);
    m_playButton->setVisible(recording);
    m_audioRow->setVisible(recording);
    refreshPlayer();
}

QWidget *HistoryView::makeActionBar()
{
    auto *bar = new QWidget(m_detail);
    bar->setObjectName(QStringLiteral("entryActionBar"));
    // Beside the list in a small window the buttons wrap.
    auto *layout = new FlowLayout(8, 8, bar);

    m_exportButton = new QToolButton(bar);
    m_exportButton->setObjectName(QStringLiteral("exportButton"));
    m_exportButton->setText(QStringLiteral("Export"));
    m_exportButton->setIcon(symbolIcon(QStringLiteral("square.and.arrow.down")));
    m_exportButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_exportButton->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(m_exportButton);
    menu->setObjectName(QStringLiteral("historyExportMenu"));
    auto *downloads = new QMenu(QStringLiteral("Download to Downloads"), menu);
    downloads->setObjectName(QStringLiteral("historyDownloadsMenu"));
    // Each format gets a Save action in the menu and a Download action in the submenu. Their
    // object names, "export" or "download" plus the format's name, are what enableItems looks them
    // up by.
    for (const ExportFormatInfo &info : exportFormats()) {
        const ExportFormat format = info.format;
        QAction *save = menu->addAction(symbolIcon(info.symbol), info.menuLabel, this,
                                        [this, format] { report(&HistoryExporter::exportFormat, format); });
        save->setObjectName(QStringLiteral("export") + info.name);
        QAction *download = downloads->addAction(info.menuLabel, this,
                                                 [this, format] { report(&HistoryExporter::downloadFormat, format); });
        download->setObjectName(QStringLiteral("download") + info.name);
    }
    menu->addSeparator();
    menu->addMenu(downloads);
    // The items follow the entry's files as they are when the menu opens.
    const auto enableItems = [this](QMenu *items) {
        const std::optional<TranscriptionHistoryEntry> entry = selectedEntry();
        for (const ExportFormatInfo &info : exportFormats()) {
            const bool enabled = entry && HistoryExporter::isEnabled(*entry, info.format);
            for (const QString &name : {QStringLiteral("export"), QStringLiteral("download")}) {
                if (QAction *action = items->findChild<QAction *>(name + info.name, Qt::FindDirectChildrenOnly))
                    action->setEnabled(enabled);
            }
        }
    };
    connect(menu, &QMenu::aboutToShow, this, [menu, enableItems] { enableItems(menu); });
    connect(downloads, &QMenu::aboutToShow, this, [downloads, enableItems] { enableItems(downloads); });
    m_exportButton->setMenu(menu);
    layout->addWidget(m_exportButton);

    m_fullView = new QPushButton(symbolIcon(QStringLiteral("arrow.up.left.and.arrow.down.right")),
                                 QStringLiteral("Open Full View"), bar);
    m_fullView->setObjectName(QStringLiteral("openFullViewButton"));
    connect(m_fullView, &QPushButton::clicked, this, [this] {
        if (const std::optional<TranscriptionHistoryEntry> selected = selectedEntry())
            openTranscriptWindow(*selected);
    });
    layout->addWidget(m_fullView);

    m_exportAudio =
        new QPushButton(symbolIcon(QStringLiteral("square.and.arrow.up")), QStringLiteral("Export Audio"), bar);
    m_exportAudio->setObjectName(QStringLiteral("exportAudioButton"));
    connect(m_exportAudio, &QPushButton::clicked, this, &HistoryView::exportSelectedAudio);
    layout->addWidget(m_exportAudio);
    return bar;
}

void HistoryView::exportSelectedAudio()
{
    const std::optional<TranscriptionHistoryEntry> selected = selectedEntry();
    if (!selected)
        return;
    // The callback replaces m_messages with the outcome it is given and repaints the lines. The
    // refresh right after the call shows whatever state the call left in m_messages.
    m_exporter->exportAudio(*selected, m_messages, this, [this](const HistoryExportMessages &outcome) {
        m_messages = outcome;
        refreshMessages();
    });
    refreshMessages();
}

// The pointer to a member lets Save and Download share one path. The chosen action writes its
// result into m_messages, which is then shown.
void HistoryView::report(void (HistoryExporter::*action)(const TranscriptionHistoryEntry &, ExportFormat,
                                                         HistoryExportMessages &),
                         ExportFormat format)
{
    if (const std::optional<TranscriptionHistoryEntry> entry = selectedEntry()) {
        ((*m_exporter).*action)(*entry, format, m_messages);
        refreshMessages();
    }
}

QWidget *HistoryView::makeControls()
{
    auto *controls = new QWidget(m_detail);
    controls->setObjectName(QStringLiteral("entryControls"));
    auto *layout = new FlowLayout(8, 8, controls);
    m_playButton = new QPushButton(controls);
    m_playButton->setObjectName(QStringLiteral("playPauseButton"));
    // As wide as its wider label, so the scrubber beside it stays put when
    // Play turns into Pause.
    m_playButton->setIcon(symbolIcon(QStringLiteral("pause.circle")));
    int width = 0;
    // Measures each label in turn and keeps the larger width. For example, 110 px for Play and 118
    // px for Pause gives a minimum of 118.
    for (const QString &label : {QStringLiteral("Play Audio"), QStringLiteral("Pause Audio")}) {
        m_playButton->setText(label);
        width = std::max(width, m_playButton->sizeHint().width());
    }
    m_playButton->setMinimumWidth(width);
    connect(m_playButton, &QPushButton::clicked, this, [this] {
        if (const std::optional<TranscriptionHistoryEntry> selected = selectedEntry())
            m_playback->togglePlayback(*selected);
    });
    layout->addWidget(m_playButton);

    m_audioRow = new QWidget(controls);
    m_audioRow->setObjectName(QStringLiteral("audioRow"));
    m_audioRow->setMaximumWidth(360);
    auto *audioLayout = new QVBoxLayout(m_audioRow);
    audioLayout->setContentsMargins(0, 0, 0, 0);
    audioLayout->setSpacing(6);
    m_scrubber = new PlaybackSlider({.sliderName = QStringLiteral("playbackScrubber"),
                                     .formatTime = &formatPlaybackTime,
                                     .font = TextStyles::caption(),
                                     .minimumRange = 0.01},
                                    m_audioRow);
    // Seeks go straight to the playback object, without passing through this view.
    connect(m_scrubber, &PlaybackSlider::seekRequested, m_playback, &HistoryPlayback::seekPlayback);
    // Start and end of a drag are both passed on, so playback knows while the user holds the
    // scrubber.
    connect(m_scrubber, &PlaybackSlider::scrubStarted, this, [this] { m_playback->handleScrubEditing(true); });
    connect(m_scrubber, &PlaybackSlider::scrubEnded, this, [this] { m_playback->handleScrubEditing(false); });
    audioLayout->addWidget(m_scrubber);
    layout->addWidget(m_audioRow);
    // The stretch pushes Delete to the end of its line in the flow.
    layout->addStretch();
    auto *remove = new QPushButton(symbolIcon(QStringLiteral("trash")), QStringLiteral("Delete"), controls);
    remove->setObjectName(QStringLiteral("deleteButton"));
    remove->setToolTip(QStringLiteral("Remove this entry from history and delete stored transcript files."));
    // Destructive: red text.
    QPalette palette = remove->palette();
    palette.setColor(QPalette::ButtonText, TextStyles::red());
    remove->setPalette(palette);
    connect(remove, &QPushButton::clicked, this, &HistoryView::confirmDelete);
    layout->addWidget(remove);
    return controls;
}

void HistoryView::openTranscriptWindow(const TranscriptionHistoryEntry &entry)
{
    // The model is filled before the window opens, so it never shows a previous entry.
    updateTranscriptWindowModel(entry);
    m_transcriptWindow->openTranscriptWindow();
}

void HistoryView::updateTranscriptWindowModel(const std::optional<TranscriptionHistoryEntry> &entry)
{
    TranscriptWindowModel &model = *m_transcriptWindowModel;
    // nullopt clears every field. The playback fields always say none, because this window is
    // given no player.
    model.setTranscript(entry ? entry->text : QString());
    model.setCounts(entry ? countsText(entry->text) : QString());
    model.setSegments(entry ? transcriptWindowSegments(*entry) : QList<TranscriptWindowSegment>());
    model.setIsPlaybackAvailable(false);
    model.setIsPlaying(false);
    model.setCurrentTime(0);
    model.setPlaybackDuration(0);
}

void HistoryView::refreshPlayer()
{
    const bool playing = m_playback->isPlayingAudio();
    // Text and icon follow the playback state each time it reports a change; the button's width
    // was fixed to fit both labels.
    m_playButton->setText(playing ? QStringLiteral("Pause Audio") : QStringLiteral("Play Audio"));
    m_playButton->setIcon(symbolIcon(playing ? QStringLiteral("pause.circle") : QStringLiteral("play.circle")));
    m_scrubber->setPlayback(m_playback->playbackTime(), m_playback->playbackDuration());
}

void HistoryView::confirmDelete()
{
    // While m_deleteConfirmation holds a dialog, another press of Delete does nothing.
    if (m_deleteConfirmation)
        return;
    const std::optional<TranscriptionHistoryEntry> entry = selectedEntry();
    auto *dialog = new QMessageBox(this);
    dialog->setObjectName(QStringLiteral("deleteConfirmation"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setIcon(QMessageBox::Warning);
    dialog->setText(QStringLiteral("Delete this history entry?"));
    dialog->setWindowTitle(QStringLiteral("Delete this history entry?"));
    // Without a selection the dialog offers only Cancel.
    if (entry) {
        QPushButton *confirm = dialog->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
        confirm->setObjectName(QStringLiteral("confirmDeleteButton"));
        // Captures a copy of the entry, so confirming deletes the entry that was selected when the
        // dialog opened, even if the selection moves in the meantime.
        connect(confirm, &QPushButton::clicked, this, [this, entry = *entry] { deleteSelectedEntry(entry); });
    }
    QPushButton *cancel = dialog->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelDeleteButton"));
    // Cancel is the default button, so pressing Enter does not delete.
    dialog->setDefaultButton(cancel);
    m_deleteConfirmation = dialog;
    // open() returns at once; the dialog is window-modal and deletes itself when it closes.
    dialog->open();
}

void HistoryView::deleteSelectedEntry(const TranscriptionHistoryEntry &entry)
{
    // Playback stops before the store removes the entry and its files.
    m_playback->stopPlayback();
    m_store.deleteEntry(entry);
}

void HistoryView::handleDisappear()
{
    // Leaving the screen stops any audio that is playing.
    m_playback->stopPlayback();
}

} // namespace velnote
