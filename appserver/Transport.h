#pragma once

#include <utility>  // before Asio: its awaitable header needs std::exchange

#include <boost/asio.hpp>
#include <memory>

#include "appserver/TlsContext.h"

namespace velmora::appserver {

// How far one non-blocking step of a transport got. An error of would_block means: wait until
// the socket is ready for `waitFor`, then call the same step again.
struct TransportStep {
    size_t bytes = 0;
    boost::system::error_code error;
    boost::asio::socket_base::wait_type waitFor = boost::asio::socket_base::wait_read;

    bool MustWait() const { return error == boost::asio::error::would_block; }
};

// The byte stream under a connection: the socket itself, or TLS over it. Every step is
// non-blocking and runs on the connection's strand; the connection does the waiting. A
// transport holds no buffer of its own while its connection is idle.
class Transport {
  public:
    using Socket = boost::asio::ip::tcp::socket;

    explicit Transport(Socket socket) : socket_(std::move(socket)) {}
    virtual ~Transport() = default;

    Socket& Lowest() { return socket_; }

    virtual TransportStep Open() { return {}; }    // the TLS handshake; plain has none
    virtual bool Secure() const { return false; }  // TLS
    virtual TransportStep Read(boost::asio::mutable_buffer into) = 0;
    virtual TransportStep Write(boost::asio::const_buffer from) = 0;
    // Bytes taken from the socket already that a Read would hand out without waiting.
    virtual bool HasBuffered() const { return false; }
    // Says goodbye where the protocol has a way to (never waiting for it), then closes.
    virtual void Close();

  protected:
    Socket socket_;
};

// Plain TCP when no TLS context is given, TLS over TCP otherwise.
std::unique_ptr<Transport> MakeTransport(Transport::Socket socket,
                                         std::shared_ptr<const TlsContext> tls);

}  // namespace velmora::appserver
