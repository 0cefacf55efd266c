// The server tried as an attacker would, at sizes CI can carry: guesses at one name from many
// addresses, checks of connections that hung up, floods of the connection table, one account
// holding many connections, rights withdrawn while connected, oversized and countless rows,
// writers of different users at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "appserver/Database.h"
#include "tests/appserver/Backend.h"
#include "tests/appserver/ServerFixture.h"
#include "tests/appserver/SignInSupport.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using wire::RequestKind;

bool Affected(const wire::Message& reply, uint64_t rows) {
    auto* affected = std::get_if<wire::Affected>(&reply);
    return affected && affected->rows == rows;
}

class AttackTest : public ::testing::Test {
  protected:
    void Start(const std::vector<std::string>& arguments = {}) {
        SeedInstallation(url_);
        server_.emplace(url_, arguments);
    }
    void Sql(const std::string& sql) { appserver::OpenDatabase(url_, 1)->Run(sql); }

    TempDir dir_;
    std::string url_ = NewDatabaseUrl(dir_);
    std::optional<AppServerProcess> server_;
};

// 20 addresses guess at bob for three seconds; past the name's threshold one guess a second is
// checked, the rest are answered unchecked, and bob still gets in at once from his address.
TEST_F(AttackTest, GuessesAtOneNameAreCappedWhileItsOwnerSignsInAtOnce) {
    Start({"--guess-address-threshold", "1000", "--guess-user-threshold", "3",
           "--guess-check-every-ms", "1000", "--guess-check-every-most-ms", "1000",
           "--guess-hold-ms", "300"});
    {
        RawClient known(server_->Port(), "127.0.0.1");
        ASSERT_EQ(known.SignIn("bob", "secret"), 1u);
    }
    GuessCrowd crowd("bob", 20, {server_->Port()});
    std::this_thread::sleep_for(1500ms);
    RawClient bob(server_->Port(), "127.0.0.1");
    auto started = Clock::now();
    EXPECT_EQ(bob.SignIn("bob", "secret"), 1u);
    EXPECT_LT(Clock::now() - started, 1s);
    std::this_thread::sleep_for(1500ms);
    GuessCrowd::Result result = crowd.Stop();
    const std::string log = server_->Log();
    EXPECT_EQ(result.fault, "");
    EXPECT_EQ(result.found, 0);
    EXPECT_GT(result.answers, 60) << "the guesses were answered, not stalled";
    // The threshold's three, then about one a second for three seconds.
    EXPECT_LE(CheckedFailures(log), 8u) << log;
}

// Sign-ins queued behind one check thread, whose connections hang up at once: their checks are
// dropped, not run.
TEST_F(AttackTest, ChecksOfClosedConnectionsNeverRun) {
    Start({"--guess-address-threshold", "1000", "--guess-user-threshold", "1000", "--check-threads",
           "1"});
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 30; ++i) clients.push_back(std::make_unique<RawClient>(server_->Port()));
    for (int i = 0; i < 30; ++i)
        clients[i]->Send(RequestKind::Open,
                         AccountQuery("ghost" + std::to_string(i), EncryptText("wrong")));
    std::this_thread::sleep_for(50ms);
    clients.clear();
    std::this_thread::sleep_for(3s);  // long enough for all 30 checks, had they run
    EXPECT_LT(CheckedFailures(server_->Log()), 10u) << server_->Log();
}

// One idle greeted connection from each of many addresses fills the table; a newcomer from
// another address still signs in, in the place of the oldest.
TEST_F(AttackTest, AFloodFromManyAddressesLeavesRoomForANewcomer) {
    Start({"--max-connections", "20"});
    std::vector<std::unique_ptr<RawClient>> flood;
    for (int i = 0; i < 20; ++i)
        flood.push_back(std::make_unique<RawClient>(server_->Port(),
                                                    ("127.0.2." + std::to_string(i + 1)).c_str()));
    RawClient newcomer(server_->Port(), "127.0.3.1");
    EXPECT_EQ(newcomer.SignIn("bob", "secret"), 1u);
    EXPECT_TRUE(ClosedWithin(flood.front()->Fd(), 3s)) << "the oldest was shed";
}

TEST_F(AttackTest, OneAccountHoldsAtMostItsCapOfSignedInConnections) {
    Start({"--max-signed-in-per-account", "2"});
    RawClient first(server_->Port()), second(server_->Port()), third(server_->Port());
    for (RawClient* client : {&first, &second, &third})
        ASSERT_EQ(client->SignIn("bob", "secret"), 1u);
    EXPECT_TRUE(ClosedWithin(first.Fd(), 3s));
    EXPECT_EQ(RawClient::RowCount(third.Ask(RequestKind::Open, CatalogueQuery("bob"))), 3u);
    EXPECT_EQ(RawClient::RowCount(second.Ask(RequestKind::Open, CatalogueQuery("bob"))), 3u);
}

