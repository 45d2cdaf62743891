/*
 * Records system audio, optionally mixed with the microphone, through a ScreenAudioRecorder, then
 * plays, saves and transcribes the latest recording through a TranscriptionRun shown by a
 * TranscriptionSection and a RunOutputArea. The constructor builds the widgets and then connects
 * recorder, run, model and button signals to handlers. Each handler changes a little state and
 * ends in refresh(), which rebuilds every label, title and enabled state from the recorder, the
 * run and the shared status line m_recordStatus. Errors from recording, saving and history all go
 * through the run's error, so one red line shows them. Two players coexist: the recorder's for the
 * latest file and m_transcriptPlayback for an older recording whose transcript is still shown, and
 * olderTranscriptRecording() decides which of them drives the transcript window.
 */
#include "gui/recording/MeetingRecorderView.h"

#include "core/AudioPreparation.h"
#include "core/StandardFolders.h"
#include "core/Threading.h"
#include "core/TranscriptProgress.h"
#include "core/export/ExportFiles.h"
#include "core/viewer/TranscriptWindowModel.h"
#include "desktop/PlaybackSlider.h"
#include "desktop/SymbolIcons.h"
#include "desktop/TextStyles.h"
#include "desktop/export/SaveDialog.h"
#include "gui/ScreenServices.h"
#include "gui/recording/RecordingControls.h"
#include "gui/screens/ErrorDisplay.h"
#include "gui/screens/FlowLayout.h"
#include "gui/screens/ModelChoice.h"
#include "gui/screens/OutputAreaModel.h"
#include "gui/screens/TranscriptionSection.h"
#include "gui/viewer/TranscriptWindowHost.h"
#include "gui/viewer/WindowPlayback.h"
#include "media/recording/MeetingRecording.h"
#include "media/recording/ScreenAudioRecorder.h"

