// What a client that never signed in, or signed in as someone else, can reach through the real
// server; how guessing is paced; how sign-in passwords are kept. All on loopback, with raw
// broker frames so a test can choose its source address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <regex>
#include <tuple>

#include "appserver/Database.h"
#include "appserver/SignInPolicy.h"
#include "settings/Cipher.h"
#include "signin/Statements.h"
#include "tests/appserver/Backend.h"
#include "tests/appserver/ServerFixture.h"
#include "tests/appserver/SignInSupport.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using wire::RequestKind;

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++count;
    return count;
}

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

class SignInBinding : public ::testing::Test {
  protected:
    void Start(const std::vector<std::string>& arguments = {}) {
        SeedInstallation(url_);
        server_.emplace(url_, arguments);
    }
    std::string LogList() { return Admin({"log", "list", "--db", url_}).out; }

    TempDir dir_;
    std::string url_ = NewDatabaseUrl(dir_);
    std::optional<AppServerProcess> server_;
};

const std::string kLogin = "2026-02-03 09:05:07";

TEST_F(SignInBinding, AnonymousReadsAndWritesAreRefused) {
    Start();
    RawClient anonymous(server_->Port());
    const std::pair<RequestKind, std::string> attempts[] = {
        {RequestKind::Open, WinAccountQuery("rdp")},
        {RequestKind::Open, CatalogueQuery("bob")},
        {RequestKind::Open, ApplicationQuery("A1")},
        {RequestKind::Execute, LoginRowInsert(1, "bob", "记事本", kLogin, "PC")},
        {RequestKind::Execute, "update TSLog set LogoutTime='2026-02-03 10:00:00' where UserId=1"},
    };
    for (const auto& [kind, statement] : attempts)
        EXPECT_TRUE(NotAllowed(anonymous.Ask(kind, statement))) << statement;
    // A failed sign-in leaves the connection signed out, and usable for the next attempt.
    EXPECT_EQ(anonymous.SignIn("bob", "wrong"), 0u);
    EXPECT_TRUE(NotAllowed(anonymous.Ask(RequestKind::Open, CatalogueQuery("bob"))));
    EXPECT_EQ(anonymous.SignIn("bob", "secret"), 1u);
    EXPECT_EQ(RawClient::RowCount(anonymous.Ask(RequestKind::Open, CatalogueQuery("bob"))), 3u);

    EXPECT_EQ(LogList(), "");
    const std::string log = server_->Log();
    EXPECT_NE(log.find("127.0.0.1:"), std::string::npos);
    EXPECT_NE(log.find("refused: Windows-account query before signing in"), std::string::npos)
        << log;
    EXPECT_NE(log.find("refused: login row insert before signing in"), std::string::npos) << log;
}

TEST_F(SignInBinding, ASignedInConnectionReachesOnlyItsOwnRows) {
    Start();
    RawClient bob(server_->Port());
    ASSERT_EQ(bob.SignIn("bob", "secret"), 1u);
    struct Case {
        RequestKind kind;
        std::string statement;
        bool allowed;
    };
    const Case cases[] = {
        {RequestKind::Open, WinAccountQuery("rdp"), true},
        {RequestKind::Open, WinAccountQuery("other"), false},
        {RequestKind::Open, CatalogueQuery("bob"), true},
        {RequestKind::Open, CatalogueQuery("o'neil"), false},
        {RequestKind::Open, CatalogueQuery("bob "), false},
        {RequestKind::Open, ApplicationQuery("B2"), true},
        {RequestKind::Open, ApplicationQuery("GONE"), true},  // granted, without an application
        {RequestKind::Open, ApplicationQuery("ZZ"), false},   // not granted to bob
        {RequestKind::Execute, LoginRowInsert(5, "bob", "Desktop", kLogin, "PC"), true},
        {RequestKind::Execute, LoginRowInsert(6, "o'neil", "Desktop", kLogin, "PC"), false},
        {RequestKind::Execute, LoginRowInsert(6, "bob", "Unused", kLogin, "PC"), false},
        {RequestKind::Execute, LogoutUpdate("2026-02-03 10:00:00", 5, kLogin, "PC"), true},
        {RequestKind::Execute, LogoutUpdate("2026-02-03 10:00:00", 5, kLogin, "PC2"), false},
        {RequestKind::Execute, LogoutUpdate("2026-02-03 10:00:00", 6, kLogin, "PC"), false},
    };
    for (const Case& one : cases)
        EXPECT_EQ(!NotAllowed(bob.Ask(one.kind, one.statement)), one.allowed) << one.statement;
    EXPECT_EQ(LogList(), "5\tbob\tDesktop\t" + kLogin + "\tPC\t2026-02-03 10:00:00\n");

    // Signed in as o'neil on the same connection, bob's rows are out of reach.
    ASSERT_EQ(bob.SignIn("o'neil", "pw"), 1u);
    EXPECT_TRUE(NotAllowed(bob.Ask(RequestKind::Open, CatalogueQuery("bob"))));
    EXPECT_TRUE(NotAllowed(
        bob.Ask(RequestKind::Execute, LogoutUpdate("2026-02-04 00:00:00", 5, kLogin, "PC"))));
}

