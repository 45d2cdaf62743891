#pragma once

#include "core/HistorySaving.h"
#include "core/TranscriptionRun.h"
#include "export/TranscriptExporter.h"
#include "platform/MicrophoneRecorder.h"
#include "screens/ScreenLifecycle.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QTimer;
class QVariantAnimation;

namespace velnote
{

class AudioPlayer;
class ExportButtons;
class SaveDialog;
class ModelChoice;
class OutputArea;
class OutputAreaModel;
class TranscriptionSection;
class TranscriptWindowHost;
class TranscriptWindowModel;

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
class RecordAudioView : public QWidget, public ScreenLifecycle, private ExportSource, private ExportOutcome
{
    Q_OBJECT
public:
    struct Services {
        std::shared_ptr<TranscriptionBackend> backend;
        ModelChoice *models = nullptr; // owned by the screen when given
        std::function<void(const RunSnapshot &, const HistoryRunOutput &)> saveToHistory;
        // Adds the bare entry of a finished take; the reason when the
        // history could not take it.
        std::function<std::optional<QString>(const QString &path, const QString &modelName, const QString &language)>
            addTake;
        // Whether the history holds its own copy of the take at `path`, so
        // the take itself may go.
        std::function<bool(const QString &path)> historyHoldsTake;
        // Where takes are recorded from: the default server and source when empty.
        MicrophoneRecorder::Options recorder;
        // The take's player; the desktop's when none.
        std::function<std::unique_ptr<AudioPlayer>()> makePlayer;
        // Where Save Audio asks for a place; the desktop's when none.
        std::shared_ptr<SaveDialog> audioSaveDialog;
    };

    explicit RecordAudioView(QWidget *parent = nullptr);
    RecordAudioView(Services services, QWidget *parent = nullptr);
    ~RecordAudioView() override;

    void handleAppear() override;
    void handleDisappear() override;

    void toggleRecording();
    void requestPermissionAndStart();
    void startRecording(bool granted);
    bool isStarting() const { return m_startingRecorder != nullptr; }
    void togglePause();
    void pauseRecording();
    void resumeRecording();
    void stopRecording(bool discard);
    void recordingTimerTick();
    void startTranscription();
    void togglePlayback();
    void startPlayback(const QString &url);
    void pausePlayback();
    bool preparePlayer(const QString &url);
    void playbackFinished();
    void stopPlayback(bool reset);
    void saveAudio();
    void syncPlaybackTime();
    void seekPlayback(double seconds);
    void loadPlaybackDuration();
    void openTranscriptWindow();
    void updateTranscriptWindowModel();
    TranscriptWindowModel *transcriptWindowModel() const { return m_transcriptWindowModel; }
    TranscriptWindowHost *transcriptWindowHost() const { return m_transcriptWindow; }
    bool isPlaying() const { return m_isPlaying; }
    double playbackCurrentTime() const { return m_playbackCurrentTime; }
    double playbackDuration() const { return m_playbackDuration; }

    const std::optional<QString> &selectedFileURL() const { return m_selectedFileURL; }
    bool isRecording() const { return m_isRecording; }
    bool isPaused() const { return m_isPaused; }
    float inputLevel() const { return m_inputLevel; }
    double recordingDuration() const { return m_recordingDuration; }
    QString recordingSubtitle() const;
    QString levelCaption() const;
    TranscriptionRun *run() const { return m_run; }
    ModelChoice *models() const { return m_models; }
    OutputAreaModel *output() const { return m_output; }

    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

private:
    void build();
    void refresh();
    void takeStarted();
    void takeStartFailed(const QString &reason);
    void takeInterrupted(const QString &reason);
    void removePreviousTake();
    void setSelectedFileURL(const std::optional<QString> &url);
    void setIsPlaying(bool playing);
    void setPlaybackCurrentTime(double seconds);
    void setPlaybackDuration(double seconds);
    void addRecordingToHistory();
    void saveTranscriptToHistory(const RunSnapshot &snapshot);
    double runningSeconds() const;

    QString outputText() const override;
    QList<TranscriptSegment> segments() const override;
    QString defaultNameSource() const override;
    void setStatus(const QString &status) override;
    void setError(const std::optional<QString> &error) override;

    Services m_services;
    std::function<QDateTime()> m_clock;
    TranscriptionRun *m_run = nullptr;
    ModelChoice *m_models = nullptr;
    OutputAreaModel *m_output = nullptr;
    TranscriptionSection *m_section = nullptr;
    OutputArea *m_outputArea = nullptr;
    ExportButtons *m_export = nullptr;
    QLabel *m_headline = nullptr;
    QLabel *m_subtitle = nullptr;
    LevelBar *m_levelBar = nullptr;
    QLabel *m_levelCaption = nullptr;
    QPushButton *m_record = nullptr;
    QPushButton *m_pause = nullptr;
    QPushButton *m_play = nullptr;
    QPushButton *m_save = nullptr;
    std::unique_ptr<AudioPlayer> m_audioPlayer;
    bool m_isPlaying = false;
    double m_playbackCurrentTime = 0;
    double m_playbackDuration = 0;
    QTimer *m_playbackTimer = nullptr;

    TranscriptWindowModel *m_transcriptWindowModel = nullptr;
    TranscriptWindowHost *m_transcriptWindow = nullptr;

    std::unique_ptr<MicrophoneRecorder> m_audioRecorder;
    // A take being opened: it becomes m_audioRecorder once audio flows.
    std::unique_ptr<MicrophoneRecorder> m_startingRecorder;
    QString m_startingURL;
    std::optional<QString> m_selectedFileURL;
    bool m_isRecording = false;
    bool m_isPaused = false;
    float m_inputLevel = 0;
    QTimer *m_recordingTimer = nullptr;
    std::optional<QDateTime> m_recordingStart;
    double m_recordingDuration = 0;
    double m_recordingAccumulated = 0;
    std::optional<QString> m_lastHistoryRecordingPath;
};

// Minutes, a colon and two-digit seconds: 75.4 s gives "1:15".
QString formatRecordingTime(double seconds);

} // namespace velnote