#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velnote
{

namespace
{

// Canonical paths are compared only when both files exist, so links and ".." parts resolve to one
// file. canonicalFilePath() is empty for a missing file, so otherwise the cleaned absolute paths
// are compared instead.
bool isSameFile(const QString &a, const QString &b)
{
    const QFileInfo left(a);
    const QFileInfo right(b);
    if (left.exists() && right.exists())
        return left.canonicalFilePath() == right.canonicalFilePath();
    return QDir::cleanPath(left.absoluteFilePath()) == QDir::cleanPath(right.absoluteFilePath());
}

// These lines are compared against m_recordStatus elsewhere, so each is kept as a single shared
// constant instead of being spelled again at each use.
const QString playingStatus = QStringLiteral("Playing latest recording…");
const QString finishingStatus = QStringLiteral("Finishing recording…");
const QString pausedStatus = QStringLiteral("Playback paused.");

} // namespace

// Floors to whole seconds, and zero or negative input gives 0. Minutes never wrap into hours:
// 125.7 gives "2:05" and 3725 gives "62:05".
QString formatElapsed(double seconds)
{
    const long long whole = seconds > 0 ? static_cast<long long>(std::floor(seconds)) : 0;
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// The checks run in priority order: paused beats plain recording, recording beats finishing, and
// finishing hides the ready line even when an output URL already exists.
QString MeetingScreenText::headline(bool isRecording, bool isPaused, bool isFinishing, double elapsed,
                                    const std::optional<QString> &outputURL)
{
    if (isRecording && isPaused)
        return QStringLiteral("Recording paused at ") + formatElapsed(elapsed);
    if (isRecording)
        return QStringLiteral("Recording system audio… ") + formatElapsed(elapsed);
    // Record is off until the files are complete: no invitation to press it.
    if (isFinishing)
        return {};
    if (outputURL)
        return QStringLiteral("Latest recording ready: ") + QFileInfo(*outputURL).fileName();
    return QStringLiteral("Press Record to capture system output audio.");
}

QString MeetingScreenText::recordTitle(bool includeMic)
{
    return includeMic ? QStringLiteral("Record System Audio + Microphone") : QStringLiteral("Record System Audio");
}

// Rewrites an error that begins with one of the recorder's during-recording microphone prefixes
// into a finished-recording sentence, keeping whatever follows the prefix. For example,
// micStoppedPrefix + "X" becomes "Microphone capture stopped. The rest of the recording has system
// audio only. X". Any other error is returned unchanged.
QString MeetingScreenText::errorAfterRecording(const QString &error)
{
    static const std::pair<QString, QString> tenses[] = {
        {MeetingRecording::micStoppedPrefix,
         QStringLiteral("Microphone capture stopped. The rest of the recording has system audio only. ")},
        {MeetingRecording::micUnavailablePrefix,
         QStringLiteral("Microphone capture unavailable. The recording has system audio only. ")},
    };
    for (const auto &[during, after] : tenses)
        if (error.startsWith(during))
            return after + error.mid(during.size());
    return error;
}

MeetingRecorderView::MeetingRecorderView(Services services, QWidget *parent)
    : QWidget(parent), m_services(std::move(services)), m_statusBeforePlayback({playingStatus, pausedStatus})
{
    setObjectName(QStringLiteral("meetingRecorderView"));
    // The model chooser may be injected or built here from the models view model, so at least one
    // of the two must be present.
    requireServices(m_services.backend && (m_services.models || m_services.modelsViewModel) &&
                        m_services.saveToHistory && m_services.addRecording && m_services.platform.capture &&
                        m_services.makePlayer && m_services.audioSaveDialog && m_services.exportDialog &&
                        m_services.clock,
                    "MeetingRecorderView");
    m_models = m_services.models ? m_services.models : new ModelChoice(*m_services.modelsViewModel, this);
    // Reparenting makes an injected chooser owned by this view just like one built here.
    m_models->setParent(this);
    m_recorder = new ScreenAudioRecorder(m_services.platform, m_services.makePlayer, this);
    m_run = new TranscriptionRun(RunPolicy::meeting(), m_services.backend, this);
    m_run->setClock(m_services.clock);
    m_transcriptPlayback = new PlaybackController(m_services.makePlayer, this);
    m_clock = new QTimer(this);
    // The 250 ms tick only re-runs refresh() so the elapsed time in the headline advances;
    // refresh() itself starts and stops the timer.
    m_clock->setInterval(250);
    connect(m_clock, &QTimer::timeout, this, &MeetingRecorderView::refresh);
    // Must run before the connects below, because m_section, m_record and the other widgets they
    // use are created in build().
    build();

    connect(m_run, &TranscriptionRun::stateChanged, this, &MeetingRecorderView::refresh);
    connect(m_run, &TranscriptionRun::outputChanged, this, [this] {
        // Output during a run is of the recording the run was started on.
        if (m_run->state().isTranscribing)
            m_transcriptRecording = m_runRecording;
        // Once the transcript is of the latest recording, or there is none, the older-recording
        // player has nothing to play and is stopped.
        if (!olderTranscriptRecording())
            m_transcriptPlayback->stopPlayback();
        syncTranscriptWindowPlayback();
        refresh();
    });
    connect(m_transcriptPlayback, &PlaybackController::changed, this,
            &MeetingRecorderView::syncTranscriptWindowPlayback);
    // Playback failures are reported as the run's error, the screen's one error line.
    connect(m_transcriptPlayback, &PlaybackController::failed, m_run, &TranscriptionRun::setError);
    connect(m_models, &ModelChoice::changed, this, &MeetingRecorderView::refresh);
    connect(m_run, &TranscriptionRun::finished, this, &MeetingRecorderView::saveTranscriptToHistory);
    connect(m_section, &TranscriptionSection::transcribeRequested, this, &MeetingRecorderView::startTranscription);
    connect(m_recorder, &ScreenAudioRecorder::stateChanged, this, &MeetingRecorderView::refresh);
    connect(m_recorder, &ScreenAudioRecorder::startFinished, this, &MeetingRecorderView::handleStartFinished);
    connect(m_recorder, &ScreenAudioRecorder::isRecordingChanged, this,
            &MeetingRecorderView::handleRecordingStateChange);
    connect(m_recorder, &ScreenAudioRecorder::errorMessageChanged, this, &MeetingRecorderView::handleRecorderError);
    connect(m_recorder, &ScreenAudioRecorder::outputURLChanged, this, &MeetingRecorderView::handleOutputURLChange);
    connect(m_recorder, &ScreenAudioRecorder::micChanged, this, &MeetingRecorderView::handleMicChange);
    // Finished with nothing kept: no recording takes the line's place.
    connect(m_recorder, &ScreenAudioRecorder::finishingDone, this, [this] {
        // The line is cleared only if it still says finishing, so a newer status set meanwhile is
        // not wiped.
        if (m_recordStatus == finishingStatus)
            setRecordStatus(QString());
    });
    connect(m_recorder, &ScreenAudioRecorder::playbackChanged, this, [this] {
        syncTranscriptWindowPlayback();
        if (!m_recorder->isPlaying())
            m_recordStatus = m_statusBeforePlayback.afterPlayback(m_recordStatus);
        refresh();
    });
    connect(m_record, &QPushButton::clicked, this, &MeetingRecorderView::toggleRecording);
    connect(m_pause, &QPushButton::clicked, this, &MeetingRecorderView::togglePause);
    connect(m_play, &QPushButton::clicked, this, &MeetingRecorderView::playLatestRecording);
    connect(m_save, &QPushButton::clicked, this, &MeetingRecorderView::saveAudio);
    connect(m_includeMicSwitch, &QCheckBox::toggled, this, &MeetingRecorderView::setIncludeMic);
    connect(m_playbackBlock, &PlaybackSlider::seekRequested, m_recorder, &ScreenAudioRecorder::seek);
    // Sets titles and enabled states before any recorder or run signal has arrived.
    refresh();
}

MeetingRecorderView::~MeetingRecorderView() = default;

void MeetingRecorderView::build()
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(16);

    auto *header = new QVBoxLayout;
    header->setSpacing(8);
    auto *title = new QLabel(QStringLiteral("Record Meeting (System Audio)"), this);
    title->setFont(TextStyles::largeTitle());
    header->addWidget(title);
    auto *description = new QLabel(
        QStringLiteral("Capture “what you hear”: everything your computer plays through its default sound output, "
                       "taken from the sound server (PulseAudio or PipeWire), with no virtual devices. Only audio is "
                       "captured—no screen frames."),
        this);
    description->setWordWrap(true);
    TextStyles::setSecondary(description);
    header->addWidget(description);
    layout->addLayout(header);

    auto *controls = new QVBoxLayout;
    controls->setSpacing(12);
    m_includeMicSwitch = new QCheckBox(QStringLiteral("Include microphone (your voice)"), this);
    m_includeMicSwitch->setObjectName(QStringLiteral("includeMicSwitch"));
    m_includeMicSwitch->setChecked(m_includeMic);
    m_includeMicSwitch->setToolTip(QStringLiteral(
        "When on, mixes your microphone into the recording. Turned off while recording, your voice is left out "
        "from that moment."));
    controls->addWidget(m_includeMicSwitch);

    // Each button keeps the width of its longest title and Pause its place
    // while hidden, so nothing moves when a recording starts or stops; in a
    // narrow window the row wraps.
    auto *buttons = new FlowLayout(12, 8);
    m_record = new QPushButton(this);
    m_record->setObjectName(QStringLiteral("recordButton"));
    // Gives Record its idle title for the current microphone setting.
    showRecordButton(m_record, false, MeetingScreenText::recordTitle(m_includeMic));
    // Reserving the widest of the three titles keeps the button from changing width between idle
    // and recording.
    reserveWidthForTitles(m_record, {MeetingScreenText::recordTitle(true), MeetingScreenText::recordTitle(false),
                                     QStringLiteral("Stop Recording")});
    m_pause = new QPushButton(symbolIcon(QStringLiteral("pause.circle")), QString(), this);
    m_pause->setObjectName(QStringLiteral("pauseButton"));
    reserveWidthForTitles(m_pause, {QStringLiteral("Pause"), QStringLiteral("Resume")});
    QSizePolicy keepPlace = m_pause->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    m_pause->setSizePolicy(keepPlace);
    m_play = new QPushButton(symbolIcon(QStringLiteral("play.fill")), QString(), this);
    m_play->setObjectName(QStringLiteral("playLatestButton"));
    reserveWidthForTitles(
        m_play, {QStringLiteral("Play Latest"), QStringLiteral("Pause Playback"), QStringLiteral("Resume Playback")});
    m_save = new QPushButton(symbolIcon(QStringLiteral("square.and.arrow.down")), QStringLiteral("Save Audio"), this);
    m_save->setObjectName(QStringLiteral("saveAudioButton"));
    for (QPushButton *button : {m_record, m_pause, m_play, m_save})
        buttons->addWidget(button);
    controls->addLayout(buttons);

    auto *status = new QVBoxLayout;
    status->setSpacing(6);
    m_headline = new QLabel(this);
    m_headline->setObjectName(QStringLiteral("recordingHeadline"));
    m_headline->setFont(TextStyles::headline());
    m_headline->setWordWrap(true);
    status->addWidget(m_headline);
    m_recordStatusLabel = new QLabel(this);
    m_recordStatusLabel->setObjectName(QStringLiteral("recordStatus"));
    m_recordStatusLabel->setFont(TextStyles::subheadline());
    m_recordStatusLabel->setWordWrap(true);
    TextStyles::setSecondary(m_recordStatusLabel);
    status->addWidget(m_recordStatusLabel);
    // The headline and the status line keep their line when empty or hidden,
    // and the player its room, so what is below stays put at start and stop.
    for (QLabel *line : {m_headline, m_recordStatusLabel})
        line->setMinimumHeight(line->fontMetrics().lineSpacing());

    m_playbackBlock = new PlaybackSlider(
        {.sliderName = QStringLiteral("playbackSlider"), .formatTime = &formatDuration, .font = TextStyles::footnote()},
        this);
    m_playbackBlock->setObjectName(QStringLiteral("playbackBlock"));
    // Sized as when shown: the block keeps its room while hidden.
    m_playbackBlock->setPlayback(0, 0);
    status->addWidget(m_playbackBlock);
    // With retained size, hiding the status line or the slider leaves their space in the layout.
    for (QWidget *keeping : std::initializer_list<QWidget *>{m_recordStatusLabel, m_playbackBlock}) {
        QSizePolicy policy = keeping->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        keeping->setSizePolicy(policy);
    }

    m_error = new ErrorDisplay(ErrorDisplay::Style::row, QStringLiteral("recordingError"), this);
    status->addWidget(m_error);
    controls->addLayout(status);
    layout->addLayout(controls);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    m_section = new TranscriptionSection(m_run, m_models, TranscriptionSection::ErrorStyle::row, this);
    // Every error of the screen, the run's too, is told once: in red under
    // the recording's status.
    m_section->leaveErrorToScreen();
    layout->addWidget(m_section);

    // Which recording the transcript below is of, once that is not the
    // latest one.
    m_transcriptSource = new QLabel(this);
    m_transcriptSource->setObjectName(QStringLiteral("transcriptSource"));
    m_transcriptSource->setWordWrap(true);
    m_transcriptSource->setFont(TextStyles::subheadline());
    TextStyles::setSecondary(m_transcriptSource);
    layout->addWidget(m_transcriptSource);

    RunOutputArea::Screen screen;
    screen.nameSource = [this] {
        // Exported files take their name from the older recording whose transcript is shown,
        // otherwise from the latest recording, otherwise from an empty string.
        return olderTranscriptRecording().value_or(m_recorder->outputURL().value_or(QString()));
    };
    screen.baseNameWithoutSource = [] { return recordingBaseName(QStringLiteral("meeting_")); };
    screen.exportDialog = m_services.exportDialog.get();
    screen.playback.onTogglePlay = [this] { toggleWindowPlayback(); };
    screen.playback.onSeek = [this](double seconds) { seekWindowPlayback(seconds); };
    screen.showPlayback = [this](TranscriptWindowModel &) { syncTranscriptWindowPlayback(); };
    m_outputArea = new RunOutputArea(m_run, std::move(screen), this);
    // Stretch factor 1 gives the output area all leftover height.
    layout->addWidget(m_outputArea, 1);
}

void MeetingRecorderView::handleAppear()
{
    // Model statuses are refreshed before refresh(), so Transcribe's enabled state reflects the
    // current model selection.
    m_models->refreshStatuses();
    refresh();
    updateTranscriptWindowModel();
}

void MeetingRecorderView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Sound already playing when Record is pressed is recorded from then on.
    if (!m_standbyWhileShown && m_services.platform.standby)
        m_standbyWhileShown = m_services.platform.standby();
}

