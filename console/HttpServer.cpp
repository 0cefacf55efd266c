/*
 * Serves HTTP or HTTPS with Boost.Beast: HttpServer accepts sockets, each on its own strand, and
 * hands each to a Connection that reads one request at a time, converts it to an HttpRequest,
 * calls the shared handler and writes the HttpResponse back. A response may be held for its delay
 * and replaced by its continuation, sent from a file, or streamed in chunks pulled one at a time.
 * After each response the connection reads again when keep-alive allows and closes otherwise, with
 * every read and write under a timeout. LoadTls builds the context a secure server uses.
 */
#include "console/HttpServer.h"

#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <stdexcept>

#include "appserver/ServerLog.h"

namespace velmora::console {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using appserver::LogLevel;
using appserver::LogLine;

// A client has this long to send a request, and to take a response's next piece.
constexpr std::chrono::seconds kIoTimeout{30};
// The largest request: forms and JSON bodies are small; anything larger is refused.
constexpr uint64_t kBodyLimit = 64 * 1024;
// Headers past 16 KiB end the read with 431 rather than 413.
constexpr uint32_t kHeaderLimit = 16 * 1024;

// One client connection over a plain TCP stream or a TLS stream; every pending handler holds a
// shared_from_this reference, so the object lives until its last operation completes.
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
  public:
    Connection(Stream stream, std::shared_ptr<const HttpHandler> handler, std::string peer,
               bool secure)
        : stream_(std::move(stream)),
          timer_(stream_.get_executor()),
          handler_(std::move(handler)),
          peer_(std::move(peer)),
          secure_(secure) {}

    // A TLS connection first completes its handshake under the same timeout; after a failed
    // handshake no read starts and the connection is released with its last handler.
    void Start() {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            Read();
        } else {
            beast::get_lowest_layer(stream_).expires_after(kIoTimeout);
            stream_.async_handshake(net::ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code error) {
                                        if (!error) self->Read();
                                    });
        }
    }

  private:
    void Read() {
        // A request parser serves a single message, so each request gets a fresh one with its
        // limits set before reading.
        parser_.emplace();
        parser_->body_limit(kBodyLimit);
        parser_->header_limit(kHeaderLimit);
        beast::get_lowest_layer(stream_).expires_after(kIoTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code error, size_t) {
                             self->OnRead(error);
                         });
    }

    void OnRead(beast::error_code error) {
        // The oversize request is answered, but keep-alive is turned off, since the unread
        // remainder of that request would otherwise be parsed as the next one.
        if (error == http::error::body_limit || error == http::error::header_limit) {
            keepAlive_ = false;
            HttpResponse refusal;
            refusal.status = error == http::error::body_limit ? 413 : 431;
            refusal.body = R"({"error":"request too large"})";
            Send(std::move(refusal));
            return;
        }
        if (error) return Close();
        auto& message = parser_->get();
        keepAlive_ = message.keep_alive();
        version_ = message.version();
        HttpRequest request = Convert(message);
        // Convert leaves the path empty when the target's escapes are malformed, and such a
        // request never reaches the handler.
        if (request.path.empty()) {
            HttpResponse refusal;
            refusal.status = 400;
            refusal.body = R"({"error":"malformed request target"})";
            return Respond(std::move(refusal));
        }
        Respond((*handler_)(request));
    }

    HttpRequest Convert(const http::request<http::string_body>& message) const {
        HttpRequest request;
        request.method = std::string(message.method_string());
        std::string target(message.target());
        size_t question = target.find('?');
        // With form decoding off, '+' stays literal in the path; a malformed escape gives an empty
        // path for OnRead to refuse.
        request.path = PercentDecode(target.substr(0, question), false).value_or("");
        if (question != std::string::npos) request.query = ParseQuery(target.substr(question + 1));
        request.body = message.body();
        request.contentType = std::string(message[http::field::content_type]);
        request.cookie = std::string(message[http::field::cookie]);
        request.csrfToken = std::string(message["X-CSRF-Token"]);
        request.peerAddress = peer_;
        request.secure = secure_;
        return request;
    }

    // Holds a paced response for its delay, then sends it (or what its continuation makes).
    void Respond(HttpResponse response) {
        // The delay is cleared before waiting so the second pass goes on to then or Send; one
        // timer suffices because a connection has a single response in progress.
        if (response.delay.count() > 0) {
            auto delay = response.delay;
            response.delay = {};
            timer_.expires_after(delay);
            timer_.async_wait([self = this->shared_from_this(),
                               response = std::move(response)](beast::error_code) mutable {
                self->Respond(std::move(response));
            });
            return;
        }
        // The continuation's response also passes through Respond, so it may carry a delay of its
        // own.
        if (response.then) return Respond(response.then());
        Send(std::move(response));
    }

    template <class Body>
    void Fill(http::response<Body>& message, const HttpResponse& response) {
        message.result(response.status);
        message.version(version_);
        message.keep_alive(keepAlive_);
        message.set(http::field::content_type, response.contentType);
        for (const auto& [name, value] : response.headers) message.insert(name, value);
    }

    void Send(HttpResponse response) {
        if (response.stream) return SendStream(std::move(response));
        // A file that cannot be opened falls through to a JSON 404 sent as a string body below.
        if (!response.filePath.empty()) {
            auto message = std::make_shared<http::response<http::file_body>>();
            beast::error_code error;
            message->body().open(response.filePath.c_str(), beast::file_mode::scan, error);
            if (!error) {
                Fill(*message, response);
                message->prepare_payload();
                return Write(message);
            }
            response.status = 404;
            response.contentType = "application/json; charset=utf-8";
            response.body = R"({"error":"not found"})";
        }
        auto message = std::make_shared<http::response<http::string_body>>();
        Fill(*message, response);
        message->body() = std::move(response.body);
        message->prepare_payload();
        Write(message);
    }

    template <class Message>
    void Write(std::shared_ptr<Message> message) {
        beast::get_lowest_layer(stream_).expires_after(kIoTimeout);
        // The message is captured in the handler so it outlives the asynchronous write.
        http::async_write(stream_, *message,
                          [self = this->shared_from_this(), message](
                              beast::error_code error, size_t) { self->AfterResponse(error); });
    }

    void SendStream(HttpResponse response) {
        // The header and serializer are captured by the completion handler, which keeps them alive
        // until the header is on the wire.
        auto header = std::make_shared<http::response<http::empty_body>>();
        Fill(*header, response);
        header->chunked(true);
        auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*header);
        beast::get_lowest_layer(stream_).expires_after(kIoTimeout);
        http::async_write_header(
            stream_, *serializer,
            [self = this->shared_from_this(), header, serializer,
             next = std::move(response.stream)](beast::error_code error, size_t) {
                if (error) return self->Close();
                self->WriteChunks(next);
            });
    }

    // Pulls the next piece only once the previous one is written, so an export of any size holds
    // one piece in memory, and a slow reader slows the export instead of growing it.
    void WriteChunks(std::function<std::optional<std::string>()> next) {
        std::optional<std::string> piece;
        try {
            // Empty pieces are skipped and the next one pulled, because a zero-length chunk would
            // mark the end of the body.
            do piece = next();
            while (piece && piece->empty());
        } catch (const std::exception& error) {
            // The status line is gone already: the only honest signal left is a cut connection.
            LogLine(std::string("export stopped: ") + error.what(), LogLevel::Error);
            return Close();
        }
        beast::get_lowest_layer(stream_).expires_after(kIoTimeout);
        // nullopt ends the body with the last chunk, after which keep-alive decides as for any
        // other response.
        if (!piece) {
            net::async_write(stream_, http::make_chunk_last(),
                             [self = this->shared_from_this()](beast::error_code error, size_t) {
                                 self->AfterResponse(error);
                             });
            return;
        }
        // The piece lives in a member because its buffer must stay valid until the write
        // completes.
        piece_ = std::move(*piece);
        net::async_write(stream_, http::make_chunk(net::buffer(piece_)),
                         [self = this->shared_from_this(), next = std::move(next)](
                             beast::error_code error, size_t) mutable {
                             if (error) return self->Close();
                             self->WriteChunks(std::move(next));
                         });
    }

    void AfterResponse(beast::error_code error) {
        // With keep-alive the next request is read on the same connection.
        if (error || !keepAlive_) return Close();
        Read();
    }

    // Plain TCP half-closes its send side; TLS sends its shutdown under a separate five-second
    // limit.
    void Close() {
        beast::error_code ignored;
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        } else {
            beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
        }
    }

    Stream stream_;
    net::steady_timer timer_;
    std::shared_ptr<const HttpHandler> handler_;
    std::string peer_;
    bool secure_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keepAlive_ = true;
    unsigned version_ = 11;
    std::string piece_;
};

}  // namespace

