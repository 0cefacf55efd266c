// The control against velmora-test-rdp-server, for what xrdp cannot show: the logon notice,
// Unicode and input-method text, the auto-reconnect cookie, sound, the scale of a HiDPI screen.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>

#include "tests/session/ControlTestSupport.h"
#include "tests/session/TcpRelay.h"
#include "tests/session/TestServerFixture.h"

namespace velmora::testing {
namespace {

bool HasEventLike(const TestServerFixture& server, const std::string& prefix,
                  const std::string& suffix = "") {
    for (const std::string& event : server.Events())
        if (event.rfind(prefix, 0) == 0 && event.size() >= suffix.size() &&
            event.compare(event.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    return false;
}

std::string AllEvents(const TestServerFixture& server) {
    std::string all;
    for (const std::string& event : server.Events()) all += event + "\n";
    return all;
}

int CountEventsLike(const TestServerFixture& server, const std::string& prefix) {
    int count = 0;
    for (const std::string& event : server.Events()) count += event.rfind(prefix, 0) == 0;
    return count;
}

// A key whose key code has no scan code (as a remapped key of `xdotool type` has) with its text,
// then text committed by an input method.
void TypeWithoutKeys(QWidget* view) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, 0, 0, 0, QStringLiteral("你"));
    QCoreApplication::sendEvent(view, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, 0, 0, 0, QStringLiteral("你"));
    QCoreApplication::sendEvent(view, &release);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("好世界"));
    QCoreApplication::sendEvent(view, &commit);
}

struct Connected {
    explicit Connected(const TestServerFixture& server, QSize size = QSize(800, 600))
        : session(size) {
        session.Configure(server.Port(), "用户", "pw");
        session.control->Connect();
    }
    ControlUnderTest session;
};

// The logon is complete at the server's notice, not at its first picture; then text without
// keys arrives as Unicode key events.
TEST(TestRdpServer, LogonNoticeCompletesTheLogonAndTextArrivesAsUnicode) {
    TestServerFixture server({"--logon-delay-ms", "2500"});
    Connected client(server);
    EventLog& events = *client.session.events;
    ASSERT_TRUE(RunUntil([&] { return HasEventLike(server, "active "); }, 15000));
    Settle(1200);
    EXPECT_EQ(events.logins, 0) << "complete before the server's notice";
    ASSERT_TRUE(RunUntil([&] { return events.logins > 0; }, 10000));
    // The server notes the notice once it has gone out, perhaps after the client read it.
    EXPECT_TRUE(RunUntil([&] { return HasEventLike(server, "logon-notice "); }, 2000))
        << AllEvents(server);

    TypeWithoutKeys(client.session.control->View());
    EXPECT_TRUE(RunUntil([&] { return HasEventLike(server, "unicode up ", " 界"); }, 5000));
    std::string typed;
    for (const std::string& event : server.Events())
        if (event.rfind("unicode down ", 0) == 0) typed += event.substr(event.rfind(' ') + 1);
    EXPECT_EQ(typed, "你好世界");
    EXPECT_EQ(CountEventsLike(server, "unicode up "), 4);
}

// Until the logon is complete the view takes no keys: they reach the session window (which ends
// the program) and not the server. Afterwards they go to the server by scan code.
TEST(TestRdpServer, KeysGoToTheServerOnlyOnceTheLogonIsComplete) {
    TestServerFixture server({"--logon-delay-ms", "2000"});
    Connected client(server);
    QWidget* view = client.session.control->View();
    ASSERT_TRUE(RunUntil([&] { return HasEventLike(server, "active "); }, 15000));
    auto pressX = [&] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, 53, 0, 0, "x");
        QCoreApplication::sendEvent(view, &press);
        return press.isAccepted();
    };
    EXPECT_FALSE(pressX()) << "a key was taken while the connection was being made";
    ASSERT_TRUE(RunUntil([&] { return client.session.events->logins > 0; }, 10000));
    EXPECT_TRUE(pressX());
    EXPECT_TRUE(RunUntil([&] { return HasEventLike(server, "key down 0x2d"); }, 5000))
        << AllEvents(server);
    EXPECT_EQ(CountEventsLike(server, "key down"), 1);
}