void MeetingRecorderView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A recording under way holds its own.
    m_standbyWhileShown.reset();
}

double MeetingRecorderView::elapsed() const
{
    // Used both for the headline clock and to size the finishing wait when the screen goes away.
    return m_recorder->recordedSeconds();
}

void MeetingRecorderView::setIncludeMic(bool on)
{
    // Also ends the loop that setChecked() below starts: it emits toggled, which calls back here
    // with the same value and returns at once.
    if (m_includeMic == on)
        return;
    m_includeMic = on;
    if (m_includeMicSwitch->isChecked() != on)
        m_includeMicSwitch->setChecked(on);
    // The switch holds at once for a recording under way: off, the voice is
    // left out from this moment.
    m_recorder->setMicIncluded(on);
    // Turning the switch on mid-recording cannot add a microphone track the recording was started
    // without, so the status says when it will apply.
    if (on && m_recorder->isRecording() && !m_recorder->hasMicTrack())
        setRecordStatus(QStringLiteral("The microphone is included from the next recording."));
    refresh();
}

void MeetingRecorderView::handleMicChange()
{
    // Microphone changes are reported only while recording; at other times the status line is left
    // as it is.
    if (m_recorder->isRecording())
        setRecordStatus(m_recorder->isMicRecorded()
                            ? QStringLiteral("Recording system audio and your microphone.")
                            : QStringLiteral("Recording system audio without your microphone."));
}

