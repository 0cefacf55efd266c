#pragma once

#include <freerdp/settings.h>

namespace velmora {

// The remote computer's sound plays on the local default output: the sound channel with the
// PulseAudio backend (which PipeWire serves too). Without a sound server that answers, the
// session runs silent: FreeRDP then gives the channel its backend that plays nothing.
bool EnableSound(rdpSettings* settings);

}  // namespace velmora
