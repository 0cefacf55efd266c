#pragma once

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "session/ClipboardFormats.h"
#include "session/FreeRdpSettings.h"
#include "session/RdpClipboard.h"
#include "session/RdpContext.h"
#include "session/RdpDisplayControl.h"
#include "session/RdpInput.h"

namespace velmora {

class FrameBuffer;

// Disconnect reasons as the session window receives them.
enum RdpDisconnectReason : int {
    kDisconnectLocal = 1,              // this side ended the connection
    kDisconnectRemoteByUser = 2,       // the remote session was logged off or disconnected
    kDisconnectRemoteByServer = 3,     // the server ended the connection
    kDisconnectConnectFailed = 0x204,  // no connection could be made
    kDisconnectNetworkLost = 0x904,    // the connection broke and reconnecting gave up
    kDisconnectLogonFailed = 0x807,    // the server refused the credentials
};

// Where the session stands, as its thread sees it.
enum class SessionState {
    Connecting,    // the first connection's sequence runs
    Active,        // a connection is active: pictures and input flow
    Reconnecting,  // a lost connection is being made again (waits between tries, and the tries)
    Ended,         // Ended() has been emitted
};

// What one FreeRDP connection has gone through: a fresh record for every connection, the first
// and each try of a reconnection.
struct ConnectionRecord {
    // Why a connection ended on this side's initiative, or was refused before it was used.
    enum class Fault {
        None,
        Silent,         // it stopped answering (lost)
        KeyRefused,     // the server's key is not the pinned one
        LogonTimedOut,  // the server showed its own logon screen instead of a session
        NoAnswer,       // the connection sequence took longer than its limit
    };

    bool active = false;              // it became active (post-connect)
    bool serverReportsLogon = false;  // the server announced its logon notice
    Fault fault = Fault::None;
    qint64 firstFrameAt = 0;  // steady-clock milliseconds of its first picture
    UINT64 received = 0;      // bytes it has received
    qint64 quietSince = 0;    // when they last grew
    bool probed = false;      // the server has been asked for a picture since
    UINT32 lastError = 0;     // FreeRDP's last error when it ended
};

// One RDP session. FreeRDP lives on the session's own thread: it is created, run and freed
// there, and the FreeRDP callbacks of the connection (certificate, paint, pointer, logon notice)
// run there. The channels run threads of their own (docs/rdp.md, "Threads and events"): what
// they report that touches the session's state is posted to the session thread, which runs it
// from its loop. The thread draws into the frame buffer and reports through the signals below,
// which reach receivers on the GUI thread as queued calls. Input is queued the other way.
//
// A connection that breaks or goes silent after it was active is made again, up to five times
// over about a minute, with the server's auto-reconnect cookie where it issued one; meanwhile
// Reconnecting(true) holds and input is dropped. The session ends only when that gives up, when
// the server ends it, or on Stop().
class FreeRdpSession : public QObject, private RdpEventSink, private RdpClipboardSink {
    Q_OBJECT
  public:
    FreeRdpSession(FrameBuffer& frame, QObject* parent = nullptr);
    ~FreeRdpSession() override;  // ends the connection and waits for the thread

    // Starts the thread that connects; returns at once. One start per session object.
    void Start(const RdpConnectSettings& settings);
    // Asks the connection to end, also while it is still being made; returns at once. Ended()
    // follows.
    void Stop();
    // Queues input for the server; dropped while no connection is active.
    void Send(const RdpInputEvent& event);
    // The local clipboard's content, offered to the server (now, or once its clipboard is ready).
    void OfferClipboard(const ClipboardData& data);
    // Asks the server for a desktop of this size in device pixels; false when it cannot follow.
    bool RequestDesktopSize(QSize size);

  signals:
    // New pixels in the frame buffer; one signal covers everything up to the collection.
    void FrameChanged();
    // The desktop has this size now (at connection and when the server changes it).
    void DesktopResized(QSize size);
    void LoginComplete();
    // The connection is over or could not be made; the last signal of the session.
    void Ended(int discReason);
    void PointerShapeChanged(QImage shape, QPoint hotSpot);
    void PointerHiddenChanged();
    void PointerDefaultChanged();
    void RemoteClipboardChanged(QString text, QImage image);
    // A lost connection is being made again (true), or is back (false).
    void Reconnecting(bool on);
    // The server's certificate did not carry the pinned key; the connection ends unused.
    void ServerKeyRefused(QString host);

  private:
    friend struct RdpCallbacks;

    void Run(const RdpConnectSettings& settings);
    int RunConnection(const RdpConnectSettings& settings);
    int Reconnect(const RdpConnectSettings& settings);
    bool ConnectWithin(freerdp* instance, int limit);
    bool WaitForStop(int milliseconds);
    int Loop(freerdp* instance);
    bool CheckAlive(freerdp* instance);
    void SendQueuedInput(freerdp* instance);
    void SendUnicode(rdpInput* input, const RdpInputEvent& event);
    int ReasonAfterEnd(freerdp* instance) const;
    void ReportEndBeforeLogon(const RdpConnectSettings& settings) const;

    // Runs `task` on the session thread, from its loop; callable from any thread. Tasks of a
    // connection that ends before they run are dropped with it.
    void Post(std::function<void()> task);
    void RunPosted();

    // Session thread, from the FreeRDP callbacks.
    bool AcceptCertificate(const char* pem, size_t length, const char* host, UINT16 port);
    void OnActive(freerdp* instance);
    void OnPainted(freerdp* instance);
    void OnLogonReported();
    void PointerShape(const QImage& shape, QPoint hotSpot) override;
    void PointerHidden() override;
    void PointerDefault() override;
    // The channel's thread where it connects (RdpCallbacks::ChannelConnected).
    void OnChannelConnected(const char* name, void* channel);
    void OnChannelDisconnected(const char* name);
    // The clipboard channel's thread.
    void RemoteClipboardText(const QString& text) override;
    void RemoteClipboardImage(const QImage& image) override;
    void ClipboardAgentReady() override;

    FrameBuffer& frame_;
    std::thread thread_;
    void* wake_;  // a winpr event: input or a task queued, or stop requested

    std::mutex mutex_;  // guards instance_, input_ and posted_
    freerdp* instance_ = nullptr;
    std::deque<RdpInputEvent> input_;
    std::deque<std::function<void()>> posted_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> inputOpen_{false};   // the connection is active: input is sent
    std::atomic<bool> connecting_{false};  // in FreeRDP's connection sequence

    // Each keeps its state under a lock of its own: the GUI thread and the channel's thread both
    // call them.
    RdpClipboard clipboard_{*this};
    RdpDisplayControl display_;
    // Fixed by Start() before the thread starts.
    std::string serverKeyPin_;
    int scalePercent_ = 100;

    // Only touched by the session thread.
    SessionState state_ = SessionState::Connecting;
    ConnectionRecord connection_;  // the current (or last) connection
    bool loginReported_ = false;   // LoginComplete() has been emitted: once per session
    bool unicodeDropLogged_ = false;
    std::optional<ARC_SC_PRIVATE_PACKET> cookie_;  // the server's auto-reconnect cookie
};

}  // namespace velmora
