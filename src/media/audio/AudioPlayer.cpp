/*
 * Gives the app its real player: each call makes a new PulseAudioPlayer.
 */
#include "media/audio/AudioPlayer.h"

#include "media/audio/PulseAudioPlayer.h"

namespace velnote
{

std::unique_ptr<AudioPlayer> makeAudioPlayer()
{
    return std::make_unique<PulseAudioPlayer>();
}

} // namespace velnote
