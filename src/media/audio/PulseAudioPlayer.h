#pragma once

#include "media/audio/AudioPlayer.h"

#include <functional>
#include <memory>

namespace velnote
{

// The app's player: FFmpeg decodes the file as it plays, libpulse plays it.
//
// Thread rules, as for PulseCapture: the object lives on the GUI thread and
// emits its signals there; the decoding and everything that talks to the
// sound server run on a thread of the player's own, started by the first
// play(), so no call here waits on the server. Each play() connects anew
// when the last connection is gone: a sound server that stopped and came
// back plays again. The position is that of the sample being heard.
class PulseAudioPlayer : public AudioPlayer
{
    Q_OBJECT
public:
    struct Options {
        // The library's default server (PULSE_SERVER, client.conf) when empty.
        QString server;
        // Connected and the stream running within this, or the play fails.
        int startTimeoutMilliseconds = 2000;
    };

    PulseAudioPlayer();
    explicit PulseAudioPlayer(Options options);
    ~PulseAudioPlayer() override;

    // Reads the file's headers: the length is known when it returns.
    std::optional<QString> open(const QString &path) override;
    void play() override;
    void pause() override;
    void stop() override;
    bool isPlaying() const override { return m_playing; }
    double currentTime() const override;
    void setCurrentTime(double seconds) override;
    double duration() const override { return m_duration; }

private:
    struct Shared;
    void startThread();
    void shutDown();
    // Sets what the playback thread is to do and wakes it.
    void command(const std::function<void(Shared &)> &change);
    void handleEnd(bool failed, const QString &reason);

    Options m_options;
    std::shared_ptr<Shared> m_shared;
    bool m_playing = false;
    double m_duration = 0;
};

} // namespace velnote
