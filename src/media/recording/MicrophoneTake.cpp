#include "media/recording/MicrophoneTake.h"

#include "core/AudioPreparation.h"
#include "core/StandardFolders.h"
#include "media/audio/PulseCapture.h"
#include "media/audio/WavWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velnote
{

QString formatRecordingTime(double seconds)
{
    const long long s = std::max(0LL, std::llround(seconds));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

MicrophoneTake::MicrophoneTake(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_clock(&QDateTime::currentDateTimeUtc)
{
    if (!m_services.makeRecorder)
        qFatal("MicrophoneTake: no recorder maker was given (app/DesktopServices gives the desktop's)");
    m_recordingTimer = new QTimer(this);
    m_recordingTimer->setInterval(150);
    connect(m_recordingTimer, &QTimer::timeout, this, &MicrophoneTake::tick);
}

MicrophoneTake::~MicrophoneTake() = default;

void MicrophoneTake::start()
{
    if (isStarting() || m_isRecording || isFinishing())
        return;
    // The capture is opened first; the previous take stays until audio
    // flows (takeStarted).
    m_startingURL = uniqueRecordingURL(QStringLiteral("wav"));
    m_startingRecorder = m_services.makeRecorder();
    connect(m_startingRecorder.get(), &AudioRecorder::started, this, &MicrophoneTake::takeStarted);
    connect(m_startingRecorder.get(), &AudioRecorder::startFailed, this, &MicrophoneTake::takeStartFailed);
    connect(m_startingRecorder.get(), &AudioRecorder::interrupted, this, &MicrophoneTake::takeInterrupted);
    m_startingRecorder->start(m_startingURL);
    emit changed();
}

void MicrophoneTake::takeStarted()
{
    if (!m_startingRecorder)
        return;
    emit started();
    removePreviousTake();
    m_lastHistoryRecordingPath.reset();
    m_audioRecorder = std::move(m_startingRecorder);
    m_isRecording = true;
    m_isPaused = false;
    m_recordingStart = m_clock();
    m_recordingAccumulated = 0;
    m_recordingDuration = 0;
    setSelectedFileURL(m_startingURL);
    // A take the app cannot hand to the history (killed, logged out) is
    // found again at the next start by this note.
    RecordingJournal journal;
    journal.kind = QStringLiteral("microphone");
    journal.mic = m_startingURL;
    if (m_services.labels) {
        const Labels labels = m_services.labels();
        journal.labels = {labels.modelName.value_or(QString()), labels.language};
    }
    const std::optional<QString> unnoted = RecordingJournal::begin(StandardFolders::temporary(), journal);
    m_journal = journal;
    m_recordingTimer->start();
    emit statusChanged(QStringLiteral("Recording…"));
    m_unprotected.reset();
    if (unnoted) {
        m_unprotected = recordingUnprotectedText(*unnoted);
        emit errorOccurred(*m_unprotected);
    }
    emit changed();
}

void MicrophoneTake::takeStartFailed(const QString &reason)
{
    // Called from the recorder's own signal: it goes once that returns.
    if (m_startingRecorder)
        m_startingRecorder.release()->deleteLater();
    emit errorOccurred(recordingStartFailedText(reason));
    emit changed();
}

void MicrophoneTake::takeInterrupted(const QString &reason)
{
    if (!m_isRecording)
        return;
    // The recorder has already completed the file with what it got.
    stop(false);
    // Which may be less than the clock ran (a write that failed): the take
    // is as long as what was kept.
    if (m_selectedFileURL)
        if (const std::optional<double> kept = wavSeconds(*m_selectedFileURL))
            m_recordingDuration = std::min(m_recordingDuration, *kept);
    emit errorOccurred(recordingStoppedText(reason));
    emit changed();
}

void MicrophoneTake::removePreviousTake()
{
    if (!m_selectedFileURL)
        return;
    // Only a take the history holds a copy of may go; any other stays in
    // the temporary folder, where the user was told it is.
    if (m_services.historyHoldsTake(*m_selectedFileURL))
        QFile::remove(*m_selectedFileURL);
}

void MicrophoneTake::setSelectedFileURL(const std::optional<QString> &url)
{
    if (url == m_selectedFileURL)
        return;
    m_selectedFileURL = url;
    emit selectedFileChanged();
}

double MicrophoneTake::runningSeconds() const
{
    return m_recordingStart ? m_recordingStart->msecsTo(m_clock()) / 1000.0 : 0.0;
}

void MicrophoneTake::tick()
{
    m_recordingDuration = m_recordingAccumulated + runningSeconds();
    m_inputLevel = m_audioRecorder ? m_audioRecorder->level() : 0.0f;
    emit changed();
}

void MicrophoneTake::pause()
{
    if (!m_isRecording || m_isPaused)
        return;
    m_recordingAccumulated += runningSeconds();
    m_recordingStart.reset();
    if (m_audioRecorder)
        m_audioRecorder->pause();
    m_recordingTimer->stop();
    m_recordingDuration = m_recordingAccumulated;
    m_isPaused = true;
    m_inputLevel = 0;
    emit statusChanged(QStringLiteral("Recording paused."));
    emit changed();
}

void MicrophoneTake::resume()
{
    if (!m_isRecording || !m_isPaused)
        return;
    m_recordingStart = m_clock();
    if (m_audioRecorder)
        m_audioRecorder->resume();
    m_recordingTimer->start();
    m_isPaused = false;
    emit statusChanged(QStringLiteral("Recording…"));
    emit changed();
}

void MicrophoneTake::stop(bool discard)
{
    if (isFinishing())
        return;
    m_recordingAccumulated += runningSeconds();
    m_recordingDuration = m_recordingAccumulated;
    m_recordingTimer->stop();
    m_recordingStart.reset();
    emit aboutToStop();
    m_isRecording = false;
    m_isPaused = false;
    m_inputLevel = 0;
    m_recordingAccumulated = 0;
    if (discard || !m_audioRecorder) {
        std::optional<QString> incomplete;
        if (m_audioRecorder)
            incomplete = m_audioRecorder->stop(); // completes the file, paused or not
        // This may run inside the recorder's own signal: let it go afterwards.
        if (m_audioRecorder)
            m_audioRecorder.release()->deleteLater();
        completeStop(discard, incomplete);
        return;
    }
    // What the microphone still holds back of the time up to now is kept.
    m_finishingRecorder = std::move(m_audioRecorder);
    m_finishingRecorder->disconnect(this);
    connect(m_finishingRecorder.get(), &AudioRecorder::stopped, this, &MicrophoneTake::takeFinished);
    emit statusChanged(QStringLiteral("Finishing recording…"));
    emit changed();
    m_finishingRecorder->stopWhenDelivered();
}

void MicrophoneTake::takeFinished(const std::optional<QString> &incomplete)
{
    if (!m_finishingRecorder)
        return;
    // Called from the recorder's own signal: it goes once that returns.
    m_finishingRecorder->disconnect(this);
    m_finishingRecorder.release()->deleteLater();
    // The take is as long as what was kept, which may start before the
    // clock did (a microphone that hands its audio over in blocks). Short of
    // the clock it is by the capture's start, not by anything said: the time
    // the screen stopped at stays, rather than go back.
    if (m_selectedFileURL)
        if (const std::optional<double> kept = wavSeconds(*m_selectedFileURL))
            m_recordingDuration = incomplete ? *kept : std::max(m_recordingDuration, *kept);
    completeStop(false, incomplete);
}

void MicrophoneTake::completeStop(bool discard, const std::optional<QString> &incomplete)
{
    if (discard) {
        RecordingJournal::end(std::exchange(m_journal, {}));
        setSelectedFileURL(std::nullopt);
        emit statusChanged(QString());
    } else if (m_selectedFileURL) {
        // Should the history not take it now, the next start tells of a
        // finished take, not of an interrupted one.
        if (!m_journal.path.isEmpty())
            if (const std::optional<Error> failure =
                    RecordingJournal::noteFinal(m_journal.path, *m_selectedFileURL, false))
                qWarning("Cannot note the finished take for recovery: %s", qPrintable(failure->description));
        addRecordingToHistory();
        emit statusChanged(QStringLiteral("Recording ready. Transcribe when you're ready."));
    }
    if (incomplete)
        emit errorOccurred(QStringLiteral("The recording could not be completed: ") + *incomplete);
    emit stopped();
    emit changed();
}

void MicrophoneTake::end()
{
    if (m_startingRecorder) {
        m_startingRecorder->stop(); // gives the start up and removes its file
        m_startingRecorder.reset();
    }
    if (m_isRecording)
        stop(false);
    // The screen goes: the take ends with what has arrived.
    if (m_finishingRecorder)
        takeFinished(m_finishingRecorder->stop());
}

void MicrophoneTake::adoptTake(const QString &path)
{
    if (isStarting() || m_isRecording || isFinishing() || m_selectedFileURL)
        return;
    m_lastHistoryRecordingPath = path;
    m_recordingDuration = wavSeconds(path).value_or(0);
    setSelectedFileURL(path);
    emit changed();
}

void MicrophoneTake::addRecordingToHistory()
{
    if (!m_selectedFileURL)
        return;
    const QString path = *m_selectedFileURL;
    if (!QFileInfo::exists(path) || m_lastHistoryRecordingPath == path)
        return;
    m_lastHistoryRecordingPath = path;
    const Labels labels = m_services.labels ? m_services.labels() : Labels{};
    // The note belongs to this take; a next take may have its own by the
    // time the history answers.
    const RecordingJournal journal = std::exchange(m_journal, {});
    const std::optional<QString> unprotected = std::exchange(m_unprotected, std::nullopt);
    QPointer<MicrophoneTake> self(this);
    m_services.addTake(path, labels.modelName.value_or(QStringLiteral("Unknown model")), labels.language,
                       [self, path, journal, unprotected](const std::optional<QString> &failure) {
                           if (!failure) {
                               RecordingJournal::end(journal);
                               if (self && unprotected)
                                   emit self->warningWithdrawn(*unprotected);
                               return;
                           }
                           // The note stays: the next start tries again.
                           if (self)
                               emit self->errorOccurred(historyAddFailedText(*failure, path));
                       });
}

QString MicrophoneTake::recordingSubtitle() const
{
    if (m_isRecording && m_isPaused)
        return QStringLiteral("Paused at ") + formatRecordingTime(m_recordingDuration);
    if (m_isRecording)
        return QStringLiteral("Recording time: ") + formatRecordingTime(m_recordingDuration);
    // No longer recording: the time it stopped at, until the take is whole.
    if (isFinishing())
        return QStringLiteral("Stopped at ") + formatRecordingTime(m_recordingDuration);
    if (!m_selectedFileURL)
        return QStringLiteral("Press Record to capture microphone audio.");
    return QStringLiteral("Ready to transcribe (%1, %2)")
        .arg(QFileInfo(*m_selectedFileURL).fileName(),
             m_recordingDuration > 0 ? formatRecordingTime(m_recordingDuration) : QStringLiteral("ready"));
}

QString MicrophoneTake::levelCaption() const
{
    if (!m_isRecording)
        return QStringLiteral("Not recording");
    if (m_inputLevel < 0.02f)
        return QStringLiteral("No voice detected from your microphone");
    return QStringLiteral("Listening…");
}

} // namespace velnote
