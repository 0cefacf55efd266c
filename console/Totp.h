#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace velmora::console {

// Time-based one-time codes: six digits from HMAC-SHA1 over 30-second steps, as authenticator
// apps make them.

// A fresh secret of 160 random bits, in base32 without padding.
std::string NewTotpSecret();

// The time step the code belongs to, when it is the code of the secret at now or one step
// either side (a phone's clock a little off, a code typed as it turned); nullopt otherwise.
std::optional<int64_t> MatchTotp(const std::string& secret, const std::string& code,
                                 std::time_t now);

// The otpauth:// URI an authenticator app takes (by QR code or by hand).
std::string TotpUri(const std::string& issuer, const std::string& account,
                    const std::string& secret);

// The URI as a QR code, an SVG image of black modules with a quiet zone.
std::string QrCodeSvg(const std::string& text);

}  // namespace velmora::console
