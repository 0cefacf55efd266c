#include "session/RdpView.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QWheelEvent>

#include "session/FrameBuffer.h"
#include "session/FreeRdpSession.h"
#include "session/RdpInput.h"

namespace velmora {
namespace {

// Servers send the screen in many small tiles. Painting and flushing each one costs more than
// the pixels themselves, so changes that fill most of their bounding box are painted as that box.
constexpr qint64 kPaintInterval = 8;  // milliseconds: bursts of updates become one repaint

QRegion PaintArea(const QRegion& changed) {
    const QRect box = changed.boundingRect();
    qint64 area = 0;
    for (const QRect& rect : changed) area += qint64(rect.width()) * rect.height();
    if (area * 2 >= qint64(box.width()) * box.height()) return QRegion(box);
    return changed;
}

}  // namespace

RdpView::RdpView(std::shared_ptr<FrameBuffer> frame, QWidget* parent)
    : QWidget(parent), frame_(std::move(frame)) {
    // Every pixel is painted by paintEvent: no background erase before it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // Text committed by a local input method goes to the session as Unicode.
    setAttribute(Qt::WA_InputMethodEnabled);
    paintTimer_.setSingleShot(true);
    connect(&paintTimer_, &QTimer::timeout, this, &RdpView::PaintChanges);
}

void RdpView::SetConnectingText(const QString& text) {
    connectingText_ = text;
    if (!showingFrame_) update();
}

void RdpView::Attach(FreeRdpSession* session) {
    session_ = session;
    pressedKeys_.clear();
    takesKeys_ = false;
    reconnecting_ = false;
    if (!session) {
        unsetCursor();
        return;
    }
    // A new connection shows its connecting text again until its own first frame.
    showingFrame_ = false;
    update();
}

void RdpView::SetTakesKeys(bool on) {
    takesKeys_ = on;
}

void RdpView::SetReconnecting(bool on) {
    if (reconnecting_ == on) return;
    reconnecting_ = on;
    update();
}

QSize RdpView::DeviceSize() const {
    const qreal ratio = devicePixelRatioF();
    return QSize(qRound(width() * ratio), qRound(height() * ratio));
}

int RdpView::ScalePercent() const {
    return qRound(devicePixelRatioF() * 100);
}

QPoint RdpView::DevicePoint(QPointF at) const {
    return (at * devicePixelRatioF()).toPoint();
}

// The logical area that covers a rectangle of device pixels.
QRect RdpView::LogicalRect(const QRect& device) const {
    const qreal ratio = devicePixelRatioF();
    if (ratio == 1.0) return device;
    return QRectF(device.x() / ratio, device.y() / ratio, device.width() / ratio,
                  device.height() / ratio)
        .toAlignedRect();
}

void RdpView::OnFrameChanged() {
    // The changes wait in the frame buffer (and the session sends no further notice) until the
    // next repaint is due.
    if (paintTimer_.isActive()) return;
    const qint64 since = lastPaint_.isValid() ? lastPaint_.elapsed() : kPaintInterval;
    if (since >= kPaintInterval)
        PaintChanges();
    else
        paintTimer_.start(static_cast<int>(kPaintInterval - since));
}

void RdpView::PaintChanges() {
    const QRegion changed = frame_->CollectChanges();
    if (!showingFrame_) {
        if (!frame_->HasFrame()) return;  // the black picture of a new connection
        showingFrame_ = true;
        update();
    } else if (reconnecting_) {
        update();  // the notice lies over the picture
    } else {
        QRegion logical;
        for (const QRect& rect : PaintArea(changed)) logical += LogicalRect(rect);
        update(logical);
    }
    lastPaint_.restart();
}

void RdpView::OnPointerShape(const QImage& shape, QPoint hotSpot) {
    if (session_) setCursor(QCursor(QPixmap::fromImage(shape), hotSpot.x(), hotSpot.y()));
}

void RdpView::OnPointerHidden() {
    if (session_) setCursor(Qt::BlankCursor);
}

void RdpView::OnPointerDefault() {
    if (session_) setCursor(Qt::ArrowCursor);
}

void RdpView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (!showingFrame_) {
        PaintConnecting(painter);
        return;
    }
    // The picture has the view's size in device pixels: painted 1:1, never scaled.
    const qreal ratio = devicePixelRatioF();
    const QRect picture = LogicalRect(QRect(QPoint(0, 0), frame_->Size()));
    for (const QRect& rect : event->region()) frame_->Paint(painter, rect, ratio);
    // The view may be larger than the remote desktop.
    const QRegion outside = event->region().subtracted(QRegion(picture));
    for (const QRect& rect : outside) painter.fillRect(rect, Qt::black);
    if (reconnecting_) PaintReconnecting(painter);
}

