#include "session/TMainForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <exception>

#include "app/Forms.h"
#include "platform/Application.h"
#include "platform/HandlerGuard.h"
#include "platform/Notices.h"
#include "platform/WindowFocus.h"
#include "session/TaskBar.h"
#include "settings/ClientSettings.h"
#include "signin/SessionGlobals.h"
#include "signin/TLoginForm.h"

namespace velmora {

TMainForm::TMainForm(const RdpControlFactory& makeControl, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint) {
    setWindowTitle(QStringLiteral("远程接入系统"));
    resize(240, 65);
    rdp_ = makeControl(this);
    rdp_->View()->setParent(this);
    rdp_->View()->setGeometry(rect());
    connect(rdp_.get(), &RdpControl::OnLoginComplete, this,
            [this] { Guarded([this] { rdpLoginComplete(); }); });
    connect(rdp_.get(), &RdpControl::OnDisconnected, this,
            [this](int reason) { Guarded([this, reason] { rdpDisconnected(reason); }); });
    // The failed connection's end follows the notice.
    connect(rdp_.get(), &RdpControl::OnServerKeyRefused, this, [](const QString& server) {
        ShowNotice(QStringLiteral("终端服务器 %1 的证书密钥与连接配置中指定的不符，"
                                  "可能有人冒充该服务器。连接已中止，密码未发送。")
                       .arg(server));
    });
    WatchPrimaryScreen();
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, [this] {
        WatchPrimaryScreen();
        FollowScreen();
    });
}

void TMainForm::WatchPrimaryScreen() {
    disconnect(screenSize_);
    disconnect(screenPanel_);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    screenSize_ = connect(screen, &QScreen::geometryChanged, this, &TMainForm::FollowScreen);
    screenPanel_ =
        connect(screen, &QScreen::availableGeometryChanged, this, &TMainForm::FollowScreen);
}

void TMainForm::FollowScreen() {
    if (!isVisible()) return;
    QRect placed = SessionWindowGeometryNow();
    if (pos() == QPoint(0, 0)) placed.moveTopLeft(QPoint(0, 0));
    setGeometry(placed);
}

TMainForm::~TMainForm() = default;

void TMainForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    rdp_->View()->setGeometry(rect());
}

void TMainForm::rdpLoginComplete() {
    // A refused client.ini write is shown, and the window still comes into view: the session
    // is running and the user must be able to see it.
    try {
        SaveAfterLogon(Globals().AppPath, LoginForm->UserEdit->text().toStdString(),
                       LoginForm->SavePasswordCheckBox->isChecked(),
                       LoginForm->PassEdit->text().toStdString());
    } catch (const std::exception& error) {
        ShowErrorBox(QString::fromUtf8(error.what()));
    }
    move(0, 0);
    setWindowState(Qt::WindowNoState);
    // The window coming into view takes the keyboard, so typing reaches the remote program at
    // once, with or without a window manager.
    TakeKeyboard(this, rdp_->View());
}

void TMainForm::rdpDisconnected(int) {
    // A failed logout statement is shown, and the program still ends: the session is over.
    try {
        LoginForm->WriteLog("Logout");
    } catch (const std::exception& error) {
        ShowErrorBox(QString::fromUtf8(error.what()));
    }
    Application::Instance().Terminate();
}

void TMainForm::DropConnection() {
    rdp_->disconnect(this);
    rdp_->Disconnect();
}

void TMainForm::FormKeyPress() {
    Application::Instance().Terminate();
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
    // Key preview: a character key that the control did not take ends the program.
    if (!event->text().isEmpty()) {
        Guarded([this] { FormKeyPress(); });
        return;
    }
    if (event->key() == Qt::Key_Escape) return;  // no dialog-style rejection
    QDialog::keyPressEvent(event);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    bool disconnected = false;
    Guarded([&] {
        rdp_->Disconnect();
        disconnected = true;
    });
    if (disconnected)
        QDialog::closeEvent(event);
    else
        event->ignore();  // the session goes on
}

}  // namespace velmora
