#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velnote
{

// Records one take into a file: what the microphone screen's takes need of a
// recorder. MicrophoneRecorder is the real one. Used from the thread that
// made it.
class AudioRecorder : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Creates the file and opens the capture. Later: started() once audio
    // flows, or startFailed() with the file removed again. Once per object.
    virtual void start(const QString &path) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Ends the take and completes the file; the reason when it could not be
    // completed. Harmless when not recording; a start under way is given up
    // and its file removed.
    virtual std::optional<QString> stop() = 0;
    // Ends the take with what sounded up to now, then stopped() follows with
    // what stop() would give. A source that hands its audio over late (in
    // blocks) is waited for, for as long as it was seen to hold audio back,
    // after this has returned; nothing that sounded later is kept. Without
    // such a wait the take ends at once, stopped() within this call.
    virtual void stopWhenDelivered() { emit stopped(stop()); }
    // The meter level 0…1 of what was last captured.
    virtual float level() const = 0;

signals:
    void started();
    // "no microphone was found", "the sound server is not running", …
    void startFailed(const QString &reason);
    // A running take ended by itself: the source or the server went away,
    // or the file could not be written. The file is complete with what was
    // recorded until then.
    void interrupted(const QString &reason);
    // The take asked to end with stopWhenDelivered() is complete; the reason
    // when its file could not be completed.
    void stopped(const std::optional<QString> &failure);
};

using AudioRecorderFactory = std::function<std::unique_ptr<AudioRecorder>()>;

} // namespace velnote
