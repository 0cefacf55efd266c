#pragma once

#include <string_view>

#include "broker/Endpoint.h"

namespace velmora {

// The port of a terminal server whose address names none.
constexpr int kDefaultRdpPort = 3389;

// The terminal server as a connection profile names it: HOST or HOST:PORT, by the rules of
// ParseEndpoint (an IPv6 address in brackets, "[::1]" or "[::1]:3390"); without a port, 3389.
// Raises ParseFault.
Endpoint ParseTerminalServer(std::string_view text);

}  // namespace velmora
