#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "broker/ClientDataSet.h"
#include "broker/Endpoint.h"
#include "broker/SocketConnection.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora {

class BevelPanel;
class LinkArea;
class SegmentedProgressBar;

// The login window, the application's main window. It holds the sign-in state, the hidden
// carriers of the fixed session parameters and the connection to the application server for
// the whole run. Its handlers wire the widgets to the sign-in steps.
class TLoginForm : public QWidget {
    Q_OBJECT
  public:
    explicit TLoginForm(QWidget* parent = nullptr);
    ~TLoginForm() override;

    // Controls, reached by the other windows and by the tests.
    BevelPanel* Panel2;
    BevelPanel* Panel3;
    QLabel* Image1;
    LinkArea* Image2;
    QLabel* RemoteServerLabel;
    QLabel* UserLabel;
    QLineEdit* UserEdit;
    QLabel* PasswordLabel;
    QLineEdit* PassEdit;
    QPushButton* LoginBitBtn;
    QPushButton* CancelBitBtn;
    QCheckBox* SavePasswordCheckBox;
    SegmentedProgressBar* ProgressBar1;
    QLineEdit* PortEdit;
    QLineEdit* StartProgramEdit;
    QLineEdit* WorkDirEdit;

    SocketConnection SocketConnection1;
    ClientDataSet ClientDataSet1{"ClientDataSet1"};
    ClientDataSet ClientDataSet2{"ClientDataSet2"};

    // Sign-in state.
    std::string UserCode, ProfileText, SocketPort, LookupHost, LookupPath, LookupIP, ServerIP;
    std::string SelAppName, SelAppFileName, SelAppWorkDir;
    // Key pins from the connection profile (empty when the profile pins nothing).
    std::string TlsPin, RdpPin;
    // The terminal server the profile names, HOST[:PORT]; empty: ServerIP and PortEdit's port.
    std::string RdpServer;

    // The audit log: "Login" writes this run's row, anything else its logout time.
    void WriteLog(const std::string& kind);

    // Handlers.
    void FormShow();
    void LoginBitBtnClick();
    void CancelBitBtnClick();
    void Image2Click();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void BuildControls();
    void DoConnect();
    std::string GetServerIP();
    bool CheckUser();
    [[noreturn]] void RefuseAccount(const QString& message);
    void RunQuery(ClientDataSet& dataSet, const std::string& statement);
    void LoadUserApps();
    void StartRemoteSession();
    void LaunchSession();
    std::optional<Endpoint> ProfileTerminalServer() const;
    void PlaceSessionWindow();
    void ResetConnectCursor();

    bool shown_ = false;
};

}  // namespace velmora
