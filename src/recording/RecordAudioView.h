#pragma once

#include "core/HistorySaving.h"
#include "core/TranscriptionRun.h"
#include "export/TranscriptExporter.h"
#include "screens/ScreenLifecycle.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QTimer;

namespace velnote
{

class AudioPlayer;
class ExportButtons;
class SaveDialog;
class MicrophoneRecorder;
class ModelChoice;
class OutputArea;
class OutputAreaModel;
class TranscriptionSection;

// The microphone meter: a bar filled to the level (clamped to 0…1), dimmed
// while the take is not running.
class LevelBar : public QWidget
{
    Q_OBJECT
public:
    explicit LevelBar(QWidget *parent = nullptr);
    void setLevel(double level, bool isActive);
    double level() const { return m_level; }
    bool isActive() const { return m_isActive; }
    QSize sizeHint() const override { return {200, 6}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_level = 0;
    bool m_isActive = false;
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
        // The bare entry of a finished take.
        std::function<void(const QString &path, const QString &modelName, const QString &language)> addTake;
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

    std::unique_ptr<MicrophoneRecorder> m_audioRecorder;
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
