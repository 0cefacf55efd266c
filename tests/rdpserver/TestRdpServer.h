#pragma once

#include <freerdp/listener.h>

#include <atomic>
#include <memory>
#include <string>

#include "tests/rdpserver/ControlSocket.h"
#include "tests/rdpserver/EventLog.h"
#include "tests/rdpserver/PeerSession.h"
#include "tests/rdpserver/ReconnectCookies.h"
#include "tests/rdpserver/ServerOptions.h"

namespace velmora::rdpserver {

// The server: a listener on 127.0.0.1, one client connection at a time (a new client replaces the
// connection there is), the control socket, all on one thread.
class TestRdpServer {
  public:
    TestRdpServer(const ServerOptions& options, std::string certPath, std::string keyPath);
    ~TestRdpServer();
    TestRdpServer(const TestRdpServer&) = delete;
    TestRdpServer& operator=(const TestRdpServer&) = delete;

    // Runs until `stop` is set.
    void Run(const std::atomic<bool>& stop);

  private:
    static BOOL PeerAccepted(freerdp_listener* listener, freerdp_peer* peer);
    bool Accept(freerdp_peer* peer);
    std::string Control(const std::string& command);
    void EndSessionIfOver();

    const ServerOptions& options_;
    std::string certPath_;
    std::string keyPath_;
    EventLog log_;
    ReconnectCookies cookies_;
    freerdp_listener* listener_;
    std::unique_ptr<ControlSocket> control_;
    std::unique_ptr<PeerSession> session_;
    int connections_ = 0;
};

}  // namespace velmora::rdpserver
