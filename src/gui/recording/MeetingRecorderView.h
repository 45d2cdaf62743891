#pragma once

#include "core/HistorySaving.h"
#include "core/TranscriptionRun.h"
#include "gui/ScreenLifecycle.h"
#include "gui/recording/RecordingControls.h"
#include "gui/screens/RunOutputArea.h"
#include "media/audio/AudioPlayer.h"
#include "media/recording/MeetingPlatform.h"

#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

namespace velnote
{

class ErrorDisplay;
class ModelChoice;
class ModelsSettingsViewModel;
class PlaybackController;
class PlaybackSlider;
class SaveDialog;
class ScreenAudioRecorder;
class TranscriptionSection;

// Minutes, a colon and two-digit seconds of whole seconds, the fraction
// dropped: 75.9 s gives "1:15", an hour "60:00".
QString formatElapsed(double seconds);

// What the meeting screen shows, decided without widgets.
struct MeetingScreenText {
    static QString headline(bool isRecording, bool isPaused, bool isFinishing, double elapsed,
                            const std::optional<QString> &outputURL);
    // Record's title while not recording.
    static QString recordTitle(bool includeMic);
    // An error shown while recording, as it reads once the recording has
    // stopped: what the microphone's loss meant is told in the past.
    static QString errorAfterRecording(const QString &error);
};

// Records what the computer plays (a call's other side), with the
// microphone mixed in when the switch is on, then plays, saves and
// transcribes the recording.
class MeetingRecorderView : public QWidget, public ScreenLifecycle
{
    Q_OBJECT
public:
    // All given (app/DesktopServices gives the desktop's), except that
    // `models` may stand in for `modelsViewModel`.
    struct Services {
        std::shared_ptr<TranscriptionBackend> backend;
        // The downloaded models to choose from; a choice of its own when
        // `models` is given (owned by the screen).
        ModelsSettingsViewModel *modelsViewModel = nullptr;
        ModelChoice *models = nullptr;
        std::function<void(const RunSnapshot &, const HistoryRunOutput &)> saveToHistory;
        // The bare entry of a finished recording, and how its add ended (at
        // once or later).
        std::function<void(const QString &path, const QString &modelName, const QString &language,
                           HistoryAddDone done)>
            addRecording;
        // The recorder's capture, writers and mixer.
        MeetingPlatform platform;
        std::function<std::unique_ptr<AudioPlayer>()> makePlayer;
        // Save Audio's dialog and the exports' dialog.
        std::shared_ptr<SaveDialog> audioSaveDialog;
        std::shared_ptr<SaveDialog> exportDialog;
        std::function<QDateTime()> clock;
    };

    explicit MeetingRecorderView(Services services, QWidget *parent = nullptr);
    ~MeetingRecorderView() override;

    void handleAppear() override;
    // The main window closes: a running recording is stopped and, bounded,
    // waited for with the window saying so, so no meeting is lost.
    void handleDisappear() override;
    void handleRecoveredRecording(const QString &message, const QString &latest) override;
    void handleRecoveryUnderWay(int count) override;

    void toggleRecording();
    void togglePause();
    void playLatestRecording();
    void saveAudio();
    void startTranscription();
    void updateTranscriptWindowModel();
    void openTranscriptWindow();

    ScreenAudioRecorder *recorder() const { return m_recorder; }
    TranscriptionRun *run() const { return m_run; }
    ModelChoice *models() const { return m_models; }
    OutputAreaModel *output() const { return m_outputArea->model(); }
    TranscriptWindowModel *transcriptWindowModel() const { return m_outputArea->transcriptWindowModel(); }
    TranscriptWindowHost *transcriptWindowHost() const { return m_outputArea->transcriptWindowHost(); }
    const QString &recordStatus() const { return m_recordStatus; }
    std::optional<QString> error() const { return m_run->state().error; }
    double elapsed() const;
    bool includeMic() const { return m_includeMic; }
    void setIncludeMic(bool on);
    // How long a close waits for a recording being finished.
    static int finishWaitMilliseconds(double recordedSeconds);

protected:
    // Shown (the selected page of a shown window), the screen keeps the
    // outputs ready to be recorded; hidden, it lets them go.
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void build();
    void refresh();
    void setRecordStatus(const QString &status);
    void handleStartFinished();
    void handleRecordingStateChange(bool isRecording);
    void handleRecorderError(const std::optional<QString> &message);
    void handleMicChange();
    void handleOutputURLChange();
    void syncTranscriptWindowPlayback();
    // The recording the shown transcript was made from, when it is not the
    // latest one (a recording made while it was transcribed): the exports
    // are named after it and the window plays it.
    std::optional<QString> olderTranscriptRecording() const;
    void toggleWindowPlayback();
    void seekWindowPlayback(double seconds);
    void addRecordingToHistory();
    void saveTranscriptToHistory(const RunSnapshot &snapshot);
    void waitForFinishing(double recordedSeconds);

    Services m_services;
    std::shared_ptr<const void> m_standbyWhileShown;
    ScreenAudioRecorder *m_recorder = nullptr;
    TranscriptionRun *m_run = nullptr;
    ModelChoice *m_models = nullptr;
    TranscriptionSection *m_section = nullptr;
    RunOutputArea *m_outputArea = nullptr;

    QCheckBox *m_includeMicSwitch = nullptr;
    QPushButton *m_record = nullptr;
    QPushButton *m_pause = nullptr;
    QPushButton *m_play = nullptr;
    QPushButton *m_save = nullptr;
    QLabel *m_headline = nullptr;
    QLabel *m_recordStatusLabel = nullptr;
    QLabel *m_transcriptSource = nullptr;
    PlaybackSlider *m_playbackBlock = nullptr;
    ErrorDisplay *m_error = nullptr;
    QTimer *m_clock = nullptr;

    QString m_recordStatus;
    StatusBeforePlayback m_statusBeforePlayback;
    RecoveryStatus m_recoveryStatus;
    bool m_includeMic = true;
    bool m_isSavingAudio = false;
    std::optional<QString> m_lastHistoryRecordingPath;
    // What the last run transcribed, and the window's player of it while it
    // is not the latest recording.
    std::optional<QString> m_runRecording;
    std::optional<QString> m_transcriptRecording;
    PlaybackController *m_transcriptPlayback = nullptr;
};

} // namespace velnote
