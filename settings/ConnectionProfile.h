#pragma once

#include <string>

namespace velmora {

// The text between the first start marker and the next end marker (or the end of the text when
// the end marker is missing); "" when the start marker is missing or empty. With trim set, bytes
// of value 32 or less are stripped from both ends.
std::string GetTagValue(const std::string& source, const std::string& startMarker,
                        const std::string& endMarker, bool trim);

struct DecodedProfile {
    std::string profileText;  // the decrypted body
    std::string userCode;     // the customer code, [IPUserCode]
    // Pins of the servers' public keys ("sha256/<base64>", see KeyPin.h); empty = not pinned.
    std::string tlsPin;  // the application server's, [TLSPin]: the broker then speaks TLS only
    std::string rdpPin;  // the terminal server's, [RDPPin]
    // The terminal server as HOST[:PORT], [RDPServer]; empty: the application server's address
    // and the port of the login window's PortEdit (3389).
    std::string rdpServer;
};

// Decodes AppPara.ConnectStr through its three layers (outer cipher text, envelope with [S] body
// and [K] key, body of tags). Never raises; a broken layer gives empty values.
DecodedProfile DecodeConnectionProfile(const std::string& connectStr);

// The opposite direction, for the installer's tool: a fresh random profile key each call.
std::string EncodeConnectionProfile(const std::string& body);

}  // namespace velmora
