/*
 * Implements a six-pixel level meter and the microphone recording screen. The screen hands
 * recording to a MicrophoneTake and relays the take's status, error and warning signals into its
 * TranscriptionRun, which owns the status line and the transcript. Any change in the take, run,
 * model choice or playback comes back through refresh, which derives every label and enabled state
 * from current state. Playback goes through a PlaybackController, Save Audio through the audio
 * save dialog, transcription through the run, and each finished run goes to saveToHistory. The
 * constructor must create the run and models before the take, and build the widgets before
 * connecting to them.
 */
#include "gui/recording/RecordAudioView.h"

#include "core/AudioPreparation.h"
#include "core/HistorySaving.h"
#include "core/export/ExportFiles.h"
#include "core/viewer/TranscriptWindowModel.h"
#include "desktop/SymbolIcons.h"
#include "desktop/TextStyles.h"
#include "desktop/export/SaveDialog.h"
#include "gui/ScreenServices.h"
#include "gui/recording/RecordingControls.h"
#include "gui/screens/ModelChoice.h"
#include "gui/screens/OutputAreaModel.h"
#include "gui/screens/TranscriptionSection.h"
#include "gui/viewer/TranscriptWindowHost.h"
#include "gui/viewer/WindowPlayback.h"
#include "media/audio/AudioPlayer.h"
#include "media/audio/CaptureTiming.h"
#include "media/audio/PlaybackController.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velnote
{

// The bar draws m_shownFraction, not m_level. A 120 ms OutCubic animation moves that fraction
// toward each new level, repainting on every step.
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

// Levels outside 0…1 are compared after clamping, so only a visible change restarts the animation.
// For example, 1.3 after 1.0 clamps to 1 both times: the raw 1.3 is stored and the bar repaints,
// but no animation starts. levelChanged must be read before m_level is overwritten.
void LevelBar::setLevel(double level, bool isActive)
{
    const double clamped = std::clamp(level, 0.0, 1.0);
    const bool levelChanged = clamped != std::clamp(m_level, 0.0, 1.0);
    // Returns only when both the raw level and the active flag are unchanged, so a flag-only
    // change still repaints with the new colour.
    if (level == m_level && isActive == m_isActive)
        return;
    m_level = level;
    m_isActive = isActive;
    // Starting from the fraction now shown lets an interrupted animation continue from where it is
    // instead of jumping.
    if (levelChanged) {
        m_animation->stop();
        m_animation->setStartValue(m_shownFraction);
        m_animation->setEndValue(clamped);
        m_animation->start();
    }
    update();
}

// The target width, not the animated one. For example, 200 px at level 0.25 gives 50 px. Level 0
// still gives stubWidth, so a silent input shows a stub rather than nothing.
double LevelBar::fillWidth() const
{
    return std::max(width() * std::clamp(m_level, 0.0, 1.0), stubWidth);
}

void LevelBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Half the height as radius makes both shapes pills: a 6 px bar has 3 px corners.
    const qreal radius = height() / 2.0;
    QColor track = TextStyles::secondaryColor();
    track.setAlphaF(0.15f);
    painter.setBrush(track);
    painter.drawRoundedRect(rect(), radius, radius);
    // Green at 70% while active, gray at 30% otherwise, so a paused or idle meter reads as off.
    QColor fill = m_isActive ? TextStyles::green() : QColor(Qt::gray);
    fill.setAlphaF(m_isActive ? 0.7f : 0.3f);
    painter.setBrush(fill);
    const double width = std::max(this->width() * m_shownFraction, stubWidth);
    painter.drawRoundedRect(QRectF(0, 0, width, height()), radius, radius);
}

namespace
{

// Set as the run's status while playback runs. m_statusBeforePlayback is also built from it, and
// the playback handler asks it which status to restore.
const QString playingStatus = QStringLiteral("Playing recording…");

} // namespace

