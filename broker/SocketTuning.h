#pragma once

namespace velmora {

// The settings both ends of a broker connection give their socket. A session keeps its
// connection idle for hours, so dead peers are found by keep-alive probes (after a minute of
// silence, six probes ten seconds apart) rather than the system's two-hour default; statements
// are small and go out at once.
void TuneBrokerSocket(int socket);

}  // namespace velmora
