/*
 * Runs the record-from-microphone screen. A new take is opened with a MicrophoneRecorder, and the
 * previous take stays until the recorder reports started; the take is then timed and metered, and
 * on stop it is added to the history. The selected take (m_selectedFileURL) feeds playback through
 * an AudioPlayer, the Save Audio button and a TranscriptionRun, whose output appears in an
 * OutputArea and its transcript window. refresh() rebuilds every label and enabled state from the
 * flags and is called after each change. Any service left empty in Services gets a default backed
 * by the shared history store.
 */
#include "recording/RecordAudioView.h"

#include "core/AudioPreparation.h"
#include "core/HistorySaving.h"
#include "core/TranscriptionHistoryStore.h"
#include "core/WhisperTranscriptionBackend.h"
#include "export/ExportButtons.h"
#include "export/ExportFiles.h"
#include "export/FileSaveDialog.h"
#include "platform/AudioPlayer.h"
#include "platform/FfmpegMediaConverter.h"
#include "platform/MicrophoneRecorder.h"
#include "platform/SymbolIcons.h"
#include "platform/TextStyles.h"
#include "screens/ModelChoice.h"
#include "screens/OutputArea.h"
#include "screens/OutputAreaModel.h"
#include "screens/TranscriptionSection.h"
#include "viewer/TranscriptWindowHost.h"
#include "viewer/TranscriptWindowModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velnote
{

// Rounds to whole seconds and prints minutes:seconds with two-digit seconds; minutes never roll
// into hours. Examples: 125.4 gives "2:05", 3725 gives "62:05", and negative input gives "0:00".
QString formatRecordingTime(double seconds)
{
    const long long s = std::max(0LL, std::llround(seconds));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The bar is 6 px high; an animation eases the drawn fraction to each new level over 120 ms.
LevelBar::LevelBar(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(120);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_shownFraction = value.toDouble();
        update();
    });
}

// m_level keeps the raw value while the animation aims at the clamped one. So two different levels
// above 1 repaint without a new animation, and a change of isActive alone repaints the colour
// without animating.
void LevelBar::setLevel(double level, bool isActive)
{
    const double clamped = std::clamp(level, 0.0, 1.0);
    const bool levelChanged = clamped != std::clamp(m_level, 0.0, 1.0);
    if (level == m_level && isActive == m_isActive)
        return;
    m_level = level;
    m_isActive = isActive;
    if (levelChanged) {
        m_animation->stop();
        m_animation->setStartValue(m_shownFraction);
        m_animation->setEndValue(clamped);
        m_animation->start();
    }
    update();
}

// Width for the target level rather than the animated one, never narrower than stubWidth. Example:
// a 200 px bar at level 0.25 gives 50.
double LevelBar::fillWidth() const
{
    return std::max(width() * std::clamp(m_level, 0.0, 1.0), stubWidth);
}

// The track is the secondary colour at 15% opacity. The fill is green at 70% while active and grey
// at 30% otherwise, with a radius of half the height so its ends are round.
void LevelBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal radius = height() / 2.0;
    QColor track = TextStyles::secondaryColor();
    track.setAlphaF(0.15f);
    painter.setBrush(track);
    painter.drawRoundedRect(rect(), radius, radius);
    QColor fill = m_isActive ? TextStyles::green() : QColor(Qt::gray);
    fill.setAlphaF(m_isActive ? 0.7f : 0.3f);
    painter.setBrush(fill);
    const double width = std::max(this->width() * m_shownFraction, stubWidth);
    painter.drawRoundedRect(QRectF(0, 0, width, height()), radius, radius);
}

// Delegates with empty services, each of which the other constructor fills with its default.
RecordAudioView::RecordAudioView(QWidget *parent) : RecordAudioView(Services{}, parent) {}

