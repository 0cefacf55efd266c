// The login window's session launch: the choice of the application, the login row, the
// settings handed to the Remote Desktop control, the placement of the session window.
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <exception>
#include <optional>
#include <stdexcept>

#include "app/Forms.h"
#include "broker/TerminalServerAddress.h"
#include "platform/Abort.h"
#include "platform/Application.h"
#include "platform/Convert.h"
#include "platform/Notices.h"
#include "platform/SegmentedProgressBar.h"
#include "session/TMainForm.h"
#include "session/TaskBar.h"
#include "signin/SessionGlobals.h"
#include "signin/TLoginForm.h"
#include "signin/TSelectAppForm.h"

namespace velmora {
namespace {

QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Drops the connection of a failed launch. The launch's own error is the one shown; should the
// control refuse to disconnect too, the connection still goes with the window when the program
// ends, and its events no longer reach the window.
void DropSessionConnection() {
    try {
        MainForm->DropConnection();
    } catch (const std::exception&) {
    }
}

}  // namespace

void TLoginForm::StartRemoteSession() {
    SelAppFileName.clear();
    SelAppWorkDir.clear();
    Application::Instance().ExecModal(*SelectAppForm);
    if (!SelectAppForm->EmptyAppChosen && SelAppFileName.empty()) {
        Application::Instance().Terminate();
        return;
    }
    // From here on no window of the program is on screen until the session window shows: an
    // error is shown and the program ends, rather than leaving an invisible process behind.
    try {
        WriteLog("Login");
        LaunchSession();
    } catch (const std::exception& error) {
        ShowErrorBox(QString::fromUtf8(error.what()));
        Application::Instance().Terminate();
        Abort();
    }
    Application::Instance().ExecModal(*MainForm);
}

// The terminal server that the connection profile names; nothing when it names none (the
// application server's address then, with the port of PortEdit, 3389). A profile value that is
// no address is an error of the launch.
std::optional<Endpoint> TLoginForm::ProfileTerminalServer() const {
    if (RdpServer.empty()) return std::nullopt;
    try {
        return ParseTerminalServer(RdpServer);
    } catch (const ParseFault& fault) {
        throw std::runtime_error("The terminal server '" + RdpServer +
                                 "' of the connection profile " + fault.what());
    }
}

void TLoginForm::LaunchSession() {
    RdpControl& rdp = *MainForm->rdp();
    const SessionGlobals& globals = Globals();
    const std::optional<Endpoint> named = ProfileTerminalServer();
    const QString host = Text(named ? named->host : ServerIP);
    rdp.SetConnectingText(QStringLiteral("正在连接[") + host + QStringLiteral("]"));
    rdp.SetServer(host);
    rdp.SetUserName(Text(globals.WinUserName));
    rdp.SetCompress(1);
    rdp.SetClearTextPassword(Text(globals.WinPassword));
    rdp.SetRdpPort(named ? named->port : StrToInt(PortEdit->text().toStdString()));
    rdp.SetFullScreen(false);
    // The connection profile may pin the terminal server's key.
    rdp.SetServerKeyPin(Text(RdpPin));
    ProgressBar1->SetPosition(ProgressBar1->Max());
    // Once Connect has been called a connection may be under way: an error from here on drops
    // it, so that it cannot go on to log on and write anything while the error is shown.
    try {
        rdp.Connect();
        if (!StartProgramEdit->text().isEmpty()) rdp.SetStartProgram(Text(SelAppFileName));
        if (!WorkDirEdit->text().isEmpty()) rdp.SetWorkDir(Text(SelAppWorkDir));
        rdp.SetRedirectPrinters(true);
        rdp.SetRedirectDrives(false);
        rdp.SetRedirectPorts(false);
    } catch (...) {
        DropSessionConnection();
        throw;
    }
    PlaceSessionWindow();
}

void TLoginForm::PlaceSessionWindow() {
    MainForm->setGeometry(SessionWindowGeometryNow());
}

}  // namespace velmora
