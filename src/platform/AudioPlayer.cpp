/*
 * A factory that always hands out the PulseAudio-backed player.
 */
#include "platform/AudioPlayer.h"

#include "platform/PulseAudioPlayer.h"

namespace velnote
{

std::unique_ptr<AudioPlayer> makeAudioPlayer()
{
    return std::make_unique<PulseAudioPlayer>();
}

} // namespace velnote
