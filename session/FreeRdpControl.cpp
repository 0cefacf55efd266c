#include "session/FreeRdpControl.h"

#include <QEvent>
#include <QMetaObject>

#include "session/FrameBuffer.h"
#include "session/RdpView.h"
#include "settings/KeyPin.h"

namespace velmora {

std::unique_ptr<RdpControl> CreateFreeRdpControl(QWidget* parent) {
    return std::make_unique<FreeRdpControl>(parent);
}

FreeRdpControl::FreeRdpControl(QWidget* parent)
    : RdpControl(nullptr),
      frame_(std::make_shared<FrameBuffer>()),
      view_(new RdpView(frame_, parent)) {
    view_->installEventFilter(this);
}

FreeRdpControl::~FreeRdpControl() {
    // The session waits for its thread; its queued signals die with it.
    session_.reset();
    if (view_) view_->Attach(nullptr);
}

QWidget* FreeRdpControl::View() {
    return view_;
}

void FreeRdpControl::SetConnectingText(const QString& text) {
    if (view_) view_->SetConnectingText(text);
}

void FreeRdpControl::SetServer(const QString& host) {
    settings_.server = host;
}
void FreeRdpControl::SetUserName(const QString& user) {
    settings_.userName = user;
}
// The view always fills its window; a full-screen mode of its own is not offered.
void FreeRdpControl::SetFullScreen(bool) {}
void FreeRdpControl::SetCompress(int compress) {
    settings_.compress = compress != 0;
}
void FreeRdpControl::SetClearTextPassword(const QString& password) {
    settings_.password = password;
}

void FreeRdpControl::SetRdpPort(int port) {
    if (port < 1 || port > 65535)
        throw RdpControlError(QStringLiteral("端口号无效：%1").arg(port).toStdString());
    settings_.port = port;
}

void FreeRdpControl::SetRedirectPrinters(bool on) {
    settings_.redirectPrinters = on;
}
void FreeRdpControl::SetRedirectDrives(bool on) {
    settings_.redirectDrives = on;
}
void FreeRdpControl::SetRedirectPorts(bool on) {
    settings_.redirectPorts = on;
}
void FreeRdpControl::SetStartProgram(const QString& program) {
    settings_.startProgram = program;
}
void FreeRdpControl::SetWorkDir(const QString& dir) {
    settings_.workDir = dir;
}
void FreeRdpControl::SetServerKeyPin(const QString& pin) {
    const std::string text = pin.toStdString();
    if (!text.empty() && !IsWellFormedPin(text))
        throw RdpControlError(QStringLiteral("终端服务器的密钥指纹格式无效").toStdString());
    settings_.serverKeyPin = text;
}

void FreeRdpControl::Connect() {
    if (state_ == State::Starting || state_ == State::Running) throw RdpControlError("已经连接");
    state_ = State::Starting;
    if (view_) view_->Attach(nullptr);
    QMetaObject::invokeMethod(this, &FreeRdpControl::StartNow, Qt::QueuedConnection);
}

void FreeRdpControl::StartNow() {
    if (state_ != State::Starting) return;  // disconnected before it began
    if (view_) {
        // The remote desktop takes the view's size in device pixels and is painted 1:1.
        const QSize size = view_->DeviceSize();
        settings_.desktop = QSize(qMax(size.width(), 1), qMax(size.height(), 1));
        settings_.scalePercent = view_->ScalePercent();
    }
    session_ = std::make_unique<FreeRdpSession>(*frame_);
    FreeRdpSession* session = session_.get();
    connect(session, &FreeRdpSession::LoginComplete, this, &FreeRdpControl::OnSessionLogin);
    connect(session, &FreeRdpSession::Ended, this, &FreeRdpControl::OnSessionEnded);
    connect(session, &FreeRdpSession::ServerKeyRefused, this, [this](const QString& host) {
        if (state_ == State::Running) emit OnServerKeyRefused(host);
    });
    if (view_) {
        RdpView* view = view_;
        connect(session, &FreeRdpSession::FrameChanged, view, &RdpView::OnFrameChanged);
        connect(session, &FreeRdpSession::PointerShapeChanged, view, &RdpView::OnPointerShape);
        connect(session, &FreeRdpSession::PointerHiddenChanged, view, &RdpView::OnPointerHidden);
        connect(session, &FreeRdpSession::PointerDefaultChanged, view, &RdpView::OnPointerDefault);
        connect(session, &FreeRdpSession::Reconnecting, view, &RdpView::SetReconnecting);
        view->Attach(session);
    }
    clipboard_.Attach(session);
    loggedOn_ = false;
    state_ = State::Running;
    session->Start(settings_);
}

void FreeRdpControl::Disconnect() {
    switch (state_) {
        case State::Running:
            session_->Stop();
            break;
        case State::Starting:
        case State::Idle:
            EndWithoutSession(kDisconnectLocal);
            break;
        case State::Ended:
            break;  // OnDisconnected has been raised for this connection already
    }
}

void FreeRdpControl::EndWithoutSession(int reason) {
    state_ = State::Ended;
    // Raised from the event loop like every other event of the control.
    QMetaObject::invokeMethod(
        this, [this, reason] { emit OnDisconnected(reason); }, Qt::QueuedConnection);
}

void FreeRdpControl::OnSessionLogin() {
    if (state_ != State::Running) return;
    loggedOn_ = true;
    if (view_) view_->SetTakesKeys(true);
    emit OnLoginComplete();
}

// The remote desktop follows the view's size (the window placed anew after a screen change),
// where the server offers display control.
bool FreeRdpControl::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::Resize && state_ == State::Running &&
        loggedOn_ && session_ && view_->DeviceSize() != frame_->Size())
        session_->RequestDesktopSize(view_->DeviceSize());
    return false;
}

void FreeRdpControl::OnSessionEnded(int reason) {
    if (state_ != State::Running) return;
    state_ = State::Ended;
    if (view_) view_->Attach(nullptr);
    clipboard_.Attach(nullptr);
    // The thread has emitted its last signal; it is joined once control is back in the loop.
    session_.release()->deleteLater();
    emit OnDisconnected(reason);
}

quint64 FreeRdpControl::FramesReceived() const {
    return frame_->Frames();
}
quint64 FreeRdpControl::PixelsReceived() const {
    return frame_->Pixels();
}

}  // namespace velmora
