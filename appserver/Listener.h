#pragma once

#include <utility>  // before Asio: its awaitable header needs std::exchange

#include <boost/asio.hpp>
#include <functional>
#include <memory>

#include "appserver/Connection.h"
#include "appserver/ConnectionLimiter.h"
#include "appserver/ProxyHeader.h"

namespace velmora::appserver {

// Accepts clients on one address, within the connection limits (counted per source prefix: an
// IPv6 /64, an IPv4 address or its /24), and keeps the register of open
// connections, so a stop can end them all. Every connection gets its own strand.
//
// A connection from a trusted balancer (proxySources) must begin with a PROXY header within the
// handshake time; the client it names is then the connection's address for everything (caps,
// pacing, known sources, the logs), exactly as a peer address is for a direct client.
class Listener {
  public:
    // currentTls: the TLS context for the next connection, null for plain TCP.
    Listener(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
             const ConnectionContext& context, ConnectionLimits limits, int ipv4PrefixBits,
             std::function<std::shared_ptr<const TlsContext>()> currentTls,
             ProxySources proxySources = {});
    // Connections that outlive it (held by a statement still running when the server stopped)
    // end without calling back into the server.
    ~Listener() { limiter_->ForgetWhenEmpty(); }

    boost::asio::ip::tcp::endpoint LocalEndpoint() const { return acceptor_.local_endpoint(); }
    ConnectionLimits Limits() const { return limiter_->Limits(); }
    void SetLimits(ConnectionLimits limits) { limiter_->SetLimits(limits); }
    void Start();
    // Closes the acceptor and lets every connection answer what it has received; allClosed
    // runs (on any thread) when the last one has gone.
    void Stop(std::function<void()> allClosed);
    void Abort();  // ends the connections still open now

  private:
    void Accept();
    void Admit(boost::asio::ip::tcp::socket socket, const boost::asio::ip::tcp::endpoint& client);
    void ReadProxyHeader(boost::asio::ip::tcp::socket socket,
                         const boost::asio::ip::tcp::endpoint& balancer);

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
    const ConnectionContext& context_;
    const int ipv4PrefixBits_;  // connections are counted by source prefix
    std::function<std::shared_ptr<const TlsContext>()> currentTls_;
    const ProxySources proxySources_;  // the balancers whose PROXY header is taken
    // Shared with the connections, which may outlive the listener while the io_context winds
    // down.
    std::shared_ptr<ConnectionLimiter> limiter_;
    // Expires with the listener: a PROXY header read to its end after that admits nobody.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace velmora::appserver
