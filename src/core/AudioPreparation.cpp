/*
 * Prepares a picked media file for transcription on a background thread. AudioPreparation decides
 * per screen whether the file passes unchanged, is converted to WAV or has its audio extracted to
 * M4A, and runs the MediaConverter under a deadline and an optional cancel flag. Texts, errors and
 * new temporary files reach the screen only as work posted to the GUI thread, carrying copies of
 * the callbacks rather than the object. ConvertedFileSlot is the state shared between those
 * threads, guarded by its own mutex. Recording names come from a minute stamp plus a UUID
 * fragment, made unique against existing files.
 */
#include "core/AudioPreparation.h"

#include "core/MediaConverter.h"
#include "core/StandardFolders.h"
#include "core/Threading.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace velnote
{

using namespace std::chrono_literals;

namespace
{

using Status = ConversionResult::Status;

// The conversion limit every screen starts with; meetingTimeLimit multiplies it.
constexpr auto conversionTimeLimit = 120s;
// Duration probes get a short fixed limit, as playbackDuration runs on the GUI thread.
constexpr auto probeTimeLimit = 5s;

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

QString uuidText()
{
    // Upper-case text without braces, used as the converted WAV's file name.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString conversionError(const QString &name)
{
    return QStringLiteral("Could not convert ") + name +
           QStringLiteral(" to audio. The file might not contain an audio track.");
}

Error meetingError(int code, const QString &description)
{
    return Error::failure(AudioPreparation::meetingErrorDomain, code, description);
}

// Input and track problems become 201, read and writer problems 202 and 203, failures and timeouts
// 204 with the converter's detail when it has one, and a cancellation stays a cancellation. A
// status not handled above, ok included, falls to the generic 204.
Error errorFor(const ConversionResult &result)
{
    switch (result.status) {
    case Status::ok:
        break;
    case Status::unreadableInput:
    case Status::noAudioTrack:
        return meetingError(201, QStringLiteral("No audio track found to transcribe."));
    case Status::cannotReadAudio:
        return meetingError(202, QStringLiteral("Cannot read audio for conversion."));
    case Status::cannotPrepareOutput:
        return meetingError(203, QStringLiteral("Cannot prepare WAV writer."));
    case Status::cannotCreateOutput:
        // The library's own error, as creating the file reported it.
        return Error::failure(QStringLiteral("FFmpeg"), result.code, result.detail);
    case Status::failed:
    case Status::timedOut:
        return meetingError(204, result.detail.isEmpty() ? QStringLiteral("Conversion failed.") : result.detail);
    case Status::cancelled:
        return Error::cancellation();
    }
    return meetingError(204, QStringLiteral("Conversion failed."));
}

// Shared by rememberConvertedFile and postRemember, so both keep one order: the slot is set before
// the screen's callbacks run, and only the file screen refreshes its duration.
void remember(PreparationScreen screen, ConvertedFileSlot *slot, const PreparationCallbacks &callbacks,
              const QString &path)
{
    if (slot)
        slot->set(path);
    if (callbacks.rememberConvertedFile)
        callbacks.rememberConvertedFile(path);
    if (screen == PreparationScreen::file && callbacks.refreshPlaybackDuration)
        callbacks.refreshPlaybackDuration();
}

ConversionControl controlFor(std::chrono::milliseconds limit, const std::atomic_bool *cancel)
{
    // The deadline starts counting here, just before the converter call, so the limit covers the
    // conversion alone.
    return ConversionControl{QDeadlineTimer(limit), cancel};
}

} // namespace

QString ConvertedFileSlot::path() const
{
    QMutexLocker lock(&m_mutex);
    return m_path;
}

void ConvertedFileSlot::set(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    m_path = path;
}

// The lock spans the removal and the clear, so a set() from the GUI thread lands either before,
// and its file is removed, or after, and its file is kept.
void ConvertedFileSlot::cleanupTemporaryFiles()
{
    QMutexLocker lock(&m_mutex);
    if (m_path.isEmpty())
        return;
    QFile::remove(m_path);
    m_path.clear();
}

AudioPreparation::AudioPreparation(PreparationScreen screen, ConvertedFileSlot *slot, PreparationCallbacks callbacks,
                                   MediaConverter &converter)
    : m_screen(screen), m_slot(slot), m_callbacks(std::move(callbacks)), m_converter(converter),
      m_timeLimit(conversionTimeLimit)
{
}

std::optional<QString> AudioPreparation::prepareAudio(const QString &input, const std::atomic_bool *cancel)
{
    Q_ASSERT(!isMainThread());
    const bool batch = m_screen == PreparationScreen::batch;
    // Done before any new temporary file exists, so the slot is emptied before this run can put a
    // new file in it.
    if (!batch && m_slot)
        m_slot->cleanupTemporaryFiles();

    const QString name = fileName(input);
    // A named pipe, a device or a folder is no media file: handed on, it
    // would hold the recogniser or the converter until some writer came.
    const QFileInfo info(input);
    // A missing path is not caught here: with an audio extension it is returned as it is,
    // otherwise the converter meets it.
    if (info.exists() && !info.isFile()) {
        if (m_screen != PreparationScreen::microphone)
            postConversionFailure(name);
        return std::nullopt;
    }
    // Audio passes unchanged on every screen; only the texts differ, and the microphone screen
    // posts none.
    if (isAudioFile(input)) {
        if (m_screen == PreparationScreen::file) {
            postStatus(QStringLiteral("Audio detected, no conversion needed."));
            if (m_callbacks.refreshPlaybackDuration)
                post(m_callbacks.refreshPlaybackDuration);
        } else if (batch) {
            postStatus(QStringLiteral("Audio detected, no conversion needed for ") + name + QLatin1Char('.'));
        }
        return input;
    }
    // The microphone screen never converts to WAV: it extracts to M4A and reports nothing on
    // failure.
    if (m_screen == PreparationScreen::microphone)
        return extractAudio(input, cancel);

    postStatus(QStringLiteral("Converting ") + name + QStringLiteral(" to wav audio…"));
    // convertToWav makes the temporary name and, on success, posts the file to be remembered; this
    // function only adds the texts.
    const Expected<QString> converted = convertToWav(input, cancel);
    if (converted) {
        postStatus(batch
                       ? QStringLiteral("Conversion finished for ") + name + QStringLiteral(", starting transcription…")
                       : QStringLiteral("Conversion finished, starting transcription…"));
        return converted.value();
    }
    if (!converted.error().isCancellation())
        postConversionFailure(name);
    return std::nullopt;
}

void AudioPreparation::postConversionFailure(const QString &name) const
{
    postStatus(m_screen == PreparationScreen::batch ? QStringLiteral("Conversion failed for ") + name + QLatin1Char('.')
                                                    : QStringLiteral("Conversion failed."));
    postError(conversionError(name));
}

Expected<QString> AudioPreparation::convertToWav(const QString &input, const std::atomic_bool *cancel)
{
    Q_ASSERT(!isMainThread());
    const bool meeting = m_screen == PreparationScreen::meeting;
    // The WAV shortcut is the meeting screen's alone and is judged by the suffix only.
    if (meeting && QFileInfo(input).suffix().toLower() == QLatin1String("wav"))
        return input;

    // Only meeting files carry a prefix, so the file screen writes <temporary>/<UUID>.wav.
    const QString prefix = meeting ? QStringLiteral("meeting-transcribe-") : QString();
    const QString output =
        StandardFolders::temporary() + QLatin1Char('/') + prefix + uuidText() + QStringLiteral(".wav");
    const ConversionResult result = m_converter.convertToWav(input, output, controlFor(m_timeLimit, cancel));
    if (!result.ok())
        return errorFor(result);
    // Posted rather than applied here, as the slot and callbacks belong to the GUI thread; the
    // path is returned at once.
    postRemember(output);
    return output;
}

std::optional<QString> AudioPreparation::extractAudio(const QString &input, const std::atomic_bool *cancel)
{
    Q_ASSERT(!isMainThread());
    // Named like a microphone take with the default prefix; on failure the converter's result is
    // dropped and none is returned.
    const QString output = uniqueRecordingURL(QStringLiteral("m4a"));
    if (!m_converter.extractAudioToM4a(input, output, controlFor(m_timeLimit, cancel)).ok())
        return std::nullopt;
    postRemember(output);
    return output;
}

void AudioPreparation::rememberConvertedFile(const QString &path)
{
    remember(m_screen, m_slot, m_callbacks, path);
}

std::chrono::milliseconds AudioPreparation::meetingTimeLimit(double recordingSeconds)
{
    // Rounds up to whole ten-minute blocks, at least one: 3600 s gives 6 blocks, 12 minutes; 601 s
    // gives 2 blocks, 240 s; 0 or negative seconds give 1 block, 120 s.
    const double blocks = std::ceil(std::max(recordingSeconds, 0.0) / 600.0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(conversionTimeLimit) *
           std::max<qint64>(1, qint64(blocks));
}

bool AudioPreparation::isAudioFile(const QString &path)
{
    // Judged by the extension alone, as the type registry would: the file's
    // content is never read.
    const QString extension = QFileInfo(path).suffix().toLower();
    // A name without an extension is never treated as audio.
    if (extension.isEmpty())
        return false;
    // A made-up name carrying only the extension keeps the lookup away from the real file.
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + extension, QMimeDatabase::MatchExtension);
    if (type.name().startsWith(QLatin1String("audio/")))
        return true;
    // A type under another top-level name still counts when any type it derives from is audio.
    const QStringList ancestors = type.allAncestors();
    return std::any_of(ancestors.begin(), ancestors.end(),
                       [](const QString &name) { return name.startsWith(QLatin1String("audio/")); });
}

double AudioPreparation::playbackDuration(const QString &media) const
{
    // Empty media skips the probe; the probe cannot be cancelled and stops at its 5 s limit.
    if (media.isEmpty())
        return 0;
    return m_converter.probeDuration(media, controlFor(probeTimeLimit, nullptr));
}

void AudioPreparation::post(std::function<void()> work) const
{
    // With a context, the posted work is tied to that object's lifetime; without one, it always
    // runs.
    if (m_callbacks.context)
        postToMainThread(m_callbacks.context, std::move(work));
    else
        postToMainThread(std::move(work));
}

void AudioPreparation::postStatus(const QString &text) const
{
    // The callback is copied into the work item, so the post does not refer to this object.
    if (m_callbacks.setStatus)
        post([set = m_callbacks.setStatus, text] { set(text); });
}

void AudioPreparation::postError(const QString &text) const
{
    if (m_callbacks.setError)
        post([set = m_callbacks.setError, text] { set(text); });
}

void AudioPreparation::postRemember(const QString &path) const
{
    // Copies of what the GUI thread needs: this object may be gone by then.
    post(
        [screen = m_screen, slot = m_slot, callbacks = m_callbacks, path] { remember(screen, slot, callbacks, path); });
}

QString recordingBaseName(const QString &prefix)
{
    // The minute stamp alone would repeat within a minute; six UUID characters tell such names
    // apart.
    return prefix + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm")) + QLatin1Char('_') +
           QUuid::createUuid().toString(QUuid::WithoutBraces).left(6).toLower();
}

QString uniqueRecordingURL(const QString &ext, const QString &prefix)
{
    const QString base = StandardFolders::temporary() + QLatin1Char('/') + recordingBaseName(prefix);
    QString path = base + QLatin1Char('.') + ext;
    // Starts at 2: when base.m4a exists, the next tries are base-2.m4a, base-3.m4a and so on.
    for (int counter = 2; QFileInfo::exists(path); ++counter)
        path = base + QLatin1Char('-') + QString::number(counter) + QLatin1Char('.') + ext;
    return path;
}

} // namespace velnote
