#pragma once

#include <freerdp/settings.h>

namespace velmora {

// The remote computer's sound plays on the local default output: the sound channel with the
// PulseAudio backend (which PipeWire serves too). Without a sound server that answers, the
// session runs silent: the server is told that this client plays no sound.
bool EnableSound(rdpSettings* settings);

}  // namespace velmora
