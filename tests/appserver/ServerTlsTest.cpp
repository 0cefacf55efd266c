// The server with a certificate: TLS 1.3 from the first byte, nothing else.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <thread>

#include "settings/Cipher.h"
#include "signin/Statements.h"
#include "tests/appserver/Backend.h"
#include "tests/appserver/ServerFixture.h"
#include "tests/appserver/TlsTestClient.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh database and a certificate with subject "first". The server is started
// with both TLS options and a 1000 ms frame timeout.
class ServerTlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SeedInstallation(url_);
        // The certificate and key are written before the server starts, so the files exist when it
        // loads them.
        MakeTestCertificate(certificate_, key_, "first");
        server_.emplace(url_, std::vector<std::string>{"--tls-cert", certificate_, "--tls-key",
                                                       key_, "--frame-timeout-ms", "1000"});
    }

    // url_, certificate_ and key_ are built from dir_, so dir_ must stay declared first.
    TempDir dir_;
    std::string url_ = NewDatabaseUrl(dir_);
    std::string certificate_ = (dir_ / "server.crt").string();
    std::string key_ = (dir_ / "server.key").string();
    std::optional<AppServerProcess> server_;
};

TEST_F(ServerTlsTest, ATlsClientSignsInAndRunsItsStatements) {
    TlsTestClient client;
    ASSERT_TRUE(client.Connect(server_->Port()));
    // A TLS handshake, then Hello and Welcome, must come before any request.
    ASSERT_TRUE(client.Send(HelloFrame()));
    auto welcome = client.ReadFrame(3s);
    ASSERT_TRUE(welcome && std::holds_alternative<wire::Welcome>(*welcome));

    ASSERT_TRUE(client.Send(
        RequestFrame(wire::RequestKind::Open, AccountQuery("bob", EncryptText("secret")))));
    auto account = client.ReadFrame(5s);
    ASSERT_TRUE(account);
    auto* rows = std::get_if<wire::Rows>(&*account);
    ASSERT_TRUE(rows) << "not rows";
    EXPECT_EQ(rows->rows.size(), 1u);

    // Several frames in one go come back in order, whatever the records' boundaries.
    ASSERT_TRUE(client.Send(RequestFrame(wire::RequestKind::Open, CatalogueQuery("bob")) +
                            RequestFrame(wire::RequestKind::Open, ApplicationQuery("A1"))));
    // Both frames went out in one Send, and the replies must come back in the order the requests
    // were sent.
    auto catalogue = client.ReadFrame(3s);
    auto application = client.ReadFrame(3s);
    ASSERT_TRUE(catalogue && application);
    ASSERT_TRUE(std::holds_alternative<wire::Rows>(*catalogue));
    auto* app = std::get_if<wire::Rows>(&*application);
    ASSERT_TRUE(app && app->rows.size() == 1);
    // The name must arrive byte for byte intact over TLS.
    EXPECT_EQ(app->rows[0][1], std::optional<std::string>("记事本"));
}

// A plain client, and a TLS client that offers no more than TLS 1.2, get nothing but a close.
TEST_F(ServerTlsTest, PlainAndOlderTlsClientsAreRefused) {
    int plain = ConnectRaw(server_->Port());
    ASSERT_GE(plain, 0);
    // Unencrypted frames get no reply frame and then a close.
    SendRaw(plain, HelloFrame() + RequestFrame(wire::RequestKind::Open, ApplicationQuery("A1")));
    EXPECT_FALSE(ReadFrame(plain, 2s));
    EXPECT_TRUE(ClosedWithin(plain, 3s));
    close(plain);

    // The client is capped at TLS 1.2, so the handshake is refused.
    TlsTestClient older(TLS1_2_VERSION);
    EXPECT_FALSE(older.Connect(server_->Port()));

    TlsTestClient current;
    // A third client checks that the listener is still accepting after two failed handshakes.
    EXPECT_TRUE(current.Connect(server_->Port())) << "the refusals harmed the listener";
    EXPECT_NE(server_->Log().find("TLS handshake failed"), std::string::npos) << server_->Log();
}

// A renewed certificate is taken at SIGHUP by new connections; one already open stays, and so
// does the server.
TEST_F(ServerTlsTest, SighupReloadsTheCertificateAndKeepsServing) {
    TlsTestClient before;
    ASSERT_TRUE(before.Connect(server_->Port()));
    EXPECT_EQ(before.PeerSubject(), "first");
    ASSERT_TRUE(before.Send(HelloFrame()));
    ASSERT_TRUE(before.ReadFrame(3s));

    // The same paths are overwritten. The server goes on using the old certificate until the
    // SIGHUP.
    MakeTestCertificate(certificate_, key_, "renewed");
    kill(server_->Pid(), SIGHUP);
    // Waits up to about 2 s for the "reloaded" log line.
    for (int i = 0; i < 100 && server_->Log().find("reloaded") == std::string::npos; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(server_->Running());

    TlsTestClient after;
    ASSERT_TRUE(after.Connect(server_->Port()));
    EXPECT_EQ(after.PeerSubject(), "renewed");

    // The connection opened before the reload must still carry requests.
    ASSERT_TRUE(before.Send(
        RequestFrame(wire::RequestKind::Open, AccountQuery("bob", EncryptText("secret")))));
    auto reply = before.ReadFrame(5s);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(std::holds_alternative<wire::Rows>(*reply));
}

}  // namespace
}  // namespace velmora::testing
