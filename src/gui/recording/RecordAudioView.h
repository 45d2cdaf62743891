#pragma once

#include "core/HistorySaving.h"
#include "core/TranscriptionRun.h"
#include "gui/ScreenLifecycle.h"
#include "gui/recording/RecordingControls.h"
#include "gui/screens/RunOutputArea.h"
#include "media/audio/PlaybackController.h"
#include "media/recording/MicrophoneTake.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QVariantAnimation;

namespace velnote
{

class SaveDialog;
class MediaConverter;
class ModelChoice;
class ModelsSettingsViewModel;
class TranscriptionSection;

// The microphone meter: a faint track with a capsule filled to the level
// (clamped to 0…1, never below a 3-point stub), green while the take runs
// and grey otherwise.
class LevelBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr double stubWidth = 3;

    explicit LevelBar(QWidget *parent = nullptr);
    void setLevel(double level, bool isActive);
    double level() const { return m_level; }
    bool isActive() const { return m_isActive; }
    // Width of the fill once its animation has settled.
    double fillWidth() const;
    QSize sizeHint() const override { return {200, 6}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_level = 0;
    bool m_isActive = false;
    double m_shownFraction = 0;
    QVariantAnimation *m_animation = nullptr;
};

// Records a take from the default microphone and transcribes it.
class RecordAudioView : public QWidget, public ScreenLifecycle
{
    Q_OBJECT
public:
    // All given (app/DesktopServices gives the desktop's), except that
    // `models` may stand in for `modelsViewModel` and the takes' labels are
    // the screen's model and language when not given.
    struct Services {
        std::shared_ptr<TranscriptionBackend> backend;
        MediaConverter *converter = nullptr; // reads the take's length
        // The downloaded models to choose from; a choice of its own when
        // `models` is given (owned by the screen).
        ModelsSettingsViewModel *modelsViewModel = nullptr;
        ModelChoice *models = nullptr;
        std::function<void(const RunSnapshot &, const HistoryRunOutput &)> saveToHistory;
        // The takes' recorder and history.
        MicrophoneTake::Services take;
        // The take's player.
        std::function<std::unique_ptr<AudioPlayer>()> makePlayer;
        // Where Save Audio asks for a place, and the exports' dialog.
        std::shared_ptr<SaveDialog> audioSaveDialog;
        std::shared_ptr<SaveDialog> exportDialog;
        std::function<QDateTime()> clock;
    };

    explicit RecordAudioView(Services services, QWidget *parent = nullptr);
    ~RecordAudioView() override;

    void handleAppear() override;
    void handleDisappear() override;
    void handleRecoveredRecording(const QString &message, const QString &latest) override;
    void handleRecoveryUnderWay(int count) override;

    void toggleRecording();
    void requestPermissionAndStart();
    void startRecording(bool granted);
    bool isStarting() const { return m_take->isStarting(); }
    void togglePause();
    void pauseRecording();
    void resumeRecording();
    void stopRecording(bool discard);
    void recordingTimerTick();
    void startTranscription();
    void togglePlayback();
    void stopPlayback();
    void saveAudio();
    void seekPlayback(double seconds);
    void loadPlaybackDuration();
    void openTranscriptWindow();
    void updateTranscriptWindowModel();
    TranscriptWindowModel *transcriptWindowModel() const { return m_outputArea->transcriptWindowModel(); }
    TranscriptWindowHost *transcriptWindowHost() const { return m_outputArea->transcriptWindowHost(); }
    bool isPlaying() const { return m_playback->isRunning(); }
    double playbackCurrentTime() const { return m_playback->playbackTime(); }
    double playbackDuration() const { return m_playback->playbackDuration(); }
    const PlaybackController &playback() const { return *m_playback; }

    MicrophoneTake *take() const { return m_take; }
    const std::optional<QString> &selectedFileURL() const { return m_take->selectedFileURL(); }
    bool isRecording() const { return m_take->isRecording(); }
    // A stopped take waits for the last of its audio.
    bool isFinishing() const { return m_take->isFinishing(); }
    bool isPaused() const { return m_take->isPaused(); }
    float inputLevel() const { return m_take->inputLevel(); }
    double recordingDuration() const { return m_take->recordingDuration(); }
    QString recordingSubtitle() const { return m_take->recordingSubtitle(); }
    QString levelCaption() const { return m_take->levelCaption(); }
    TranscriptionRun *run() const { return m_run; }
    ModelChoice *models() const { return m_models; }
    OutputAreaModel *output() const { return m_outputArea->model(); }

    void setClock(std::function<QDateTime()> clock) { m_take->setClock(std::move(clock)); }

private:
    void build();
    void refresh();
    void takeStarted();
    void selectedFileChanged();
    void saveTranscriptToHistory(const RunSnapshot &snapshot);

    Services m_services;
    MicrophoneTake *m_take = nullptr;
    TranscriptionRun *m_run = nullptr;
    ModelChoice *m_models = nullptr;
    TranscriptionSection *m_section = nullptr;
    RunOutputArea *m_outputArea = nullptr;
    QLabel *m_headline = nullptr;
    QLabel *m_subtitle = nullptr;
    LevelBar *m_levelBar = nullptr;
    QLabel *m_levelCaption = nullptr;
    QPushButton *m_record = nullptr;
    QPushButton *m_pause = nullptr;
    QPushButton *m_play = nullptr;
    QPushButton *m_save = nullptr;
    PlaybackController *m_playback = nullptr;
    StatusBeforePlayback m_statusBeforePlayback;
    RecoveryStatus m_recoveryStatus;
    // Transcribe was asked while the take was still being finished.
    bool m_transcribeWhenWhole = false;
};

} // namespace velnote
