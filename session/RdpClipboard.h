#pragma once

#include <freerdp/client/cliprdr.h>

#include <QImage>
#include <QString>
#include <mutex>

#include "session/ClipboardFormats.h"

namespace velmora {

// What the clipboard channel reports; called on the clipboard channel's own thread (FreeRDP
// starts one when the channel connects), never on the session thread.
class RdpClipboardSink {
  public:
    virtual ~RdpClipboardSink() = default;
    // The remote clipboard changed and its content arrived (text or image).
    virtual void RemoteClipboardText(const QString& text) = 0;
    virtual void RemoteClipboardImage(const QImage& image) = 0;
    // The server's clipboard agent is there: it runs inside the logged-on session.
    virtual void ClipboardAgentReady() = 0;
};

// The client side of the clipboard channel: offers the local clipboard to the server and serves
// its requests from a copy taken when the local clipboard changed; fetches what the server offers
// as soon as it is offered, Unicode text before a bitmap. Its state is under its own lock: the
// session thread attaches it, the GUI thread offers the local clipboard, and the channel's
// thread runs the callbacks.
class RdpClipboard {
  public:
    explicit RdpClipboard(RdpClipboardSink& sink) : sink_(sink) {}

    // The channel of the current connection; nullptr when it closes. Session thread.
    void Attach(CliprdrClientContext* channel);
    // The local clipboard's new content; offered at once when the channel is ready, else when it
    // becomes ready. Safe from any thread.
    void OfferLocal(const ClipboardData& data);

  private:
    static RdpClipboard* Of(CliprdrClientContext* channel);
    static UINT MonitorReady(CliprdrClientContext* channel, const CLIPRDR_MONITOR_READY*);
    static UINT ServerCapabilities(CliprdrClientContext*, const CLIPRDR_CAPABILITIES*);
    static UINT ServerFormatList(CliprdrClientContext* channel, const CLIPRDR_FORMAT_LIST* list);
    static UINT ServerFormatListResponse(CliprdrClientContext*,
                                         const CLIPRDR_FORMAT_LIST_RESPONSE*);
    static UINT ServerFormatDataRequest(CliprdrClientContext* channel,
                                        const CLIPRDR_FORMAT_DATA_REQUEST* request);
    static UINT ServerFormatDataResponse(CliprdrClientContext* channel,
                                         const CLIPRDR_FORMAT_DATA_RESPONSE* response);

    UINT SendFormatList();  // mutex_ held

    RdpClipboardSink& sink_;
    std::mutex mutex_;
    CliprdrClientContext* channel_ = nullptr;
    bool ready_ = false;    // the server's monitor is ready: format lists may go
    ClipboardData local_;   // what the local clipboard holds
    UINT32 requested_ = 0;  // the format asked of the server
};

}  // namespace velmora
