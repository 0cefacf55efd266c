#pragma once

#include <freerdp/settings.h>

namespace velmora {

// The remote computer's sound plays on the local default output: the sound channel with the
// PulseAudio backend (which PipeWire serves too). Without a sound server the channel stays
// silent and the session runs on.
bool EnableSound(rdpSettings* settings);

}  // namespace velmora
