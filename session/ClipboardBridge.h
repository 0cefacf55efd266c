#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

class QMimeData;

namespace velmora {

class FreeRdpSession;

// Qt's clipboard and a session's clipboard channel, both ways: each local change (and the content
// at the start) is offered to the session; what the remote side copies becomes the local
// clipboard's content. Lives on the GUI thread.
class ClipboardBridge : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // The session whose channel the clipboard is shared with; nullptr for none.
    void Attach(FreeRdpSession* session);

  public slots:
    void OnRemoteClipboard(const QString& text, const QImage& image);

  private:
    void OnLocalChanged();

    QPointer<FreeRdpSession> session_;
    const QMimeData* own_ = nullptr;  // the content this bridge put there last
    QMetaObject::Connection watch_;
};

}  // namespace velmora
