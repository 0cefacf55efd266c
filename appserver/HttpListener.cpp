/*
 * Serves GET and HEAD requests for /metrics and /healthz over plain HTTP, with the acceptor and
 * every connection running on one strand. The listener accepts sockets, closes any beyond
 * kMaxConnections, and hands each other one to an Exchange that reads a request, answers it, and
 * reads again while keep-alive holds. Shared carries the metrics, the health check, a weak
 * register of open exchanges and the stopped flag. Stop sets the flag and closes the acceptor and
 * each live exchange, so a write still in flight ends its connection instead of reading again.
 */
#include "appserver/HttpListener.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <list>
#include <nlohmann/json.hpp>

#include "appserver/ServerLog.h"

namespace velmora::appserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Checked after the register is swept of expired entries; a connection past this count is closed
// at once, with no response.
constexpr size_t kMaxConnections = 32;
constexpr std::chrono::seconds kRequestTime{10};  // for a whole request, once it began
constexpr std::chrono::seconds kKeepAlive{60};    // a scraper's idle connection between scrapes
// Also caps the read buffer below; a larger header fails the read, which closes the connection.
constexpr unsigned kHeaderLimit = 8 * 1024;

}  // namespace

// What the listener and its connections share; on the strand only.
struct HttpListener::Shared {
    ServerMetrics& metrics;
    DatabaseHealth& health;
    // Weak pointers, so the register never keeps a finished connection alive; each accept sweeps
    // the expired ones.
    std::list<std::weak_ptr<Exchange>> open;
    // Set only by Stop; after it, accept handlers return and write handlers close instead of
    // reading on.
    bool stopped = false;
};

// One HTTP connection: requests answered one after another, kept alive between scrapes.
class HttpListener::Exchange : public std::enable_shared_from_this<Exchange> {
  public:
    // The socket was accepted on the listener's strand, so the stream and all its handlers run
    // there too.
    Exchange(tcp::socket socket, std::shared_ptr<Shared> shared)
        : stream_(std::move(socket)), shared_(std::move(shared)) {}

    void Start() { Read(kKeepAlive); }
    // Errors are ignored because Close can run after the peer or a time-out has already ended the
    // socket.
    void Close() {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

  private:
    void Read(std::chrono::seconds idle) {
        // A fresh parser per request, since a parser takes one message; any body over 1024 bytes
        // fails the read.
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(1024);
        // The idle bound covers the whole read, so a header that trickles in slowly times out too.
        stream_.expires_after(idle);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](error_code error, size_t) {
                             // Any failure, time-out or end of stream closes the connection
                             // without an error response.
                             if (error) return self->Close();
                             self->Answer(self->parser_->release());
                         });
    }

    void Answer(http::request<http::string_body> request) {
        // Kept in members because Send and its write handler read them later.
        keepAlive_ = request.keep_alive();
        head_ = request.method() == http::verb::head;
        if (request.method() != http::verb::get && !head_)
            return Send(http::status::method_not_allowed, "text/plain", "GET or HEAD only\n");
        std::string_view target(request.target().data(), request.target().size());
        // The query string is dropped, so "/metrics?x=1" is served as "/metrics".
        target = target.substr(0, target.find('?'));
        if (target == "/metrics")
            return Send(http::status::ok, "text/plain; version=0.0.4; charset=utf-8",
                        shared_->metrics.Exposition());
        if (target == "/healthz") {
            // Nothing is sent here; the verdict callback may run on another thread, so it posts
            // back to the stream's executor before touching the response.
            return shared_->health.Check(
                [self = shared_from_this()](const DatabaseHealth::Verdict& verdict) {
                    asio::post(self->stream_.get_executor(),
                               [self, verdict] { self->SendHealth(verdict); });
                });
        }
        Send(http::status::not_found, "text/plain", "not found: /healthz and /metrics are here\n");
    }

    void SendHealth(const DatabaseHealth::Verdict& verdict) {
        // For instance a healthy check taking 12 ms gives {"database_ms":12,"status":"ok"} with
        // 200; an unhealthy one adds "reason" and gives 503.
        nlohmann::json body = {{"status", verdict.healthy ? "ok" : "unavailable"},
                               {"database_ms", verdict.took.count()}};
        if (!verdict.healthy) body["reason"] = verdict.reason;
        Send(verdict.healthy ? http::status::ok : http::status::service_unavailable,
             "application/json", body.dump() + "\n");
    }

    void Send(http::status status, const char* type, std::string body) {
        // Reset so no field of the previous response on this connection carries over.
        response_ = {};
        response_.result(status);
        response_.version(11);
        response_.set(http::field::server, "velmora-appserver");
        response_.set(http::field::content_type, type);
        response_.set(http::field::cache_control, "no-store");
        response_.keep_alive(keepAlive_);
        // HEAD gets an empty body and an explicit Content-Length of 0.
        response_.body() = head_ ? std::string() : std::move(body);
        response_.prepare_payload();
        if (head_) response_.content_length(0);
        // The write gets kRequestTime; the following Read replaces it with the keep-alive idle
        // bound.
        stream_.expires_after(kRequestTime);
        http::async_write(stream_, response_,
                          [self = shared_from_this()](error_code error, size_t) {
                              if (error || !self->keepAlive_ || self->shared_->stopped)
                                  return self->Close();
                              self->Read(kKeepAlive);
                          });
    }

    beast::tcp_stream stream_;
    std::shared_ptr<Shared> shared_;
    // Constructed with kHeaderLimit as its maximum size, bounding what one connection buffers.
    beast::flat_buffer buffer_{kHeaderLimit};
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> response_;
    bool keepAlive_ = false;
    bool head_ = false;
};

