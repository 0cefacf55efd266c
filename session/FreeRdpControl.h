#pragma once

#include <QPointer>
#include <memory>

#include "session/ClipboardBridge.h"
#include "session/FreeRdpSession.h"
#include "session/RdpControl.h"

namespace velmora {

class FrameBuffer;
class RdpView;

// The Remote Desktop control on FreeRDP 2. Connect() only marks the connection as wanted; it is
// made when control returns to the event loop, so settings made right after Connect() (start
// program, working directory, redirections) and the view's final size still apply to it.
class FreeRdpControl : public RdpControl {
    Q_OBJECT
  public:
    explicit FreeRdpControl(QWidget* parent = nullptr);
    ~FreeRdpControl() override;

    QWidget* View() override;

    void SetConnectingText(const QString& text) override;
    void SetServer(const QString& host) override;
    void SetUserName(const QString& user) override;
    void SetFullScreen(bool fullScreen) override;
    void SetCompress(int compress) override;
    void SetClearTextPassword(const QString& password) override;
    void SetRdpPort(int port) override;
    void SetRedirectPrinters(bool on) override;
    void SetRedirectDrives(bool on) override;
    void SetRedirectPorts(bool on) override;
    void SetStartProgram(const QString& program) override;
    void SetWorkDir(const QString& dir) override;
    void SetServerKeyPin(const QString& pin) override;

    void Connect() override;
    void Disconnect() override;

    // Frames and pixels that reached the view's picture during the current connection.
    quint64 FramesReceived() const;
    quint64 PixelsReceived() const;

  private:
    enum class State { Idle, Starting, Running, Ended };

    void StartNow();
    void OnSessionEnded(int reason);
    void OnSessionLogin();
    void EndWithoutSession(int reason);
    bool eventFilter(QObject* watched, QEvent* event) override;

    std::shared_ptr<FrameBuffer> frame_;
    QPointer<RdpView> view_;
    std::unique_ptr<FreeRdpSession> session_;
    RdpConnectSettings settings_;
    ClipboardBridge clipboard_;
    bool loggedOn_ = false;
    State state_ = State::Idle;
};

// The control that the client uses; its view is a child of `parent`.
std::unique_ptr<RdpControl> CreateFreeRdpControl(QWidget* parent);

}  // namespace velmora