RecordAudioView::RecordAudioView(Services services, QWidget *parent)
    : QWidget(parent), m_services(std::move(services)), m_clock(&QDateTime::currentDateTimeUtc)
{
    setObjectName(QStringLiteral("recordAudioView"));
    if (!m_services.backend)
        m_services.backend = std::make_shared<WhisperTranscriptionBackend>(mediaConverter());
    if (!m_services.saveToHistory) {
        // The default saver files each finished run under the microphone source in the shared
        // history store.
        m_services.saveToHistory = [](const RunSnapshot &run, const HistoryRunOutput &output) {
            velnote::saveTranscriptToHistory(
                TranscriptionHistoryStore::shared(),
                HistoryRunSnapshot{HistorySource::microphone, run.source, run.modelName, run.language}, output);
        };
    }
    if (!m_services.addTake) {
        // The default adds the take to the shared history and then checks the store really holds
        // it; it returns nothing on success, else the store's error or a fallback reason.
        m_services.addTake = [](const QString &path, const QString &modelName,
                                const QString &language) -> std::optional<QString> {
            TranscriptionHistoryStore &store = TranscriptionHistoryStore::shared();
            velnote::addRecordingToHistory(store, path, modelName, language);
            if (historyHoldsRecording(store, path))
                return std::nullopt;
            return store.errorMessage().value_or(QStringLiteral("the history did not keep it"));
        };
    }
    if (!m_services.historyHoldsTake) {
        m_services.historyHoldsTake = [](const QString &path) {
            return historyHoldsRecording(TranscriptionHistoryStore::shared(), path);
        };
    }
    if (!m_services.makePlayer)
        m_services.makePlayer = &makeAudioPlayer;
    if (!m_services.audioSaveDialog)
        m_services.audioSaveDialog = std::make_shared<FileSaveDialog>(this);
    // An injected ModelChoice is reparented to the view so it is destroyed along with it.
    m_models = m_services.models ? m_services.models : new ModelChoice(this);
    m_models->setParent(this);
    // m_run must exist before m_output, which observes it, and both before build(), which hands
    // them to the section and the output area.
    m_run = new TranscriptionRun(RunPolicy::microphone(), m_services.backend, this);
    m_output = new OutputAreaModel(m_run, this);
    m_transcriptWindowModel = new TranscriptWindowModel(this);
    m_recordingTimer = new QTimer(this);
    m_recordingTimer->setInterval(150);
    connect(m_recordingTimer, &QTimer::timeout, this, &RecordAudioView::recordingTimerTick);
    m_playbackTimer = new QTimer(this);
    m_playbackTimer->setInterval(200);
    connect(m_playbackTimer, &QTimer::timeout, this, &RecordAudioView::syncPlaybackTime);
    build();
    TranscriptWindowCallbacks playback;
    // The transcript window's play and seek controls drive this view's player.
    playback.onTogglePlay = [this] { togglePlayback(); };
    playback.onSeek = [this](double seconds) { seekPlayback(seconds); };
    // m_export is created in build(), so the window can only be attached after it.
    m_transcriptWindow = m_outputArea->attachTranscriptWindow(
        m_transcriptWindowModel, [this] { updateTranscriptWindowModel(); }, m_export->exporter(), std::move(playback),
        this);
    connect(m_run, &TranscriptionRun::stateChanged, this, &RecordAudioView::refresh);
    connect(m_models, &ModelChoice::changed, this, &RecordAudioView::refresh);
    // Every finished run is saved to the history through the saveToHistory service.
    connect(m_run, &TranscriptionRun::finished, this, &RecordAudioView::saveTranscriptToHistory);
    connect(m_section, &TranscriptionSection::transcribeRequested, this, &RecordAudioView::startTranscription);
    connect(m_record, &QPushButton::clicked, this, &RecordAudioView::toggleRecording);
    connect(m_pause, &QPushButton::clicked, this, &RecordAudioView::togglePause);
    connect(m_play, &QPushButton::clicked, this, &RecordAudioView::togglePlayback);
    connect(m_save, &QPushButton::clicked, this, &RecordAudioView::saveAudio);
    refresh();
}

RecordAudioView::~RecordAudioView() = default;

