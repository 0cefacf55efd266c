#pragma once

namespace velmora {

// Whether a PulseAudio server (or PipeWire's) answers where FreeRDP's sound backend will look
// for one: the server named by PULSE_SERVER (a local socket must accept a connection; a network
// address is taken on trust), else the user's and the system's native sockets. The remote
// computer's sound then plays on the local default output; without one the session runs silent
// (FreeRdpSettings.h).
bool SoundServerAnswers();

}  // namespace velmora