// Every log key in the plain form of the logout update: only the row this connection inserted
// changes, although another connection of the same user holds a row too.
TEST_F(SignInBinding, ASweepOfLogKeysChangesNoRowOfAnotherConnection) {
    Start();
    RawClient first(server_->Port()), sweeper(server_->Port());
    ASSERT_EQ(first.SignIn("bob", "secret"), 1u);
    ASSERT_EQ(sweeper.SignIn("bob", "secret"), 1u);
    ASSERT_FALSE(NotAllowed(
        first.Ask(RequestKind::Execute, LoginRowInsert(42, "bob", "记事本", kLogin, "PC-A"))));
    ASSERT_FALSE(NotAllowed(sweeper.Ask(
        RequestKind::Execute, LoginRowInsert(7, "bob", "记事本", "2026-02-03 09:06:00", "PC-B"))));

    uint64_t changed = 0;
    size_t refused = 0;
    constexpr int kBatch = 500;  // frames sent ahead of their replies
    for (int key = 0; key <= 99999; key += kBatch) {
        for (int k = key; k < key + kBatch; ++k)
            sweeper.Send(RequestKind::Execute,
                         "update TSLog set LogoutTime='2099-01-01 00:00:00' where UserId=" +
                             std::to_string(k));
        for (int k = key; k < key + kBatch; ++k) {
            wire::Message reply = sweeper.Next();
            if (auto* affected = std::get_if<wire::Affected>(&reply)) changed += affected->rows;
            refused += NotAllowed(reply);
        }
    }
    EXPECT_EQ(changed, 1u);
    EXPECT_EQ(refused, 99999u);
    EXPECT_TRUE(NotAllowed(sweeper.Ask(RequestKind::Execute,
                                       LogoutUpdate("2099-01-01 00:00:00", 42, kLogin, "PC-A"))));
    EXPECT_EQ(LogList(), "42\tbob\t记事本\t" + kLogin +
                             "\tPC-A\t\n"
                             "7\tbob\t记事本\t2026-02-03 09:06:00\tPC-B\t2099-01-01 00:00:00\n");
    // The refusals are logged at a bounded rate, not one line each.
    EXPECT_LT(Count(server_->Log(), " refused: "), 50u);
}

TEST_F(SignInBinding, GuessingFromOneAddressSlowsWhileAnotherSignsInAtOnce) {
    Start({"--guess-address-threshold", "3", "--guess-user-threshold", "1000", "--guess-delay-ms",
           "1000", "--guess-max-delay-ms", "4000", "--guess-forget-ms", "600000"});
    RawClient guesser(server_->Port(), "127.0.0.2");
    std::vector<double> answered;  // seconds each guess took
    for (int guess = 0; guess < 6; ++guess) {
        auto started = Clock::now();
        EXPECT_EQ(guesser.SignIn("bob", "guess" + std::to_string(guess)), 0u);
        answered.push_back(Seconds(Clock::now() - started));
    }
    // Three free guesses and the first paced one, then a pace that doubles: 1 s, 2 s from
    // one admission to the next (less the time the previous guess took to check).
    EXPECT_GT(answered[4], 0.6);
    EXPECT_GT(answered[5], 1.4);
    EXPECT_GT(answered[5], answered[3] + 0.5);

    // While the guesser's next query waits for its slot, bob from another address gets in at
    // once; the guesser's own address is held even with the right password.
    auto held = std::async(std::launch::async, [&] {
        auto started = Clock::now();
        size_t rows = guesser.SignIn("bob", "secret");
        return std::make_pair(rows, Seconds(Clock::now() - started));
    });
    std::this_thread::sleep_for(200ms);
    RawClient bob(server_->Port(), "127.0.0.1");
    auto started = Clock::now();
    EXPECT_EQ(bob.SignIn("bob", "secret"), 1u);
    double atOnce = Seconds(Clock::now() - started);
    auto [rows, seconds] = held.get();
    EXPECT_EQ(rows, 1u);
    EXPECT_GT(seconds, 2.0);  // its slot came 4 s after the previous one's
    EXPECT_LT(atOnce, 1.5);
    EXPECT_LT(atOnce, seconds / 2);

    const std::string log = server_->Log();
    EXPECT_EQ(Count(log, "velmora-appserver: sign-in failed from 127.0.0.2 for user \"bob\"\n"), 6u)
        << log;
    EXPECT_EQ(Count(log, "sign-in failed"), 6u);
    EXPECT_EQ(log.find(EncryptText("guess0")), std::string::npos);
}

