#include "session/FreeRdpSession.h"

#include <freerdp/addin.h>
#include <freerdp/client/channels.h>
#include <freerdp/client/cliprdr.h>
#include <freerdp/client/cmdline.h>
#include <freerdp/client/disp.h>
#include <freerdp/error.h>
#include <freerdp/event.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/input.h>
#include <freerdp/locale/keyboard.h>
#include <freerdp/session.h>
#include <freerdp/settings.h>
#include <winpr/synch.h>
#include <winpr/wlog.h>

#include <sys/socket.h>

#include <QRegion>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "session/FrameBuffer.h"
#include "session/RdpControl.h"
#include "session/RdpPointer.h"
#include "session/RdpSound.h"
#include "settings/CertificateDescription.h"

namespace velmora {

// The FreeRDP callbacks: plain functions that find their session through the context.
struct RdpCallbacks {
    static FreeRdpSession* Session(rdpContext* context) {
        return static_cast<FreeRdpSession*>(SinkOf(context));
    }
    static FreeRdpSession* Session(freerdp* instance) { return Session(instance->context); }

    static BOOL PreConnect(freerdp* instance) {
        // The channels are built into the client library, not loaded from files.
        static std::once_flag registered;
        std::call_once(registered, [] {
            freerdp_register_addin_provider(freerdp_channels_load_static_addin_entry, 0);
        });
        PubSub_SubscribeChannelConnected(instance->context->pubSub, ChannelConnected);
        PubSub_SubscribeChannelDisconnected(instance->context->pubSub, ChannelDisconnected);
        // The channels that the settings ask for: device redirection with its printers,
        // clipboard, sound, display control.
        return freerdp_client_load_addins(instance->context->channels, instance->settings);
    }

    static void ChannelConnected(void* context, ChannelConnectedEventArgs* event) {
        Session(static_cast<rdpContext*>(context))
            ->OnChannelConnected(event->name, event->pInterface);
    }

    static void ChannelDisconnected(void* context, ChannelDisconnectedEventArgs* event) {
        Session(static_cast<rdpContext*>(context))->OnChannelDisconnected(event->name);
    }

    static BOOL PostConnect(freerdp* instance) {
        if (!gdi_init(instance, PIXEL_FORMAT_BGRX32)) return FALSE;
        rdpUpdate* update = instance->context->update;
        update->BeginPaint = BeginPaint;
        update->EndPaint = EndPaint;
        update->DesktopResize = DesktopResize;
        update->SaveSessionInfo = SaveSessionInfo;
        RegisterPointerShapes(instance->context);
        Session(instance)->OnActive(instance);
        return TRUE;
    }

    static void PostDisconnect(freerdp* instance) {
        if (instance->context->gdi) gdi_free(instance);
    }

    // The credentials come with the settings; the user is never asked.
    static BOOL Authenticate(freerdp*, char**, char**, char**) { return TRUE; }

    // Every certificate comes here, whatever FreeRDP's own store or the system's CAs hold.
    static int VerifyX509Certificate(freerdp* instance, const BYTE* pem, size_t length,
                                     const char* host, UINT16 port, DWORD) {
        return Session(instance)->AcceptCertificate(reinterpret_cast<const char*>(pem), length,
                                                    host, port)
                   ? 1
                   : 0;
    }

    static BOOL BeginPaint(rdpContext* context) {
        HGDI_WND hwnd = context->gdi->primary->hdc->hwnd;
        hwnd->invalid->null = TRUE;
        hwnd->ninvalid = 0;
        return TRUE;
    }

    static BOOL EndPaint(rdpContext* context) {
        Session(context)->OnPainted(context->instance);
        return TRUE;
    }

    static BOOL DesktopResize(rdpContext* context) {
        rdpSettings* settings = context->settings;
        if (!gdi_resize(context->gdi, settings->DesktopWidth, settings->DesktopHeight))
            return FALSE;
        Session(context)->OnActive(context->instance);
        return TRUE;
    }

