#pragma once

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "session/ClipboardFormats.h"
#include "session/RdpClipboard.h"
#include "session/RdpContext.h"
#include "session/RdpDisplayControl.h"
#include "session/RdpInput.h"

namespace velmora {

class FrameBuffer;

// Everything one connection needs, fixed when it starts.
struct RdpConnectSettings {
    QString server;
    int port = 3389;
    QString userName;
    QString password;
    QString startProgram;
    QString workDir;
    bool compress = true;
    bool redirectPrinters = false;
    bool redirectDrives = false;
    bool redirectPorts = false;
    QSize desktop{1024, 768};  // in device pixels
    int scalePercent = 100;    // the local screen's scale: 100 for a device pixel ratio of 1
    std::string serverKeyPin;  // the terminal server's public-key pin; empty: no pin
};

// Disconnect reasons as the session window receives them.
enum RdpDisconnectReason : int {
    kDisconnectLocal = 1,              // this side ended the connection
    kDisconnectRemoteByUser = 2,       // the remote session was logged off or disconnected
    kDisconnectRemoteByServer = 3,     // the server ended the connection
    kDisconnectConnectFailed = 0x204,  // no connection could be made
    kDisconnectNetworkLost = 0x904,    // the connection broke and reconnecting gave up
    kDisconnectLogonFailed = 0x807,    // the server refused the credentials
};

// One RDP session. FreeRDP lives entirely on the session's own thread: it is created, run and
// freed there. The thread draws into the frame buffer and reports through the signals below,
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

    // FreeRDP thread, from the callbacks.
    bool AcceptCertificate(const char* pem, size_t length, const char* host, UINT16 port);
    void OnChannelConnected(const char* name, void* channel);
    void OnChannelDisconnected(const char* name);
    void OnActive(freerdp* instance);
    void OnPainted(freerdp* instance);
    void OnLogonReported();
    void PointerShape(const QImage& shape, QPoint hotSpot) override;
    void PointerHidden() override;
    void PointerDefault() override;
    void RemoteClipboardText(const QString& text) override;
    void RemoteClipboardImage(const QImage& image) override;
    void ClipboardAgentReady() override;

    FrameBuffer& frame_;
    std::thread thread_;
    void* wake_;  // a winpr event: input queued or stop requested

    std::mutex mutex_;  // guards instance_ and input_
    freerdp* instance_ = nullptr;
    std::deque<RdpInputEvent> input_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> inputOpen_{false};   // the connection is active: input is sent
    std::atomic<bool> connecting_{false};  // in FreeRDP's connection sequence

    RdpClipboard clipboard_{*this};
    RdpDisplayControl display_;
    std::string serverKeyPin_;
    int scalePercent_ = 100;

    // Only touched by the FreeRDP thread.
    bool active_ = false;  // the current connection became active
    bool reconnecting_ = false;
    bool silent_ = false;  // the current connection stopped answering
    bool keyRefused_ = false;
    bool logonTimedOut_ = false;  // the server showed its own logon screen instead of a session
    bool loginReported_ = false;
    bool serverReportsLogon_ = false;
    bool unicodeDropLogged_ = false;
    std::optional<ARC_SC_PRIVATE_PACKET> cookie_;  // the server's auto-reconnect cookie
    qint64 firstFrameAt_ = 0;                      // steady-clock milliseconds of the first picture
    UINT64 received_ = 0;                          // bytes the current connection has received
    qint64 quietSince_ = 0;                        // when they last grew
    bool probed_ = false;                          // the server has been asked for a picture since
};

}  // namespace velmora