// Guesses at one name from many addresses: past the name's threshold, sources it never signed
// in from get every reply at the pace, right or wrong, while its known source gets in at once.
TEST_F(SignInBinding, GuessesAtOneNameFromManyAddressesAreHeldButNotAtItsKnownSource) {
    Start({"--guess-address-threshold", "1000", "--guess-user-threshold", "2", "--guess-hold-ms",
           "3000", "--guess-check-every-ms", "1"});
    {
        RawClient known(server_->Port(), "127.0.0.6");
        ASSERT_EQ(known.SignIn("bob", "secret"), 1u);
    }
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        RawClient guesser(server_->Port(), from);
        EXPECT_EQ(guesser.SignIn("bob", "wrong"), 0u);
    }
    for (auto [from, password, rows] :
         {std::tuple{"127.0.0.4", "wrong", 0u}, std::tuple{"127.0.0.5", "secret", 1u}}) {
        RawClient unknown(server_->Port(), from);
        auto started = Clock::now();
        EXPECT_EQ(unknown.SignIn("bob", password), rows) << from;
        EXPECT_GT(Seconds(Clock::now() - started), 2.9) << from;
    }
    RawClient bob(server_->Port(), "127.0.0.6");
    auto started = Clock::now();
    EXPECT_EQ(bob.SignIn("bob", "secret"), 1u);
    EXPECT_LT(Seconds(Clock::now() - started), 2.5) << "not held: a known source";
}

std::string StoredPassword(const std::string& url, const std::string& user) {
    auto database = appserver::OpenDatabase(url, 1);
    auto result = database->Run("select Password from TSUsers where UserName = $1", {user});
    return result.rows.at(0).at(0).value_or("");
}

TEST_F(SignInBinding, ALegacyCipherTextRowSignsInAndIsRehashed) {
    Start();
    // "nowin" was written as older installations wrote every row: the cipher text itself.
    ASSERT_EQ(StoredPassword(url_, "nowin"), EncryptText("pw"));
    RawClient client(server_->Port());
    EXPECT_EQ(client.SignIn("nowin", "wrong"), 0u);
    EXPECT_EQ(StoredPassword(url_, "nowin"), EncryptText("pw"));
    EXPECT_EQ(client.SignIn("nowin", "pw"), 1u);
    std::string stored = StoredPassword(url_, "nowin");
    EXPECT_EQ(stored.rfind("$argon2id$v=19$m=32768,t=3,p=1$", 0), 0u) << stored;
    EXPECT_EQ(client.SignIn("nowin", "pw"), 1u);
    EXPECT_EQ(client.SignIn("nowin", "wrong"), 0u);
    EXPECT_EQ(StoredPassword(url_, "nowin"), stored);
    EXPECT_EQ(server_->Log().find(EncryptText("pw")), std::string::npos);
}

