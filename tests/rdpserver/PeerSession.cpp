/*
 * Runs one RDP client connection on FreeRDP's server side. Start fills the peer's context,
 * settings and callbacks and opens the virtual channel manager. FreeRDP then calls the capability,
 * post-connect and activate hooks through PeerCallbacks, which find the session through the
 * pointer kept in the enlarged context. After that the server's loop waits on the handles from
 * EventHandles, calls Service to read what arrived, and calls OnTimers for the logon notice, the
 * frame counter, display control and sound. The ended_ flag and the silentUntil_ deadline are
 * shared by all of these and by the control calls that stop or pause the traffic.
 */
#include "tests/rdpserver/PeerSession.h"

#include <freerdp/channels/wtsvc.h>
#include <freerdp/error.h>
#include <freerdp/freerdp.h>
#include <freerdp/session.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "tests/rdpserver/ClipboardChannel.h"
#include "tests/rdpserver/DisplayControlChannel.h"
#include "tests/rdpserver/InputLines.h"
#include "tests/rdpserver/SoundChannel.h"

namespace velmora::rdpserver {

// The peer's context with the session it belongs to.
struct PeerContext {
    // Must stay the first member, because FreeRDP hands out rdpContext pointers that are cast back
    // to PeerContext.
    rdpContext base;
    PeerSession* session;
};

// FreeRDP's callbacks: plain functions that find their session through the context.
struct PeerCallbacks {
    static PeerSession& Of(rdpContext* context) {
        // Valid only after Start has stored the session pointer in a context of PeerContext's
        // size.
        return *reinterpret_cast<PeerContext*>(context)->session;
    }
    static PeerSession& Of(freerdp_peer* peer) { return Of(peer->context); }
    static PeerSession& Of(rdpInput* input) { return Of(input->context); }

    static BOOL Capabilities(freerdp_peer* peer) { return Of(peer).OnCapabilities(); }
    static BOOL PostConnect(freerdp_peer* peer) { return Of(peer).OnPostConnect(); }
    static BOOL Activate(freerdp_peer* peer) { return Of(peer).OnActivate(); }

