#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <set>

namespace velmora {

class FrameBuffer;
class FreeRdpSession;
struct RdpInputEvent;

// The widget of the remote screen: the connecting text until the first frame, then the frame
// buffer, repainted only where it changed. While a session is attached it takes the keyboard and
// the mouse and forwards them to that session.
class RdpView : public QWidget {
    Q_OBJECT
  public:
    RdpView(std::shared_ptr<FrameBuffer> frame, QWidget* parent = nullptr);

    void SetConnectingText(const QString& text);
    // The session that input goes to; nullptr while there is none (input then passes on to the
    // parent window like any unhandled event).
    void Attach(FreeRdpSession* session);
    // Keys go to the session once its logon is complete; before, they pass on to the window.
    void SetTakesKeys(bool on);
    // "Reconnecting" over the last picture while a lost connection is made again.
    void SetReconnecting(bool on);
    // The view's size in device pixels: the remote desktop's size.
    QSize DeviceSize() const;
    // The view's device pixel ratio as the server's scale, in percent.
    int ScalePercent() const;

  public slots:
    void OnFrameChanged();
    void OnPointerShape(const QImage& shape, QPoint hotSpot);
    void OnPointerHidden();
    void OnPointerDefault();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    bool focusNextPrevChild(bool next) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void PaintChanges();
    void PaintConnecting(QPainter& painter);
    void PaintReconnecting(QPainter& painter);
    QPoint DevicePoint(QPointF at) const;
    QRect LogicalRect(const QRect& device) const;
    bool Forward(const RdpInputEvent& event);
    void ForwardKey(QKeyEvent* event, bool down);
    void ForwardButton(QMouseEvent* event, bool down);

    std::shared_ptr<FrameBuffer> frame_;
    QPointer<FreeRdpSession> session_;
    QString connectingText_;
    bool showingFrame_ = false;
    bool takesKeys_ = false;
    bool reconnecting_ = false;
    std::set<uint32_t> pressedKeys_;  // scan codes the server holds as down
    // Repaints follow the changes at most at the screen's pace.
    QTimer paintTimer_;
    QElapsedTimer lastPaint_;
};

}  // namespace velmora
