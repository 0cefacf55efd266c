#include "broker/TerminalServerAddress.h"

#include <string>

namespace velmora {

Endpoint ParseTerminalServer(std::string_view text) {
    if (text.empty()) throw ParseFault("needs HOST or HOST:PORT");
    // A port follows the last ':' unless the text ends with a bracketed IPv6 address or holds
    // no ':' at all; a bare IPv6 address is refused by the endpoint rules as it stands.
    const bool hasPort = text.find(':') != std::string_view::npos && text.back() != ']';
    if (hasPort) return ParseEndpoint(text);
    return ParseEndpoint(std::string(text) + ":" + std::to_string(kDefaultRdpPort));
}

}  // namespace velmora