// A server without a logon notice (as xrdp) has logged on once its clipboard agent reports.
// The agent's channel runs on a thread of its own, while the session thread watches for the
// agent in the rounds its loop runs without data (one picture only, nothing on the clipboard):
// the report must reach that thread through its queue.
TEST(TestRdpServer, ServerWithoutLogonNoticeLogsOnWhenItsClipboardAgentReports) {
    QGuiApplication::clipboard()->clear();
    TestServerFixture server({"--logon-notice", "none", "--fps", "0"});
    Connected client(server);
    EventLog& events = *client.session.events;
    ASSERT_TRUE(RunUntil([&] { return events.logins > 0; }, 15000)) << AllEvents(server);
    Settle(3500);  // quiet rounds of the session thread
    EXPECT_EQ(events.logins, 1);
    EXPECT_EQ(events.disconnects, 0);
}

// The clipboard crosses both ways through the clipboard channel's thread.
TEST(TestRdpServer, ClipboardCrossesBothWays) {
    QGuiApplication::clipboard()->setText(QStringLiteral("本地 text"));
    TestServerFixture server({"--logon-notice", "none", "--clip", "远程 text"});
    Connected client(server);
    ASSERT_TRUE(RunUntil([&] { return client.session.events->logins > 0; }, 15000))
        << AllEvents(server);
    EXPECT_TRUE(RunUntil([&] { return server.HasEvent("clip client-text 本地\\stext"); }, 5000))
        << AllEvents(server);
    EXPECT_TRUE(RunUntil(
        [] { return QGuiApplication::clipboard()->text() == QStringLiteral("远程 text"); }, 5000));
    EXPECT_EQ(client.session.events->disconnects, 0);
}

// The connection request names the Windows account in its routing cookie, so that a load
// balancer in front of several terminal servers keeps each account on one of them.
TEST(TestRdpServer, ConnectionRequestCarriesTheAccountCookie) {
    TestServerFixture server({"--logon-delay-ms", "0"});
    for (const std::string user : {"alice", "a.very.long.account.name", "用户"}) {
        TcpRelay relay(server.Port());
        ControlUnderTest session;
        session.Configure(relay.Port(), user, "pw");
        session.control->Connect();
        ASSERT_TRUE(RunUntil([&] { return server.HasEvent("user " + user); }, 15000))
            << AllEvents(server);
        const std::string request = relay.FirstClientBytes();
        EXPECT_NE(request.find("Cookie: mstshash=" + user + "\r\n"), std::string::npos)
            << user << ": " << request;
    }
}

// A server that does not announce Unicode input gets none: the text is dropped.
TEST(TestRdpServer, TextWithoutKeysIsDroppedForAServerWithoutUnicode) {
    TestServerFixture server({"--no-unicode", "--logon-delay-ms", "0"});
    Connected client(server);
    ASSERT_TRUE(RunUntil([&] { return client.session.events->logins > 0; }, 15000));
    TypeWithoutKeys(client.session.control->View());
    QWidget* view = client.session.control->View();
    const QPointF at(10, 10);
    QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
    ASSERT_TRUE(RunUntil([&] { return HasEventLike(server, "mouse move 10 10"); }, 5000));
    EXPECT_EQ(CountEventsLike(server, "unicode "), 0);
}

// A dropped connection comes back with the server's cookie, into the same logon.
TEST(TestRdpServer, DroppedConnectionReturnsWithTheReconnectCookie) {
    TestServerFixture server({"--logon-delay-ms", "0"});
    Connected client(server);
    EventLog& events = *client.session.events;
    ASSERT_TRUE(RunUntil([&] { return events.logins > 0; }, 15000));
    ASSERT_TRUE(RunUntil([&] { return HasEventLike(server, "arc-cookie sent"); }, 5000));
    EXPECT_TRUE(server.HasEvent("arc none"));
    EXPECT_EQ(server.Command("drop"), "ok");
    ASSERT_TRUE(RunUntil([&] { return server.HasEvent("arc valid logon-id 1"); }, 20000))
        << "no reconnection with the cookie";
    Settle(1000);
    EXPECT_EQ(events.disconnects, 0);
    EXPECT_EQ(events.logins, 1);
    EXPECT_EQ(server.Command("logoff"), "ok");
    ASSERT_TRUE(RunUntil([&] { return events.disconnects > 0; }, 10000));
    EXPECT_EQ(events.lastReason, 2);
}

