// What a bad or slow client can do to the server: nothing beyond its own connection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include "appserver/Database.h"
#include "broker/BrokerError.h"
#include "broker/ClientDataSet.h"
#include "settings/Cipher.h"
#include "signin/Statements.h"
#include "tests/appserver/Backend.h"
#include "tests/appserver/ServerFixture.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

class ServerLimitsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SeedInstallation(url_);
        server_.emplace(url_, std::vector<std::string>{"--frame-timeout-ms", "500"});
    }

    // A greeted client of the real broker classes.
    std::unique_ptr<SocketConnection> Client() {
        auto connection = std::make_unique<SocketConnection>();
        connection->Host = "127.0.0.1";
        connection->Port = server_->Port();
        connection->ServerName = "VOdavaz.VOdavazDB";
        connection->SetConnected(true);
        return connection;
    }

    std::string AppName(SocketConnection& connection) {
        ClientDataSet dataSet("ClientDataSet1");
        dataSet.RemoteServer = &connection;
        dataSet.ProviderName = "DataSetProvider1";
        dataSet.CommandText = ApplicationQuery("A1");
        dataSet.Open();
        return dataSet.FieldByName("AppName");
    }

    // Sends bytes on a fresh socket; the one Error reply's text, or "" when none came.
    std::string ErrorFor(const std::string& bytes, int* keepSocket = nullptr) {
        int socket = ConnectRaw(server_->Port());
        SendRaw(socket, bytes);
        auto reply = ReadFrame(socket, 3s);
        std::string text;
        if (reply && std::holds_alternative<wire::Welcome>(*reply)) reply = ReadFrame(socket, 3s);
        if (reply)
            if (auto* error = std::get_if<wire::Error>(&*reply)) text = error->text;
        EXPECT_TRUE(ClosedWithin(socket, 3s)) << "still open after: " << text;
        if (keepSocket)
            *keepSocket = socket;
        else
            close(socket);
        return text;
    }

    static std::string Hello(uint16_t version = wire::kProtocolVersion,
                             std::string magic = std::string(wire::kHelloMagic)) {
        wire::Hello hello;
        hello.magic = magic;
        hello.version = version;
        hello.serverName = "VOdavaz.VOdavazDB";
        return wire::EncodeFrame(hello);
    }

    TempDir dir_;
    std::string url_ = NewDatabaseUrl(dir_);
    std::optional<AppServerProcess> server_;
};

TEST_F(ServerLimitsTest, ProtocolFaultsAreNamedAndCloseOnlyTheirConnection) {
    auto bystander = Client();
    const wire::Request request{wire::RequestKind::Open, "DataSetProvider1",
                                ApplicationQuery("A1")};
    struct Case {
        std::string what, bytes, error;
    };
    const Case cases[] = {
        {"request before hello", wire::EncodeFrame(request),
         "malformed frame: request before hello"},
        {"unknown type", std::string("\0\0\0\x01\x2a", 5), "malformed frame: unknown type"},
        {"empty frame", std::string(4, '\0'), "malformed frame: empty"},
        {"oversized", std::string("\x00\x10\x00\x00", 4), "frame too large"},
        {"wrong magic", Hello(1, "HTTP"), "not a broker client"},
        {"later version", Hello(2), "protocol version 2 not supported"},
        {"second hello", Hello() + Hello(), "malformed frame: second hello"},
        {"reply sent by a client", Hello() + wire::EncodeFrame(wire::Affected{1}),
         "malformed frame: unexpected message"},
        {"text not UTF-8", Hello() + std::string("\0\0\0\x06\x06\0\0\0\x01\xff", 10),
         "malformed frame: text is not UTF-8"},
    };
    for (const auto& fault : cases) EXPECT_EQ(ErrorFor(fault.bytes), fault.error) << fault.what;
    EXPECT_EQ(AppName(*bystander), "记事本");
}

// A client may send several frames in one go: each gets its reply, in order, on the one
// connection.
TEST_F(ServerLimitsTest, FramesSentTogetherAreAnsweredInOrder) {
    std::string bytes = Hello();
    for (const char* code : {"A1", "B2", "ZZ"})
        bytes += wire::EncodeFrame(
            wire::Request{wire::RequestKind::Open, "DataSetProvider1", ApplicationQuery(code)});
    int socket = ConnectRaw(server_->Port());
    SendRaw(socket, bytes);
    auto welcome = ReadFrame(socket, 3s);
    ASSERT_TRUE(welcome && std::holds_alternative<wire::Welcome>(*welcome));
    for (const char* code : {"A1", "B2", "ZZ"}) {
        auto reply = ReadFrame(socket, 3s);
        ASSERT_TRUE(reply) << code;
        auto* rows = std::get_if<wire::Rows>(&*reply);
        ASSERT_TRUE(rows && rows->rows.size() == 1) << code;
        EXPECT_EQ(rows->rows[0][0], std::optional<std::string>(code));
    }
    close(socket);
}

