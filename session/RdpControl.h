#pragma once

#include <QObject>
#include <QString>
#include <QWidget>
#include <stdexcept>

namespace velmora {

// An error status of the Remote Desktop control; shown by the default error handler.
class RdpControlError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The Remote Desktop control as the session launch and the session window use it. Settings are
// made before Connect(), except the start program, the working directory and the redirections,
// which are accepted after Connect() and still apply to that connection. Connect() returns at
// once; the connection proceeds while the GUI event loop runs. Every operation may raise
// RdpControlError. The events are delivered on the GUI thread.
class RdpControl : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    ~RdpControl() override = default;

    // The widget that shows the remote screen; the session window makes it fill its client area.
    virtual QWidget* View() = 0;

    virtual void SetConnectingText(const QString& text) = 0;
    virtual void SetServer(const QString& host) = 0;
    virtual void SetUserName(const QString& user) = 0;
    virtual void SetFullScreen(bool fullScreen) = 0;
    // AdvancedSettings2
    virtual void SetCompress(int compress) = 0;
    virtual void SetClearTextPassword(const QString& password) = 0;
    virtual void SetRdpPort(int port) = 0;
    virtual void SetRedirectPrinters(bool on) = 0;
    virtual void SetRedirectDrives(bool on) = 0;
    virtual void SetRedirectPorts(bool on) = 0;
    // SecuredSettings
    virtual void SetStartProgram(const QString& program) = 0;
    virtual void SetWorkDir(const QString& dir) = 0;
    // The terminal server's public-key pin ("sha256/..."), set before Connect(); empty for none.
    // With a pin, a server whose certificate carries another key gets no credentials: the
    // connection ends, OnServerKeyRefused and then OnDisconnected are raised. A control that
    // cannot check a pin refuses one.
    virtual void SetServerKeyPin(const QString& pin) {
        if (!pin.isEmpty()) throw RdpControlError("This control cannot check a server key pin");
    }

    virtual void Connect() = 0;
    // Ends the connection; OnDisconnected follows (at once when nothing was connected).
    virtual void Disconnect() = 0;

  signals:
    // The remote logon has completed.
    void OnLoginComplete();
    // The connection has ended or could not be made; raised once per Connect().
    void OnDisconnected(int discReason);
    // The server's certificate did not carry the pinned key; OnDisconnected follows.
    void OnServerKeyRefused(QString server);
};

}  // namespace velmora
