// A session through a relay that cuts, silences or drops the connection, against a real xrdp
// that puts a returning user back into the running session.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/session/ControlTestSupport.h"
#include "tests/session/TcpRelay.h"
#include "tests/session/XrdpFixture.h"

namespace velmora::testing {
namespace {

// Notes each start in `starts`, then runs until the file `stop` appears.
constexpr const char* kLongProgram =
    "echo started >> $D/starts\n"
    "while [ ! -e $D/stop ]; do sleep 0.2; done\n";

class ReconnectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the xrdp fixture needs root";
        xrdp_ = std::make_unique<XrdpFixture>("Default");
        relay_ = std::make_unique<TcpRelay>(xrdp_->Port());
        session_.Configure(relay_->Port(), xrdp_->Account(), xrdp_->Password());
        session_.ConnectRunning(script_);
        ASSERT_TRUE(RunUntil([&] { return session_.events->logins > 0; }, 20000)) << "no logon";
        ASSERT_TRUE(RunUntil([&] { return script_.Noted("starts") == "started\n"; }, 10000));
    }

    // The same program runs on, and its end ends the session with one event each.
    void ExpectSessionRunsOnThenEnds() {
        Settle(1500);
        EXPECT_EQ(session_.events->disconnects, 0);
        EXPECT_EQ(script_.Noted("starts"), "started\n") << "the program was started again";
        WriteFile(script_.File("stop"), "");
        ASSERT_TRUE(RunUntil([&] { return session_.events->disconnects > 0; }, 20000));
        Settle();
        EXPECT_EQ(session_.events->disconnects, 1);
        EXPECT_EQ(session_.events->logins, 1);
        EXPECT_TRUE(session_.events->lastReason == 2 || session_.events->lastReason == 3)
            << session_.events->lastReason;
    }

    SessionScript script_{kLongProgram};
    std::unique_ptr<XrdpFixture> xrdp_;
    std::unique_ptr<TcpRelay> relay_;
    ControlUnderTest session_;
};

TEST_F(ReconnectTest, CutConnectionIsMadeAgainIntoTheRunningProgram) {
    relay_->Cut();
    ASSERT_TRUE(RunUntil([&] { return relay_->Accepted() >= 2; }, 15000)) << "no new connection";
    ExpectSessionRunsOnThenEnds();
}

// An idle session stays on its connection (the silence check's question is answered); a path
// that stops passing anything is noticed within about 20 s and the session goes on.
TEST_F(ReconnectTest, SilentConnectionIsNoticedAndMadeAgain) {
    Settle(22000);
    ASSERT_EQ(relay_->Accepted(), 1) << "an idle session was taken for a silent one";
    relay_->Silence(true);
    ASSERT_TRUE(RunUntil([&] { return relay_->Accepted() >= 2; }, 30000)) << "silence unnoticed";
    relay_->Silence(false);
    ExpectSessionRunsOnThenEnds();
}

TEST_F(ReconnectTest, RelayThatStaysDownEndsTheSessionAfterTheTries) {
    relay_->Down();
    Settle(20000);
    EXPECT_EQ(session_.events->disconnects, 0) << "gave up early";
    ASSERT_TRUE(RunUntil([&] { return session_.events->disconnects > 0; }, 80000));
    Settle();
    EXPECT_EQ(session_.events->disconnects, 1);
    EXPECT_EQ(session_.events->lastReason, 0x904);
    EXPECT_EQ(session_.events->logins, 1);
}

// A new client of the same user (the first one gone without logging off) joins the running
// session: its logon completes although the session's agents were started for the first one.
TEST_F(ReconnectTest, NewClientJoiningTheRunningSessionCompletesItsLogon) {
    session_.control->Disconnect();
    ASSERT_TRUE(RunUntil([&] { return session_.events->disconnects > 0; }, 10000));
    ControlUnderTest second;
    second.Configure(relay_->Port(), xrdp_->Account(), xrdp_->Password());
    second.ConnectRunning(script_);
    EXPECT_TRUE(RunUntil([&] { return second.events->logins > 0; }, 25000));
    EXPECT_EQ(script_.Noted("starts"), "started\n") << "a new session was started";
    EXPECT_EQ(second.events->disconnects, 0);
}

}  // namespace
}  // namespace velmora::testing
