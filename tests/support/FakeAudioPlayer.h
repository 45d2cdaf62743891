#pragma once

#include "media/audio/AudioPlayer.h"

namespace velnote::test
{

// A player whose position only moves when told to. Files ending in ".bad"
// do not open.
class FakeAudioPlayer : public AudioPlayer
{
public:
    std::optional<QString> open(const QString &path) override
    {
        if (path.endsWith(QStringLiteral(".bad")))
            return QStringLiteral("unsupported format");
        opened = path;
        return std::nullopt;
    }
    void play() override { playing = true; }
    void pause() override { playing = false; }
    void stop() override { playing = false; }
    bool isPlaying() const override { return playing; }
    double currentTime() const override { return time; }
    void setCurrentTime(double seconds) override { time = seconds; }
    double duration() const override { return length; }

    QString opened;
    bool playing = false;
    double time = 0;
    double length = 125.4;
};

// For a recorder or screen that is given a player but never plays one here.
inline std::unique_ptr<AudioPlayer> makeFakeAudioPlayer()
{
    return std::make_unique<FakeAudioPlayer>();
}

} // namespace velnote::test
