#pragma once

#include <cstddef>
#include <string>

#include "broker/OpenSslHandles.h"

namespace velmora {

// TLS 1.3 over a connected non-blocking socket, trusting one public key and nothing else: the
// server's leaf certificate must carry the key that the pin names ("sha256/<base64>", see
// settings/KeyPin.h). Its name, dates and issuer play no part, so a self-signed certificate
// serves as well as one from a public authority. A malformed or empty pin trusts no server.
//
// The channel never waits: each call does what the socket allows now and says which readiness
// (POLLIN or POLLOUT) it needs before it can go on. Failures raise BrokerError.
class TlsChannel {
  public:
    TlsChannel(int socket, std::string pin, const std::string& serverName);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // One step of the handshake: true when it is complete, false when it waits for `events`.
    // A server whose key does not match the pin fails here, before any byte of ours is sent.
    bool Handshake(short& events);
    // Moves at most size bytes; 0 when it must first wait for `events`. A closed connection
    // raises BrokerError.
    size_t Write(const char* data, size_t size, short& events);
    size_t Read(char* data, size_t size, short& events);
    // Decrypted bytes waiting inside the channel, which the socket no longer signals.
    bool HasBuffered() const;

  private:
    // 0 with events set for "wait"; raises for anything else.
    void Settle(int result, const char* step, short& events);

    std::string pin_;
    openssl::SslContext context_;
    openssl::Ssl ssl_;
};

}  // namespace velmora
