#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

namespace velmora::testing {

// A key pair made by "velmora-admin tls make" in a temp folder, and its pin.
struct TestKeyPair {
    std::filesystem::path certificate, key;
    std::string pin;
};
TestKeyPair MakeKeyPair(const std::filesystem::path& folder, const std::string& name);

// A socket listening on a free loopback port; the port it got is written to port.
int ListenOnLoopback(int& port);

// A TLS 1.3 server on a free loopback port in front of a plain broker server: it ends TLS with
// the given key pair and relays the clear bytes to the backend port. It counts the clear bytes
// that clients sent through it, so a test sees whether anything passed a failed handshake.
class TlsFront {
  public:
    TlsFront(int backendPort, const TestKeyPair& keys);
    ~TlsFront();
    int Port() const;
    size_t ClearBytesFromClients() const;
    int FailedHandshakes() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// A plain TCP relay on a free loopback port to a target port that keeps every byte it passes,
// in both directions: what an observer on the network sees.
class RecordingRelay {
  public:
    explicit RecordingRelay(int targetPort);
    ~RecordingRelay();
    int Port() const;
    std::string Recorded() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace velmora::testing