void RdpView::PaintReconnecting(QPainter& painter) {
    const QString text = QStringLiteral("正在重新连接…");
    QRect box = painter.fontMetrics().boundingRect(text).adjusted(-24, -12, 24, 12);
    box.moveCenter(rect().center());
    painter.fillRect(box, QColor(0, 0, 0, 170));
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, text);
}

void RdpView::PaintConnecting(QPainter& painter) {
    painter.fillRect(rect(), palette().window());
    painter.setPen(palette().windowText().color());
    painter.drawText(rect(), Qt::AlignCenter, connectingText_);
}

bool RdpView::Forward(const RdpInputEvent& event) {
    if (!session_) return false;
    session_->Send(event);
    return true;
}

void RdpView::ForwardKey(QKeyEvent* event, bool down) {
    if (!session_ || !takesKeys_) {
        event->ignore();
        return;
    }
    // A held key repeats as further presses, as on a real keyboard; the releases Qt puts
    // between them are not passed on.
    if (!down && event->isAutoRepeat()) return;
    if (auto key = KeyEvent(event->nativeScanCode(), down)) {
        if (down)
            pressedKeys_.insert(key->scanCode);
        else
            pressedKeys_.erase(key->scanCode);
        Forward(*key);
    } else if (down) {
        // A key code with no scan code (a key remapped to another symbol) sends its text.
        for (const RdpInputEvent& unit : UnicodeEvents(event->text())) Forward(unit);
    }
}

void RdpView::inputMethodEvent(QInputMethodEvent* event) {
    if (session_ && takesKeys_) {
        for (const RdpInputEvent& unit : UnicodeEvents(event->commitString())) Forward(unit);
    }
    event->accept();
}

QVariant RdpView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
        case Qt::ImEnabled:
            return true;  // what is committed before the logon is complete is dropped
        case Qt::ImCursorRectangle:
            return QRect(rect().center(), QSize(1, 1));
        case Qt::ImHints:
            return int(Qt::ImhNone);
        default:
            return QWidget::inputMethodQuery(query);
    }
}

// Keys released while another window has the focus never reach this one: they are released here,
// so that no key (a modifier above all) stays down in the remote session.
void RdpView::focusOutEvent(QFocusEvent* event) {
    for (uint32_t scanCode : pressedKeys_) {
        RdpInputEvent release;
        release.kind = RdpInputEvent::Kind::Key;
        release.down = false;
        release.scanCode = scanCode;
        Forward(release);
    }
    pressedKeys_.clear();
    QWidget::focusOutEvent(event);
}

void RdpView::keyPressEvent(QKeyEvent* event) {
    ForwardKey(event, true);
}
void RdpView::keyReleaseEvent(QKeyEvent* event) {
    ForwardKey(event, false);
}

void RdpView::ForwardButton(QMouseEvent* event, bool down) {
    const QPoint at = DevicePoint(event->position());
    if (auto button = MouseButtonEvent(event->button(), down, at.x(), at.y())) {
        if (!Forward(*button)) event->ignore();
    }
}

void RdpView::mousePressEvent(QMouseEvent* event) {
    ForwardButton(event, true);
}
void RdpView::mouseReleaseEvent(QMouseEvent* event) {
    ForwardButton(event, false);
}
// The server tells double clicks from the timing of two presses itself.
void RdpView::mouseDoubleClickEvent(QMouseEvent* event) {
    ForwardButton(event, true);
}

void RdpView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = DevicePoint(event->position());
    if (!Forward(MouseMoveEvent(at.x(), at.y()))) event->ignore();
}

void RdpView::wheelEvent(QWheelEvent* event) {
    const QPoint at = DevicePoint(event->position());
    const QPoint delta = event->angleDelta();
    if (!session_) {
        event->ignore();
        return;
    }
    if (auto vertical = WheelEvent(delta.y(), false, at.x(), at.y())) Forward(*vertical);
    // RDP turns the horizontal wheel the other way round.
    if (auto horizontal = WheelEvent(-delta.x(), true, at.x(), at.y())) Forward(*horizontal);
}

// Tab belongs to the remote session, not to local focus changes.
bool RdpView::focusNextPrevChild(bool next) {
    return session_ ? false : QWidget::focusNextPrevChild(next);
}

}  // namespace velmora
