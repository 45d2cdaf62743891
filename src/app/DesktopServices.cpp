/*
 * Builds each screen's Services bundle from the desktop implementations: a new whisper backend per
 * call over the converter mediaConverter() returns, new file dialogs parented to the stored
 * window, the shared history store and the shared models view model. Finished runs reach the
 * history through lambdas that call saveTranscriptToHistory on the shared store. The file,
 * microphone and meeting screens get a lambda that stamps a fixed HistorySource on their runs,
 * while the batch screen passes a whole HistoryRunSnapshot of its own. Each method builds new
 * objects, so two calls never hand out the same backend or dialog.
 */
#include "app/DesktopServices.h"

#include "core/HistorySaving.h"
#include "core/TranscriptionHistoryStore.h"
#include "core/TranscriptionRun.h"
#include "core/WhisperTranscriptionBackend.h"
#include "core/models/ModelsSettingsViewModel.h"
#include "desktop/FileReveal.h"
#include "desktop/SystemOpenFileDialog.h"
#include "desktop/export/BatchExport.h"
#include "desktop/export/FileSaveDialog.h"
#include "media/audio/AudioPlayer.h"
#include "media/audio/FfmpegMediaConverter.h"
#include "media/audio/MicrophoneRecorder.h"
#include "media/recording/MeetingPlatform.h"

#include <QDateTime>

namespace velnote
{

namespace
{

// A finished run of `source`'s screen, with what it showed, into the history.
std::function<void(const RunSnapshot &, const HistoryRunOutput &)> savingToHistory(HistorySource source)
{
    // Only the source is captured, and the store is looked up on each call, so the function can
    // outlive the DesktopServices that made it.
    return [source](const RunSnapshot &run, const HistoryRunOutput &output) {
        saveTranscriptToHistory(TranscriptionHistoryStore::shared(),
                                HistoryRunSnapshot{source, run.source, run.modelName, run.language}, output);
    };
}

// Each call makes a separate backend, so every screen that asks gets its own.
std::shared_ptr<TranscriptionBackend> recogniser()
{
    return std::make_shared<WhisperTranscriptionBackend>(mediaConverter());
}

// A plain function pointer to the UTC clock, so the times the screens stamp carry no local offset.
std::function<QDateTime()> systemClock()
{
    return &QDateTime::currentDateTimeUtc;
}

// Free functions rather than lambdas, so they can be assigned by address to the take, meeting and
// recovery services alike.
bool historyHolds(const QString &path)
{
    return historyHoldsRecording(TranscriptionHistoryStore::shared(), path);
}

void addToHistory(const QString &path, const QString &modelName, const QString &language, HistoryAddDone done)
{
    addRecordingToHistory(TranscriptionHistoryStore::shared(), path, modelName, language, std::move(done));
}

} // namespace

// Held as a QPointer: once the window is destroyed, dialogs made afterwards get a null parent
// instead of a dangling one.
DesktopServices::DesktopServices(QWidget *window) : m_window(window) {}

// Besides the shared pieces, the file screen also gets the converter and a player maker, and its
// runs are saved as HistorySource::file.
TranscriptFromFileView::Services DesktopServices::fileScreen() const
{
    TranscriptFromFileView::Services services;
    services.backend = recogniser();
    services.converter = &mediaConverter();
    services.openDialog = std::make_shared<SystemOpenFileDialog>();
    services.saveDialog = std::make_shared<FileSaveDialog>(m_window);
    services.modelsViewModel = &models();
    services.saveToHistory = savingToHistory(HistorySource::file);
    services.makePlayer = &makeAudioPlayer;
    services.clock = systemClock();
    return services;
}

// Its saveToHistory takes the snapshot as the screen built it, so the batch screen sets the
// history source itself.
BatchProcessingView::Services DesktopServices::batchScreen() const
{
    BatchProcessingView::Services services;
    services.backend = recogniser();
    services.openDialog = std::make_shared<SystemOpenFileDialog>();
    services.saveDialog = std::make_shared<FileSaveDialog>(m_window);
    services.modelsViewModel = &models();
    // The QPointer is copied into the lambda, so the chooser gets the window as it is when called,
    // null once it is gone.
    services.chooseExportFolder = [window = m_window] { return chooseExportFolder(window); };
    services.saveToHistory = [](const HistoryRunSnapshot &run, const HistoryRunOutput &output) {
        saveTranscriptToHistory(TranscriptionHistoryStore::shared(), run, output);
    };
    services.clock = systemClock();
    return services;
}

RecordAudioView::Services DesktopServices::microphoneScreen() const
{
    RecordAudioView::Services services;
    services.backend = recogniser();
    services.converter = &mediaConverter();
    services.modelsViewModel = &models();
    services.saveToHistory = savingToHistory(HistorySource::microphone);
    // Takes go into and are checked against the shared history through the same wrappers the
    // recovery uses.
    services.take.addTake = &addToHistory;
    services.take.historyHoldsTake = &historyHolds;
    // The default server's default source.
    services.take.makeRecorder = [] { return std::make_unique<MicrophoneRecorder>(); };
    services.makePlayer = &makeAudioPlayer;
    services.audioSaveDialog = std::make_shared<FileSaveDialog>(m_window);
    services.exportDialog = std::make_shared<FileSaveDialog>(m_window);
    services.clock = systemClock();
    return services;
}

MeetingRecorderView::Services DesktopServices::meetingScreen() const
{
    MeetingRecorderView::Services services;
    services.backend = recogniser();
    services.modelsViewModel = &models();
    services.saveToHistory = savingToHistory(HistorySource::meeting);
    services.addRecording = &addToHistory;
    // Copied whole first; the line below then replaces only its standby.
    services.platform = desktopMeetingPlatform();
    // Sound already playing when Record is pressed is recorded from then on.
    services.platform.standby = desktopOutputStandby();
    services.makePlayer = &makeAudioPlayer;
    services.audioSaveDialog = std::make_shared<FileSaveDialog>(m_window);
    services.exportDialog = std::make_shared<FileSaveDialog>(m_window);
    services.clock = systemClock();
    return services;
}

HistoryView::Services DesktopServices::historyScreen() const
{
    HistoryView::Services services;
    services.store = &TranscriptionHistoryStore::shared();
    services.saveDialog = std::make_shared<FileSaveDialog>(m_window);
    services.makePlayer = &makeAudioPlayer;
    return services;
}

// Every call sets the folder shower again on the one shared view model before returning it, so no
// caller gets it without one.
ModelsSettingsViewModel &DesktopServices::models() const
{
    ModelsSettingsViewModel &models = ModelsSettingsViewModel::shared();
    models.setFolderShower(&showInFileManager);
    return models;
}

RecordingRecovery::Services DesktopServices::recovery() const
{
    // Given in order: the meeting platform, the history lookup, an add for a recovered path and a
    // remover of a path's bare recording entries.
    return {desktopMeetingPlatform(), &historyHolds,
            [](const QString &path, const RecordingLabels &labels, HistoryAddDone done) {
                // The recording's labels supply the model name and, through languageArgument, the
                // language handed to the shared history.
                addToHistory(path, labels.modelName, languageArgument(labels.language), std::move(done));
            },
            [](const QString &path) { removeBareRecordingEntries(TranscriptionHistoryStore::shared(), path); }};
}

} // namespace velnote
