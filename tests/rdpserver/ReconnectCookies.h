#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace velmora::rdpserver {

// The auto-reconnect cookies this server has issued, one per logon (session), kept for the
// server's life so that a client that reconnects after a drop can present the cookie of its
// session. A client proves the cookie by an HMAC-MD5 of its client random keyed with the cookie's
// random bits; over TLS there is no client random and 32 zero bytes stand for it.
class ReconnectCookies {
  public:
    using RandomBits = std::array<std::uint8_t, 16>;
    using Verifier = std::array<std::uint8_t, 16>;

    enum class Check { kNone, kValid, kInvalid };

    // The number of a new logon (session); the first is 1.
    std::uint32_t NewLogonId() { return ++lastLogonId_; }

    // A fresh cookie for the logon: a new one replaces the old, as a server does at each logon.
    RandomBits Issue(std::uint32_t logonId);

    // The client's proof for `logonId`; kNone when it brought no cookie (length 0).
    Check Verify(std::uint32_t cookieLength, std::uint32_t logonId, const Verifier& verifier) const;

    static Verifier ExpectedVerifier(const RandomBits& bits);

  private:
    std::map<std::uint32_t, RandomBits> issued_;
    std::uint32_t lastLogonId_ = 0;
};

const char* CheckName(ReconnectCookies::Check check);

}  // namespace velmora::rdpserver