    static BOOL SaveSessionInfo(rdpContext* context, UINT32 type, void* data) {
        // The plain logon notices say the logon is complete; the extended notice does so only
        // when it brings the reconnection cookie of a running session, not logon errors.
        const bool complete = type == INFO_TYPE_LOGON || type == INFO_TYPE_LOGON_LONG ||
                              type == INFO_TYPE_LOGON_PLAIN_NOTIFY ||
                              (type == INFO_TYPE_LOGON_EXTENDED_INF && data &&
                               static_cast<logon_info_ex*>(data)->haveCookie);
        if (complete) Session(context)->OnLogonReported();
        return TRUE;
    }
};

namespace {

constexpr int kProbeAfterMs = 8000;    // silence after which the server is asked for a picture
constexpr int kSilentAfterMs = 18000;  // silence after which the connection counts as broken
// Waits before each attempt to make a lost connection again: five tries over about a minute.
constexpr int kReconnectDelaysMs[] = {1000, 4000, 10000, 15000, 20000};
// A connection made again that holds this long starts a new round of tries when it is lost.
constexpr qint64 kStableMs = 60000;
// How long the connection sequence may take before it is given up: FreeRDP waits for the
// server's answers without a limit of its own, so a path that passes nothing would hold it for
// ever. A try of a reconnection gets less, so that the tries end in about a minute.
constexpr int kConnectLimitMs = 30000;
constexpr int kReconnectLimitMs = 10000;
// A server without a logon notice has logged on when its clipboard agent starts in the session;
// if none comes this long after the first picture, the picture is the server's own logon screen.
constexpr int kAgentWaitMs = 20000;

qint64 NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Shuts the instance's sockets down: the blocking reads of FreeRDP's connection sequence do not
// look at its abort flag, but they end when their socket does.
void ShutDownSockets(freerdp* instance) {
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    const DWORD count = freerdp_get_event_handles(instance->context, handles, MAXIMUM_WAIT_OBJECTS);
    for (DWORD i = 0; i < count; ++i) {
        const int fd = GetEventFileDescriptor(handles[i]);
        int type = 0;
        socklen_t size = sizeof type;
        if (fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0)
            shutdown(fd, SHUT_RDWR);
    }
}

bool EndedByRemoteUser(UINT32 errorInfo) {
    return errorInfo == ERRINFO_LOGOFF_BY_USER || errorInfo == ERRINFO_RPC_INITIATED_LOGOFF ||
           errorInfo == ERRINFO_RPC_INITIATED_DISCONNECT_BY_USER ||
           errorInfo == ERRINFO_RPC_INITIATED_DISCONNECT;
}

bool LogonRefused(UINT32 lastError) {
    switch (lastError) {
        case FREERDP_ERROR_AUTHENTICATION_FAILED:
        case FREERDP_ERROR_CONNECT_LOGON_FAILURE:
        case FREERDP_ERROR_CONNECT_WRONG_PASSWORD:
        case FREERDP_ERROR_CONNECT_ACCESS_DENIED:
        case FREERDP_ERROR_CONNECT_ACCOUNT_DISABLED:
        case FREERDP_ERROR_CONNECT_ACCOUNT_LOCKED_OUT:
        case FREERDP_ERROR_CONNECT_ACCOUNT_EXPIRED:
        case FREERDP_ERROR_CONNECT_PASSWORD_EXPIRED:
        case FREERDP_ERROR_CONNECT_NO_OR_MISSING_CREDENTIALS:
            return true;
        default:
            return false;
    }
}

}  // namespace

FreeRdpSession::FreeRdpSession(FrameBuffer& frame, QObject* parent)
    : QObject(parent), frame_(frame), wake_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    // FreeRDP's progress notes stay out of the user's terminal unless asked for (WLOG_LEVEL).
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        if (!qEnvironmentVariableIsSet("WLOG_LEVEL")) WLog_SetLogLevel(WLog_GetRoot(), WLOG_WARN);
    });
}

FreeRdpSession::~FreeRdpSession() {
    Stop();
    if (thread_.joinable()) thread_.join();
    CloseHandle(wake_);
}

void FreeRdpSession::Start(const RdpConnectSettings& settings) {
    if (thread_.joinable()) throw RdpControlError("The connection has already been started");
    if (!wake_) throw RdpControlError("The connection could not be prepared");
    serverKeyPin_ = settings.serverKeyPin;
    scalePercent_ = settings.scalePercent;
    thread_ = std::thread([this, settings] { Run(settings); });
}

void FreeRdpSession::Stop() {
    stop_ = true;
    std::lock_guard lock(mutex_);
    if (instance_) {
        freerdp_abort_connect(instance_);
        if (connecting_) ShutDownSockets(instance_);
    }
    SetEvent(wake_);
}

