#include "appserver/Connection.h"

#include "appserver/ServerLog.h"
#include "broker/SocketTuning.h"

namespace velmora::appserver {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

std::string PeerName(const asio::ip::tcp::socket& socket) {
    error_code error;
    auto endpoint = socket.remote_endpoint(error);
    if (error) return "(unknown peer)";
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

std::string PeerAddress(const asio::ip::tcp::socket& socket) {
    error_code error;
    auto endpoint = socket.remote_endpoint(error);
    return error ? std::string() : endpoint.address().to_string();
}

}  // namespace

Connection::Connection(Socket socket, const ConnectionContext& context,
                       std::function<void(Connection*)> onEnd)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      context_(context),
      onEnd_(std::move(onEnd)),
      peer_(PeerName(socket_)),
      session_(std::make_shared<ClientSession>(context.session, socket_.get_executor(),
                                               PeerAddress(socket_), peer_)),
      started_(std::chrono::steady_clock::now()) {}

Connection::~Connection() {
    if (onEnd_) onEnd_(this);
}

void Connection::Start() {
    TuneBrokerSocket(socket_.native_handle());
    error_code ignored;
    socket_.non_blocking(true, ignored);
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
        self->ArmTimer();  // the hello must arrive in time
        self->WaitForFrame();
    });
}

void Connection::Stop() {
    asio::post(socket_.get_executor(),
               [self = shared_from_this()] { self->Finish("server stopping"); });
}

void Connection::WaitForFrame() {
    socket_.async_wait(Socket::wait_read, [self = shared_from_this()](error_code error) {
        if (self->finished_ || self->faulted_) return;
        if (error) return self->Finish(error.message());
        self->ReadAvailable();
    });
}

// The socket is non-blocking: one read takes whatever has arrived, usually a whole request.
void Connection::ReadAvailable() {
    thread_local char scratch[wire::kHeaderSize + wire::kMaxRequestFrame];
    error_code error;
    size_t got = socket_.read_some(asio::buffer(scratch), error);
    if (error == asio::error::would_block || error == asio::error::try_again) return WaitForFrame();
    if (error == asio::error::eof)
        return Finish(inbox_.empty() ? "closed by the client"
                                     : "closed by the client inside a frame");
    if (error) return Finish(error.message());
    inbox_.append(scratch, got);
    TakeFrame();
}

// Handles the first whole frame of the inbox, or waits for the rest of it: once a frame has
// begun, all of it must arrive within the frame time-out. Frames are taken one at a time; the
// next is looked at only after this one's reply has gone.
void Connection::TakeFrame() {
    uint32_t length = 0;
    if (inbox_.size() >= wire::kHeaderSize) {
        try {
            length = wire::PayloadLength(inbox_, wire::kMaxRequestFrame);
        } catch (const wire::ProtocolError& fault) {
            return Fault(fault.what());
        }
    }
    if (inbox_.size() < wire::kHeaderSize || inbox_.size() < wire::kHeaderSize + length) {
        if (greeted_ && !timerArmed_) ArmTimer();
        return WaitForFrame();
    }
    DisarmTimer();
    wire::Message message;
    try {
        message = wire::DecodePayload(std::string_view(inbox_).substr(wire::kHeaderSize, length));
    } catch (const wire::ProtocolError& fault) {
        return Fault(fault.what());
    }
    inbox_.erase(0, wire::kHeaderSize + length);
    if (inbox_.empty() && inbox_.capacity() > 256) std::string().swap(inbox_);  // idle costs little
    Handle(std::move(message));
}

void Connection::Handle(wire::Message message) {
    if (auto* hello = std::get_if<wire::Hello>(&message)) {
        if (greeted_) return Fault("malformed frame: second hello");
        return Greet(*hello);
    }
    if (auto* request = std::get_if<wire::Request>(&message)) {
        if (!greeted_) return Fault("malformed frame: request before hello");
        return Serve(*request);
    }
    Fault("malformed frame: unexpected message");
}

void Connection::Greet(const wire::Hello& hello) {
    if (hello.magic != wire::kHelloMagic) return Fault("not a broker client");
    if (hello.version != wire::kProtocolVersion)
        return Send(
            wire::Error{"protocol version " + std::to_string(hello.version) + " not supported"},
            true, "refused: protocol version " + std::to_string(hello.version));
    if (hello.serverName != context_.serverName)
        return Send(wire::Error{"server object '" + hello.serverName + "' not found"}, true,
                    "refused: unknown server object");
    greeted_ = true;
    Send(wire::Welcome{wire::kProtocolVersion, hello.capabilities & wire::kNoCapabilities}, false);
}

void Connection::Serve(const wire::Request& request) {
    ++statements_;
    session_->Serve(request, [self = shared_from_this()](wire::Message reply) {
        if (!self->finished_) self->Send(reply, false);
    });
}

// A reply nearly always fits the socket's free buffer: it is written at once, with no timer.
// Only what does not fit waits, under a time-out for a client that never reads its socket.
void Connection::Send(const wire::Message& reply, bool thenClose, const std::string& reason) {
    outgoing_ = wire::EncodeFrame(reply);
    error_code error;
    size_t written = socket_.write_some(asio::buffer(outgoing_), error);  // the socket never blocks
    if (error == asio::error::would_block || error == asio::error::try_again) error = {};
    if (error) return Finish(error.message());
    if (written == outgoing_.size()) return AfterSend(thenClose, reason);
    outgoing_.erase(0, written);
    ArmTimer();
    asio::async_write(socket_, asio::buffer(outgoing_),
                      [self = shared_from_this(), thenClose, reason](error_code error, size_t) {
                          if (self->finished_) return;
                          self->DisarmTimer();
                          if (error) return self->Finish(error.message());
                          self->AfterSend(thenClose, reason);
                      });
}

void Connection::AfterSend(bool thenClose, const std::string& reason) {
    std::string().swap(outgoing_);
    if (thenClose) return Finish(reason);
    if (inbox_.empty()) return WaitForFrame();
    // The client sent more before this reply. The next frame is taken from the event loop, so
    // that a client sending many frames at once does not nest their handling.
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (!self->finished_) self->TakeFrame();
    });
}

// The reply names the fault; the socket then closes, whatever the client does next.
void Connection::Fault(const std::string& text) {
    faulted_ = true;  // the reads cancelled below end quietly
    DisarmTimer();
    error_code ignored;
    socket_.cancel(ignored);
    LogLine(peer_ + " refused: " + text);
    Send(wire::Error{text}, true, "protocol fault: " + text);
}

void Connection::ArmTimer() {
    timerArmed_ = true;
    unsigned generation = ++timerGeneration_;
    timer_.expires_after(context_.frameTimeout);
    timer_.async_wait([self = shared_from_this(), generation](error_code error) {
        if (error || self->finished_ || generation != self->timerGeneration_) return;
        if (!self->outgoing_.empty()) return self->Finish("client does not read its replies");
        self->Fault(self->greeted_ ? "frame timed out" : "hello timed out");
    });
}

void Connection::DisarmTimer() {
    timerArmed_ = false;
    ++timerGeneration_;
    timer_.cancel();
}

void Connection::Finish(const std::string& reason) {
    if (finished_) return;
    finished_ = true;
    session_->Cancel();
    DisarmTimer();
    error_code ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started_);
    LogLine(peer_ + " closed after " + std::to_string(seconds.count()) + " s and " +
            std::to_string(statements_) + " statements: " + reason);
}

}  // namespace velmora::appserver
