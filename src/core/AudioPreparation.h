#pragma once

#include "core/Error.h"

#include <QMutex>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

class QObject;

namespace velnote
{

class MediaConverter;

// The temporary file that a screen's last successful preparation made (the
// screen's `tempConvertedURL`). The GUI thread reads and sets it; the file and
// microphone screens' preparations clear it from their background thread
// before they start, hence the lock.
class ConvertedFileSlot
{
public:
    QString path() const;
    void set(const QString &path);

    // Removes the remembered file and forgets it. A file that is already gone
    // is no failure; without a remembered file nothing happens.
    void cleanupTemporaryFiles();

private:
    mutable QMutex m_mutex;
    QString m_path;
};

// Which screen a preparation works for; the texts, temporary names, time
// limits and failure reports differ per screen.
enum class PreparationScreen { file, batch, microphone, meeting };

// What a preparation tells its screen. Every callback runs on the GUI thread,
// in the order posted, and is dropped when `context` (if given) has been
// destroyed by then. Any of them may be empty.
struct PreparationCallbacks {
    QObject *context = nullptr;
    // `status` becomes the text (file and batch screens).
    std::function<void(const QString &text)> setStatus;
    // `error` becomes the text (file and batch screens).
    std::function<void(const QString &text)> setError;
    // A conversion succeeded. Called after the slot (when there is one) holds
    // the file; the batch screen appends it to `tempConvertedURLs` here.
    std::function<void(const QString &path)> rememberConvertedFile;
    // The file screen's `refreshPlaybackDuration`: posted when the picked file
    // is audio, and called right after a converted file has been remembered.
    std::function<void()> refreshPlaybackDuration;
};

// Turns the file a screen transcribes into a file that whisper-cli reads.
//
//   file screen:       prepareAudio — audio passes unchanged, anything else is
//                      converted to "<UUID>.wav" in the temporary folder, with
//                      status texts and, on failure, an error naming the file.
//   batch screen:      prepareAudio per file, the batch's texts, nothing
//                      removed first (the batch removes its files itself).
//   microphone screen: prepareAudio — audio passes unchanged, anything else
//                      has its first audio track extracted to an M4A named
//                      like a microphone take; no texts.
//   meeting screen:    convertToWav — "wav" passes unchanged, anything else is
//                      converted to "meeting-transcribe-<UUID>.wav"; failures
//                      are "MeetingRecorder" errors 201-204.
//
// prepareAudio, convertToWav and extractAudio block their calling thread
// until the conversion ends or its time limit (120 s; the meeting backend
// scales it with the recording, meetingTimeLimit)
// passes: call them from a background job (runInBackground), never from the
// GUI thread. A failed, timed-out or cancelled conversion leaves no file. When
// `cancel` is given and becomes true the conversion stops at once; the file,
// batch and microphone variants then return none without failure texts, the
// meeting variant returns a cancellation.
//
// After prepareAudio returned none, the file screen's run shows its
// failConversion texts (genericConversionError, "Conversion failed." when the
// status is empty); the microphone screen's shows genericConversionError.
class AudioPreparation
{
public:
    AudioPreparation(PreparationScreen screen, ConvertedFileSlot *slot, PreparationCallbacks callbacks,
                     MediaConverter &converter);

    static inline const QString genericConversionError =
        QStringLiteral("Could not convert file to audio for transcription.");
    static inline const QString meetingErrorDomain = QStringLiteral("MeetingRecorder");

    // File, batch and microphone screens: the file to transcribe, or none.
    std::optional<QString> prepareAudio(const QString &input, const std::atomic_bool *cancel = nullptr);

    // File and batch screens (the error is then only a hint) and the meeting
    // screen: the WAV file to transcribe, or why there is none.
    Expected<QString> convertToWav(const QString &input, const std::atomic_bool *cancel = nullptr);

    // Microphone screen: the first audio track as a new M4A file, or none.
    std::optional<QString> extractAudio(const QString &input, const std::atomic_bool *cancel = nullptr);

    // GUI thread: keeps a new temporary file (called through a post).
    void rememberConvertedFile(const QString &path);

    // Whether the file's extension names an audio type.
    static bool isAudioFile(const QString &path);

    // The media's length in seconds for playback, 0 when unknown. Blocks for
    // at most a few seconds, meant for the file screen's
    // refreshPlaybackDuration on the GUI thread (a local file probes in
    // milliseconds).
    double playbackDuration(const QString &media) const;

    // The meeting conversion's limit for a recording of this length: the file
    // screen's limit for every ten minutes begun, so an hour-long meeting is
    // not cut off like a short clip would be.
    static std::chrono::milliseconds meetingTimeLimit(double recordingSeconds);

    // A limit other than the screen's (tests; the meeting's scaled limit).
    void setTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }

private:
    void post(std::function<void()> work) const;
    void postStatus(const QString &text) const;
    void postError(const QString &text) const;
    void postRemember(const QString &path) const;
    void postConversionFailure(const QString &name) const;

    PreparationScreen m_screen;
    ConvertedFileSlot *m_slot;
    PreparationCallbacks m_callbacks;
    MediaConverter &m_converter;
    std::chrono::milliseconds m_timeLimit;
};

// A recording's name without folder and extension: the prefix, the local
// "yyyy-MM-dd_HH-mm" stamp, "_" and six lower-case characters of a new UUID.
QString recordingBaseName(const QString &prefix = QStringLiteral("microphone_"));

// A name for a new take, extracted file or meeting recording:
// <temporary>/<recordingBaseName(prefix)>.<ext>, with "-2", "-3", … before
// the extension while that name is taken. Creates no file.
QString uniqueRecordingURL(const QString &ext, const QString &prefix = QStringLiteral("microphone_"));

} // namespace velnote
