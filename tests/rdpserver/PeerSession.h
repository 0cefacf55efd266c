#pragma once

#include <freerdp/peer.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/rdpserver/DesktopPainter.h"
#include "tests/rdpserver/EventLog.h"
#include "tests/rdpserver/ReconnectCookies.h"
#include "tests/rdpserver/ServerOptions.h"

namespace velmora::rdpserver {

class ClipboardChannel;
class DisplayControlChannel;
class SoundChannel;

using Clock = std::chrono::steady_clock;

// One client connection: its settings and callbacks, the input it sends (recorded), the desktop,
// the logon notice, the channels, and what the control interface does to it. Everything but the
// clipboard channel's callbacks runs on the server's thread.
class PeerSession {
  public:
    PeerSession(freerdp_peer* peer, const ServerOptions& options, EventLog& log,
                ReconnectCookies& cookies);
    ~PeerSession();
    PeerSession(const PeerSession&) = delete;
    PeerSession& operator=(const PeerSession&) = delete;

    bool Start(const std::string& certPath, const std::string& keyPath);

    // The handles to wait on; none while the connection is silenced.
    DWORD EventHandles(HANDLE* handles, DWORD room);
    // Reads and handles what arrived; false once the connection has ended.
    bool Service();
    // Runs what is due (logon notice, frame, sound) and says when to come back.
    Clock::time_point OnTimers(Clock::time_point now);

    // Control: a reset of the connection; no traffic either way for a while; a clipboard text;
    // the end of the session as a logoff.
    void Drop();
    void Silence(std::chrono::seconds duration);
    bool OfferClipboard(const std::string& text);
    void Logoff();

    bool Ended() const { return ended_; }

  private:
    friend struct PeerCallbacks;

    bool OnCapabilities();
    bool OnPostConnect();
    bool OnActivate();
    void SendLogonNotice();
    void OpenChannels();
    void OpenDisplayControlWhenReady();
    void ApplyResizeRequest();

    freerdp_peer* peer_;
    const ServerOptions& options_;
    EventLog& log_;
    ReconnectCookies& cookies_;
    HANDLE channels_ = nullptr;  // the virtual channel manager
    DesktopPainter painter_;
    std::unique_ptr<ClipboardChannel> clipboard_;
    std::unique_ptr<SoundChannel> sound_;
    std::unique_ptr<DisplayControlChannel> displayControl_;
    bool displayControlTried_ = false;

    std::uint32_t logonId_ = 0;
    bool activated_ = false;
    bool ended_ = false;
    std::uint64_t frame_ = 0;
    Clock::time_point logonNoticeAt_ = Clock::time_point::max();
    Clock::time_point nextFrameAt_ = Clock::time_point::max();
    Clock::time_point silentUntil_ = Clock::time_point::min();
};

}  // namespace velmora::rdpserver