    static BOOL Keyboard(rdpInput* input, UINT16 flags, UINT16 code) {
        // Input callbacks only record the event and return TRUE, so no input is refused.
        Of(input).log_.Write(KeyLine(flags, code));
        return TRUE;
    }
    static BOOL Unicode(rdpInput* input, UINT16 flags, UINT16 code) {
        Of(input).log_.Write(UnicodeLine(flags, code));
        return TRUE;
    }
    static BOOL Mouse(rdpInput* input, UINT16 flags, UINT16 x, UINT16 y) {
        Of(input).log_.Write(MouseLine(flags, x, y));
        return TRUE;
    }
    static BOOL ExtendedMouse(rdpInput* input, UINT16 flags, UINT16 x, UINT16 y) {
        Of(input).log_.Write(ExtendedMouseLine(flags, x, y));
        return TRUE;
    }
    static BOOL Synchronize(rdpInput* input, UINT32 flags) {
        Of(input).log_.Write(SynchronizeLine(flags));
        return TRUE;
    }
    static BOOL RefreshRect(rdpContext* context, BYTE, const RECTANGLE_16*) {
        PeerSession& session = Of(context);
        rdpSettings* settings = context->settings;
        // Any refresh request repaints the whole desktop at the current frame number; the
        // rectangles are ignored.
        session.painter_.PaintAll(context, static_cast<int>(settings->DesktopWidth),
                                  static_cast<int>(settings->DesktopHeight), session.frame_);
        return TRUE;
    }
    // The request is acknowledged without changing what is painted.
    static BOOL SuppressOutput(rdpContext*, BYTE, const RECTANGLE_16*) { return TRUE; }
};

namespace {

std::string Text(const char* text) {
    // A null string from the settings is logged as empty.
    return EventLog::Escape(text ? text : "");
}

// Opens a channel and records whether it opened; a channel that did not is dropped.
template <typename Channel>
std::unique_ptr<Channel> OpenChannel(std::unique_ptr<Channel> channel, const char* name,
                                     EventLog& log) {
    const bool open = channel->Open();
    log.Write(std::string(name) + " channel " + (open ? "open" : "failed"));
    // The returned pointer is null, so later code sees no channel.
    if (!open) channel.reset();
    return channel;
}

bool IsAscii(const char* text) {
    // Any byte with the high bit set, as in multi-byte UTF-8, counts as non-ASCII.
    for (; *text; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80) return false;
    return true;
}

}  // namespace

PeerSession::PeerSession(freerdp_peer* peer, const ServerOptions& options, EventLog& log,
                         ReconnectCookies& cookies)
    : peer_(peer), options_(options), log_(log), cookies_(cookies), painter_(options.colour) {}

PeerSession::~PeerSession() {
    // The channels go before the channel manager they write through.
    clipboard_.reset();
    sound_.reset();
    displayControl_.reset();
    if (channels_) WTSCloseServer(channels_);
    // A context exists only if Start got as far as creating it: then FreeRDP frees it, otherwise
    // the bare socket is closed here. Disconnect is skipped when Drop, Logoff or a failed Service
    // has already ended the connection.
    if (peer_->context) {
        if (!ended_) peer_->Disconnect(peer_);
        freerdp_peer_context_free(peer_);
    } else {
        close(peer_->sockfd);
    }
    freerdp_peer_free(peer_);
}

bool PeerSession::Start(const std::string& certPath, const std::string& keyPath) {
    // Must be set before the context is created, so that FreeRDP allocates room for the session
    // pointer.
    peer_->ContextSize = sizeof(PeerContext);
    if (!freerdp_peer_context_new(peer_)) return false;
    // Stored at once, since every callback reaches the session through this pointer.
    reinterpret_cast<PeerContext*>(peer_->context)->session = this;

    rdpSettings* settings = peer_->settings;
    freerdp_settings_set_string(settings, FreeRDP_CertificateFile, certPath.c_str());
    freerdp_settings_set_string(settings, FreeRDP_PrivateKeyFile, keyPath.c_str());
    // TLS only: the client sends its password inside the TLS channel, in the client info.
    settings->RdpSecurity = FALSE;
    settings->TlsSecurity = TRUE;
    settings->NlaSecurity = FALSE;
    settings->ColorDepth = 32;
    settings->UnicodeInput = options_.announceUnicode;
    settings->HasExtendedMouseEvent = TRUE;
    settings->HasHorizontalWheel = TRUE;
    // RefreshRect and SuppressOutput are announced because handlers for both are installed below.
    settings->RefreshRect = TRUE;
    settings->SuppressOutput = TRUE;
    // Announced in the General Capability Set: a client may take it to mean that a logon notice
    // will come.
    settings->LongCredentialsSupported = options_.logonNotice != LogonNotice::kNone;

    peer_->Capabilities = PeerCallbacks::Capabilities;
    peer_->PostConnect = PeerCallbacks::PostConnect;
    peer_->Activate = PeerCallbacks::Activate;
    rdpInput* input = peer_->context->input;
    input->KeyboardEvent = PeerCallbacks::Keyboard;
    input->UnicodeKeyboardEvent = PeerCallbacks::Unicode;
    input->MouseEvent = PeerCallbacks::Mouse;
    input->ExtendedMouseEvent = PeerCallbacks::ExtendedMouse;
    input->SynchronizeEvent = PeerCallbacks::Synchronize;
    peer_->context->update->RefreshRect = PeerCallbacks::RefreshRect;
    peer_->context->update->SuppressOutput = PeerCallbacks::SuppressOutput;

    // FreeRDP's WTS layer takes the peer context in place of a server name.
    channels_ = WTSOpenServerA(reinterpret_cast<LPSTR>(peer_->context));
    // On a false return the destructor still frees the context and the peer.
    if (!channels_) return false;
    return peer_->Initialize(peer_);
}

bool PeerSession::OnCapabilities() {
    rdpSettings* settings = peer_->settings;
    // The client's own request is logged before any override, so the event file shows what the
    // client asked for.
    log_.Write("client-size " + std::to_string(settings->DesktopWidth) + "x" +
               std::to_string(settings->DesktopHeight) + " desktop-scale " +
               std::to_string(settings->DesktopScaleFactor) + " device-scale " +
               std::to_string(settings->DeviceScaleFactor));
    // A size on the command line is the desktop's, whatever the client asked for.
    if (options_.width > 0 && options_.height > 0) {
        // Both sizes must be positive; ParseServerOptions always sets them together.
        settings->DesktopWidth = static_cast<UINT32>(options_.width);
        settings->DesktopHeight = static_cast<UINT32>(options_.height);
    }
    return TRUE;
}

bool PeerSession::OnPostConnect() {
    rdpSettings* settings = peer_->settings;
    log_.Write("user " + Text(settings->Username));
    log_.Write("domain " + Text(settings->Domain));
    // A null password and an empty one both log as none.
    const bool hasPassword = settings->Password && settings->Password[0];
    log_.Write(std::string("password ") + (hasPassword ? "given" : "none"));
    if (options_.recordPassword) log_.Write("password-text " + Text(settings->Password));
    log_.Write("program " + Text(settings->AlternateShell));
    log_.Write("workdir " + Text(settings->ShellWorkingDirectory));
    log_.Write(std::string("unicode-input ") + (options_.announceUnicode ? "announced" : "off"));

    // The verifier bytes are copied into a fixed array because Verify compares whole arrays. With
    // cbLen 0 the check is kNone and the log line gets no logon id.
    const ARC_CS_PRIVATE_PACKET* cookie = settings->ClientAutoReconnectCookie;
    ReconnectCookies::Verifier verifier{};
    std::copy_n(cookie->securityVerifier, verifier.size(), verifier.begin());
    const auto check = cookies_.Verify(cookie->cbLen, cookie->logonId, verifier);
    log_.Write(std::string("arc ") + CheckName(check) +
               (check == ReconnectCookies::Check::kNone
                    ? ""
                    : " logon-id " + std::to_string(cookie->logonId)));
    // A valid cookie puts the client back into its logon; anything else is a new logon.
    logonId_ = check == ReconnectCookies::Check::kValid ? cookie->logonId : cookies_.NewLogonId();
    return TRUE;
}

void PeerSession::OpenChannels() {
    // A static channel the client did not join is logged as absent and never opened.
    if (WTSVirtualChannelManagerIsChannelJoined(channels_, "cliprdr")) {
        clipboard_ =
            OpenChannel(std::make_unique<ClipboardChannel>(channels_, options_.clipboardText, log_),
                        "clip", log_);
    } else {
        log_.Write("clip channel absent");
    }
    // The option is checked first, so a disabled sound channel logs off even when the client
    // joined rdpsnd.
    if (!options_.sound) {
        log_.Write("sound channel off");
    } else if (WTSVirtualChannelManagerIsChannelJoined(channels_, "rdpsnd")) {
        sound_ =
            OpenChannel(std::make_unique<SoundChannel>(channels_, options_, log_), "sound", log_);
    } else {
        log_.Write("sound channel absent");
    }
}

// The display control channel is dynamic: it can open once the client's dynamic channel
// transport (drdynvc) is up, some time after the activation.
void PeerSession::OpenDisplayControlWhenReady() {
    // Called on every OnTimers pass. displayControlTried_ makes the attempt happen once, and
    // nothing happens before the first activation.
    if (displayControlTried_ || !activated_) return;
    if (!WTSVirtualChannelManagerIsChannelJoined(channels_, "drdynvc")) {
        displayControlTried_ = true;
        log_.Write("display-control channel absent");
        return;
    }
    const BYTE state = WTSVirtualChannelManagerGetDrdynvcState(channels_);
    if (state == DRDYNVC_STATE_FAILED) {
        displayControlTried_ = true;
        log_.Write("display-control channel failed");
        return;
    }
    // Any other state means the transport is still starting; the flag stays clear, so the next
    // pass checks again.
    if (state != DRDYNVC_STATE_READY) return;
    displayControlTried_ = true;
    displayControl_ = OpenChannel(std::make_unique<DisplayControlChannel>(channels_, log_),
                                  "display-control", log_);
}

// A new size takes a reactivation of the client, after which the desktop is painted again.
void PeerSession::ApplyResizeRequest() {
    // Runs on every OnTimers pass and does nothing without an open channel or a pending request.
    if (!displayControl_) return;
    const auto size = displayControl_->TakeRequest();
    if (!size) return;
    rdpSettings* settings = peer_->settings;
    // A request for the current size is dropped with no log line and no reactivation.
    if (static_cast<int>(settings->DesktopWidth) == size->width &&
        static_cast<int>(settings->DesktopHeight) == size->height)
        return;
    // The size changes only if the client announced the DesktopResize capability.
    if (!settings->DesktopResize) {
        log_.Write("resize refused-by-client");
        return;
    }
    settings->DesktopWidth = static_cast<UINT32>(size->width);
    settings->DesktopHeight = static_cast<UINT32>(size->height);
    log_.Write("resize " + std::to_string(size->width) + "x" + std::to_string(size->height));
    // The new size is already in the settings, so the activation that follows paints at that size.
    peer_->context->update->DesktopResize(peer_->context);
}

bool PeerSession::OnActivate() {
    rdpSettings* settings = peer_->settings;
    const int width = static_cast<int>(settings->DesktopWidth);
    const int height = static_cast<int>(settings->DesktopHeight);
    log_.Write("active " + std::to_string(width) + "x" + std::to_string(height));
    // Every activation repaints at the current frame number, including those after a resize; a
    // failed paint fails the activation.
    if (!painter_.PaintAll(peer_->context, width, height, frame_)) return FALSE;
    // Channels and timers are set up on the first activation only.
    if (!activated_) {
        activated_ = true;
        // The channels start once the client is active, as they do on a Windows server; a
        // reconnected client refuses sound data that comes before.
        OpenChannels();
        const Clock::time_point now = Clock::now();
        if (options_.logonNotice != LogonNotice::kNone)
            logonNoticeAt_ = now + std::chrono::milliseconds(options_.logonDelayMs);
        // The frame period is 1000 / fps ms, so 25 fps gives 40 ms. With fps 0, nextFrameAt_ stays
        // at its maximum and no counter frames are painted.
        if (options_.framesPerSecond > 0)
            nextFrameAt_ = now + std::chrono::milliseconds(1000 / options_.framesPerSecond);
    }
    return TRUE;
}

void PeerSession::SendLogonNotice() {
    rdpContext* context = peer_->context;
    rdpSettings* settings = peer_->settings;
    // logon_info takes non-const pointers, so a missing name is given as this writable empty
    // string.
    char empty[] = "";
    logon_info info{};
    info.sessionId = logonId_;
    info.username = settings->Username ? settings->Username : empty;
    info.domain = settings->Domain ? settings->Domain : empty;
    // This FreeRDP build gives the long notice the names' UTF-8 byte counts as their UTF-16
    // lengths, which a client refuses for a name beyond ASCII; such names get the short notice.
    LogonNotice notice = options_.logonNotice;
    if (notice == LogonNotice::kLong && !(IsAscii(info.username) && IsAscii(info.domain)))
        notice = LogonNotice::kShort;
    bool sent = false;
    const char* kind = "";
    switch (notice) {
        case LogonNotice::kLong:
            kind = "long";
            sent = context->update->SaveSessionInfo(context, INFO_TYPE_LOGON_LONG, &info);
            break;
        case LogonNotice::kShort:
            kind = "short";
            sent = context->update->SaveSessionInfo(context, INFO_TYPE_LOGON, &info);
            break;
        case LogonNotice::kPlain:
            kind = "plain";
            // The plain notice carries no names and no session id.
            sent = context->update->SaveSessionInfo(context, INFO_TYPE_LOGON_PLAIN_NOTIFY, nullptr);
            break;
        case LogonNotice::kNone:
            return;
    }
    log_.Write(std::string("logon-notice ") + kind + (sent ? " sent" : " failed") + " session " +
               std::to_string(logonId_));
    // The cookie goes out only when issuing is enabled and a logon notice of any kind was sent.
    if (!sent || !options_.issueReconnectCookie) return;
    // The reconnect cookie comes in an extended notice of its own, as it does from a Windows
    // server after its logon notice.
    logon_info_ex extended{};
    extended.haveCookie = TRUE;
    extended.LogonId = logonId_;
    // Issue replaces any cookie kept for this logon, so only the latest one verifies.
    const auto bits = cookies_.Issue(logonId_);
    std::copy(bits.begin(), bits.end(), extended.ArcRandomBits);
    const bool cookieSent =
        context->update->SaveSessionInfo(context, INFO_TYPE_LOGON_EXTENDED_INF, &extended);
    log_.Write(std::string("arc-cookie ") + (cookieSent ? "sent" : "failed") + " logon-id " +
               std::to_string(logonId_));
}

DWORD PeerSession::EventHandles(HANDLE* handles, DWORD room) {
    // At least three slots are needed, because two are kept for the channel manager and the sound
    // handle. While the connection is silenced or ended no handles are returned, so nothing is
    // read.
    if (ended_ || Clock::now() < silentUntil_ || room < 3) return 0;
    DWORD count = peer_->GetEventHandles(peer_, handles, room - 2);
    // If the peer gives no handles, the whole set is dropped.
    if (count == 0) return 0;
    handles[count++] = WTSVirtualChannelManagerGetEventHandle(channels_);
    if (sound_) handles[count++] = sound_->EventHandle();
    return count;
}

bool PeerSession::Service() {
    if (ended_) return false;
    // While silenced, incoming data stays unread and nothing is sent from here.
    if (Clock::now() < silentUntil_) return true;
    // A failure in either the peer or the channel manager ends the session for good.
    if (!peer_->CheckFileDescriptor(peer_) ||
        !WTSVirtualChannelManagerCheckFileDescriptor(channels_)) {
        ended_ = true;
        return false;
    }
    // The sound channel is serviced only when its event is signalled. A false from HandleMessages
    // closes the channel, which also removes its handle from later waits.
    if (sound_ && WaitForSingleObject(sound_->EventHandle(), 0) == WAIT_OBJECT_0 &&
        !sound_->HandleMessages()) {
        log_.Write("sound channel closed");
        sound_.reset();
    }
    return true;
}

Clock::time_point PeerSession::OnTimers(Clock::time_point now) {
    // The returned time says when to call again; time_point::max means never.
    if (ended_) return Clock::time_point::max();
    if (now < silentUntil_) return silentUntil_;
    // The first pass after a silence resets the deadline to min and logs its end once.
    if (silentUntil_ != Clock::time_point::min()) {
        silentUntil_ = Clock::time_point::min();
        log_.Write("silence-end");
    }
    OpenDisplayControlWhenReady();
    ApplyResizeRequest();
    // The deadline is set to max before sending, so the notice goes out only once.
    if (now >= logonNoticeAt_) {
        logonNoticeAt_ = Clock::time_point::max();
        SendLogonNotice();
    }
    if (now >= nextFrameAt_) {
        ++frame_;
        painter_.PaintCounter(peer_->context, frame_);
        // Missed periods are not replayed; a schedule that fell behind restarts from now. Example:
        // with a 40 ms period, nextFrameAt_ at 100 and now at 250, it becomes 140 and then 250.
        nextFrameAt_ += std::chrono::milliseconds(1000 / options_.framesPerSecond);
        if (nextFrameAt_ < now) nextFrameAt_ = now;
    }
    Clock::time_point next = std::min(logonNoticeAt_, nextFrameAt_);
    // The sound channel's Pump reports its own next due time.
    if (sound_) next = std::min(next, sound_->Pump(now));
    return next;
}

void PeerSession::Drop() {
    // Does nothing once ended, so a second Drop, or a Drop after Logoff, changes nothing.
    if (ended_) return;
    // Closing with a zero linger time resets the connection, as a network failure would.
    struct linger reset {
        1, 0
    };
    setsockopt(peer_->sockfd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    peer_->Disconnect(peer_);
    // ended_ stops Service and EventHandles, and the destructor then skips Disconnect.
    ended_ = true;
}

void PeerSession::Silence(std::chrono::seconds duration) {
    // Only the deadline is set, and EventHandles, Service and OnTimers each check it. A new call
    // replaces an earlier deadline.
    silentUntil_ = Clock::now() + duration;
}

bool PeerSession::OfferClipboard(const std::string& text) {
    // False when the client never joined the clipboard channel or the channel failed to open.
    return clipboard_ && clipboard_->Offer(text);
}

void PeerSession::Logoff() {
    if (ended_) return;
    // The error info is set before the close, so it is in place when the connection goes down.
    freerdp_set_error_info(peer_->context->rdp, ERRINFO_LOGOFF_BY_USER);
    peer_->Close(peer_);
    peer_->Disconnect(peer_);
    ended_ = true;
}

}  // namespace velmora::rdpserver
