#include "session/ClipboardBridge.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "session/ClipboardFormats.h"
#include "session/FreeRdpSession.h"

namespace velmora {

void ClipboardBridge::Attach(FreeRdpSession* session) {
    session_ = session;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!session || !clipboard) {
        QObject::disconnect(watch_);
        return;
    }
    if (!watch_)
        watch_ =
            connect(clipboard, &QClipboard::dataChanged, this, &ClipboardBridge::OnLocalChanged);
    connect(session, &FreeRdpSession::RemoteClipboardChanged, this,
            &ClipboardBridge::OnRemoteClipboard);
    // What the clipboard holds when the session starts is offered as well.
    OnLocalChanged();
}

void ClipboardBridge::OnLocalChanged() {
    if (!session_) return;
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    // The content this bridge set came from the remote side: it is not offered back.
    if (mime && mime == own_) return;
    own_ = nullptr;
    ClipboardData data;
    if (mime && mime->hasImage()) data.dib = EncodeDib(qvariant_cast<QImage>(mime->imageData()));
    if (mime && mime->hasText()) data.unicodeText = EncodeUnicodeText(mime->text());
    session_->OfferClipboard(data);
}

void ClipboardBridge::OnRemoteClipboard(const QString& text, const QImage& image) {
    auto* mime = new QMimeData;
    if (!image.isNull())
        mime->setImageData(image);
    else
        mime->setText(text);
    own_ = mime;
    QGuiApplication::clipboard()->setMimeData(mime);
}

}  // namespace velmora