void FreeRdpSession::Send(const RdpInputEvent& event) {
    std::lock_guard lock(mutex_);
    // Input made while the connection is still being made (or made again) would reach the server
    // late and out of context; it is dropped.
    if (!instance_ || !inputOpen_) return;
    // A burst of motion collapses into its last position.
    if (event.kind == RdpInputEvent::Kind::Mouse && event.flags == PTR_FLAGS_MOVE &&
        !input_.empty() && input_.back().kind == RdpInputEvent::Kind::Mouse &&
        input_.back().flags == PTR_FLAGS_MOVE) {
        input_.back() = event;
    } else {
        input_.push_back(event);
    }
    SetEvent(wake_);
}

void FreeRdpSession::OfferClipboard(const ClipboardData& data) {
    clipboard_.OfferLocal(data);
}

bool FreeRdpSession::RequestDesktopSize(QSize size) {
    return display_.RequestSize(size, DesktopScale(scalePercent_), DeviceScale(scalePercent_));
}

namespace {

// A FreeRDP instance with our context, settings and callbacks; nullptr when FreeRDP refuses.
freerdp* NewInstance(RdpEventSink* sink, const RdpConnectSettings& settings,
                     const std::optional<ARC_SC_PRIVATE_PACKET>& cookie) {
    freerdp* instance = freerdp_new();
    if (!instance) return nullptr;
    instance->ContextSize = sizeof(RdpContext);
    if (!freerdp_context_new(instance)) {
        freerdp_free(instance);
        return nullptr;
    }
    reinterpret_cast<RdpContext*>(instance->context)->sink = sink;
    const LocalFacts local{SoundServerAnswers(), LocalKeyboardLayout()};
    if (!MapConnectSettings(settings, local, instance->settings)) {
        freerdp_context_free(instance);
        freerdp_free(instance);
        return nullptr;
    }
    // The server's cookie of the lost connection lets it put this one into the same session.
    if (cookie && instance->settings->ServerAutoReconnectCookie)
        *instance->settings->ServerAutoReconnectCookie = *cookie;
    instance->PreConnect = RdpCallbacks::PreConnect;
    instance->PostConnect = RdpCallbacks::PostConnect;
    instance->PostDisconnect = RdpCallbacks::PostDisconnect;
    instance->Authenticate = RdpCallbacks::Authenticate;
    instance->VerifyX509Certificate = RdpCallbacks::VerifyX509Certificate;
    return instance;
}

// A connection that was active and ended without a word from the server: the network took it.
constexpr int kConnectionLost = -1;

}  // namespace

void FreeRdpSession::Run(const RdpConnectSettings& settings) {
    int reason = RunConnection(settings);
    while (reason == kConnectionLost) reason = Reconnect(settings);
    if (!loginReported_ && !stop_) ReportEndBeforeLogon(settings);
    state_ = SessionState::Ended;
    emit Ended(stop_ ? kDisconnectLocal : reason);
}

// One connection from its start to its end; its reason, or kConnectionLost.
int FreeRdpSession::RunConnection(const RdpConnectSettings& settings) {
    connection_ = ConnectionRecord{};
    freerdp* instance = NewInstance(this, settings, cookie_);
    if (!instance) return kDisconnectConnectFailed;
    {
        std::lock_guard lock(mutex_);
        instance_ = instance;
    }
    const bool reconnecting = state_ == SessionState::Reconnecting;
    const bool connected =
        !stop_ && ConnectWithin(instance, reconnecting ? kReconnectLimitMs : kConnectLimitMs);
    // A connection whose set-up failed after it went active never was.
    if (!connected) connection_.active = false;
    const int reason = connected ? Loop(instance) : ReasonAfterEnd(instance);
    connection_.lastError = freerdp_get_last_error(instance->context);
    {
        // From here on Stop() and Send() leave the instance alone.
        std::lock_guard lock(mutex_);
        instance_ = nullptr;
        inputOpen_ = false;
        input_.clear();
    }
    const ARC_SC_PRIVATE_PACKET* cookie = instance->settings->ServerAutoReconnectCookie;
    if (cookie && cookie->cbLen > 0) cookie_ = *cookie;
    freerdp_disconnect(instance);
    clipboard_.Attach(nullptr);
    display_.Attach(nullptr);
    {
        // The channels' threads have ended: what they posted belongs to this connection.
        std::lock_guard lock(mutex_);
        posted_.clear();
    }
    freerdp_context_free(instance);
    freerdp_free(instance);
    return reason;
}