// Accepting starts at once; the handler is shared read-only by every connection.
HttpServer::HttpServer(net::io_context& io, const tcp::endpoint& endpoint,
                       std::shared_ptr<net::ssl::context> tls, HttpHandler handler)
    : io_(io),
      acceptor_(io, endpoint),
      tls_(std::move(tls)),
      handler_(std::make_shared<const HttpHandler>(std::move(handler))) {
    Accept();
}

HttpServer::~HttpServer() = default;

tcp::endpoint HttpServer::LocalEndpoint() const {
    return acceptor_.local_endpoint();
}

void HttpServer::Accept() {
    acceptor_.async_accept(
        net::make_strand(io_), [this](beast::error_code error, tcp::socket socket) {
            // An aborted accept ends the loop; any other error is dropped and accepting goes on.
            if (error == net::error::operation_aborted) return;
            if (!error) {
                beast::error_code ignored;
                auto remote = socket.remote_endpoint(ignored);
                // The peer address stays empty when the remote endpoint cannot be read.
                std::string peer = ignored ? std::string() : remote.address().to_string();
                if (tls_) {
                    std::make_shared<Connection<beast::ssl_stream<beast::tcp_stream>>>(
                        beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)),
                                                             *tls_),
                        handler_, peer, true)
                        ->Start();
                } else {
                    std::make_shared<Connection<beast::tcp_stream>>(
                        beast::tcp_stream(std::move(socket)), handler_, peer, false)
                        ->Start();
                }
            }
            Accept();
        });
}

// Builds a server context refusing SSL 2 and 3 and TLS 1.0 and 1.1, with the certificate chain and
// a PEM key; either file failing throws runtime_error naming the file and the reason.
std::shared_ptr<net::ssl::context> LoadTls(const std::string& certificateFile,
                                           const std::string& keyFile) {
    auto context = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
    context->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                         net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                         net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
    beast::error_code error;
    context->use_certificate_chain_file(certificateFile, error);
    if (error)
        throw std::runtime_error("cannot use the certificate " + certificateFile + ": " +
                                 error.message());
    context->use_private_key_file(keyFile, net::ssl::context::pem, error);
    if (error) throw std::runtime_error("cannot use the key " + keyFile + ": " + error.message());
    return context;
}

}  // namespace velmora::console
