#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "session/FreeRdpControl.h"
#include "tests/common/TestSupport.h"

namespace velmora::testing {

// Counts the control's events as the session window would receive them.
struct EventLog {
    explicit EventLog(RdpControl& control) {
        QObject::connect(&control, &RdpControl::OnLoginComplete, [this] { ++logins; });
        QObject::connect(&control, &RdpControl::OnDisconnected, [this](int reason) {
            ++disconnects;
            lastReason = reason;
        });
        QObject::connect(&control, &RdpControl::OnServerKeyRefused,
                         [this](const QString& server) { refusedServer = server; });
    }
    int logins = 0;
    int disconnects = 0;
    int lastReason = 0;
    QString refusedServer;
};

// Runs the event loop until `done` holds or the time is up; returns whether it holds.
inline bool RunUntil(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

// Lets late events arrive, so that a second one would be seen.
inline void Settle(int milliseconds = 700) {
    RunUntil([] { return false; }, milliseconds);
}

// A folder that the session's account can read and write, holding the shell script the session
// runs as its start program.
class SessionScript {
  public:
    explicit SessionScript(const std::string& body) {
        std::filesystem::permissions(dir_.Path(), std::filesystem::perms::all);
        WriteFile(Program(), "#!/bin/sh\nD=" + dir_.Path().string() + "\n" + body);
        std::filesystem::permissions(Program(), std::filesystem::perms::all);
    }
    std::filesystem::path Program() const { return dir_ / "start-program.sh"; }
    std::filesystem::path File(const std::string& name) const { return dir_ / name; }
    std::string Noted(const std::string& name) const {
        return std::filesystem::exists(File(name)) ? ReadFile(File(name)) : "";
    }

  private:
    TempDir dir_;
};

// A window with the control filling it, as the session window holds it.
struct ControlUnderTest {
    explicit ControlUnderTest(QSize size = QSize(800, 600)) {
        window.resize(size);
        control = std::make_unique<FreeRdpControl>(&window);
        control->View()->setGeometry(window.rect());
        events = std::make_unique<EventLog>(*control);
    }
    void Configure(int port, const std::string& user, const std::string& password) {
        control->SetConnectingText("正在连接[127.0.0.1]");
        control->SetServer("127.0.0.1");
        control->SetUserName(QString::fromStdString(user));
        control->SetCompress(1);
        control->SetClearTextPassword(QString::fromStdString(password));
        control->SetRdpPort(port);
        control->SetFullScreen(false);
    }
    void ConnectRunning(const SessionScript& script) {
        control->Connect();
        control->SetStartProgram(QString::fromStdString(script.Program().string()));
        control->SetRedirectPrinters(true);
    }

    QWidget window;
    std::unique_ptr<FreeRdpControl> control;
    std::unique_ptr<EventLog> events;
};

}  // namespace velmora::testing