// Runs FreeRDP's connection sequence, giving it up after `limit` milliseconds.
bool FreeRdpSession::ConnectWithin(freerdp* instance, int limit) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool gaveUp = false;
    std::thread watchdog([&] {
        std::unique_lock wait(mutex);
        if (finished.wait_for(wait, std::chrono::milliseconds(limit), [&] { return done; })) return;
        gaveUp = true;
        std::lock_guard lock(mutex_);
        freerdp_abort_connect(instance);
        ShutDownSockets(instance);
    });
    connecting_ = true;
    const bool connected = freerdp_connect(instance);
    {
        std::lock_guard lock(mutex_);
        connecting_ = false;
    }
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_all();
    watchdog.join();
    if (gaveUp) connection_.fault = ConnectionRecord::Fault::NoAnswer;
    return connected;
}

// Tries to make a lost connection again. kConnectionLost when a new connection was made and held
// for a while before it was lost in its turn (a new round of tries follows), else how the
// session ends. A connection that is lost again soon after it was made counts as a failed try.
int FreeRdpSession::Reconnect(const RdpConnectSettings& settings) {
    state_ = SessionState::Reconnecting;
    emit Reconnecting(true);
    for (int delay : kReconnectDelaysMs) {
        if (WaitForStop(delay)) return kDisconnectLocal;
        std::fprintf(stderr, "velmora: connection to %s:%d lost, connecting again\n",
                     settings.server.toUtf8().constData(), settings.port);
        const qint64 start = NowMs();
        const int reason = RunConnection(settings);
        if (stop_) return kDisconnectLocal;
        if (connection_.fault == ConnectionRecord::Fault::KeyRefused) return reason;
        if (!connection_.active) continue;
        if (reason != kConnectionLost || NowMs() - start >= kStableMs) return reason;
        state_ = SessionState::Reconnecting;
        emit Reconnecting(true);
    }
    return kDisconnectNetworkLost;
}

bool FreeRdpSession::WaitForStop(int milliseconds) {
    const qint64 until = NowMs() + milliseconds;
    for (qint64 now = NowMs(); !stop_ && now < until; now = NowMs()) {
        WaitForSingleObject(wake_, static_cast<DWORD>(until - now));
        if (!stop_) ResetEvent(wake_);  // input that came meanwhile is dropped by Send()
    }
    return stop_;
}

int FreeRdpSession::Loop(freerdp* instance) {
    rdpContext* context = instance->context;
    while (!stop_ && !freerdp_shall_disconnect(instance)) {
        HANDLE handles[MAXIMUM_WAIT_OBJECTS];
        const DWORD count = freerdp_get_event_handles(context, handles, MAXIMUM_WAIT_OBJECTS - 1);
        if (count == 0) break;
        handles[count] = wake_;
        // Wakes at least once a second to watch for silence.
        if (WaitForMultipleObjects(count + 1, handles, FALSE, 1000) == WAIT_FAILED) break;
        if (stop_) break;
        SendQueuedInput(instance);
        RunPosted();
        if (!freerdp_check_event_handles(context)) break;
        // One notice for everything that arrived in this round: servers send a screen in many
        // small updates, and waking the GUI for each would cost more than drawing them.
        if (frame_.NeedsNotice()) emit FrameChanged();
        if (!CheckAlive(instance)) break;
    }
    return ReasonAfterEnd(instance);
}

void FreeRdpSession::Post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
    SetEvent(wake_);
}

void FreeRdpSession::RunPosted() {
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks.swap(posted_);
    }
    for (const auto& task : tasks) task();
}