// Changes made by any tool while bob is connected: at his next statement he is signed out (or,
// for a revoked grant, refused that application only). A locked account also signs in as a
// wrong password does.
TEST_F(AttackTest, RightsWithdrawnWhileConnectedAreRefusedAtTheNextStatement) {
    Start();
    struct Case {
        std::string what, change, undo;
        bool signedOut;
    };
    const std::string restoreBob =
        "insert into TSUsers select * from BobWas where not exists (select 1 from TSUsers where "
        "UserName = 'bob'); update TSUsers set Password = (select Password from BobWas), "
        "WinUserName = (select WinUserName from BobWas) where UserName = 'bob'";
    auto database = appserver::OpenDatabase(url_, 1);
    database->Run("create table BobWas as select * from TSUsers where UserName = 'bob'");
    const Case cases[] = {
        {"user removed", "delete from TSUsers where UserName = 'bob'", "", true},
        {"password changed", "update TSUsers set Password = 'x' where UserName = 'bob'", "", true},
        {"Windows account changed", "update TSUsers set WinUserName = null where UserName = 'bob'",
         "", true},
        {"locked",
         "insert into VelmoraLocks (UserName, Reason, LockedAt) values ('bob', 'left', "
         "'2026-01-01 00:00:00')",
         "delete from VelmoraLocks", true},
        {"grant revoked", "delete from TSUserApps where UserName = 'bob' and AppCode = 'A1'",
         "insert into TSUserApps (UserName, AppCode, IsDefault) values ('bob', 'A1', 1)", false},
    };
    for (const Case& c : cases) {
        RawClient bob(server_->Port());
        ASSERT_EQ(bob.SignIn("bob", "secret"), 1u) << c.what;
        ASSERT_EQ(RawClient::RowCount(bob.Ask(RequestKind::Open, ApplicationQuery("A1"))), 1u);
        database->Run(c.change);
        // On SQLite the server reads the change counter at most once a millisecond: a change
        // reaches the statements that start a millisecond or more after its commit.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(NotAllowed(bob.Ask(RequestKind::Open, ApplicationQuery("A1")))) << c.what;
        auto desktop = bob.Ask(RequestKind::Open, ApplicationQuery("B2"));
        EXPECT_EQ(NotAllowed(desktop), c.signedOut) << c.what;
        if (c.what == "locked") {
            EXPECT_EQ(bob.SignIn("bob", "secret"), 0u) << "locked";
        }
        for (const std::string& sql : {c.undo, restoreBob})
            if (!sql.empty())
                for (size_t start = 0; start < sql.size();) {
                    size_t end = sql.find("; ", start);
                    database->Run(sql.substr(start, end - start));
                    start = end == std::string::npos ? sql.size() : end + 2;
                }
    }
}

TEST_F(AttackTest, LoginRowsAreBoundedInSizeAndNumber) {
    Start({"--login-rows-per-connection", "2"});
    RawClient bob(server_->Port());
    ASSERT_EQ(bob.SignIn("bob", "secret"), 1u);
    const std::string login = "2026-02-03 09:05:07";
    EXPECT_TRUE(NotAllowed(bob.Ask(
        RequestKind::Execute, LoginRowInsert(1, "bob", "记事本", login, std::string(60000, 'x')))));
    EXPECT_TRUE(NotAllowed(bob.Ask(
        RequestKind::Execute, LoginRowInsert(1, "bob", "记事本", std::string(100, '1'), "PC"))));
    EXPECT_TRUE(Affected(
        bob.Ask(RequestKind::Execute, LoginRowInsert(1, "bob", "记事本", login, "PC")), 1));
    EXPECT_TRUE(Affected(
        bob.Ask(RequestKind::Execute, LoginRowInsert(2, "bob", "记事本", login, "PC")), 1));
    EXPECT_TRUE(
        NotAllowed(bob.Ask(RequestKind::Execute, LoginRowInsert(3, "bob", "记事本", login, "PC"))));
    EXPECT_TRUE(Affected(
        bob.Ask(RequestKind::Execute, LogoutUpdate("2026-02-03 10:00:00", 1, login, "PC")), 1));
}

// Users writing their login rows and logouts all at once: every write succeeds.
TEST_F(AttackTest, WritersOfDifferentUsersAllSucceed) {
    Start();
    AdminOk({"grant", "o'neil", "A1", "--db", url_});
    std::atomic<int> failures = 0;
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i)
        writers.emplace_back([&, user = i % 2 ? std::string("bob") : std::string("o'neil"),
                              password = i % 2 ? "secret" : "pw",
                              computer = "PC" + std::to_string(i)] {
            RawClient client(server_->Port());
            if (client.SignIn(user, password) != 1) return void(++failures);
            for (int row = 1; row <= 8; ++row) {
                std::string login = "2026-02-03 09:05:0" + std::to_string(row);
                if (!Affected(client.Ask(RequestKind::Execute,
                                         LoginRowInsert(row, user, "记事本", login, computer)),
                              1))
                    ++failures;
                if (!Affected(client.Ask(RequestKind::Execute,
                                         LogoutUpdate("2026-02-03 10:00:00", row, login, computer)),
                              1))
                    ++failures;
            }
        });
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(failures, 0) << server_->Log();
}

}  // namespace
}  // namespace velmora::testing
