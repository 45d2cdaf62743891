#pragma once

#include "core/TranscriptionHistoryEntry.h"
#include "desktop/export/HistoryExporter.h"
#include "gui/ScreenLifecycle.h"
#include "gui/screens/HistoryPlayback.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractItemModel;
class QLabel;
class QLineEdit;
class QListView;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace velnote
{

class FittedLabel;
class HistoryListModel;
class HistorySearchFilter;
class PlaybackSlider;
class SaveDialog;
class TranscriptionHistoryStore;
class TranscriptWindowHost;
class TranscriptWindowModel;

// Every saved transcription, newest first: a search, the list, the selected
// entry's detail with its exports, player and Delete (after a confirmation).
class HistoryView : public QWidget, public ScreenLifecycle
{
    Q_OBJECT
public:
    // All given (app/DesktopServices gives the desktop's).
    struct Services {
        TranscriptionHistoryStore *store = nullptr;
        std::shared_ptr<SaveDialog> saveDialog; // the exports' and Export Audio's
        HistoryPlayback::PlayerFactory makePlayer;
    };

    explicit HistoryView(Services services, QWidget *parent = nullptr);
    ~HistoryView() override;

    void handleAppear() override;
    void handleDisappear() override;

    std::optional<TranscriptionHistoryEntry> selectedEntry() const;
    std::optional<QString> selectedID() const { return m_selected ? std::optional(m_selected->id) : std::nullopt; }
    const HistoryExportMessages &messages() const { return m_messages; }
    HistoryPlayback &playback() const { return *m_playback; }
    TranscriptWindowModel *transcriptWindowModel() const { return m_transcriptWindowModel; }
    TranscriptWindowHost *transcriptWindowHost() const { return m_transcriptWindow; }

    // Selects the first row of `id`.
    void setSelectedID(const std::optional<QString> &id);
    void reloadHistory();
    void confirmDelete();
    void deleteSelectedEntry(const TranscriptionHistoryEntry &entry);
    void openTranscriptWindow(const TranscriptionHistoryEntry &entry);
    void updateTranscriptWindowModel(const std::optional<TranscriptionHistoryEntry> &entry);

private:
    void build();
    // Shows `entry` as the one selected; false when it already was.
    bool select(const std::optional<TranscriptionHistoryEntry> &entry);
    // Keeps the selected entry selected as the rows change, as it now is,
    // else selects the first row; false when the selection stayed.
    bool ensureSelection();
    void handleEntriesChanged();
    void handleSearchChanged();
    // Runs `change` on the list's rows, then lets the empty state, the
    // selection and the detail follow them.
    void changeRows(const std::function<void()> &change);
    // The list, or the empty state: nothing saved, or nothing matching; until
    // the store has read the index, that it is being read.
    void showRowsOrEmptyState();
    // Puts the rows the search lets through (or `rows`) in the list.
    void showShownRows(QAbstractItemModel *rows = nullptr);
    // Makes the selected entry's row the list's current one.
    void showSelectedRow();
    void refreshMessages();
    void buildDetail();
    // Shows the selected entry, changing only what differs from the shown one.
    void refreshDetail();
    void refreshEntryFiles();
    QWidget *makeActionBar();
    QWidget *makeControls();
    void refreshPlayer();
    void exportSelectedAudio();
    void report(void (HistoryExporter::*action)(const TranscriptionHistoryEntry &, ExportFormat,
                                                HistoryExportMessages &),
                ExportFormat format);

    TranscriptionHistoryStore &m_store;
    std::shared_ptr<SaveDialog> m_dialog;
    std::unique_ptr<HistoryExporter> m_exporter;
    HistoryPlayback *m_playback = nullptr;
    TranscriptWindowModel *m_transcriptWindowModel = nullptr;
    TranscriptWindowHost *m_transcriptWindow = nullptr;
    // The entry the detail shows.
    std::optional<TranscriptionHistoryEntry> m_shownEntry;

    // The entry chosen, told from another of the same id (an index merged by
    // hand) by the rest of it.
    std::optional<TranscriptionHistoryEntry> m_selected;
    HistoryExportMessages m_messages;
    HistoryListModel *m_entries = nullptr;
    HistorySearchFilter *m_filtered = nullptr;
    // Set while the list's rows or current row are changed from here: the
    // list's own moves of its current row are not the user's choice.
    bool m_updatingList = false;

    QLabel *m_storeError = nullptr;
    QLabel *m_exportLine = nullptr;
    QLineEdit *m_search = nullptr;
    QStackedWidget *m_main = nullptr;
    QWidget *m_empty = nullptr;
    QLabel *m_emptyTitle = nullptr;
    QLabel *m_emptyText = nullptr;
    QWidget *m_loading = nullptr;
    QWidget *m_content = nullptr;
    QListView *m_list = nullptr;
    QWidget *m_detailPane = nullptr;
    QLabel *m_noSelection = nullptr;
    QWidget *m_detail = nullptr;
    FittedLabel *m_detailTitle = nullptr;
    FittedLabel *m_detailSource = nullptr;
    QLabel *m_detailDate = nullptr;
    QWidget *m_modelTag = nullptr;
    QWidget *m_languageTag = nullptr;
    QWidget *m_diarizationTag = nullptr;
    QToolButton *m_exportButton = nullptr;
    QPushButton *m_fullView = nullptr;
    QPushButton *m_exportAudio = nullptr;
    QPushButton *m_playButton = nullptr;
    QWidget *m_audioRow = nullptr;
    PlaybackSlider *m_scrubber = nullptr;
    QPlainTextEdit *m_transcript = nullptr;
    QPointer<QMessageBox> m_deleteConfirmation;
};

} // namespace velnote