// Whether the server still answers. After some silence it is asked to send a corner of the
// screen again (every server answers that with a picture); silence beyond that is a broken
// connection, even when the network in between still acknowledges every packet.
bool FreeRdpSession::CheckAlive(freerdp* instance) {
    ConnectionRecord& c = connection_;
    const qint64 now = NowMs();
    UINT64 in = 0, out = 0, inPackets = 0, outPackets = 0;
    freerdp_get_stats(instance->context->rdp, &in, &out, &inPackets, &outPackets);
    if (in != c.received || c.quietSince == 0) {
        c.received = in;
        c.quietSince = now;
        c.probed = false;
        return true;
    }
    const qint64 quiet = now - c.quietSince;
    if (quiet >= kSilentAfterMs) {
        c.fault = ConnectionRecord::Fault::Silent;
        return false;
    }
    if (quiet >= kProbeAfterMs && !c.probed) {
        c.probed = true;
        const RECTANGLE_16 corner{0, 0, 1, 1};
        rdpUpdate* update = instance->context->update;
        if (update->RefreshRect) update->RefreshRect(instance->context, 1, &corner);
    }
    // A server without a logon notice that shows a picture but never starts its session agent
    // is showing its own logon screen: the credentials were refused.
    if (!loginReported_ && !c.serverReportsLogon && c.firstFrameAt &&
        now - c.firstFrameAt >= kAgentWaitMs) {
        freerdp_set_last_error(instance->context, FREERDP_ERROR_CONNECT_LOGON_FAILURE);
        c.fault = ConnectionRecord::Fault::LogonTimedOut;
        return false;
    }
    return true;
}

void FreeRdpSession::SendQueuedInput(freerdp* instance) {
    std::deque<RdpInputEvent> events;
    {
        std::lock_guard lock(mutex_);
        events.swap(input_);
        ResetEvent(wake_);
    }
    rdpInput* input = instance->context->input;
    for (const RdpInputEvent& event : events) {
        switch (event.kind) {
            case RdpInputEvent::Kind::Key:
                freerdp_input_send_keyboard_event_ex(input, event.down, event.scanCode);
                break;
            case RdpInputEvent::Kind::Unicode:
                SendUnicode(input, event);
                break;
            case RdpInputEvent::Kind::Mouse:
                freerdp_input_send_mouse_event(input, event.flags, event.x, event.y);
                break;
            case RdpInputEvent::Kind::ExtendedMouse:
                freerdp_input_send_extended_mouse_event(input, event.flags, event.x, event.y);
                break;
        }
    }
}

// Characters without a key go as Unicode keyboard events, which only a server that announced
// them takes; for any other they are dropped, noted once per session.
void FreeRdpSession::SendUnicode(rdpInput* input, const RdpInputEvent& event) {
    if (freerdp_settings_get_bool(input->context->settings, FreeRDP_UnicodeInput)) {
        freerdp_input_send_unicode_keyboard_event(input, event.down ? 0 : KBD_FLAGS_RELEASE,
                                                  static_cast<UINT16>(event.scanCode));
    } else if (!unicodeDropLogged_) {
        unicodeDropLogged_ = true;
        std::fprintf(stderr,
                     "velmora: the server takes no Unicode input; characters without a key are "
                     "dropped\n");
    }
}

int FreeRdpSession::ReasonAfterEnd(freerdp* instance) const {
    using Fault = ConnectionRecord::Fault;
    if (stop_) return kDisconnectLocal;
    if (connection_.fault == Fault::LogonTimedOut) return kDisconnectLogonFailed;
    if (!connection_.active) {
        if (connection_.fault == Fault::KeyRefused) return kDisconnectConnectFailed;
        return LogonRefused(freerdp_get_last_error(instance->context)) ? kDisconnectLogonFailed
                                                                       : kDisconnectConnectFailed;
    }
    if (connection_.fault == Fault::Silent) return kConnectionLost;
    const UINT32 errorInfo = freerdp_error_info(instance);
    if (errorInfo == ERRINFO_SUCCESS) return kConnectionLost;  // no word from the server
    return EndedByRemoteUser(errorInfo) ? kDisconnectRemoteByUser : kDisconnectRemoteByServer;
}

// The session ends before its logon: one line on stderr with the server, the port and the
// reason, for whoever set the installation up (the window only ends).
void FreeRdpSession::ReportEndBeforeLogon(const RdpConnectSettings& settings) const {
    using Fault = ConnectionRecord::Fault;
    std::string reason;
    switch (connection_.fault) {
        case Fault::KeyRefused:
            reason = "its certificate does not carry the pinned key";
            break;
        case Fault::NoAnswer:
            reason = "no answer within the connection's time limit";
            break;
        case Fault::LogonTimedOut:
            reason = "the server showed its own logon screen: the Windows account was refused";
            break;
        default: {
            const char* text = freerdp_get_last_error_string(connection_.lastError);
            reason = connection_.lastError && text && *text
                         ? text
                         : "the connection could not be prepared";
            if (connection_.active) reason = "the connection ended before the logon: " + reason;
        }
    }
    std::fprintf(stderr, "velmora: no session on the terminal server %s port %d: %s\n",
                 settings.server.toUtf8().constData(), settings.port, reason.c_str());
}

