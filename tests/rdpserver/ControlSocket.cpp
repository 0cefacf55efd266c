/*
 * Runs a non-blocking, loopback-only TCP listener whose accepted connections carry newline-ended
 * commands. EventHandles() hands out the listener's read event and one event per connection for
 * the owner to wait on. When any of them fires, the owner calls Service(), which accepts all
 * pending connections and then drains each connection. Every complete line goes to the handler,
 * and its reply is written back followed by a newline. Connections that close, fail or pile up an
 * overlong line are closed and removed.
 */
#include "tests/rdpserver/ControlSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <winpr/synch.h>

#include <cerrno>
#include <stdexcept>

namespace velmora::rdpserver {
namespace {

constexpr size_t kMaxLine = 64 * 1024;

HANDLE ReadEvent(int fd) {
    return CreateFileDescriptorEventA(nullptr, FALSE, FALSE, fd, WINPR_FD_READ);
}

}  // namespace

ControlSocket::ControlSocket(int port, Handler handler) : handler_(std::move(handler)) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("control socket: no socket");
    const int on = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, 4) != 0) {
        close(listenFd_);
        throw std::runtime_error("control socket: cannot listen on 127.0.0.1:" +
                                 std::to_string(port));
    }
    listenEvent_ = ReadEvent(listenFd_);
}

ControlSocket::~ControlSocket() {
    for (Connection& connection : connections_) {
        CloseHandle(connection.event);
        close(connection.fd);
    }
    CloseHandle(listenEvent_);
    close(listenFd_);
}

// The listener's event comes first. If room is too small, the later connections' events are left
// out, and the count returned says how many were filled.
DWORD ControlSocket::EventHandles(HANDLE* handles, DWORD room) const {
    DWORD count = 0;
    if (count < room) handles[count++] = listenEvent_;
    for (const Connection& connection : connections_)
        if (count < room) handles[count++] = connection.event;
    return count;
}

void ControlSocket::Accept() {
    // The listener is non-blocking, so accept4 fails once no connection is pending, which ends the
    // loop.
    for (;;) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        connections_.push_back(Connection{fd, ReadEvent(fd), {}});
    }
}

bool ControlSocket::Read(Connection& connection) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(connection.fd, buffer, sizeof buffer);
        // A read of zero bytes means the peer closed; returning false makes Service() drop the
        // connection.
        if (got == 0) return false;
        // Running out of data keeps the connection; any other read error drops it.
        if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        connection.pending.append(buffer, static_cast<size_t>(got));
        size_t end;
        while ((end = connection.pending.find('\n')) != std::string::npos) {
            std::string command = connection.pending.substr(0, end);
            connection.pending.erase(0, end + 1);
            // A CRLF ending is accepted as well. Example: "clip hi\r\n" yields the command "clip
            // hi".
            if (!command.empty() && command.back() == '\r') command.pop_back();
            const std::string reply = handler_(command) + "\n";
            // Replies are short; a control client that does not read them loses them.
            [[maybe_unused]] const ssize_t written =
                write(connection.fd, reply.data(), reply.size());
        }
        // What stays buffered after all complete lines are taken is a partial line; past 64 KiB
        // the connection is dropped rather than buffered further.
        if (connection.pending.size() > kMaxLine) return false;
    }
}

void ControlSocket::Service() {
    Accept();
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (Read(*it)) {
            ++it;
            continue;
        }
        CloseHandle(it->event);
        close(it->fd);
        // erase returns the next element, so the loop neither skips nor revisits a connection.
        it = connections_.erase(it);
    }
}

}  // namespace velmora::rdpserver