TEST_F(ServerLimitsTest, SlowFramesTimeOutButIdleSessionsStay) {
    auto idle = Client();
    EXPECT_EQ(ErrorFor(""), "hello timed out");
    EXPECT_EQ(ErrorFor(Hello() + std::string("\0\0", 2)), "frame timed out");
    EXPECT_EQ(ErrorFor(Hello() + std::string("\0\0\0\x09\x03", 5)), "frame timed out");
    std::this_thread::sleep_for(700ms);  // longer than the frame time-out, with no frame begun
    EXPECT_EQ(AppName(*idle), "记事本");
}

TEST_F(ServerLimitsTest, GarbageFloodHarmsNoOtherClient) {
    auto before = Client();
    std::vector<std::thread> flood;
    for (int i = 0; i < 6; ++i) {
        flood.emplace_back([this, i] {
            std::mt19937 random(i);
            std::string garbage(256 * 1024, '\0');
            for (char& c : garbage) c = static_cast<char>(random());
            int socket = ConnectRaw(server_->Port());
            SendRaw(socket, garbage);
            ClosedWithin(socket, 3s);
            close(socket);
        });
    }
    for (int i = 0; i < 50; ++i) ASSERT_EQ(AppName(*before), "记事本");
    for (auto& thread : flood) thread.join();
    auto after = Client();
    EXPECT_EQ(AppName(*after), "记事本");
    EXPECT_TRUE(server_->Running());
}

TEST_F(ServerLimitsTest, StopsCleanlyOnSigtermWithClientsConnected) {
    auto first = Client();
    auto second = Client();
    EXPECT_EQ(AppName(*first), "记事本");
    EXPECT_EQ(server_->Stop(), 0);
    EXPECT_NE(server_->Log().find("stopped"), std::string::npos);
    EXPECT_THROW(AppName(*second), BrokerError);
}

// Another process holding the database's write lock (an operator's velmora-admin, a second
// server) makes a write wait; it must not stall the socket thread that other sessions share.
TEST_F(ServerLimitsTest, AWriteWaitingForTheLockStallsNoOtherClient) {
    server_.emplace(url_, std::vector<std::string>{"--threads", "1"});
    auto writer = Client();
    auto reader = Client();
    auto operatorSide = appserver::OpenDatabase(url_, 1);
    operatorSide->Run("begin immediate");
    std::atomic<bool> writeDone{false};
    std::thread write([&] {
        ClientDataSet dataSet("ClientDataSet1");
        dataSet.RemoteServer = writer.get();
        dataSet.ProviderName = "DataSetProvider1";
        dataSet.CommandText = LogoutUpdate("2026-02-03 10:00:00", 1, "t", "PC");
        EXPECT_NO_THROW(dataSet.Execute());
        writeDone = true;
    });
    std::this_thread::sleep_for(200ms);  // lets the write reach the server and meet the lock
    EXPECT_EQ(AppName(*reader), "记事本");
    EXPECT_FALSE(writeDone) << "the read was answered only after the write had given up";
    operatorSide->Run("rollback");
    write.join();
    EXPECT_TRUE(writeDone);
}

// Cipher texts travel in the account query; neither a served nor a refused one reaches the log.
TEST_F(ServerLimitsTest, LogHasOneLinePerConnectionAndNoSecrets) {
    const std::string cipher = EncryptText("secret");
    {
        auto client = Client();
        ClientDataSet dataSet("ClientDataSet1");
        dataSet.RemoteServer = client.get();
        dataSet.ProviderName = "DataSetProvider1";
        dataSet.CommandText = AccountQuery("bob", cipher);
        dataSet.Open();
        EXPECT_EQ(dataSet.RecordCount(), 1);
        dataSet.Close();
        dataSet.CommandText = AccountQuery("bob", cipher) + " or 1=1";
        EXPECT_THROW(dataSet.Open(), ServerError);
    }
    { auto other = Client(); }
    EXPECT_EQ(server_->Stop(), 0);
    std::string log = server_->Log();
    EXPECT_EQ(log.find(cipher), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_EQ(log.find("bob"), std::string::npos) << log;
    size_t closed = 0;
    for (size_t at = 0; (at = log.find(" closed after ", at)) != std::string::npos; ++at) ++closed;
    EXPECT_EQ(closed, 2u) << log;
    EXPECT_NE(log.find("refused: statement outside the contract"), std::string::npos) << log;
}

}  // namespace
}  // namespace velmora::testing
