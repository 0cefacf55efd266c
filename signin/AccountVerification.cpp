// The login window's account verification: the password choice, the connection to the
// application server, the account and Windows-account queries, then the catalogue and the launch.
#include <QLineEdit>
#include <QPushButton>
#include <exception>

#include "platform/Abort.h"
#include "platform/Convert.h"
#include "platform/Cursors.h"
#include "platform/Notices.h"
#include "platform/SegmentedProgressBar.h"
#include "settings/Cipher.h"
#include "settings/ClientSettings.h"
#include "signin/SessionGlobals.h"
#include "signin/Statements.h"
#include "signin/TLoginForm.h"

namespace velmora {

bool TLoginForm::CheckUser() {
    SessionGlobals& globals = Globals();
    globals.InputPassword = ChoosePassword(PassEdit->text().toStdString(), globals.StoredPassword);

    SocketConnection1.Host = ServerIP;
    SocketConnection1.Port = StrToInt(SocketPort);
    SocketConnection1.ServerName = "VOdavaz.VOdavazDB";
    // A profile that pins the server's key allows TLS to that key only; a mismatch is a failed
    // connect like any other, and no statement leaves the client.
    SocketConnection1.TlsPin = TlsPin;
    try {
        SqlWaitCursor wait;
        SocketConnection1.SetConnected(true);
    } catch (const std::exception&) {
        return false;
    }

    const std::string userName = UserEdit->text().toStdString();
    RunQuery(ClientDataSet1, AccountQuery(userName, EncryptText(globals.InputPassword)));
    if (ClientDataSet1.RecordCount() == 0) RefuseAccount(QStringLiteral("用户不存在或密码错!"));
    globals.WinUserName = ClientDataSet1.FieldByName("WinUserName");

    RunQuery(ClientDataSet1, WinAccountQuery(globals.WinUserName));
    if (ClientDataSet1.RecordCount() == 0) RefuseAccount(QStringLiteral("用户不存在!"));
    globals.WinPassword = DecryptText(ClientDataSet1.FieldByName("Password"));

    LoadUserApps();
    hide();
    StartRemoteSession();
    return true;
}

void TLoginForm::RefuseAccount(const QString& message) {
    ShowNotice(message);
    ProgressBar1->SetPosition(0);
    UserEdit->setFocus();
    ResetConnectCursor();
    Abort();
}

void TLoginForm::RunQuery(ClientDataSet& dataSet, const std::string& statement) {
    SqlWaitCursor wait;
    dataSet.Close();
    dataSet.CommandText = statement;
    dataSet.Open();
}

}  // namespace velmora
