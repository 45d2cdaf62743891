#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace velnote
{

// Plays one audio file. Times are in seconds. Tests use a fake;
// makeAudioPlayer() gives the real one (PulseAudioPlayer).
class AudioPlayer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Loads the file; the reason when it cannot be opened at all. A file
    // that opens but does not decode is reported later through failed().
    virtual std::optional<QString> open(const QString &path) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    virtual double currentTime() const = 0;
    virtual void setCurrentTime(double seconds) = 0;
    virtual double duration() const = 0;

signals:
    // Played to the end.
    void finished();
    void failed(const QString &description);
};

std::unique_ptr<AudioPlayer> makeAudioPlayer();

} // namespace velnote