RecordAudioView::RecordAudioView(Services services, QWidget *parent)
    : QWidget(parent), m_services(std::move(services)), m_statusBeforePlayback({playingStatus})
{
    setObjectName(QStringLiteral("recordAudioView"));
    MicrophoneTake::Services &take = m_services.take;
    // Every service must be present, except that either models or modelsViewModel will do.
    requireServices(m_services.backend && m_services.converter && (m_services.models || m_services.modelsViewModel) &&
                        m_services.saveToHistory && take.addTake && take.historyHoldsTake && take.makeRecorder &&
                        m_services.makePlayer && m_services.audioSaveDialog && m_services.exportDialog &&
                        m_services.clock,
                    "RecordAudioView");
    // Without a given ModelChoice the screen builds one from the view model. setParent then makes
    // the screen the owner in both cases.
    m_models = m_services.models ? m_services.models : new ModelChoice(*m_services.modelsViewModel, this);
    m_models->setParent(this);
    m_run = new TranscriptionRun(RunPolicy::microphone(), m_services.backend, this);
    m_run->setClock(m_services.clock);
    // The default labels read the selected model name and the run's language each time the take
    // asks. They must be filled in before the MicrophoneTake is built from `take`.
    if (!take.labels) {
        take.labels = [this] {
            return MicrophoneTake::Labels{m_models->selectedModelName(), m_run->languageArgument()};
        };
    }
    m_take = new MicrophoneTake(take, this);
    m_take->setClock(m_services.clock);
    m_playback = new PlaybackController(m_services.makePlayer, this);
    // Every playback change is pushed to the transcript window's model. Once playback is no longer
    // playing, the status kept before it started is restored, but only if that differs from the
    // current one.
    connect(m_playback, &PlaybackController::changed, this, [this] {
        showPlayback(*transcriptWindowModel(), *m_playback);
        if (!m_playback->isPlaying()) {
            const QString status = m_statusBeforePlayback.afterPlayback(m_run->state().status);
            if (status != m_run->state().status)
                m_run->setStatus(status);
        }
        refresh();
    });
    connect(m_playback, &PlaybackController::failed, m_run, &TranscriptionRun::setError);
    // build creates m_section and the buttons, so every connect that names them has to come after
    // it.
    build();
    connect(m_take, &MicrophoneTake::started, this, &RecordAudioView::takeStarted);
    connect(m_take, &MicrophoneTake::selectedFileChanged, this, &RecordAudioView::selectedFileChanged);
    // A take about to stop ends playback first, so the file is not being played while it is
    // finished.
    connect(m_take, &MicrophoneTake::aboutToStop, this, [this] { stopPlayback(); });
    connect(m_take, &MicrophoneTake::stopped, this, [this] {
        // std::exchange reads and clears the flag in one step. A transcription deferred by
        // startTranscription therefore runs once, when the take is whole, and never again on a
        // later stop.
        if (std::exchange(m_transcribeWhenWhole, false))
            startTranscription();
    });
    connect(m_take, &MicrophoneTake::statusChanged, m_run, &TranscriptionRun::setStatus);
    connect(m_take, &MicrophoneTake::errorOccurred, m_run, &TranscriptionRun::setError);
    connect(m_take, &MicrophoneTake::warningWithdrawn, m_run, &TranscriptionRun::withdrawFromError);
    connect(m_take, &MicrophoneTake::changed, this, &RecordAudioView::refresh);
    connect(m_run, &TranscriptionRun::stateChanged, this, &RecordAudioView::refresh);
    connect(m_models, &ModelChoice::changed, this, &RecordAudioView::refresh);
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
    // The take's name wraps rather than widen the screen, in room kept for
    // two lines: a name that wraps once the take is ready moves neither
    // Record under the pointer nor the buttons below.
    m_subtitle->setWordWrap(true);
    m_subtitle->setFont(TextStyles::footnote());
    m_subtitle->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const QFontMetrics lines = m_subtitle->fontMetrics();
    m_subtitle->setMinimumHeight(lines.boundingRect(QRect(0, 0, 1000, 1000), Qt::TextWordWrap, "A\nA").height());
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
    // As on the meeting screen: each button keeps the width of its longest
    // title and Pause its place while hidden, so Stop Recording is where
    // Record was and a second click stops rather than pauses.
    m_record = new QPushButton(this);
    m_record->setObjectName(QStringLiteral("recordButton"));
    showRecordButton(m_record, false, QStringLiteral("Record"));
    // Both buttons are sized once for their widest title, so changing the title never changes the
    // layout.
    reserveWidthForTitles(m_record, {QStringLiteral("Record"), QStringLiteral("Stop Recording")});
    m_pause = new QPushButton(this);
    m_pause->setObjectName(QStringLiteral("pauseButton"));
    setSymbolIcon(m_pause, QStringLiteral("pause.circle"));
    reserveWidthForTitles(m_pause, {QStringLiteral("Pause"), QStringLiteral("Resume")});
    // Pause keeps its space while hidden. Showing it when recording starts therefore does not
    // shift Record.
    QSizePolicy keepPlace = m_pause->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    m_pause->setSizePolicy(keepPlace);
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

    RunOutputArea::Screen screen;
    // Exports are named after the selected take, or after an empty name when there is none.
    screen.nameSource = [this] { return selectedFileURL().value_or(QString()); };
    screen.exportDialog = m_services.exportDialog.get();
    screen.playback.onTogglePlay = [this] { togglePlayback(); };
    screen.playback.onSeek = [this](double seconds) { seekPlayback(seconds); };
    // The window offers playback only while there is a take to play.
    screen.showPlayback = [this](TranscriptWindowModel &model) {
        model.setIsPlaybackAvailable(selectedFileURL().has_value());
        showPlayback(model, *m_playback);
    };
    m_outputArea = new RunOutputArea(m_run, std::move(screen), this);
    layout->addWidget(m_outputArea, 1);
}