void RecordAudioView::build()
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    auto *title = new QLabel(QStringLiteral("Record From Microphone"), this);
    title->setFont(TextStyles::largeTitle());
    layout->addWidget(title);
    auto *description = new QLabel(
        QStringLiteral(
            "Record audio from your microphone, choose a downloaded model, and generate a transcript using whisper."),
        this);
    description->setWordWrap(true);
    TextStyles::setSecondary(description);
    layout->addWidget(description);

    auto *micSection = new QVBoxLayout;
    micSection->setSpacing(8);
    auto *heading = new QLabel(QStringLiteral("Microphone"), this);
    heading->setFont(TextStyles::headline());
    micSection->addWidget(heading);
    auto *row = new QHBoxLayout;
    auto *block = new QVBoxLayout;
    block->setSpacing(4);
    m_headline = new QLabel(this);
    m_headline->setObjectName(QStringLiteral("recordingHeadline"));
    m_headline->setWordWrap(true);
    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(QStringLiteral("recordingSubtitle"));
    m_subtitle->setFont(TextStyles::footnote());
    TextStyles::setSecondary(m_subtitle);
    auto *note =
        new QLabel(QStringLiteral("Audio is captured from your default microphone into a temporary WAV file."), this);
    note->setWordWrap(true);
    note->setFont(TextStyles::footnote());
    TextStyles::setSecondary(note);
    m_levelBar = new LevelBar(this);
    m_levelBar->setObjectName(QStringLiteral("levelBar"));
    m_levelCaption = new QLabel(this);
    m_levelCaption->setObjectName(QStringLiteral("levelCaption"));
    m_levelCaption->setFont(TextStyles::footnote());
    TextStyles::setSecondary(m_levelCaption);
    block->addWidget(m_headline);
    block->addWidget(m_subtitle);
    block->addWidget(note);
    block->addSpacing(2);
    block->addWidget(m_levelBar);
    block->addWidget(m_levelCaption);
    row->addLayout(block, 1);
    m_record = new QPushButton(this);
    m_record->setObjectName(QStringLiteral("recordButton"));
    m_pause = new QPushButton(this);
    m_pause->setObjectName(QStringLiteral("pauseButton"));
    row->addWidget(m_record);
    row->addWidget(m_pause);
    micSection->addLayout(row);
    auto *playbackRow = new QHBoxLayout;
    playbackRow->setSpacing(8);
    m_play = new QPushButton(this);
    m_play->setObjectName(QStringLiteral("playRecordingButton"));
    m_save = new QPushButton(symbolIcon(QStringLiteral("square.and.arrow.down")), QStringLiteral("Save Audio"), this);
    m_save->setObjectName(QStringLiteral("saveAudioButton"));
    playbackRow->addWidget(m_play);
    playbackRow->addWidget(m_save);
    playbackRow->addStretch(1);
    micSection->addLayout(playbackRow);
    layout->addLayout(micSection);

    m_section = new TranscriptionSection(m_run, m_models, TranscriptionSection::ErrorStyle::row, this);
    layout->addWidget(m_section);

    OutputArea::Options options;
    options.openFullViewButton = true;
    m_outputArea = new OutputArea(m_output, options, this);
    m_export = new ExportButtons(*this, *this, nullptr, nullptr);
    m_outputArea->setExportBlock(m_export);
    // The export buttons follow every output change and are refreshed once now so they start in
    // step.
    connect(m_output, &OutputAreaModel::outputTextChanged, m_export, &ExportButtons::refresh);
    m_export->refresh();
    layout->addWidget(m_outputArea, 1);
}

// Re-reads the model statuses before refreshing, so models fetched while the screen was hidden
// show up.
void RecordAudioView::handleAppear()
{
    m_models->refreshStatuses();
    refresh();
    updateTranscriptWindowModel();
}

// Leaving the screen ends all work in progress: a pending start is abandoned, a running take is
// stopped and kept, and playback ends with its player released.
void RecordAudioView::handleDisappear()
{
    if (m_startingRecorder) {
        m_startingRecorder->stop(); // gives the start up and removes its file
        m_startingRecorder.reset();
    }
    if (m_isRecording)
        stopRecording(false);
    stopPlayback(true);
}

