#include "media/recording/MeetingRecording.h"

#include "core/StandardFolders.h"
#include "core/Threading.h"
#include "core/export/ExportFiles.h"
#include "media/audio/PulseCapture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace velnote
{

namespace
{

constexpr int sampleRate = 44100;

// How far the server's timing of a chunk may stray before the stream is
// taken to have delivered more or less than the time that passed: twice
// what its source holds back, and 50 ms besides for the server's answers.
qint64 tolerance(const CaptureTiming &timing)
{
    const std::chrono::nanoseconds spread = 2 * timing.spread + std::chrono::milliseconds(50);
    return spread.count() * sampleRate / 1000000000LL;
}

// Whether audio of `track` that sounded before `end` on the line may still be
// on its way, `waited` ms after it was asked for: its placed audio ends
// short of there, and its source may still deliver it.
bool awaitsDelivery(const MeetingFiles::Track &track, qint64 end, qint64 waited)
{
    return track.reached.load() < end && track.delivery.mayStillArrive(waited);
}

QString temporaryName(const QString &prefix, const QString &extension)
{
    return StandardFolders::temporary() + QLatin1Char('/') + prefix +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + extension;
}

// A track's writer that also hands what it wrote to the live mix.
class MixedTrackWriter final : public SampleWriter
{
public:
    MixedTrackWriter(std::unique_ptr<SampleWriter> track, LiveMix &mix, bool isMic)
        : m_track(std::move(track)), m_mix(mix), m_isMic(isMic)
    {
    }
    std::optional<Error> write(const qint16 *samples, qint64 frames) override
    {
        if (std::optional<Error> failure = m_track->write(samples, frames))
            return failure;
        if (m_isMic)
            m_mix.addMic(samples, frames);
        else
            m_mix.addSystem(samples, frames);
        return std::nullopt;
    }
    std::optional<Error> finish() override { return m_track->finish(); }
    qint64 framesWritten() const override { return m_track->framesWritten(); }
    qint64 leadingFrames() const override { return m_track->leadingFrames(); }

private:
    std::unique_ptr<SampleWriter> m_track;
    LiveMix &m_mix;
    const bool m_isMic;
};

} // namespace

QString MeetingRecording::stoppedMessage(const QString &reason, bool kept)
{
    return kept ? recordingStoppedText(reason)
                : QStringLiteral("Recording stopped: ") + reason + QStringLiteral(". Nothing of it could be kept.");
}

QString MeetingRecording::micNotMixedMessage(const QString &reason)
{
    return QStringLiteral("The microphone was recorded but could not be mixed in (%1). The recording holds the system "
                          "audio only until Velnote mixes the microphone in at its next start.")
        .arg(reason);
}

QString MeetingRecording::micNotMixedStaysMessage(const QString &reason, const QString &micPath)
{
    return QStringLiteral("The microphone was recorded but could not be mixed in (%1). The recording holds the system "
                          "audio only; the microphone's track stays at %2.")
        .arg(reason, QDir::toNativeSeparators(micPath));
}

MeetingFiles::~MeetingFiles()
{
    // Files dropped without finish() are still completed.
    for (Track *track : {system.get(), mic.get()}) {
        if (track && track->writer)
            track->writer->finish();
    }
}

std::optional<QString> MeetingFiles::take(Track &track, const qint16 *samples, qint64 frames,
                                         const CaptureTiming &timing)
{
    if (failed.load())
        return std::nullopt;
    // Audio keeps coming while paused: where the time line places it tells
    // whether it sounded during the pause, however late it arrives.
    std::vector<ClockSpan> pauses;
    const qint64 end = clock.runningFrames(sampleRate, pauses);
    // Stopped: what arrives now is kept up to the stop.
    if (clock.isStopped())
        pauses.push_back({end, std::numeric_limits<qint64>::max()});
    const qint64 at = clock.position(timing.sounded, sampleRate);
    const std::vector<ClockSpan> silenced = track.silencedSpans();
    const TrackTimeline::Output out{*track.writer, track.channels, pauses, silenced, end};
    std::optional<Error> failure;
    if (samples)
        failure = track.timeline.add(out, samples, frames, at, timing.continues, tolerance(timing));
    else if (timing.idle)
        failure = track.timeline.idle(out, at);
    else
        failure = track.timeline.advance(out);
    track.reached = track.timeline.written();
    // A source that hands over its audio in blocks: the first frames of each
    // come as late as a block is long, and are waited for as long.
    track.delivery.note(timing, samples != nullptr, (end - at) * 1000000000LL / sampleRate);
    if (samples && !paused.load())
        track.frames += frames;
    if (failure) {
        writeFailed = true;
        return noteWriteFailure(*failure);
    }
    return std::nullopt;
}

std::optional<QString> MeetingFiles::noteWriteFailure(const Error &failure)
{
    if (!markFailed())
        return std::nullopt;
    const QString text = recordingWriteFailureText(failure.description);
    // Also for finish(): a write that fails after Stop has no one to tell.
    std::lock_guard lock(m_failureMutex);
    m_writeFailure = text;
    return text;
}

void MeetingFiles::setPaused(bool isPaused)
{
    clock.setPaused(isPaused);
    paused.store(isPaused);
}

qint64 MeetingFiles::setSilenced(Track &track, bool isSilenced)
{
    std::vector<ClockSpan> pauses;
    const qint64 now = clock.runningFrames(sampleRate, pauses);
    std::lock_guard lock(track.silencedMutex);
    const bool open = !track.silenced.empty() && track.silenced.back().to == std::numeric_limits<qint64>::max();
    if (isSilenced && !open)
        track.silenced.push_back({now, std::numeric_limits<qint64>::max()});
    else if (!isSilenced && open)
        track.silenced.back().to = now;
    return now;
}

std::optional<Error> MeetingFiles::completeTracks()
{
    // Up to the stop: what was still on its way is silence.
    if (!clock.isStarted() || writeFailed.load())
        return std::nullopt;
    std::vector<ClockSpan> pauses;
    const qint64 end = clock.runningFrames(sampleRate, pauses);
    // What a source handed over ahead of the stop is not kept either.
    pauses.push_back({end, std::numeric_limits<qint64>::max()});
    for (Track *track : {system.get(), mic.get()}) {
        if (!track || !track->writer)
            continue;
        const std::vector<ClockSpan> silenced = track->silencedSpans();
        if (std::optional<Error> failure =
                track->timeline.complete({*track->writer, track->channels, pauses, silenced}, end))
            return failure;
    }
    return std::nullopt;
}

void MeetingFiles::holdFinish()
{
    std::lock_guard lock(m_captureMutex);
    m_capturing = true;
}

void MeetingFiles::releaseFinish()
{
    std::lock_guard lock(m_captureMutex);
    m_capturing = false;
    m_capturesEnded.notify_all();
}

MeetingFiles::Result MeetingFiles::finish(const QString &finalPath, const MeetingPlatform &platform,
                                          const std::atomic_bool *cancel)
{
    {
        std::unique_lock lock(m_captureMutex);
        m_capturesEnded.wait(lock, [this] { return !m_capturing; });
    }
    // Each writer completes its file; a failure here leaves what it holds,
    // which still plays (whole fragments, a WAV header kept current), and is
    // told as one while recording is.
    if (const std::optional<Error> completion = completeTracks())
        noteWriteFailure(*completion);
    bool heard = false;
    for (Track *track : {system.get(), mic.get()}) {
        if (track && track->writer)
            if (const std::optional<Error> failure = track->writer->finish())
                noteWriteFailure(*failure);
        heard = heard || (track && track->frames.load() > 0);
    }
    Result result;
    if (!heard) {
        result.error = MeetingRecording::nothingRecordedMessage;
    } else {
        result = finishTracks(finalPath, platform, cancel);
    }
    result.journal = journal;
    {
        std::lock_guard lock(m_failureMutex);
        result.writeFailure = m_writeFailure;
    }
    removeSilentTracks(result.outputPath, platform);
    return result;
}

MeetingFiles::Result MeetingFiles::finishTracks(const QString &finalPath, const MeetingPlatform &platform,
                                                const std::atomic_bool *cancel)
{
    // A track of an output that stayed idle holds real silence: it is the
    // recording's as much as sound is. What plays is decided by reading it.
    const auto pathOf = [](const std::unique_ptr<Track> &track) {
        return track && track->writer && track->writer->framesWritten() > 0 ? track->path : QString();
    };
    const QString systemPath = pathOf(system);
    const QString micPath = pathOf(mic);
    QString mixedPath;
    if (liveMix && !systemPath.isEmpty() && !micPath.isEmpty()) {
        if (const std::optional<Error> failure = liveMix->finish())
            qWarning("%s; the tracks are mixed instead.", qPrintable(failure->description));
        else
            mixedPath = liveMix->path();
    }
    return finishMeetingTracks(systemPath, micPath, finalPath, platform, cancel, mixedPath, journal.path);
}

void MeetingFiles::removeSilentTracks(const QString &outputPath, const MeetingPlatform &platform)
{
    // A track that holds nothing that plays is of no use to anyone, now or
    // to a later start: this recording's own such files go.
    for (Track *track : {system.get(), mic.get()}) {
        if (!track || track->path == outputPath)
            continue;
        const bool empty = !track->writer || track->writer->framesWritten() == 0;
        if (empty || (platform.isPlayable && !platform.isPlayable(track->path)))
            QFile::remove(track->path);
    }
}

namespace
{

// Notes in the recording's note what was made; false when there is no note
// to hold it (none, given up on, or the note could not be written).
bool noteMade(const QString &journalPath, const QString &finalPath, bool mixPending, const std::atomic_bool *cancel,
              const QString &madeAs = QString())
{
    if (journalPath.isEmpty() || (cancel && cancel->load()))
        return false;
    if (const std::optional<Error> failure = RecordingJournal::noteFinal(journalPath, finalPath, mixPending, madeAs)) {
        qWarning("Cannot note the finished recording for recovery: %s", qPrintable(failure->description));
        return false;
    }
    return true;
}

MeetingFiles::Result madeTracks(const QString &systemPath, const QString &micPath, const QString &finalPath,
                                const MeetingPlatform &platform, const std::atomic_bool *cancel,
                                const QString &mixedPath, const QString &journalPath, bool &noted)
{
    MeetingFiles::Result result;
    const bool systemPlays = !systemPath.isEmpty() && platform.isPlayable(systemPath);
    const bool micPlays = !micPath.isEmpty() && platform.isPlayable(micPath);
    if (systemPlays && micPlays) {
        // The mix made while recording is the final file already: renamed,
        // so Stop takes no room beyond it; copied where that fails. Noted
        // first: a crash right after the rename leaves it in the note.
        std::optional<Error> failure = Error::cancellation();
        if (!mixedPath.isEmpty() && platform.isPlayable(mixedPath)) {
            failure.reset();
            noted = noteMade(journalPath, finalPath, false, cancel, mixedPath);
            if (std::rename(QFile::encodeName(mixedPath).constData(), QFile::encodeName(finalPath).constData()) != 0) {
                noted = false;
                failure = platform.keep(mixedPath, finalPath, cancel);
            }
        }
        if (failure && !(cancel && cancel->load()))
            failure = platform.mix(systemPath, micPath, finalPath, cancel);
        if (!failure) {
            result.outputPath = finalPath;
            return result;
        }
        result.error = failure->description; // told once it is known whether a later start can mix it
        result.micPending = true;
    } else if (systemPlays && !micPath.isEmpty()) {
        // The microphone was recorded but holds nothing that plays.
        result.error = MeetingRecording::mixFailedMessage;
    }
    if (systemPlays) {
        // Written beside the final name and renamed once complete; when that
        // fails the track itself, which plays as it is, is the recording.
        result.outputPath = platform.keep(systemPath, finalPath, cancel) ? systemPath : finalPath;
        return result;
    }
    if (micPlays) {
        const std::optional<Error> failure = platform.mix(QString(), micPath, finalPath, cancel);
        result.outputPath = failure ? micPath : finalPath;
        result.error = MeetingRecording::micOnlyMessage;
        return result;
    }
    result.error = MeetingRecording::nothingKeptMessage;
    return result;
}

} // namespace

MeetingFiles::Result finishMeetingTracks(const QString &systemPath, const QString &micPath, const QString &finalPath,
                                         const MeetingPlatform &platform, const std::atomic_bool *cancel,
                                         const QString &mixedPath, const QString &journalPath)
{
    bool noted = false;
    MeetingFiles::Result result =
        madeTracks(systemPath, micPath, finalPath, platform, cancel, mixedPath, journalPath, noted);
    if (!result.outputPath.isEmpty() && !noted)
        noted = noteMade(journalPath, result.outputPath, result.micPending, cancel);
    if (result.micPending) {
        const QString reason = result.error.value_or(QString());
        // A later mix only where a note makes it happen.
        result.micPending = noted;
        result.error = noted ? MeetingRecording::micNotMixedMessage(reason)
                             : MeetingRecording::micNotMixedStaysMessage(reason, micPath);
    }
    return result;
}

MeetingRecording::MeetingRecording(MeetingPlatform platform, bool includeMic, QObject *parent)
    : QObject(parent), m_platform(std::move(platform)), m_standby(m_platform.standby ? m_platform.standby() : nullptr),
      m_includeMic(includeMic), m_files(std::make_shared<MeetingFiles>())
{
    m_micClosing.setInterval(20);
    connect(&m_micClosing, &QTimer::timeout, this, &MeetingRecording::closeMicOnceDelivered);
}

MeetingRecording::~MeetingRecording()
{
    endCaptures();
}

QString MeetingRecording::newSystemPath()
{
    return temporaryName(QStringLiteral("meeting-system-"), QStringLiteral(".m4a"));
}

QString MeetingRecording::newMicPath()
{
    return temporaryName(QStringLiteral("meeting-mic-"), QStringLiteral(".wav"));
}

void MeetingRecording::start()
{
    auto system = std::make_unique<MeetingFiles::Track>();
    system->path = newSystemPath();
    Expected<std::unique_ptr<SampleWriter>> writer = m_platform.systemWriter(system->path);
    if (!writer) {
        QFile::remove(system->path);
        const QString message = writer.error().description;
        QMetaObject::invokeMethod(
            this, [this, message] { emit startFailed(message); }, Qt::QueuedConnection);
        m_isOver = true;
        return;
    }
    system->writer = std::move(writer.value());
    system->timeline.setLeadingFrames(system->writer->leadingFrames());
    m_files->system = std::move(system);
    m_systemCapture = openCapture(*m_files->system, m_platform.systemDevice, QStringLiteral("Meeting system audio"));
    connect(m_systemCapture.get(), &CaptureStream::ready, this, &MeetingRecording::systemReady);
    connect(m_systemCapture.get(), &CaptureStream::failed, this, &MeetingRecording::systemFailed);

    if (m_includeMic) {
        auto mic = std::make_unique<MeetingFiles::Track>();
        mic->path = newMicPath();
        mic->channels = 1;
        Expected<std::unique_ptr<SampleWriter>> micWriter = m_platform.micWriter(mic->path);
        if (!micWriter) {
            QFile::remove(mic->path);
            m_micWarning = micUnavailablePrefix + micWriter.error().description;
        } else {
            mic->writer = std::move(micWriter.value());
            mic->timeline.setLeadingFrames(mic->writer->leadingFrames());
            m_files->mic = std::move(mic);
            openMic();
        }
    }
    if (m_files->mic && m_platform.mixWriter) {
        // Tracks with leading frames start that much later on the time line.
        const qint64 systemLead = m_files->system->writer->leadingFrames();
        const qint64 micLead = systemLead - m_files->mic->writer->leadingFrames();
        m_files->liveMix = LiveMix::start(StandardFolders::temporary(), m_platform.mixWriter, systemLead, micLead);
        if (m_files->liveMix)
            for (MeetingFiles::Track *track : {m_files->system.get(), m_files->mic.get()})
                track->writer = std::make_unique<MixedTrackWriter>(std::move(track->writer), *m_files->liveMix,
                                                                   track == m_files->mic.get());
    }
    // Written before any audio: a recording the app cannot finish is found
    // again at the next start. Without the note it would still record.
    RecordingJournal journal;
    journal.kind = QStringLiteral("meeting");
    journal.system = m_files->system->path;
    journal.mic = m_files->mic ? m_files->mic->path : QString();
    journal.labels = m_labels;
    if (const std::optional<QString> failure = RecordingJournal::begin(StandardFolders::temporary(), journal))
        m_unprotected = recordingUnprotectedText(*failure);
    m_files->journal = journal;
    m_files->clock.start(m_platform.clock);
    m_systemCapture->start();
    if (m_micCapture)
        m_micCapture->start();
}

void MeetingRecording::openMic()
{
    m_micPending = true;
    m_micCapture = openCapture(*m_files->mic, m_platform.micDevice, QStringLiteral("Meeting microphone"));
    connect(m_micCapture.get(), &CaptureStream::ready, this, &MeetingRecording::micReady);
    connect(m_micCapture.get(), &CaptureStream::failed, this, &MeetingRecording::micFailed);
}

void MeetingRecording::setMicIncluded(bool included)
{
    if (!m_files->mic || m_isOver || included == m_micIncluded)
        return;
    m_micIncluded = included;
    if (!included && m_micPending) {
        // Nothing of it sounded yet: closed at once.
        endCapture(m_micCapture);
        m_micPending = false;
        reportStarted();
        return;
    }
    if (!included) {
        // What was said up to now stays, however late its source hands it
        // over; then the stream closes, and nothing of the voice reaches
        // this process any more.
        m_micOffAt = m_files->setSilenced(*m_files->mic, true);
        m_micClosingFor.start();
        m_micClosing.start();
        closeMicOnceDelivered();
        return;
    }
    m_files->setSilenced(*m_files->mic, false);
    if (m_micCapture) {
        // Still closing: its stream is heard again from now.
        m_micClosing.stop();
        return;
    }
    openMic();
    m_micCapture->start();
}

void MeetingRecording::closeMicOnceDelivered()
{
    if (m_micCapture && awaitsDelivery(*m_files->mic, m_micOffAt, m_micClosingFor.elapsed()))
        return;
    m_micClosing.stop();
    endCapture(m_micCapture);
}

std::unique_ptr<CaptureStream> MeetingRecording::openCapture(MeetingFiles::Track &track, const QString &device,
                                                             const QString &streamName)
{
    // The handler holds the files, not this object: a chunk in flight while
    // the recording goes away still has somewhere to go.
    std::shared_ptr<MeetingFiles> files = m_files;
    MeetingFiles::Track *target = &track;
    QPointer<MeetingRecording> self(this);
    ChunkHandler handler = [files, target, self](const qint16 *samples, qint64 frames, const CaptureTiming &timing) {
        if (std::optional<QString> failure = files->take(*target, samples, frames, timing)) {
            postToMainThread([self, message = *failure] {
                if (self)
                    emit self->failed(message);
            });
        }
    };
    return m_platform.capture(CaptureRequest{device, sampleRate, track.channels, streamName}, std::move(handler));
}

void MeetingRecording::systemReady()
{
    m_systemReady = true;
    reportStarted();
}

void MeetingRecording::systemFailed(const QString &reason)
{
    if (m_isRunning) {
        reportFailure(reason);
        return;
    }
    if (m_isOver)
        return;
    // Nothing was recorded: no files are left behind.
    m_isOver = true;
    endCaptures();
    for (MeetingFiles::Track *track : {m_files->system.get(), m_files->mic.get()}) {
        if (track) {
            track->writer->finish();
            QFile::remove(track->path);
        }
    }
    RecordingJournal::end(m_files->journal);
    m_files = std::make_shared<MeetingFiles>();
    emit startFailed(failureSentence(reason));
}

void MeetingRecording::micReady()
{
    m_micPending = false;
    if (m_isRunning)
        emit micResumed();
    else
        reportStarted();
}

void MeetingRecording::micFailed(const QString &reason)
{
    if (m_isRunning && !m_micIncluded) {
        // Switched off already, and closing: nothing to tell.
        m_micClosing.stop();
        endCapture(m_micCapture);
        return;
    }
    if (m_isRunning) {
        // The other side of the call is still recorded; the microphone's
        // track is silent from here (the mix pads it).
        const bool wasOpening = m_micPending;
        endCapture(m_micCapture);
        m_micPending = false;
        m_micIncluded = false;
        emit micLost((wasOpening ? micUnavailablePrefix : micStoppedPrefix) + failureSentence(reason));
        return;
    }
    dropMic(reason);
    reportStarted();
}

void MeetingRecording::dropMic(const QString &reason)
{
    m_micPending = false;
    if (m_micCapture) {
        m_micCapture->stop();
        m_micCapture.reset();
    }
    if (m_files->mic) {
        m_files->mic->writer->finish();
        QFile::remove(m_files->mic->path);
        m_files->mic.reset();
    }
    if (m_files->liveMix)
        m_files->liveMix->drop();
    m_micWarning = micUnavailablePrefix + failureSentence(reason);
}

void MeetingRecording::reportStarted()
{
    if (m_isRunning || m_isOver || !m_systemReady || m_micPending)
        return;
    m_isRunning = true;
    QStringList warnings;
    for (const std::optional<QString> &warning : {m_micWarning, m_unprotected})
        if (warning)
            warnings.append(*warning);
    emit started(warnings.isEmpty() ? std::nullopt : std::optional<QString>(warnings.join(QLatin1Char(' '))));
}

void MeetingRecording::reportFailure(const QString &message)
{
    if (m_files->markFailed())
        emit failed(message);
}

void MeetingRecording::setPaused(bool paused)
{
    m_files->setPaused(paused);
}

double MeetingRecording::recordedSeconds() const
{
    return m_files->system ? double(m_files->clock.frames(sampleRate)) / sampleRate : 0.0;
}

void MeetingRecording::endCapture(std::unique_ptr<CaptureStream> &capture)
{
    if (!capture)
        return;
    capture->disconnect(this);
    capture->stop();
    // Possibly the sender of the signal being handled: deleted later.
    capture.release()->deleteLater();
}

void MeetingRecording::endCaptures()
{
    endCapture(m_systemCapture);
    endCapture(m_micCapture);
}

namespace
{

// Keeps the captures of a stopped recording running until what sounded
// before the stop has reached each track: a track is done once its audio
// reaches the stop, when its source is idle (it sends nothing), or when
// more time has passed than its source holds audio back. Then the captures
// end and the files may be finished. Lives on the GUI thread, ends itself.
class DeliveryWait : public QObject
{
public:
    DeliveryWait(std::shared_ptr<MeetingFiles> files, std::vector<std::unique_ptr<CaptureStream>> captures,
                 std::vector<MeetingFiles::Track *> tracks)
        : m_files(std::move(files)), m_captures(std::move(captures)), m_tracks(std::move(tracks))
    {
        std::vector<ClockSpan> pauses;
        m_end = m_files->clock.runningFrames(sampleRate, pauses);
        m_since.start();
        m_files->holdFinish();
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, &DeliveryWait::check);
        m_timer.start();
        check();
    }

private:
    void check()
    {
        const auto waiting = [this](const MeetingFiles::Track *track) {
            return awaitsDelivery(*track, m_end, m_since.elapsed());
        };
        if (std::any_of(m_tracks.begin(), m_tracks.end(), waiting))
            return;
        m_timer.stop();
        for (const std::unique_ptr<CaptureStream> &capture : m_captures)
            capture->stop();
        m_files->releaseFinish();
        deleteLater();
    }

    std::shared_ptr<MeetingFiles> m_files;
    std::vector<std::unique_ptr<CaptureStream>> m_captures;
    std::vector<MeetingFiles::Track *> m_tracks;
    qint64 m_end = 0;
    QElapsedTimer m_since;
    QTimer m_timer;
};

} // namespace

std::shared_ptr<MeetingFiles> MeetingRecording::stop(bool awaitDelivery)
{
    m_files->clock.stop();
    // A microphone switched off and still closing is waited for with the rest.
    m_micClosing.stop();
    if (awaitDelivery) {
        std::vector<std::unique_ptr<CaptureStream>> captures;
        std::vector<MeetingFiles::Track *> tracks;
        const auto hand = [&](std::unique_ptr<CaptureStream> &capture, MeetingFiles::Track *track) {
            if (!capture || !track)
                return;
            capture->disconnect(this);
            captures.push_back(std::move(capture));
            tracks.push_back(track);
        };
        hand(m_systemCapture, m_files->system.get());
        // Not while it is still being opened: nothing of it sounded yet.
        if (!m_micPending)
            hand(m_micCapture, m_files->mic.get());
        if (!captures.empty())
            new DeliveryWait(m_files, std::move(captures), std::move(tracks));
    }
    endCaptures();
    m_isRunning = false;
    m_isOver = true;
    std::shared_ptr<MeetingFiles> files = std::move(m_files);
    m_files = std::make_shared<MeetingFiles>();
    return files;
}

} // namespace velnote
