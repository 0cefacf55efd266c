// Two application servers on one PostgreSQL, tried as an attacker would: they count guesses at a
// name together, know the same sources, and both see rights withdrawn.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "appserver/Database.h"
#include "tests/appserver/PostgresCluster.h"
#include "tests/appserver/ServerFixture.h"
#include "tests/appserver/SignInSupport.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using wire::RequestKind;

const std::vector<std::string> kCapOptions = {
    "--guess-address-threshold", "1000", "--guess-user-threshold",      "3",
    "--guess-check-every-ms",    "1000", "--guess-check-every-most-ms", "1000",
    "--guess-hold-ms",           "300"};

// 20 addresses guess at bob for three seconds, half through each server: together they are
// checked as often as one server alone would check them, and bob, known from his address
// through the first server, gets in at once through the second.
TEST(AttackPostgres, TwoServersShareTheCapOnGuessesAndTheKnownSources) {
    std::string url = PostgresCluster::Shared().NewDatabase();
    SeedInstallation(url);
    AppServerProcess first(url, kCapOptions), second(url, kCapOptions);
    {
        RawClient known(first.Port(), "127.0.0.1");
        ASSERT_EQ(known.SignIn("bob", "secret"), 1u);
    }
    GuessCrowd crowd("bob", 20, {second.Port(), first.Port()});
    std::this_thread::sleep_for(1500ms);
    RawClient bob(second.Port(), "127.0.0.1");
    auto started = Clock::now();
    EXPECT_EQ(bob.SignIn("bob", "secret"), 1u);
    EXPECT_LT(Clock::now() - started, 1s);
    std::this_thread::sleep_for(1500ms);
    GuessCrowd::Result result = crowd.Stop();
    const std::string log = first.Log() + second.Log();
    EXPECT_EQ(result.fault, "");
    EXPECT_EQ(result.found, 0);
    EXPECT_GT(result.answers, 60) << "the guesses were answered, not stalled";
    // The threshold's three, then about one a second for three seconds: the bound of one
    // server, not twice it.
    EXPECT_LE(CheckedFailures(log), 8u) << log;
}

// bob is signed in through both servers when another tool removes him: each server hears of
// it (PostgreSQL's notices) and refuses his next statement.
TEST(AttackPostgres, AUserRemovedWhileConnectedIsRefusedByEveryServer) {
    std::string url = PostgresCluster::Shared().NewDatabase();
    SeedInstallation(url);
    AppServerProcess first(url), second(url);
    RawClient throughFirst(first.Port()), throughSecond(second.Port());
    for (RawClient* bob : {&throughFirst, &throughSecond}) {
        ASSERT_EQ(bob->SignIn("bob", "secret"), 1u);
        ASSERT_EQ(RawClient::RowCount(bob->Ask(RequestKind::Open, ApplicationQuery("A1"))), 1u);
    }
    appserver::OpenDatabase(url, 1)->Run("delete from TSUsers where UserName = 'bob'");
    std::this_thread::sleep_for(200ms);  // the notice travels after the commit
    for (RawClient* bob : {&throughFirst, &throughSecond}) {
        auto reply = bob->Ask(RequestKind::Open, ApplicationQuery("A1"));
        auto* error = std::get_if<wire::Error>(&reply);
        EXPECT_TRUE(error && error->text == "statement not allowed");
    }
}

}  // namespace
}  // namespace velmora::testing