// Binds and listens at once, so Address works before Start and a bind failure throws from here;
// reuse_address lets a restart bind a port still in TIME_WAIT.
HttpListener::HttpListener(asio::io_context& io, const tcp::endpoint& endpoint,
                           ServerMetrics& metrics, DatabaseHealth& health)
    : strand_(asio::make_strand(io)),
      acceptor_(strand_),
      retry_(strand_),
      shared_(std::make_shared<Shared>(Shared{metrics, health, {}, false})) {
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
}

HttpListener::~HttpListener() = default;

std::string HttpListener::Address() const {
    auto endpoint = acceptor_.local_endpoint();
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

void HttpListener::Start() {
    asio::post(strand_, [this] { Accept(); });
}

void HttpListener::Accept() {
    // Every connection shares the listener's strand: nothing here runs in parallel.
    acceptor_.async_accept(strand_, [this](error_code error, tcp::socket socket) {
        // Not re-arming here ends the accept loop once stopped or cancelled.
        if (shared_->stopped || error == asio::error::operation_aborted) return;
        if (error) {
            // Out of descriptors, for instance: wait a little instead of spinning.
            retry_.expires_after(std::chrono::milliseconds(100));
            return retry_.async_wait([this](error_code waitError) {
                if (!waitError && !shared_->stopped) Accept();
            });
        }
        {
            shared_->open.remove_if([](const std::weak_ptr<Exchange>& e) { return e.expired(); });
            if (shared_->open.size() >= kMaxConnections) {
                socket.close(error);
            } else {
                auto exchange = std::make_shared<Exchange>(std::move(socket), shared_);
                shared_->open.push_back(exchange);
                exchange->Start();
            }
        }
        // Re-armed after every accepted socket, whether it was kept or closed.
        Accept();
    });
}

void HttpListener::Stop() {
    // Posted so it runs on the strand, after or between accept handlers, never alongside them.
    asio::post(strand_, [this] {
        shared_->stopped = true;
        error_code ignored;
        acceptor_.close(ignored);
        retry_.cancel();
        for (auto& weak : shared_->open)
            if (auto exchange = weak.lock()) exchange->Close();
        shared_->open.clear();
    });
}

}  // namespace velmora::appserver
