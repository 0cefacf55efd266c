/*
 * Reads a PROXY header from an accepted socket before passing it on. Start makes the socket
 * non-blocking, arms a deadline and starts Read on the socket's executor. Read parses what has
 * arrived and reads only the missing bytes, waiting for readability when none are there. The
 * reader ends through relayed_ with the socket and client, or through failed_. After finished_ is
 * set, later Fail or Read calls return at once. The reader is kept alive by shared pointers held
 * in pending handlers.
 */
#include "appserver/ProxyHeaderReader.h"

#include "appserver/ProxyHeader.h"

namespace velmora::appserver {

namespace asio = boost::asio;
using boost::system::error_code;

void ProxyHeaderReader::Start(Socket socket, std::chrono::steady_clock::time_point deadline,
                              Relayed relayed, Failed failed) {
    error_code ignored;
    socket.non_blocking(true, ignored);
    auto reader = std::make_shared<ProxyHeaderReader>(std::move(socket), std::move(relayed),
                                                      std::move(failed));
    // Dispatching runs the timer setup and the first read on the socket's executor, alongside the
    // later handlers.
    asio::dispatch(reader->socket_.get_executor(), [reader, deadline] {
        reader->deadline_.expires_at(deadline);
        // A weak pointer, so the pending timer does not keep the reader alive; cancelling it
        // delivers an error, which is ignored.
        reader->deadline_.async_wait([weak = reader->weak_from_this()](error_code error) {
            auto self = weak.lock();
            if (!error && self) self->Fail("no PROXY header within the handshake time");
        });
        reader->Read();
    });
}

ProxyHeaderReader::ProxyHeaderReader(Socket socket, Relayed relayed, Failed failed)
    : socket_(std::move(socket)),
      deadline_(socket_.get_executor()),
      relayed_(std::move(relayed)),
      failed_(std::move(failed)) {}

// Reads no more than the parse asks for, so nothing after the header leaves the socket.
void ProxyHeaderReader::Read() {
    if (finished_) return;
    ProxyHeaderParse parse = ParseProxyHeader(received_);
    if (parse.outcome == ProxyHeaderParse::Outcome::Invalid) return Fail(parse.fault);
    if (parse.outcome == ProxyHeaderParse::Outcome::Done) {
        finished_ = true;
        deadline_.cancel();
        error_code error;
        asio::ip::tcp::endpoint client =
            parse.client ? *parse.client : socket_.remote_endpoint(error);
        if (error) return failed_("gone after its PROXY header");
        return relayed_(std::move(socket_), client);
    }
    size_t had = received_.size();
    received_.resize(parse.needed);
    error_code error;
    // Non-blocking, so an empty socket gives would_block instead of stalling the thread.
    size_t got = socket_.read_some(asio::buffer(received_.data() + had, parse.needed - had), error);
    // The buffer shrinks back to the bytes that arrived.
    received_.resize(had + (error ? 0 : got));
    if (error == asio::error::would_block || error == asio::error::try_again) {
        // The handler's shared pointer keeps the reader alive until the socket is readable.
        socket_.async_wait(Socket::wait_read, [self = shared_from_this()](error_code waitError) {
            if (waitError) return self->Fail(waitError.message());
            self->Read();
        });
        return;
    }
    if (error == asio::error::eof) return Fail("closed before its PROXY header ended");
    if (error) return Fail(error.message());
    // Parses again with the new bytes; this repeats until the header is done or the socket has
    // nothing more to give.
    Read();
}

void ProxyHeaderReader::Fail(const std::string& reason) {
    if (finished_) return;
    finished_ = true;
    deadline_.cancel();
    failed_(reason);  // logged before the balancer sees the close
    error_code ignored;
    socket_.close(ignored);
}

}  // namespace velmora::appserver