void MeetingRecorderView::refresh()
{
    const ScreenAudioRecorder &recorder = *m_recorder;
    const bool recording = recorder.isRecording();
    m_headline->setText(MeetingScreenText::headline(recording, recorder.isPaused(), recorder.isFinishing(), elapsed(),
                                                    recorder.outputURL()));
    m_recordStatusLabel->setText(m_recordStatus);
    m_recordStatusLabel->setVisible(!m_recordStatus.isEmpty());

    showRecordButton(m_record, recording, MeetingScreenText::recordTitle(m_includeMic));
    // A recording being finished keeps Record off: its files are still open.
    m_record->setEnabled(!recorder.isStarting() && !recorder.isFinishing());
    m_pause->setVisible(recording);
    m_pause->setEnabled(!recorder.isStarting());
    m_pause->setText(recorder.isPaused() ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    setSymbolIcon(m_pause, recorder.isPaused() ? QStringLiteral("play.circle") : QStringLiteral("pause.circle"));

    QString playTitle = QStringLiteral("Play Latest");
    QString playIcon = QStringLiteral("play.fill");
    // Playing and paused gives Resume Playback, playing alone gives Pause Playback with a pause
    // icon, and anything else gives Play Latest.
    if (recorder.isPlaying() && recorder.isPlaybackPaused()) {
        playTitle = QStringLiteral("Resume Playback");
    } else if (recorder.isPlaying()) {
        playTitle = QStringLiteral("Pause Playback");
        playIcon = QStringLiteral("pause.fill");
    }
    m_play->setText(playTitle);
    setSymbolIcon(m_play, playIcon);
    const bool hasRecording = recorder.outputURL().has_value();
    m_play->setEnabled(hasRecording);
    // Save is off while a copy is still running, so only one copy runs at a time.
    m_save->setEnabled(hasRecording && !m_isSavingAudio);

    const double duration = recorder.playbackDuration();
    m_playbackBlock->setVisible(duration > 0);
    if (duration > 0)
        m_playbackBlock->setPlayback(std::min(recorder.playbackTime(), duration), duration);
    m_error->setError(m_run->state().error);
    const std::optional<QString> older = olderTranscriptRecording();
    m_transcriptSource->setVisible(older.has_value());
    m_transcriptSource->setText(older ? QStringLiteral("Transcript of ") + QFileInfo(*older).fileName() : QString());

    // Transcribe stays off while recording: there is no finished recording yet.
    m_section->setTranscribeEnabled(!m_run->isBusy() && !recording && hasRecording &&
                                    m_models->selectedModelURL().has_value());
    if (recording && !recorder.isPaused())
        m_clock->start();
    else
        m_clock->stop();
}

void MeetingRecorderView::setRecordStatus(const QString &status)
{
    m_recordStatus = status;
    refresh();
}

void MeetingRecorderView::toggleRecording()
{
    // Record doubles as Stop: while recording, the click only asks the recorder to stop.
    if (m_recorder->isRecording()) {
        m_recorder->stopRecording();
        return;
    }
    // Presses during a start or a finish are ignored.
    if (m_recorder->isStarting() || m_recorder->isFinishing())
        return;
    setRecordStatus(QStringLiteral("Starting…"));
    m_recorder->startRecording(
        m_includeMic, {m_models->selectedModelName().value_or(QString()), m_run->languageArgument()});
}

void MeetingRecorderView::handleStartFinished()
{
    if (m_recorder->isRecording()) {
        // Clearing the remembered path lets this recording be added to the history even if it
        // reuses an earlier path.
        m_lastHistoryRecordingPath.reset();
        // The reaction to the recording state has already run.
        if (m_recordStatus == QLatin1String("Starting…"))
            setRecordStatus(QStringLiteral("Recording system audio. Keep this app open."));
    } else if (m_recorder->errorMessage()) {
        // A failed start drops "Starting…" and moves the recorder's message to the run's error
        // line.
        m_recordStatus.clear();
        m_run->setError(*m_recorder->errorMessage());
    }
    refresh();
}

void MeetingRecorderView::handleRecordingStateChange(bool isRecording)
{
    if (isRecording) {
        m_lastHistoryRecordingPath.reset();
        m_recordStatus = QStringLiteral("Recording system audio. Keep this app open.");
        // An error from a previous recording is not carried into this one.
        m_run->clearError();
        // What an earlier start recovered is not told next to this one.
        if (const std::optional<QString> line = m_recoveryStatus.recordingStarted(m_run->state().status))
            m_run->setStatus(*line);
        refresh();
        return;
    }
    // The status line shows the finishing line while the recorder still completes its files, and
    // is empty otherwise.
    m_recordStatus = m_recorder->isFinishing() ? finishingStatus : QString();
    if (const std::optional<QString> &error = m_run->state().error) {
        const QString after = MeetingScreenText::errorAfterRecording(*error);
        // The run's error is replaced only when errorAfterRecording actually rewrote it.
        if (after != *error)
            m_run->setError(after);
    }
    refresh();
    // Runs after refresh(); addRecordingToHistory ignores an output that is missing, gone from
    // disk or already added.
    addRecordingToHistory();
}

void MeetingRecorderView::handleRecorderError(const std::optional<QString> &message)
{
    if (message)
        m_run->setError(*message);
}

void MeetingRecorderView::handleOutputURLChange()
{
    // Playback of the previous file is paused, not left running, when the latest recording
    // changes.
    if (m_recorder->isPlaying() && !m_recorder->isPlaybackPaused())
        m_recorder->togglePlayback();
    updateTranscriptWindowModel();
    addRecordingToHistory();
    // The captured-audio hint appears only once recording has stopped and a file exists.
    if (m_recorder->outputURL() && !m_recorder->isRecording())
        setRecordStatus(QStringLiteral("Captured audio. Use Transcribe below."));
    refresh();
}

void MeetingRecorderView::togglePause()
{
    // Pause has no meaning outside a recording.
    if (!m_recorder->isRecording())
        return;
    if (!m_recorder->isPaused()) {
        m_recorder->setPaused(true);
        setRecordStatus(QStringLiteral("Recording paused."));
    } else {
        m_recorder->setPaused(false);
        setRecordStatus(QStringLiteral("Recording system audio."));
    }
}

void MeetingRecorderView::playLatestRecording()
{
    // One recording sounds at a time.
    if (m_transcriptPlayback->isRunning())
        m_transcriptPlayback->pausePlayback();
    m_recorder->togglePlayback();
    // If the toggle left nothing playing, the status line is left alone.
    if (!m_recorder->isPlaying())
        return;
    // keep() is called on every toggle, even when the status already shows a playback line.
    m_statusBeforePlayback.keep(m_recordStatus);
    setRecordStatus(m_recorder->isPlaybackPaused() ? pausedStatus : playingStatus);
}

void MeetingRecorderView::saveAudio()
{
    const std::optional<QString> recording = m_recorder->outputURL();
    if (!recording || m_isSavingAudio)
        return;
    const std::optional<QString> destination =
        m_services.audioSaveDialog->chooseSavePath(QFileInfo(*recording).fileName(), {QStringLiteral("m4a")});
    // A cancelled dialog or a destination that is the recording itself ends the save before
    // anything is copied.
    if (!destination || isSameFile(*destination, *recording))
        return;
    // An hour of meeting is tens of megabytes: copied off the GUI thread.
    m_isSavingAudio = true;
    refresh();
    // The guarded pointer lets the main-thread completion do nothing if the view was destroyed
    // during the copy.
    QPointer<MeetingRecorderView> self(this);
    // Plain string copies are captured for the background thread, not the view's members.
    const QString from = *recording;
    const QString to = *destination;
    runInBackground([self, from, to] {
        const std::optional<Error> failure = copyFileAtomically(from, to);
        // The result is posted back so widgets and the run are touched only on the main thread.
        postToMainThread([self, to, failure] {
            if (!self)
                return;
            self->m_isSavingAudio = false;
            if (failure)
                self->m_run->setError(QStringLiteral("Could not save recording: ") + failure->description);
            else
                self->setRecordStatus(QStringLiteral("Saved recording to ") + QFileInfo(to).fileName());
            self->refresh();
        });
    });
}

void MeetingRecorderView::addRecordingToHistory()
{
    const std::optional<QString> recording = m_recorder->outputURL();
    // Skips when there is no output, the file is no longer on disk, or this path was already
    // handed to the history.
    if (!recording || !QFileInfo::exists(*recording) || m_lastHistoryRecordingPath == recording)
        return;
    // Recorded before the asynchronous add, so calls arriving while it runs do not add the same
    // file twice.
    m_lastHistoryRecordingPath = recording;
    QPointer<MeetingRecorderView> self(this);
    m_services.addRecording(
        *recording, m_models->selectedModelName().value_or(QStringLiteral("Unknown model")), m_run->languageArgument(),
        [self, path = *recording, recorderDone = m_recorder->historyAddDone(*recording),
         unprotected = m_recorder->unprotectedWarning()](const std::optional<QString> &failure) {
            recorderDone(failure);
            if (!self)
                return;
            if (!failure) {
                // Safely in the history: a crash can no longer lose it.
                if (unprotected)
                    self->m_run->withdrawFromError(*unprotected);
                return;
            }
            // After what the finish said (a mix left for later), not instead of it.
            const QString earlier = self->m_run->state().error.value_or(QString());
            // A history failure is appended to any existing error: an earlier "A." becomes "A. "
            // followed by the failure text.
            self->m_run->setError((earlier.isEmpty() ? QString() : earlier + QLatin1Char(' ')) +
                                  historyAddFailedText(*failure, path));
        });
}

void MeetingRecorderView::startTranscription()
{
    // A recording in progress has no finished file to transcribe.
    if (m_recorder->isRecording())
        return;
    TranscriptionRun::Inputs inputs;
    // The run keeps this path: its transcript replaces the entry of this
    // recording, whatever is recorded meanwhile.
    inputs.source = m_recorder->outputURL();
    inputs.modelFile = m_models->selectedModelURL();
    inputs.modelName = m_models->selectedModelName().value_or(QString());
    // The recording is remembered only if the run accepted the inputs and started.
    if (m_run->startTranscription(inputs))
        m_runRecording = inputs.source;
}

void MeetingRecorderView::saveTranscriptToHistory(const RunSnapshot &snapshot)
{
    m_services.saveToHistory(snapshot, m_outputArea->historyOutput());
}

void MeetingRecorderView::updateTranscriptWindowModel()
{
    m_outputArea->updateTranscriptWindowModel();
}

// Returns the transcript's recording only when one is set, it differs from the latest output and
// the output area shows text. After transcribing a.m4a and then recording b.m4a, it returns a.m4a.
std::optional<QString> MeetingRecorderView::olderTranscriptRecording() const
{
    if (!m_transcriptRecording || m_transcriptRecording == m_recorder->outputURL() ||
        m_outputArea->model()->outputText().isEmpty())
        return std::nullopt;
    return m_transcriptRecording;
}

void MeetingRecorderView::syncTranscriptWindowPlayback()
{
    // The transcript window follows the older-recording player when the transcript is of an older
    // file, and the recorder's player otherwise.
    TranscriptWindowModel &model = *transcriptWindowModel();
    if (olderTranscriptRecording()) {
        model.setIsPlaybackAvailable(true);
        showPlayback(model, *m_transcriptPlayback);
        return;
    }
    model.setIsPlaybackAvailable(m_recorder->outputURL().has_value());
    showPlayback(model, m_recorder->playback());
}

void MeetingRecorderView::toggleWindowPlayback()
{
    const std::optional<QString> older = olderTranscriptRecording();
    if (!older) {
        m_recorder->togglePlayback();
        return;
    }
    // Running playback of the latest recording is paused first, so only one file sounds at a time.
    if (m_recorder->isPlaying() && !m_recorder->isPlaybackPaused())
        m_recorder->togglePlayback();
    m_transcriptPlayback->togglePlayback(*older);
}

void MeetingRecorderView::seekWindowPlayback(double seconds)
{
    const std::optional<QString> older = olderTranscriptRecording();
    if (!older)
        m_recorder->seek(seconds);
    else if (m_transcriptPlayback->preparePlayer(*older))
        m_transcriptPlayback->seek(seconds);
}

void MeetingRecorderView::openTranscriptWindow()
{
    transcriptWindowHost()->openTranscriptWindow();
}

// A 30-minute recording (1800 s) gives 60 + 180 = 240 s, that is 240000 ms. The one-hour cap is
// reached at 35400 s of recording, since 60 + 3540 = 3600.
int MeetingRecorderView::finishWaitMilliseconds(double recordedSeconds)
{
    // Mixing runs many times faster than real time; a minute plus a tenth of
    // the recording's length is ample even on a busy machine.
    return int(std::min(60.0 + recordedSeconds / 10.0, 3600.0) * 1000);
}

void MeetingRecorderView::handleRecoveredRecording(const QString &message, const QString &latest)
{
    // The recovery has handed it to the history already.
    if (!latest.isEmpty() && m_recorder->canAdoptRecording()) {
        // Remembering the path makes addRecordingToHistory skip this recording.
        m_lastHistoryRecordingPath = latest;
        m_recorder->adoptRecording(latest);
    }
    // The recovery message replaces the run's status line through m_recoveryStatus.
    m_run->setStatus(m_recoveryStatus.recovered(message));
}

void MeetingRecorderView::handleRecoveryUnderWay(int count)
{
    // The status is set only when m_recoveryStatus returns a line for this count and the current
    // status.
    if (const std::optional<QString> line = m_recoveryStatus.underWay(count, m_run->state().status))
        m_run->setStatus(*line);
}

void MeetingRecorderView::handleDisappear()
{
    // Read before stopping, so the wait is sized by what was recorded.
    const double recorded = elapsed();
    if (m_recorder->isRecording())
        m_recorder->stopRecording();
    if (m_recorder->isPlaying() && !m_recorder->isPlaybackPaused())
        m_recorder->togglePlayback();
    if (m_transcriptPlayback->isRunning())
        m_transcriptPlayback->pausePlayback();
    // The wait happens only if stopping left the recorder still finishing its files.
    if (m_recorder->isFinishing())
        waitForFinishing(recorded);
}

void MeetingRecorderView::waitForFinishing(double recordedSeconds)
{
    // Blocks with a notice on the window until finishingDone arrives or the time from
    // finishWaitMilliseconds runs out.
    waitForFinishingWithNotice(
        window(), QStringLiteral("Finishing the meeting recording… Velnote closes when it is saved."),
        finishWaitMilliseconds(recordedSeconds), m_recorder, &ScreenAudioRecorder::finishingDone);
    // Still finishing after the timeout: finishing is cancelled and a warning names the temporary
    // folder.
    if (m_recorder->isFinishing()) {
        // The system-audio file stays in the temporary folder.
        m_recorder->cancelFinishing();
        qWarning("The meeting recording could not be finished in time; its audio stays in %s",
                 qPrintable(QDir::toNativeSeparators(StandardFolders::temporary())));
    }
}

} // namespace velnote