bool FreeRdpSession::AcceptCertificate(const char* pem, size_t length, const char* host,
                                       UINT16 port) {
    const std::optional<CertificateDescription> certificate =
        DescribePemCertificate(std::string(pem, length), serverKeyPin_);
    if (!certificate) return false;
    const bool pinned = !serverKeyPin_.empty();
    const bool accepted = !pinned || certificate->matchesPin;
    std::fprintf(stderr, "%s\n",
                 CertificateLine(host ? host : "", port, *certificate, pinned, accepted).c_str());
    if (!accepted) {
        connection_.fault = ConnectionRecord::Fault::KeyRefused;
        emit ServerKeyRefused(QString::fromUtf8(host ? host : ""));
    }
    return accepted;
}

void FreeRdpSession::OnChannelConnected(const char* name, void* channel) {
    if (std::strcmp(name, CLIPRDR_SVC_CHANNEL_NAME) == 0)
        clipboard_.Attach(static_cast<CliprdrClientContext*>(channel));
    else if (std::strcmp(name, DISP_DVC_CHANNEL_NAME) == 0)
        display_.Attach(static_cast<DispClientContext*>(channel));
}

void FreeRdpSession::OnChannelDisconnected(const char* name) {
    if (std::strcmp(name, CLIPRDR_SVC_CHANNEL_NAME) == 0)
        clipboard_.Attach(nullptr);
    else if (std::strcmp(name, DISP_DVC_CHANNEL_NAME) == 0)
        display_.Attach(nullptr);
}

void FreeRdpSession::OnActive(freerdp* instance) {
    const bool reconnected = state_ == SessionState::Reconnecting;
    connection_.active = true;
    state_ = SessionState::Active;
    {
        std::lock_guard lock(mutex_);
        inputOpen_ = true;
    }
    // Windows servers announce long credentials for the logon notice and send that notice once
    // the logon is through. A server without it (xrdp) never sends one: its logon is complete
    // when its session agent (the clipboard's) reports.
    connection_.serverReportsLogon =
        freerdp_settings_get_bool(instance->settings, FreeRDP_LongCredentialsSupported);
    rdpGdi* gdi = instance->context->gdi;
    // A connection made again keeps the last picture until the server paints over it.
    if (!reconnected || frame_.Size() != QSize(gdi->width, gdi->height))
        frame_.Reset(gdi->width, gdi->height);
    emit DesktopResized(QSize(gdi->width, gdi->height));
    if (reconnected) emit Reconnecting(false);
}

void FreeRdpSession::OnPainted(freerdp* instance) {
    rdpGdi* gdi = instance->context->gdi;
    HGDI_WND hwnd = gdi->primary->hdc->hwnd;
    if (hwnd->invalid->null || hwnd->ninvalid <= 0) return;
    QRegion changed;
    for (int i = 0; i < hwnd->ninvalid; ++i) {
        const GDI_RGN& rect = hwnd->cinvalid[i];
        changed += QRect(rect.x, rect.y, rect.w, rect.h);
    }
    hwnd->ninvalid = 0;
    frame_.Take(gdi->primary_buffer, static_cast<int>(gdi->stride), gdi->width, gdi->height,
                changed);
    if (!connection_.firstFrameAt) connection_.firstFrameAt = NowMs();
}

void FreeRdpSession::OnLogonReported() {
    if (loginReported_) return;
    loginReported_ = true;
    emit LoginComplete();
}

// The clipboard channel's thread: the logon is decided on the session thread, where the
// connection's record and the logon watch live.
void FreeRdpSession::ClipboardAgentReady() {
    Post([this] {
        if (!connection_.serverReportsLogon) OnLogonReported();
    });
}

void FreeRdpSession::RemoteClipboardText(const QString& text) {
    emit RemoteClipboardChanged(text, QImage());
}
void FreeRdpSession::RemoteClipboardImage(const QImage& image) {
    emit RemoteClipboardChanged(QString(), image);
}

void FreeRdpSession::PointerShape(const QImage& shape, QPoint hotSpot) {
    emit PointerShapeChanged(shape, hotSpot);
}
void FreeRdpSession::PointerHidden() {
    emit PointerHiddenChanged();
}
void FreeRdpSession::PointerDefault() {
    emit PointerDefaultChanged();
}

}  // namespace velmora