// The remote computer's tone plays on the local sound server.
TEST(TestRdpServer, ToneReachesTheLocalSoundServer) {
    PulseSinkRecorder sink;
    // Two seconds of tone, of which 600 ms must be heard: the sound server may take the first
    // few hundred while the stream starts.
    TestServerFixture server({"--logon-delay-ms", "0", "--tone-hz", "440", "--tone-ms", "2000"});
    Connected client(server);
    ASSERT_TRUE(RunUntil([&] { return HasEventLike(server, "sound tone-sent"); }, 20000))
        << "no tone sent";
    Settle(3500);  // played out
    const ProcessResult check =
        RunProcess({(SourceDir() / "tests" / "rdpserver" / "tone-check").string(), sink.Recording(),
                    "440", "600"});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

// Without a sound server the session runs silent (the channel plays into nothing), and nothing
// fails.
TEST(TestRdpServer, NoSoundServerMeansASilentSession) {
    qputenv("PULSE_SERVER", "unix:/nonexistent/velmora-no-sound");
    TestServerFixture server({"--logon-delay-ms", "0"});
    Connected client(server);
    const bool loggedOn = RunUntil([&] { return client.session.events->logins > 0; }, 15000);
    Settle(2000);
    qunsetenv("PULSE_SERVER");
    EXPECT_TRUE(loggedOn);
    EXPECT_EQ(client.session.events->disconnects, 0);
}

// Once logged on, the remote desktop follows the view's size through the display control
// channel: the window placed anew after a screen change keeps a picture of its own size.
TEST(TestRdpServer, DesktopFollowsTheViewThroughDisplayControl) {
    TestServerFixture server({"--logon-delay-ms", "0"});
    Connected client(server, QSize(640, 480));
    ASSERT_TRUE(RunUntil([&] { return client.session.events->logins > 0; }, 15000));
    ASSERT_TRUE(RunUntil([&] { return server.HasEvent("active 640x480"); }, 5000))
        << AllEvents(server);
    client.session.window.resize(800, 600);
    client.session.window.show();  // a hidden widget gets its resize only when shown
    client.session.control->View()->setGeometry(0, 0, 800, 600);
    EXPECT_TRUE(RunUntil([&] { return server.HasEvent("active 800x600"); }, 10000))
        << AllEvents(server);
    EXPECT_TRUE(HasEventLike(server, "display-layout 1 800x600")) << AllEvents(server);
    EXPECT_EQ(client.session.events->disconnects, 0);
}

// On a screen with a device pixel ratio of 2 (the test runs once more with QT_SCALE_FACTOR=2),
// the remote desktop has the view's size in device pixels and the server learns the scale.
TEST(TestRdpServer, HiDpiDesktopHasThePhysicalSize) {
    ControlUnderTest probe;
    const qreal ratio = probe.control->View()->devicePixelRatioF();
    if (ratio < 2) GTEST_SKIP() << "device pixel ratio " << ratio << "; run with QT_SCALE_FACTOR=2";
    TestServerFixture server({"--logon-delay-ms", "0"});
    Connected client(server, QSize(400, 300));
    ASSERT_TRUE(RunUntil([&] { return HasEventLike(server, "client-size "); }, 15000));
    EXPECT_TRUE(server.HasEvent("client-size 800x600 desktop-scale 200 device-scale 180"))
        << AllEvents(server);
}

}  // namespace
}  // namespace velmora::testing

namespace velmora::testing {
namespace {

// A path that passes nothing from the start: the connection is given up, not waited on for ever.
TEST(TestRdpServer, SilentPathFromTheStartEndsTheConnection) {
    TestServerFixture server({"--logon-delay-ms", "0"});
    TcpRelay relay(server.Port());
    relay.Silence(true);
    ControlUnderTest session;
    session.Configure(relay.Port(), "用户", "pw");
    session.control->Connect();
    ASSERT_TRUE(RunUntil([&] { return session.events->disconnects > 0; }, 45000));
    EXPECT_EQ(session.events->lastReason, 0x204);
    EXPECT_EQ(session.events->logins, 0);
}

}  // namespace
}  // namespace velmora::testing