// Example: after a 65 s take the subtitle reads "Ready to transcribe (take.wav, 1:05)"; a zero
// duration shows "ready" instead.
QString RecordAudioView::recordingSubtitle() const
{
    if (m_isRecording && m_isPaused)
        return QStringLiteral("Paused at ") + formatRecordingTime(m_recordingDuration);
    if (m_isRecording)
        return QStringLiteral("Recording time: ") + formatRecordingTime(m_recordingDuration);
    if (!m_selectedFileURL)
        return QStringLiteral("Press Record to capture microphone audio.");
    return QStringLiteral("Ready to transcribe (%1, %2)")
        .arg(QFileInfo(*m_selectedFileURL).fileName(),
             m_recordingDuration > 0 ? formatRecordingTime(m_recordingDuration) : QStringLiteral("ready"));
}

QString RecordAudioView::levelCaption() const
{
    if (!m_isRecording)
        return QStringLiteral("Not recording");
    // A linear level of 0.02 is about -34 dBFS; anything below it counts as silence.
    if (m_inputLevel < 0.02f)
        return QStringLiteral("No voice detected from your microphone");
    return QStringLiteral("Listening…");
}

void RecordAudioView::refresh()
{
    const bool transcribing = m_run->state().isTranscribing;
    // While a take is being opened the previous one is still current, but
    // it is about to be replaced: nothing may start on it.
    const bool busy = m_isRecording || isStarting();
    // The previous take counts as "ready" even while a new start is pending, since it is only
    // replaced in takeStarted.
    m_headline->setText(m_isRecording        ? QStringLiteral("Recording…")
                        : !m_selectedFileURL ? QStringLiteral("No recording yet")
                                             : QStringLiteral("Latest recording ready"));
    m_subtitle->setText(recordingSubtitle());
    m_levelBar->setLevel(m_inputLevel, m_isRecording && !m_isPaused);
    m_levelCaption->setText(levelCaption());
    m_record->setText(m_isRecording ? QStringLiteral("Stop Recording") : QStringLiteral("Record"));
    setSymbolIcon(m_record, m_isRecording ? QStringLiteral("stop.circle.fill") : QStringLiteral("record.circle.fill"));
    TextStyles::setProminent(m_record, m_isRecording ? TextStyles::red() : TextStyles::accent());
    // Record stays enabled while recording so it can stop the take, but not while a start is
    // pending or a transcription runs.
    m_record->setEnabled(!transcribing && !isStarting());
    m_pause->setVisible(m_isRecording);
    m_pause->setText(m_isPaused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    setSymbolIcon(m_pause, m_isPaused ? QStringLiteral("play.circle") : QStringLiteral("pause.circle"));
    m_pause->setEnabled(!transcribing);
    m_play->setText(m_isPlaying ? QStringLiteral("Pause Playback") : QStringLiteral("Play Recording"));
    setSymbolIcon(m_play, m_isPlaying ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
    m_play->setEnabled(m_selectedFileURL && !busy);
    m_save->setEnabled(m_selectedFileURL && !busy);
    // Transcription needs a take and a chosen model, with nothing transcribing, recording or
    // starting.
    m_section->setTranscribeEnabled(!transcribing && !busy && m_selectedFileURL.has_value() &&
                                    m_models->selectedModelURL().has_value());
}

void RecordAudioView::toggleRecording()
{
    if (m_isRecording)
        stopRecording(false);
    else
        requestPermissionAndStart();
}

void RecordAudioView::requestPermissionAndStart()
{
    // A second click while a start is pending does nothing.
    if (isStarting())
        return;
    m_run->clearError();
    m_run->setStatus(QString());
    // Playback stops and its player is released before a new take can replace the file.
    stopPlayback(true);
    // The sound server grants access to every local client: the answer is yes.
    startRecording(true);
}

void RecordAudioView::startRecording(bool granted)
{
    if (!granted) {
        m_run->setError(QStringLiteral("Microphone access is required to record."));
        return;
    }
    // The same guard covers calls that come straight here rather than through the button.
    if (isStarting() || m_isRecording)
        return;
    // The capture is opened first; the previous take and the output stay
    // until audio flows (takeStarted), so a failed start loses nothing.
    m_startingURL = uniqueRecordingURL(QStringLiteral("wav"));
    // The recorder is built from m_services.recorder; its started, startFailed and interrupted
    // signals decide what becomes of the take.
    m_startingRecorder = std::make_unique<MicrophoneRecorder>(m_services.recorder);
    connect(m_startingRecorder.get(), &MicrophoneRecorder::started, this, &RecordAudioView::takeStarted);
    connect(m_startingRecorder.get(), &MicrophoneRecorder::startFailed, this, &RecordAudioView::takeStartFailed);
    connect(m_startingRecorder.get(), &MicrophoneRecorder::interrupted, this, &RecordAudioView::takeInterrupted);
    m_startingRecorder->start(m_startingURL);
    refresh();
}

// The start succeeded, so only now are the search and output cleared, the previous take removed
// and the new path selected. m_lastHistoryRecordingPath is reset so the new take can join the
// history. Ignored when no start is pending, for example after handleDisappear dropped it.
void RecordAudioView::takeStarted()
{
    if (!m_startingRecorder)
        return;
    m_output->setSearchText(QString());
    m_output->clearOutput();
    removePreviousTake();
    m_lastHistoryRecordingPath.reset();
    m_audioRecorder = std::move(m_startingRecorder);
    m_isRecording = true;
    m_isPaused = false;
    m_recordingStart = m_clock();
    m_recordingAccumulated = 0;
    m_recordingDuration = 0;
    // This also stops playback, updates the window model and probes the length of the new, still
    // growing file.
    setSelectedFileURL(m_startingURL);
    m_recordingTimer->start();
    m_run->setStatus(QStringLiteral("Recording…"));
    refresh();
}

void RecordAudioView::takeStartFailed(const QString &reason)
{
    // Called from the recorder's own signal: it goes once that returns.
    if (m_startingRecorder)
        m_startingRecorder.release()->deleteLater();
    // The previous take and the output are untouched, so the failure loses nothing.
    m_run->setError(QStringLiteral("Could not start recording: ") + reason);
    refresh();
}

void RecordAudioView::takeInterrupted(const QString &reason)
{
    // Only a current take is handled; a signal after the take has ended is ignored.
    if (!m_isRecording)
        return;
    // The recorder has already completed the file with what it got.
    stopRecording(false);
    m_run->setError(QStringLiteral("Recording stopped: ") + reason +
                    QStringLiteral(". What was recorded until then is kept."));
}

void RecordAudioView::removePreviousTake()
{
    if (!m_selectedFileURL)
        return;
    // Only a take the history holds a copy of may go; any other stays in
    // the temporary folder, where the user was told it is.
    if (m_services.historyHoldsTake(*m_selectedFileURL))
        QFile::remove(*m_selectedFileURL);
}

// The same path changes nothing. A different one, or none, first drops the old player so it is
// never reused on the new file, then updates the window and the length.
void RecordAudioView::setSelectedFileURL(const std::optional<QString> &url)
{
    if (url == m_selectedFileURL)
        return;
    m_selectedFileURL = url;
    stopPlayback(true);
    updateTranscriptWindowModel();
    loadPlaybackDuration();
}

// Seconds since the last start or resume; it is 0 while paused because m_recordingStart is empty
// then.
double RecordAudioView::runningSeconds() const
{
    return m_recordingStart ? m_recordingStart->msecsTo(m_clock()) / 1000.0 : 0.0;
}

void RecordAudioView::recordingTimerTick()
{
    // Example: 30 s before a pause plus 12.5 s since resuming gives 42.5, shown as "0:43".
    m_recordingDuration = m_recordingAccumulated + runningSeconds();
    // Polled every 150 ms from the recorder rather than pushed by it.
    m_inputLevel = m_audioRecorder ? m_audioRecorder->level() : 0.0f;
    refresh();
}

void RecordAudioView::togglePause()
{
    if (m_isPaused)
        resumeRecording();
    else
        pauseRecording();
}

void RecordAudioView::pauseRecording()
{
    if (!m_isRecording || m_isPaused)
        return;
    // The running span joins the accumulated total and the start is cleared, so paused time is
    // never counted; the timer stops, which freezes the display.
    m_recordingAccumulated += runningSeconds();
    m_recordingStart.reset();
    if (m_audioRecorder)
        m_audioRecorder->pause();
    m_recordingTimer->stop();
    m_recordingDuration = m_recordingAccumulated;
    m_isPaused = true;
    m_inputLevel = 0;
    m_run->setStatus(QStringLiteral("Recording paused."));
    refresh();
}

void RecordAudioView::resumeRecording()
{
    if (!m_isRecording || !m_isPaused)
        return;
    // A new span begins now, while m_recordingAccumulated keeps the time before the pause.
    m_recordingStart = m_clock();
    if (m_audioRecorder)
        m_audioRecorder->resume();
    m_recordingTimer->start();
    m_isPaused = false;
    m_run->setStatus(QStringLiteral("Recording…"));
    refresh();
}

// discard false keeps the take and adds it to the history; true deselects it. The duration is
// taken first, and the reset of m_recordingAccumulated afterwards leaves m_recordingDuration
// showing the finished take's length.
void RecordAudioView::stopRecording(bool discard)
{
    m_recordingAccumulated += runningSeconds();
    m_recordingDuration = m_recordingAccumulated;
    m_recordingTimer->stop();
    m_recordingStart.reset();
    stopPlayback(true);
    std::optional<QString> incomplete;
    // A value returned by stop() is the reason the file could not be completed; it becomes the
    // run's error below, after any status.
    if (m_audioRecorder)
        incomplete = m_audioRecorder->stop(); // completes the file, paused or not
    // This may run inside the recorder's own signal: let it go afterwards.
    if (m_audioRecorder)
        m_audioRecorder.release()->deleteLater();
    m_isRecording = false;
    m_isPaused = false;
    m_inputLevel = 0;
    m_recordingAccumulated = 0;
    // A kept take is added to the history only when one is selected; a discarded one also clears
    // the status.
    if (discard) {
        setSelectedFileURL(std::nullopt);
        m_run->setStatus(QString());
    } else if (m_selectedFileURL) {
        addRecordingToHistory();
        m_run->setStatus(QStringLiteral("Recording ready. Transcribe when you're ready."));
    }
    if (incomplete)
        m_run->setError(QStringLiteral("The recording could not be completed: ") + *incomplete);
    refresh();
}

// Skipped when the file is gone or this path was already added. The path is recorded before the
// call, so a failed add is not retried for the same take; the error tells the user where the file
// stays.
void RecordAudioView::addRecordingToHistory()
{
    if (!m_selectedFileURL)
        return;
    const QString path = *m_selectedFileURL;
    if (!QFileInfo::exists(path) || m_lastHistoryRecordingPath == path)
        return;
    m_lastHistoryRecordingPath = path;
    if (const std::optional<QString> failure =
            m_services.addTake(path, m_models->selectedModelName().value_or(QStringLiteral("Unknown model")),
                               m_run->languageArgument())) {
        m_run->setError(QStringLiteral("The recording could not be added to the history (%1). It stays at %2.")
                            .arg(*failure, QDir::toNativeSeparators(path)));
    }
}

// Without a take there is nothing to play; otherwise the button alternates between pausing and
// starting.
void RecordAudioView::togglePlayback()
{
    if (!m_selectedFileURL)
        return;
    if (m_isPlaying)
        pausePlayback();
    else
        startPlayback(*m_selectedFileURL);
}

void RecordAudioView::setIsPlaying(bool playing)
{
    m_isPlaying = playing;
    m_transcriptWindowModel->setIsPlaying(playing);
}

void RecordAudioView::setPlaybackCurrentTime(double seconds)
{
    m_playbackCurrentTime = seconds;
    m_transcriptWindowModel->setCurrentTime(seconds);
}

void RecordAudioView::setPlaybackDuration(double seconds)
{
    m_playbackDuration = seconds;
    m_transcriptWindowModel->setPlaybackDuration(seconds);
}

// An existing player is reused and keeps its position. Otherwise a new one is made and opened; if
// that fails, the error is set and no player is kept. Its signals are queued because handling them
// destroys the player, which must not happen during the player's own emission.
bool RecordAudioView::preparePlayer(const QString &url)
{
    if (m_audioPlayer) {
        // A paused playback goes on where it stopped.
        setPlaybackDuration(m_audioPlayer->duration());
        return true;
    }
    std::unique_ptr<AudioPlayer> player = m_services.makePlayer();
    if (const std::optional<QString> failure = player->open(url)) {
        m_run->setError(QStringLiteral("Unable to play audio: ") + *failure);
        m_isPlaying = false; // the window's model keeps what it had
        refresh();
        return false;
    }
    connect(player.get(), &AudioPlayer::finished, this, &RecordAudioView::playbackFinished, Qt::QueuedConnection);
    connect(
        player.get(), &AudioPlayer::failed, this,
        [this](const QString &why) {
            m_run->setError(QStringLiteral("Unable to play audio: ") + why);
            stopPlayback(true);
        },
        Qt::QueuedConnection);
    m_audioPlayer = std::move(player);
    setPlaybackDuration(m_audioPlayer->duration());
    setPlaybackCurrentTime(m_audioPlayer->currentTime());
    return true;
}

// Play begins only once a player could be prepared; the 200 ms timer then keeps the shown time in
// step.
void RecordAudioView::startPlayback(const QString &url)
{
    if (!preparePlayer(url))
        return;
    m_audioPlayer->play();
    setIsPlaying(true);
    m_playbackTimer->start();
    m_run->setStatus(QStringLiteral("Playing recording…"));
    refresh();
}

// The time is read once more before the timer stops, so the window shows where playback paused.
void RecordAudioView::pausePlayback()
{
    if (!m_audioPlayer)
        return;
    m_audioPlayer->pause();
    setIsPlaying(false);
    syncPlaybackTime();
    m_playbackTimer->stop();
    refresh();
}

void RecordAudioView::syncPlaybackTime()
{
    if (!m_audioPlayer)
        return;
    // Polled every 200 ms while playing; each read also updates the transcript window model.
    setPlaybackCurrentTime(m_audioPlayer->currentTime());
    // The real player learns the length only once the file is loaded.
    const double duration = m_audioPlayer->duration();
    if (duration > 0 && duration != m_playbackDuration)
        setPlaybackDuration(duration);
}

// A player is made when needed so seeking works before the first play. The target is clamped to
// [0, duration]; with an unknown or infinite duration only the lower bound applies. Example: with
// a 60 s duration, 75 becomes 60 and -3 becomes 0. play() is called again only if playback was
// running.
void RecordAudioView::seekPlayback(double seconds)
{
    if (!m_selectedFileURL)
        return;
    if (!preparePlayer(*m_selectedFileURL) || !m_audioPlayer)
        return;
    const double duration = m_audioPlayer->duration();
    const double limit = duration > 0 && std::isfinite(duration) ? duration : seconds;
    const double target = std::max(std::min(seconds, limit), 0.0);
    m_audioPlayer->setCurrentTime(target);
    setPlaybackCurrentTime(target);
    if (m_isPlaying)
        m_audioPlayer->play();
}

// Runs queued, after the player's signal has returned, so the player can be destroyed here.
void RecordAudioView::playbackFinished()
{
    // The next Play starts again from the beginning, on a fresh player.
    stopPlayback(true);
}

// With reset true the player is destroyed and the next play opens the file fresh from the start;
// with false it is only stopped. The shown time returns to 0 either way.
void RecordAudioView::stopPlayback(bool reset)
{
    m_playbackTimer->stop();
    if (m_audioPlayer) {
        m_audioPlayer->stop();
        if (reset)
            m_audioPlayer.reset();
    }
    setIsPlaying(false);
    setPlaybackCurrentTime(0);
    refresh();
}

// Probes the take's length without a player. A non-finite or non-positive result is stored as 0,
// meaning unknown, until syncPlaybackTime learns the real length.
void RecordAudioView::loadPlaybackDuration()
{
    double seconds = 0;
    if (m_selectedFileURL) {
        const AudioPreparation probe(PreparationScreen::microphone, nullptr, {}, mediaConverter());
        seconds = probe.playbackDuration(*m_selectedFileURL);
    }
    setPlaybackDuration(std::isfinite(seconds) && seconds > 0 ? seconds : 0);
}

void RecordAudioView::openTranscriptWindow()
{
    m_transcriptWindow->openTranscriptWindow();
}

// Pushes the whole state to the window model at once; the setters above keep it current between
// such calls.
void RecordAudioView::updateTranscriptWindowModel()
{
    TranscriptWindowModel &model = *m_transcriptWindowModel;
    model.setTranscript(m_output->outputText());
    model.setCounts(m_output->countsText());
    model.setSegments(m_run->outputTracker().windowSegments(m_output->stripDashes()));
    model.setIsPlaybackAvailable(m_selectedFileURL.has_value());
    model.setIsPlaying(m_isPlaying);
    model.setCurrentTime(m_playbackCurrentTime);
    model.setPlaybackDuration(m_playbackDuration);
}

void RecordAudioView::saveAudio()
{
    if (!m_selectedFileURL)
        return;
    const QString take = *m_selectedFileURL;
    // The take's own file name is offered, with wav as the only type.
    const std::optional<QString> destination =
        m_services.audioSaveDialog->savePanelURL(QFileInfo(take).fileName(), {QStringLiteral("wav")});
    if (!destination)
        return;
    // Copied beside the destination and renamed over it: a failure leaves
    // a file the user chose to replace as it was; the take onto itself is
    // left alone.
    if (const std::optional<Error> failure = copyFileAtomically(take, *destination)) {
        // On failure the status keeps its last text and only the error is set.
        m_run->setError(QStringLiteral("Could not save recording: ") + failure->description);
        return;
    }
    m_run->setStatus(QStringLiteral("Saved recording to ") + QFileInfo(*destination).fileName());
}

// A transcription asked for during recording first stops and keeps the take, so the run reads a
// completed file.
void RecordAudioView::startTranscription()
{
    if (m_isRecording)
        stopRecording(false);
    TranscriptionRun::Inputs inputs;
    inputs.source = m_selectedFileURL;
    inputs.modelFile = m_models->selectedModelURL();
    inputs.modelName = m_models->selectedModelName().value_or(QString());
    m_run->startTranscription(inputs);
}

// The run is saved with the text as shown, the raw output and the dash setting at the moment it
// finished.
void RecordAudioView::saveTranscriptToHistory(const RunSnapshot &snapshot)
{
    m_services.saveToHistory(
        snapshot, HistoryRunOutput{m_output->outputText(), m_run->state().rawOutput, m_output->stripDashes()});
}

QString RecordAudioView::outputText() const
{
    return m_output->outputText();
}

// Segments follow the same dash setting as the shown text.
QList<TranscriptSegment> RecordAudioView::segments() const
{
    return m_run->outputTracker().segments(m_output->stripDashes());
}

// The export's default name comes from the take's path, or from an empty string when there is
// none.
QString RecordAudioView::defaultNameSource() const
{
    return m_selectedFileURL.value_or(QString());
}

void RecordAudioView::setStatus(const QString &status)
{
    m_run->setStatus(status);
}

// nullopt clears the run's error; any text replaces it.
void RecordAudioView::setError(const std::optional<QString> &error)
{
    if (error)
        m_run->setError(*error);
    else
        m_run->clearError();
}

} // namespace velnote