void RecordAudioView::handleAppear()
{
    // Model statuses are refreshed first, so the following refresh judges Transcribe against the
    // models available now.
    m_models->refreshStatuses();
    refresh();
    updateTranscriptWindowModel();
}

void RecordAudioView::handleRecoveredRecording(const QString &message, const QString &latest)
{
    // An empty latest path adopts nothing, but the recovery message still becomes the status.
    if (!latest.isEmpty())
        m_take->adoptTake(latest);
    m_run->setStatus(m_recoveryStatus.recovered(message));
}

void RecordAudioView::handleRecoveryUnderWay(int count)
{
    // When underWay gives no line, the current status is left as it is.
    if (const std::optional<QString> line = m_recoveryStatus.underWay(count, m_run->state().status))
        m_run->setStatus(*line);
}

void RecordAudioView::handleDisappear()
{
    // The app closes: an open take is stopped as Stop does, keeping what the
    // microphone still holds of the time up to now.
    if (m_take->isRecording())
        m_take->stop(false);
    // The wait ends when the take emits stopped, and at most one second past the longest capture
    // delivery wait. end() runs only after that, on a take that has finished or been given up on.
    if (m_take->isFinishing())
        waitForFinishingWithNotice(window(),
                                   QStringLiteral("Finishing the recording… Velnote closes when it is saved."),
                                   CaptureDelivery::longestWaitMs + 1000, m_take, &MicrophoneTake::stopped);
    m_take->end();
    stopPlayback();
}

