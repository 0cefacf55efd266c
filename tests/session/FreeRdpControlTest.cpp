// FreeRdpControl against a real xrdp: the start program runs in its working directory on a desktop
// of the view's size, and the events arrive once each, on every way a connection ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <filesystem>
#include <memory>

#include "session/FreeRdpControl.h"
#include "tests/common/TestSupport.h"
#include "tests/session/ControlTestSupport.h"
#include "tests/session/XrdpFixture.h"

namespace velmora {
namespace {

using testing::EventLog;
using testing::RunUntil;
using testing::Settle;
using testing::TempDir;
using testing::XrdpFixture;
namespace fs = std::filesystem;

// A folder that the session's account can read and write, with the program the session runs:
// it notes its working directory and the desktop size, then stays for `seconds`.
class SessionFiles {
  public:
    explicit SessionFiles(int seconds) {
        fs::permissions(dir_.Path(), fs::perms::all);
        fs::create_directory(WorkDir());
        fs::permissions(WorkDir(), fs::perms::all);
        testing::WriteFile(
            Program(),
            "#!/bin/sh\n"
            "pwd > " +
                (dir_ / "pwd.txt").string() +
                "\n"
                "xwininfo -root | sed -n 's/.*-geometry \\([0-9]*x[0-9]*\\).*/\\1/p' > " +
                (dir_ / "geometry.txt").string() +
                "\n"
                "sleep " +
                std::to_string(seconds) + "\n");
        fs::permissions(Program(), fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    }
    fs::path Program() const { return dir_ / "start-program.sh"; }
    fs::path WorkDir() const { return dir_ / "workdir"; }
    std::string Noted(const std::string& name) const { return testing::ReadFile(dir_ / name); }

  private:
    TempDir dir_;
};

class FreeRdpControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window_.resize(800, 600);
        control_ = std::make_unique<FreeRdpControl>(&window_);
        control_->View()->setGeometry(window_.rect());
        events_ = std::make_unique<EventLog>(*control_);
    }

    void Configure(const QString& server, int port, const std::string& user,
                   const std::string& password) {
        control_->SetConnectingText("正在连接[" + server + "]");
        control_->SetServer(server);
        control_->SetUserName(QString::fromStdString(user));
        control_->SetCompress(1);
        control_->SetClearTextPassword(QString::fromStdString(password));
        control_->SetRdpPort(port);
        control_->SetFullScreen(false);
    }

    // The launch's order: the start program, working directory and redirections come after
    // Connect() and must still reach the connection.
    void ConnectWith(const SessionFiles& files) {
        control_->Connect();
        control_->SetStartProgram(QString::fromStdString(files.Program().string()));
        control_->SetWorkDir(QString::fromStdString(files.WorkDir().string()));
        control_->SetRedirectPrinters(true);
        control_->SetRedirectDrives(false);
        control_->SetRedirectPorts(false);
    }

    QWidget window_;
    std::unique_ptr<FreeRdpControl> control_;
    std::unique_ptr<EventLog> events_;
};

// The cases with a real server: the fixture needs root.
class XrdpControlTest : public FreeRdpControlTest {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the xrdp fixture needs root";
        FreeRdpControlTest::SetUp();
    }
};

TEST_F(XrdpControlTest, StartProgramRunsInItsWorkDirAndItsEndEndsTheConnection) {
    XrdpFixture xrdp;
    SessionFiles files(3);
    Configure("127.0.0.1", xrdp.Port(), xrdp.Account(), xrdp.Password());
    window_.show();
    ConnectWith(files);
    // The desktop takes the view's size when the connection is actually made.
    control_->View()->resize(720, 540);

    ASSERT_TRUE(RunUntil([&] { return events_->logins > 0; }, 20000)) << "no logon";
    EXPECT_EQ(events_->disconnects, 0);
    ASSERT_TRUE(RunUntil([&] { return events_->disconnects > 0; }, 20000))
        << "the end of the program did not end the connection";
    Settle();
    EXPECT_EQ(events_->logins, 1);
    EXPECT_EQ(events_->disconnects, 1);
    EXPECT_NE(events_->lastReason, 1) << "the server ended it, not this side";
    EXPECT_EQ(files.Noted("pwd.txt"), files.WorkDir().string() + "\n");
    EXPECT_EQ(files.Noted("geometry.txt"), "720x540\n");
}

