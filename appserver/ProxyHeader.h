#pragma once

#include <utility>  // before Asio: its awaitable header needs std::exchange

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::appserver {

// The PROXY header a TCP load balancer puts before a client's bytes, naming the client it
// relays. Version 2 (binary) and version 1 (one text line) are read.
//
// The largest header taken, TLVs included: a balancer that sends more is refused rather than
// have a connection hold an unbounded buffer before it said anything.
constexpr size_t kMaxProxyHeader = 1024;

struct ProxyHeaderParse {
    enum class Outcome {
        Incomplete,  // a header may follow: `needed` bytes in all before parsing again
        Done,        // `length` bytes were the header
        Invalid,     // `fault` says why; the connection is not a relay's
    };
    Outcome outcome = Outcome::Incomplete;
    size_t needed = 0;
    size_t length = 0;
    // The relayed client; empty when the header names none (LOCAL, a health check of the
    // balancer itself, or UNKNOWN): the connection's own peer stays the client.
    std::optional<boost::asio::ip::tcp::endpoint> client;
    std::string fault;
};

// What the first bytes of a connection say: a pure function of them. Never reads past the
// header, and asks for no more bytes than the header can have, so the bytes after it (a TLS
// hello) stay in the socket.
ProxyHeaderParse ParseProxyHeader(std::string_view bytes);

// The addresses a PROXY header is taken from: `ADDR[/PREFIX]` items separated by commas
// (IPv4 or IPv6); empty, none. Raises std::invalid_argument naming the bad item.
class ProxySources {
  public:
    ProxySources() = default;
    static ProxySources Parse(const std::string& text);

    bool Empty() const { return networks_.empty(); }
    bool Trusts(const boost::asio::ip::address& peer) const;
    const std::string& Text() const { return text_; }  // as given

  private:
    struct Network {
        boost::asio::ip::address address;
        int bits = 0;
    };
    std::vector<Network> networks_;
    std::string text_;
};

}  // namespace velmora::appserver