void RecordAudioView::refresh()
{
    const bool transcribing = m_run->state().isTranscribing;
    // While a take is being opened the previous one is still current, but
    // it is about to be replaced: nothing may start on it.
    const bool recording = isRecording();
    const bool paused = isPaused();
    const bool hasTake = selectedFileURL().has_value();
    // busy covers starting, recording and finishing. Play, Save Audio and Transcribe all stay off
    // until the take's file is settled.
    const bool busy = recording || isStarting() || isFinishing();
    m_headline->setText(recording       ? QStringLiteral("Recording…")
                        : isFinishing() ? QStringLiteral("Finishing recording…")
                        : !hasTake ? QStringLiteral("No recording yet")
                                   : QStringLiteral("Latest recording ready"));
    m_subtitle->setText(recordingSubtitle());
    // The meter is coloured as active only while recording and not paused.
    m_levelBar->setLevel(inputLevel(), recording && !paused);
    m_levelCaption->setText(levelCaption());
    showRecordButton(m_record, recording, QStringLiteral("Record"));
    // Record stays enabled while recording, because it is also the stop button. It is disabled
    // only while a take is opening or finishing, or while a transcript is being made.
    m_record->setEnabled(!transcribing && !isStarting() && !isFinishing());
    m_pause->setVisible(recording);
    m_pause->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    setSymbolIcon(m_pause, paused ? QStringLiteral("play.circle") : QStringLiteral("pause.circle"));
    m_pause->setEnabled(!transcribing);
    const bool playing = m_playback->isRunning();
    m_play->setText(playing ? QStringLiteral("Pause Playback") : QStringLiteral("Play Recording"));
    setSymbolIcon(m_play, playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
    m_play->setEnabled(hasTake && !busy);
    m_save->setEnabled(hasTake && !busy);
    // Transcribe also needs a selected model with a file on disk.
    m_section->setTranscribeEnabled(!transcribing && !busy && hasTake && m_models->selectedModelURL().has_value());
}

void RecordAudioView::toggleRecording()
{
    // Stopping through Record keeps the audio, since discard is false.
    if (isRecording())
        stopRecording(false);
    else
        requestPermissionAndStart();
}

void RecordAudioView::requestPermissionAndStart()
{
    // A second click while a take opens or finishes is ignored, so no second take is started over
    // it.
    if (isStarting() || isFinishing())
        return;
    m_run->clearError();
    m_run->setStatus(QString());
    // The old error, status and recovery line are cleared before the new take, and playback of the
    // old take is stopped.
    m_recoveryStatus.recordingStarted(QString());
    stopPlayback();
    // The sound server grants access to every local client: the answer is yes.
    startRecording(true);
}

void RecordAudioView::startRecording(bool granted)
{
    // A refusal sets an error and starts no take. The only caller here always passes true.
    if (!granted) {
        m_run->setError(QStringLiteral("Microphone access is required to record."));
        return;
    }
    m_take->start();
}

void RecordAudioView::takeStarted()
{
    // A new take empties the search field and the previous transcript.
    output()->setSearchText(QString());
    output()->clearOutput();
}

void RecordAudioView::selectedFileChanged()
{
    // Playback of the old file stops before the window model and duration are reloaded for the new
    // selection.
    stopPlayback();
    updateTranscriptWindowModel();
    loadPlaybackDuration();
}

void RecordAudioView::recordingTimerTick()
{
    m_take->tick();
}

void RecordAudioView::togglePause()
{
    if (isPaused())
        resumeRecording();
    else
        pauseRecording();
}

void RecordAudioView::pauseRecording()
{
    m_take->pause();
}

void RecordAudioView::resumeRecording()
{
    m_take->resume();
}

void RecordAudioView::stopRecording(bool discard)
{
    m_take->stop(discard);
}

void RecordAudioView::togglePlayback()
{
    if (!selectedFileURL())
        return;
    // The status is saved and replaced only when the toggle left playback running. When it pauses
    // or stops, the changed handler restores the saved status.
    m_playback->togglePlayback(*selectedFileURL());
    if (!m_playback->isRunning())
        return;
    m_statusBeforePlayback.keep(m_run->state().status);
    m_run->setStatus(playingStatus);
}

void RecordAudioView::seekPlayback(double seconds)
{
    // The player is prepared for the take before seeking. With no take, or when preparation fails,
    // the seek is dropped.
    if (selectedFileURL() && m_playback->preparePlayer(*selectedFileURL()))
        m_playback->seek(seconds);
}

void RecordAudioView::stopPlayback()
{
    m_playback->stopPlayback();
}

void RecordAudioView::loadPlaybackDuration()
{
    // With no take the duration is reported as 0.
    double seconds = 0;
    if (selectedFileURL()) {
        const AudioPreparation probe(PreparationScreen::microphone, nullptr, {}, *m_services.converter);
        seconds = probe.playbackDuration(*selectedFileURL());
    }
    m_playback->setMediaDuration(seconds);
}

void RecordAudioView::openTranscriptWindow()
{
    transcriptWindowHost()->openTranscriptWindow();
}

void RecordAudioView::updateTranscriptWindowModel()
{
    m_outputArea->updateTranscriptWindowModel();
}

void RecordAudioView::saveAudio()
{
    if (!selectedFileURL())
        return;
    const QString take = *selectedFileURL();
    // The dialog suggests the take's own file name with a wav filter. No path means the user
    // cancelled, and nothing changes.
    const std::optional<QString> destination =
        m_services.audioSaveDialog->chooseSavePath(QFileInfo(take).fileName(), {QStringLiteral("wav")});
    if (!destination)
        return;
    // Copied beside the destination and renamed over it: a failure leaves
    // a file the user chose to replace as it was; the take onto itself is
    // left alone.
    if (const std::optional<Error> failure = copyFileAtomically(take, *destination)) {
        // A failed copy shows its description as the run's error, and no saved status is set.
        m_run->setError(QStringLiteral("Could not save recording: ") + failure->description);
        return;
    }
    m_run->setStatus(QStringLiteral("Saved recording to ") + QFileInfo(*destination).fileName());
}

void RecordAudioView::startTranscription()
{
    // A running take is stopped, keeping its audio, before anything is transcribed.
    if (isRecording())
        stopRecording(false);
    // The take's last audio is still on its way: it runs once the take is whole.
    m_transcribeWhenWhole = isFinishing();
    if (m_transcribeWhenWhole)
        return;
    // Each start reads the current take, model file, model name and language, so a deferred run
    // uses the selection in place when the take finishes.
    TranscriptionRun::Inputs inputs;
    inputs.source = selectedFileURL();
    inputs.modelFile = m_models->selectedModelURL();
    inputs.modelName = m_models->selectedModelName().value_or(QString());
    m_run->startTranscription(inputs);
}

void RecordAudioView::saveTranscriptToHistory(const RunSnapshot &snapshot)
{
    // The snapshot is saved together with the output area's current history output.
    m_services.saveToHistory(snapshot, m_outputArea->historyOutput());
}

} // namespace velnote
