/*
 * Accepts TCP clients on one address, gives each a strand of its own, and turns each into a
 * Connection within the limiter's caps. A peer that proxySources trusts first has its PROXY header
 * read; the client it names is then posted back to the acceptor's strand and admitted like a
 * direct peer. Admit reduces the address to its source prefix, asks the limiter, builds and
 * registers the Connection, and may abort a shed one to make room. Stop closes the acceptor,
 * drains every registered connection and hands allClosed to the limiter.
 */
#include "appserver/Listener.h"

#include "appserver/ProxyHeaderReader.h"
#include "appserver/ServerLog.h"

namespace velmora::appserver {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

Listener::Listener(asio::io_context& io, const tcp::endpoint& endpoint,
                   const ConnectionContext& context, ConnectionLimits limits, int ipv4PrefixBits,
                   std::function<std::shared_ptr<const TlsContext>()> currentTls,
                   ProxySources proxySources)
    : io_(io),
      acceptor_(asio::make_strand(io)),
      retry_(acceptor_.get_executor()),
      context_(context),
      ipv4PrefixBits_(ipv4PrefixBits),
      currentTls_(std::move(currentTls)),
      proxySources_(std::move(proxySources)),
      limiter_(std::make_shared<ConnectionLimiter>(limits)) {
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
}

void Listener::Start() {
    Accept();
}

void Listener::Accept() {
    // Each accepted socket gets a new strand; the handler itself runs on the acceptor's.
    acceptor_.async_accept(asio::make_strand(io_), [this](error_code error, tcp::socket socket) {
        // Stop closed the acceptor: the loop ends here.
        if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
        if (error) {
            // Out of descriptors, for instance: wait a little instead of spinning.
            context_.refusals.Log("accept failed: " + error.message(), LogLevel::Warning);
            retry_.expires_after(std::chrono::milliseconds(100));
            retry_.async_wait([this](error_code waitError) {
                if (!waitError) Accept();
            });
            return;
        }
        error_code peerError;
        auto peer = socket.remote_endpoint(peerError);
        // The peer left before its address could be read, so the socket is simply dropped.
        if (!peerError) {  // else gone already
            if (proxySources_.Trusts(peer.address()))
                ReadProxyHeader(std::move(socket), peer);
            else
                Admit(std::move(socket), peer);
        }
        Accept();
    });
}

// The balancer's connection waits for its header outside the register: only trusted addresses
// get here, and each is bounded by the handshake time. The client it names is admitted on the
// acceptor's strand, as a direct client is, unless the listener stopped meanwhile.
void Listener::ReadProxyHeader(tcp::socket socket, const tcp::endpoint& balancer) {
    // Copied now, for the refusal log, which may run after this call returns.
    const std::string from = balancer.address().to_string();
    ProxyHeaderReader::Start(
        std::move(socket), std::chrono::steady_clock::now() + context_.frameTimeout,
        [this, alive = std::weak_ptr<int>(alive_)](tcp::socket relayed, tcp::endpoint client) {
            // Held by a shared pointer so the posted handler can carry it and close it when it
            // does not admit.
            auto shared = std::make_shared<tcp::socket>(std::move(relayed));
            error_code ignored;
            // The listener is gone: close without touching its members.
            if (alive.expired()) return shared->close(ignored);
            asio::post(acceptor_.get_executor(), [this, alive, shared, client] {
                error_code ignored;
                // Checked again on the strand, since Stop may have closed the acceptor after the
                // header arrived.
                if (alive.expired() || !acceptor_.is_open()) return shared->close(ignored);
                Admit(std::move(*shared), client);
            });
        },
        [this, alive = std::weak_ptr<int>(alive_), from](const std::string& reason) {
            if (!alive.expired())
                context_.refusals.Log("balancer " + from + " refused: " + reason,
                                      LogLevel::Warning);
        });
}

void Listener::Admit(tcp::socket socket, const tcp::endpoint& client) {
    error_code error;
    // One canonical form for caps and pacing: an IPv4 peer of an IPv6 socket is plain IPv4.
    const std::string address = SourcePrefix(client.address().to_string(), ipv4PrefixBits_);
    // Consider only decides; the connection is counted by Add below.
    auto decision = limiter_->Consider(address);
    if (decision.verdict != ConnectionLimiter::Verdict::Admit) {
        bool perAddress = decision.verdict == ConnectionLimiter::Verdict::AddressFull;
        context_.refusals.Log(
            address + " refused: " +
            (perAddress
                 ? "too many connections from this source (" +
                       std::to_string(limiter_->Limits().perAddress) + ")"
                 : "server full (" + std::to_string(limiter_->Limits().total) + " connections)"));
        socket.close(error);
        return;
    }
    // Holds the limiter by shared pointer, so a connection ending after the listener is destroyed
    // still unregisters itself.
    auto forget = [limiter = limiter_](Connection* gone) { limiter->Remove(gone); };
    std::shared_ptr<Connection> connection;
    try {
        connection = std::make_shared<Connection>(std::move(socket), client, currentTls_(),
                                                  context_, forget);
    } catch (const std::exception& failure) {
        context_.refusals.Log(address + " refused: " + failure.what(), LogLevel::Warning);
        return;
    }
    limiter_->Add(address, connection);
    // The shed connection is aborted only after the newcomer is registered.
    if (decision.shed) decision.shed->Abort("shed to let a newcomer in (server full)");
    connection->Start();
}

// Runs on the acceptor's strand, so no connection is accepted after the register was read.
void Listener::Stop(std::function<void()> allClosed) {
    asio::post(acceptor_.get_executor(), [this, allClosed = std::move(allClosed)]() mutable {
        error_code ignored;
        acceptor_.close(ignored);
        retry_.cancel();
        // Draining lets each connection finish; WhenEmpty runs allClosed once the last one removes
        // itself.
        for (auto& connection : limiter_->Open()) connection->Drain();
        limiter_->WhenEmpty(std::move(allClosed));
    });
}

void Listener::Abort() {
    for (auto& connection : limiter_->Open()) connection->Abort("grace time over");
}

}  // namespace velmora::appserver
