#include "broker/SocketConnection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "broker/BrokerError.h"
#include "broker/HostLookup.h"
#include "broker/SocketTuning.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

std::string SystemText(int error) {
    return std::strerror(error);
}

int MillisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

SocketConnection::~SocketConnection() {
    Close();
}

void SocketConnection::SetConnected(bool on) {
    if (on && !Connected()) Open();
    if (!on) Close();
}

void SocketConnection::Open() {
    if (Port < 1 || Port > 65535)
        throw BrokerError("Invalid port " + std::to_string(Port) + " of the application server");
    Deadline deadline = Clock::now() + ConnectTimeout;
    socket_ = ConnectSocket(deadline);
    try {
        Greet(deadline);
    } catch (...) {
        Close();
        throw;
    }
}

void SocketConnection::Close() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    std::string().swap(inbox_);
}

int SocketConnection::ConnectSocket(Deadline deadline) {
    const AddressList found = LookUpHost(Host, Port, deadline);
    std::string where = Host + ":" + std::to_string(Port);
    std::string lastError = "no address";
    for (addrinfo* address = found.get(); address; address = address->ai_next) {
        int socket =
            ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                     address->ai_protocol);
        if (socket < 0) continue;
        TuneBrokerSocket(socket);
        int result = ::connect(socket, address->ai_addr, address->ai_addrlen);
        if (result != 0 && errno == EINPROGRESS) {
            pollfd wait{socket, POLLOUT, 0};
            result = -1;
            errno = ETIMEDOUT;
            if (::poll(&wait, 1, MillisecondsLeft(deadline)) == 1) {
                int error = 0;
                socklen_t length = sizeof error;
                getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length);
                errno = error;
                result = error == 0 ? 0 : -1;
            }
        }
        if (result == 0) return socket;
        lastError = SystemText(errno);
        ::close(socket);
    }
    throw BrokerError("Unable to connect to the application server " + where + ": " + lastError);
}

void SocketConnection::Greet(Deadline deadline) {
    wire::Hello hello;
    hello.serverName = ServerName;
    SendAll(wire::EncodeFrame(hello), deadline);
    wire::Message reply = ReadMessage(deadline);
    if (auto* error = std::get_if<wire::Error>(&reply)) throw ServerError(error->text);
    auto* welcome = std::get_if<wire::Welcome>(&reply);
    if (!welcome || welcome->version != wire::kProtocolVersion)
        throw BrokerError("The application server answered the greeting wrongly");
}

wire::Message SocketConnection::Exchange(const wire::Request& request) {
    if (!Connected()) throw BrokerError("Not connected to the application server");
    Deadline deadline = Clock::now() + StatementTimeout;
    SendAll(wire::EncodeFrame(request), deadline);
    wire::Message reply = ReadMessage(deadline);
    if (auto* error = std::get_if<wire::Error>(&reply)) throw ServerError(error->text);
    if (!std::holds_alternative<wire::Rows>(reply) &&
        !std::holds_alternative<wire::Affected>(reply))
        Fail("The application server sent an unexpected reply");
    return reply;
}

void SocketConnection::SendAll(const std::string& bytes, Deadline deadline) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            WaitFor(POLLOUT, deadline);
        } else {
            Fail("Connection to the application server lost: " + SystemText(errno));
        }
    }
}

// Fills the inbox to at least count bytes. A reply is rarely there the moment the request
// has gone, so it waits first and then takes whatever has arrived in one read.
void SocketConnection::Fill(size_t count, Deadline deadline) {
    char chunk[16 * 1024];
    while (inbox_.size() < count) {
        WaitFor(POLLIN, deadline);
        ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
        if (n > 0) {
            inbox_.append(chunk, static_cast<size_t>(n));
        } else if (n == 0) {
            Fail("Connection to the application server closed");
        } else if (errno != EAGAIN && errno != EINTR) {
            Fail("Connection to the application server lost: " + SystemText(errno));
        }
    }
}

wire::Message SocketConnection::ReadMessage(Deadline deadline) {
    try {
        Fill(wire::kHeaderSize, deadline);
        uint32_t length = wire::PayloadLength(inbox_, wire::kMaxReplyFrame);
        Fill(wire::kHeaderSize + length, deadline);
        wire::Message message =
            wire::DecodePayload(std::string_view(inbox_).substr(wire::kHeaderSize, length));
        inbox_.erase(0, wire::kHeaderSize + length);
        return message;
    } catch (const wire::ProtocolError& error) {
        Fail(std::string("The application server sent a bad reply: ") + error.what());
    }
}

void SocketConnection::WaitFor(short events, Deadline deadline) {
    pollfd wait{socket_, events, 0};
    int ready;
    do {
        ready = ::poll(&wait, 1, MillisecondsLeft(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) Fail("The application server did not answer in time");
    if (ready < 0) Fail("Connection to the application server lost: " + SystemText(errno));
}

// A connection in an unknown state (half a frame read, a reply still on its way) can never be
// used again, so every fault closes it.
void SocketConnection::Fail(const std::string& text) {
    Close();
    throw BrokerError(text);
}

}  // namespace velmora
