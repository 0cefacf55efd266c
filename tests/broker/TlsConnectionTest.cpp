// The broker client's TLS against servers that stall: the connect and statement time-outs bound
// a pinned connection exactly as a plain one, and a stall leaves it closed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "broker/BrokerError.h"
#include "broker/SocketConnection.h"
#include "tests/broker/TlsTestServers.h"
#include "tests/common/TestSupport.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TempDir;

// A loopback port that accepts connections (the kernel completes them) and never says a word.
class SilentListener {
  public:
    SilentListener() { socket_ = testing::ListenOnLoopback(port_); }
    ~SilentListener() { ::close(socket_); }
    int Port() const { return port_; }

  private:
    int socket_ = -1;
    int port_ = 0;
};

class TlsConnectionTest : public ::testing::Test {
  protected:
    void Aim(int port) {
        connection.Host = "127.0.0.1";
        connection.Port = port;
        connection.ServerName = "VOdavaz.VOdavazDB";
        connection.TlsPin = keys.pin;
        connection.ConnectTimeout = 300ms;
    }
    // Connecting fails with BrokerError, bounded by the connect time-out, and leaves it closed.
    void ExpectConnectTimesOut() {
        const auto started = Clock::now();
        EXPECT_THROW(connection.SetConnected(true), BrokerError);
        EXPECT_LT(Clock::now() - started, 5s);
        EXPECT_FALSE(connection.Connected());
    }

    TempDir folder;
    testing::TestKeyPair keys = testing::MakeKeyPair(folder.Path(), "server");
    SocketConnection connection;
};

TEST_F(TlsConnectionTest, AServerSilentInTheHandshakeTimesOut) {
    SilentListener silent;
    Aim(silent.Port());
    ExpectConnectTimesOut();
}

// The handshake succeeds (the key matches) but the hello is never answered.
TEST_F(TlsConnectionTest, AServerSilentAfterTheHandshakeTimesOut) {
    SilentListener backend;
    testing::TlsFront tls(backend.Port(), keys);
    Aim(tls.Port());
    ExpectConnectTimesOut();
    EXPECT_GT(tls.ClearBytesFromClients(), 0u);  // the hello went through TLS
}

}  // namespace
}  // namespace velmora
