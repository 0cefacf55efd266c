#pragma once

#include <winpr/handle.h>

#include <functional>
#include <string>
#include <vector>

namespace velmora::rdpserver {

// A line-based control socket on 127.0.0.1: every line received is a command, answered with the
// one line the handler returns. Several control connections may be open at once.
class ControlSocket {
  public:
    using Handler = std::function<std::string(const std::string& command)>;

    ControlSocket(int port, Handler handler);
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    DWORD EventHandles(HANDLE* handles, DWORD room) const;
    // Accepts new connections and answers the complete lines that have arrived.
    void Service();

  private:
    struct Connection {
        int fd;
        HANDLE event;
        std::string pending;
    };

    void Accept();
    bool Read(Connection& connection);  // false once the peer has closed

    Handler handler_;
    int listenFd_ = -1;
    HANDLE listenEvent_ = nullptr;
    std::vector<Connection> connections_;
};

}  // namespace velmora::rdpserver
