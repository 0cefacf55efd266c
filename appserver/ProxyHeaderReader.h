#pragma once

#include <utility>  // before Asio: its awaitable header needs std::exchange

#include <boost/asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace velmora::appserver {

// Reads the PROXY header a trusted balancer begins its connection with, on the socket's
// strand, within a deadline and never past the header: the client's own bytes (a TLS hello)
// stay in the socket for the connection. Then `relayed` gets the socket and the client the
// header named (the socket's peer for a LOCAL header); on a fault, a missed deadline or a close
// `failed` gets the reason, and the socket is closed.
class ProxyHeaderReader : public std::enable_shared_from_this<ProxyHeaderReader> {
  public:
    using Socket = boost::asio::ip::tcp::socket;
    using Relayed = std::function<void(Socket, boost::asio::ip::tcp::endpoint client)>;
    using Failed = std::function<void(const std::string& reason)>;

    static void Start(Socket socket, std::chrono::steady_clock::time_point deadline,
                      Relayed relayed, Failed failed);

    ProxyHeaderReader(Socket socket, Relayed relayed, Failed failed);

  private:
    void Read();
    void Fail(const std::string& reason);

    Socket socket_;
    boost::asio::steady_timer deadline_;
    Relayed relayed_;
    Failed failed_;
    std::string received_;
    bool finished_ = false;
};

}  // namespace velmora::appserver