TEST_F(XrdpControlTest, DisconnectWhileConnectedRaisesOnDisconnectedOnce) {
    XrdpFixture xrdp;
    SessionFiles files(60);
    Configure("127.0.0.1", xrdp.Port(), xrdp.Account(), xrdp.Password());
    ConnectWith(files);
    ASSERT_TRUE(RunUntil([&] { return events_->logins > 0; }, 20000)) << "no logon";

    control_->Disconnect();
    EXPECT_EQ(events_->disconnects, 0) << "the event comes from the event loop";
    ASSERT_TRUE(RunUntil([&] { return events_->disconnects > 0; }, 10000));
    control_->Disconnect();  // after the end: nothing more
    Settle();
    EXPECT_EQ(events_->disconnects, 1);
    EXPECT_EQ(events_->lastReason, 1);
    EXPECT_EQ(events_->logins, 1);
}

// X key codes (evdev + 8) of the letters typed below, and of Return.
constexpr struct {
    char letter;
    quint32 keyCode;
} kTyped[] = {{'v', 55}, {'e', 26}, {'l', 46}, {'m', 58}, {'o', 32}, {'r', 27}, {'a', 38}};
constexpr quint32 kReturnKeyCode = 36;

void PressAndRelease(QWidget* view, quint32 keyCode, const QString& text) {
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, 0, Qt::NoModifier, keyCode, 0, 0, text);
        QCoreApplication::sendEvent(view, &event);
    }
}

TEST_F(XrdpControlTest, KeysMouseAndPointerShapeCrossTheConnection) {
    XrdpFixture xrdp;
    TempDir dir;
    fs::permissions(dir.Path(), fs::perms::all);
    // The session's account must be able to run the probe: a copy in the shared folder.
    const fs::path probe = dir / "input-probe";
    fs::copy_file(INPUT_PROBE, probe);
    fs::permissions(probe, fs::perms::all);
    const fs::path ready = dir / "ready";
    const fs::path result = dir / "result";
    Configure("127.0.0.1", xrdp.Port(), xrdp.Account(), xrdp.Password());
    control_->Connect();
    control_->SetStartProgram(
        QString::fromStdString(probe.string() + " " + ready.string() + " " + result.string()));
    ASSERT_TRUE(RunUntil([&] { return events_->logins > 0; }, 20000)) << "no logon";
    ASSERT_TRUE(RunUntil([&] { return fs::exists(ready); }, 20000)) << "the probe did not start";

    QWidget* view = control_->View();
    // The session's pointer shape becomes the view's cursor.
    EXPECT_TRUE(RunUntil([&] { return view->cursor().shape() == Qt::BitmapCursor; }, 5000));
    for (const auto& key : kTyped) PressAndRelease(view, key.keyCode, QString(QChar(key.letter)));
    PressAndRelease(view, kReturnKeyCode, "\r");
    const QPointF at(123, 45);
    QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
    QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, view->mapToGlobal(at), Qt::RightButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &release);

    // The probe ends the session once it has both.
    EXPECT_TRUE(RunUntil([&] { return events_->disconnects > 0; }, 15000));
    EXPECT_EQ(testing::ReadFile(result), "velmora\nbutton 3 at 123,45\n");
}

TEST_F(FreeRdpControlTest, ClosedPortGivesOnDisconnectedWithoutLogon) {
    Configure("127.0.0.1", testing::FreeLoopbackPort(), "nobody", "nothing");
    control_->Connect();
    ASSERT_TRUE(RunUntil([&] { return events_->disconnects > 0; }, 15000));
    Settle();
    EXPECT_EQ(events_->disconnects, 1);
    EXPECT_EQ(events_->logins, 0);
    EXPECT_NE(events_->lastReason, 1);
}

TEST_F(FreeRdpControlTest, DisconnectBeforeTheConnectionStartsEndsItOnce) {
    Configure("127.0.0.1", testing::FreeLoopbackPort(), "nobody", "nothing");
    control_->Connect();
    EXPECT_THROW(control_->Connect(), RdpControlError);
    control_->Disconnect();
    control_->Disconnect();
    Settle();
    EXPECT_EQ(events_->disconnects, 1);
    EXPECT_EQ(events_->lastReason, 1);
    EXPECT_EQ(events_->logins, 0);
}

}  // namespace
}  // namespace velmora