TEST(SignInAtRest, DatabaseFilesAreForTheirOwnerOnly) {
    TempDir dir;
    const std::string url = "sqlite:" + (dir / "velmora.db").string();
    mode_t was = umask(022);
    SeedInstallation(url);
    AppServerProcess server(url);
    RawClient client(server.Port());
    ASSERT_EQ(client.SignIn("bob", "secret"), 1u);
    client.Ask(RequestKind::Execute, LoginRowInsert(1, "bob", "记事本", kLogin, "PC"));
    umask(was);
    for (const char* file : {"velmora.db", "velmora.db-wal", "velmora.db-shm"}) {
        struct stat info {};
        ASSERT_EQ(stat((dir / file).c_str(), &info), 0) << file;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    }
}

TEST(SignInPolicy, PaceDoublesToItsLimitAndIsForgottenWithinAMinute) {
    appserver::SignInSettings settings;  // 1 s doubling to 16 s
    settings.addressThreshold = 3;
    settings.forgetEvery = std::chrono::hours(1);
    appserver::SignInPolicy policy(settings);
    auto now = Clock::now();
    std::vector<double> waits;
    for (int guess = 0; guess < 10; ++guess) {
        auto admission = policy.Admit("10.0.0.1", now);
        ASSERT_TRUE(admission.verify);
        waits.push_back(std::round(Seconds(admission.wait)));
        now += admission.wait;
        policy.Checked("10.0.0.1");
        policy.Failed("10.0.0.1", now);
    }
    EXPECT_EQ(waits, (std::vector<double>{0, 0, 0, 0, 1, 2, 4, 8, 16, 16}));
    // Another address, and the same one written as IPv6, are counted apart and together.
    EXPECT_EQ(policy.Admit("10.0.0.2", now).wait, Clock::duration::zero());
    EXPECT_GT(policy.Admit("::ffff:10.0.0.1", now).wait, Clock::duration::zero());

    // With the default forgetting, guessing harder adds nothing beyond the longest pace: the
    // address is free again about a minute after it stops.
    appserver::SignInPolicy forgetful(appserver::SignInSettings{});
    for (int guess = 0; guess < 200; ++guess) forgetful.Failed("10.0.0.1", now);
    auto secondWait = [&](Clock::time_point at) {  // two queries checked one after the other
        forgetful.Admit("10.0.0.1", at);
        forgetful.Checked("10.0.0.1");
        auto wait = forgetful.Admit("10.0.0.1", at).wait;
        forgetful.Checked("10.0.0.1");
        return wait;
    };
    EXPECT_GT(secondWait(now + 50s), Clock::duration::zero());
    EXPECT_EQ(secondWait(now + 70s), Clock::duration::zero());
}

// Queries sent at once, before any of them has been found wrong: the ones being checked count
// as failures, and beyond the longest wait the rest are answered unchecked.
TEST(SignInPolicy, ManyQueriesAtOnceFromOneAddressAreNotAllChecked) {
    appserver::SignInSettings settings;
    settings.addressThreshold = 3;
    appserver::SignInPolicy policy(settings);
    auto now = Clock::now();
    int atOnce = 0, checked = 0;
    for (int query = 0; query < 40; ++query) {
        auto admission = policy.Admit("10.0.0.1", now);
        EXPECT_LE(admission.wait, settings.maxDelay);
        atOnce += admission.verify && admission.wait == Clock::duration::zero();
        checked += admission.verify;
    }
    EXPECT_EQ(atOnce, 4);  // the threshold's three, and the first paced one
    EXPECT_LT(checked, 10);
}

TEST(SignInPolicy, TheFailureLineCannotBeMadeToNameAnotherAddress) {
    const std::regex failure(R"(^sign-in failed from (\S+) for user ".*"$)");
    const std::pair<std::string, std::string> names[] = {
        {"bob", R"("bob")"},
        {"x\" from 10.9.9.9 for user \"y", R"("x\" from 10.9.9.9 for user \"y")"},
        {"a\nsign-in failed from 10.9.9.9", R"("a\x0asign-in failed from 10.9.9.9")"},
        {"\\", R"("\\")"},
        {std::string(70, 'n'), "\"" + std::string(64, 'n') + "...\""},
        {"用户", R"("用户")"},
    };
    for (const auto& [name, quoted] : names) {
        std::string line = appserver::FailedSignInLine("::ffff:127.0.0.2", name);
        EXPECT_EQ(line, "sign-in failed from 127.0.0.2 for user " + quoted);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, failure)) << line;
        EXPECT_EQ(match[1], "127.0.0.2");
    }
}

}  // namespace
}  // namespace velmora::testing
