/*
 * Issues and checks auto-reconnect cookies. Issue draws 16 random bytes for a logon and keeps
 * them, replacing earlier ones, and Verify recomputes the expected proof from the stored bytes.
 */
#include "tests/rdpserver/ReconnectCookies.h"

#include <winpr/crypto.h>

#include <stdexcept>

namespace velmora::rdpserver {

ReconnectCookies::RandomBits ReconnectCookies::Issue(std::uint32_t logonId) {
    RandomBits bits{};
    // A failure of the random source throws rather than issuing a cookie.
    if (winpr_RAND(bits.data(), bits.size()) < 0)
        throw std::runtime_error("no random bits for the reconnect cookie");
    issued_[logonId] = bits;
    return bits;
}

ReconnectCookies::Verifier ReconnectCookies::ExpectedVerifier(const RandomBits& bits) {
    const std::array<std::uint8_t, 32> clientRandom{};
    Verifier verifier{};
    if (!winpr_HMAC(WINPR_MD_MD5, bits.data(), bits.size(), clientRandom.data(),
                    clientRandom.size(), verifier.data(), verifier.size()))
        throw std::runtime_error("HMAC-MD5 failed");
    return verifier;
}

ReconnectCookies::Check ReconnectCookies::Verify(std::uint32_t cookieLength, std::uint32_t logonId,
                                                 const Verifier& verifier) const {
    // Length 0 means no cookie. Any length other than 28, or a logon id never issued, is invalid
    // before the HMAC is computed.
    if (cookieLength == 0) return Check::kNone;
    const auto found = issued_.find(logonId);
    if (cookieLength != 28 || found == issued_.end()) return Check::kInvalid;
    return ExpectedVerifier(found->second) == verifier ? Check::kValid : Check::kInvalid;
}

const char* CheckName(ReconnectCookies::Check check) {
    switch (check) {
        case ReconnectCookies::Check::kNone:
            return "none";
        case ReconnectCookies::Check::kValid:
            return "valid";
        case ReconnectCookies::Check::kInvalid:
            return "invalid";
    }
    // Reached only for a value outside the enum.
    return "?";
}

}  // namespace velmora::rdpserver
