#include "appserver/Connection.h"

#include "broker/SocketTuning.h"

namespace velmora::appserver {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// A buffer this large goes back to the allocator as soon as it is no longer needed.
constexpr size_t kLargeBuffer = 16 * 1024;
// How much of a server name that no server here has goes back in the refusal.
constexpr size_t kEchoedNameBytes = 64;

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

// The first bytes of a UTF-8 text, cut before a character that would not fit whole.
std::string Shortened(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) return text;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end) + "...";
}

}  // namespace

Connection::Connection(Socket socket, std::shared_ptr<const TlsContext> tls,
                       const ConnectionContext& context, std::function<void(Connection*)> onEnd)
    : transport_(MakeTransport(std::move(socket), std::move(tls))),
      socket_(transport_->Lowest()),
      timer_(socket_.get_executor()),
      signInTimer_(socket_.get_executor()),
      context_(context),
      onEnd_(std::move(onEnd)),
      peer_(PeerName(socket_)),
      session_(std::make_shared<ClientSession>(context.session, socket_.get_executor(),
                                               PeerAddress(socket_), peer_)),
      phase_(context.session.metrics),
      started_(std::chrono::steady_clock::now()) {}

Connection::~Connection() {
    if (onEnd_) onEnd_(this);
}

void Connection::Start() {
    TuneBrokerSocket(socket_.native_handle());
    error_code ignored;
    socket_.non_blocking(true, ignored);
    session_->WhenEndRequested([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->Abort("ended by an operator");
    });
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
        self->ArmTimer();  // the handshake and the hello must arrive in time
        self->ArmSignInTimer();
        self->OpenTransport();
    });
}

void Connection::Drain() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (self->finished_) return;
        self->draining_ = true;
        // Busy, it closes once the reply and every whole frame already received are answered.
        if (!self->busy_) self->Finish("server stopping");
    });
}

void Connection::Abort(const std::string& reason) {
    asio::post(socket_.get_executor(),
               [self = shared_from_this(), reason] { self->Finish(reason); });
}

void Connection::OpenTransport() {
    TransportStep step = transport_->Open();
    if (step.MustWait()) return Await(step.waitFor, &Connection::OpenTransport);
    if (step.error) return Finish("TLS handshake failed: " + step.error.message());
    opened_ = true;
    if (transport_->Secure()) context_.session.metrics.TlsHandshake(true);
    WaitForFrame();
}

// Waits until the socket is ready, then takes the next step. A wait that a fault cancelled
// ends quietly; the fault has its own way out.
void Connection::Await(asio::socket_base::wait_type what, Step then) {
    socket_.async_wait(what, [self = shared_from_this(), then](error_code error) {
        if (self->finished_ || error == asio::error::operation_aborted) return;
        if (error) return self->Finish(error.message());
        ((*self).*then)();
    });
}

void Connection::WaitForFrame() {
    if (!transport_->HasBuffered()) return Await(Socket::wait_read, &Connection::ReadAvailable);
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (!self->finished_) self->ReadAvailable();
    });
}

// The socket is non-blocking: one read takes whatever has arrived, usually a whole request.
void Connection::ReadAvailable() {
    thread_local char scratch[wire::kHeaderSize + wire::kMaxRequestFrame];
    TransportStep step = transport_->Read(asio::buffer(scratch));
    if (step.MustWait()) return Await(step.waitFor, &Connection::ReadAvailable);
    if (step.error == asio::error::eof)
        return Finish(inbox_.empty() ? "closed by the client"
                                     : "closed by the client inside a frame");
    if (step.error) return Finish(step.error.message());
    inbox_.append(scratch, step.bytes);
    TakeFrame();
}

// Handles the first whole frame of the inbox, or waits for the rest of it: once a frame has
// begun, all of it must arrive within the frame time-out. Frames are taken one at a time; the
// next is looked at only after this one's reply has gone.
void Connection::TakeFrame() {
    busy_ = false;
    uint32_t length = 0;
    if (inbox_.size() >= wire::kHeaderSize) {
        try {
            length = wire::PayloadLength(inbox_, wire::kMaxRequestFrame);
        } catch (const wire::ProtocolError& fault) {
            return Fault(fault.what());
        }
    }
    if (inbox_.size() < wire::kHeaderSize || inbox_.size() < wire::kHeaderSize + length) {
        if (draining_) return Finish("server stopping");
        // One allocation of the frame's size, not a series of doublings past it.
        if (length && inbox_.capacity() < wire::kHeaderSize + length)
            inbox_.reserve(wire::kHeaderSize + length);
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
    if (inbox_.empty()) ReleaseInbox();  // idle costs little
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
        return Send(wire::Error{"server object '" + Shortened(hello.serverName, kEchoedNameBytes) +
                                "' not found"},
                    true, "refused: unknown server object");
    greeted_ = true;
    phase_.Enter(ConnectionPhase::Greeted);
    Send(wire::Welcome{wire::kProtocolVersion, hello.capabilities & wire::kNoCapabilities}, false);
}

void Connection::Serve(const wire::Request& request) {
    ++statements_;
    busy_ = true;
    session_->Serve(request, [self = shared_from_this()](wire::Message reply) {
        if (self->finished_) return;
        bool signedIn = self->session_->SignedIn();
        if (signedIn != self->signedIn_) {
            self->signedIn_ = signedIn;
            self->phase_.Enter(signedIn ? ConnectionPhase::SignedIn : ConnectionPhase::Greeted);
            if (signedIn)
                self->signInTimer_.cancel();
            else
                self->ArmSignInTimer();  // signed out again: it has another time-out to sign in
        }
        bool overdue = self->signInOverdue_ && !signedIn;
        self->Send(reply, overdue, "not signed in in time");
    });
}

// A reply nearly always fits the socket's free buffer: it is written at once, with no timer.
// Only what does not fit waits, under a time-out for a client that never reads its socket.
void Connection::Send(const wire::Message& reply, bool thenClose, const std::string& reason) {
    outgoing_ = wire::EncodeFrame(reply);
    outgoingSent_ = 0;
    closeAfterSend_ = thenClose;
    closeReason_ = reason;
    WriteOutgoing();
}

void Connection::WriteOutgoing() {
    while (outgoingSent_ < outgoing_.size()) {
        TransportStep step = transport_->Write(
            asio::buffer(outgoing_.data() + outgoingSent_, outgoing_.size() - outgoingSent_));
        if (step.MustWait()) {
            if (!timerArmed_) ArmTimer();
            return Await(step.waitFor, &Connection::WriteOutgoing);
        }
        if (step.error) return Finish(step.error.message());
        outgoingSent_ += step.bytes;
    }
    if (timerArmed_) DisarmTimer();
    AfterSend();
}

void Connection::AfterSend() {
    if (outgoing_.capacity() >= kLargeBuffer && context_.releasedMemory) context_.releasedMemory();
    std::string().swap(outgoing_);
    if (closeAfterSend_) return Finish(closeReason_);
    if (inbox_.empty()) {
        busy_ = false;
        if (draining_) return Finish("server stopping");
        return WaitForFrame();
    }
    // The client sent more before this reply. The next frame is taken from the event loop, so
    // that a client sending many frames at once does not nest their handling; until then the
    // connection counts as busy, so a stop still answers that frame.
    busy_ = true;
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (!self->finished_) self->TakeFrame();
    });
}

// The reply names the fault; the socket then closes, whatever the client does next.
void Connection::Fault(const std::string& text) {
    faulted_ = true;
    DisarmTimer();
    error_code ignored;
    socket_.cancel(ignored);  // the read being waited for ends quietly
    context_.refusals.Log(peer_ + " refused: " + text);
    Send(wire::Error{text}, true, "protocol fault: " + text);
}

void Connection::ArmTimer() {
    timerArmed_ = true;
    unsigned generation = ++timerGeneration_;
    timer_.expires_after(context_.frameTimeout);
    timer_.async_wait([self = shared_from_this(), generation](error_code error) {
        if (error || self->finished_ || generation != self->timerGeneration_) return;
        if (!self->outgoing_.empty()) return self->Finish("client does not read its replies");
        if (self->faulted_) return self->Finish("client does not read its replies");
        if (!self->opened_) return self->Finish("TLS handshake timed out");
        self->Fault(self->greeted_ ? "frame timed out" : "hello timed out");
    });
}

void Connection::DisarmTimer() {
    timerArmed_ = false;
    ++timerGeneration_;
    timer_.cancel();
}

void Connection::ArmSignInTimer() {
    signInOverdue_ = false;
    signInTimer_.expires_after(context_.signInTimeout);
    signInTimer_.async_wait([self = shared_from_this()](error_code error) {
        if (error || self->finished_ || self->signedIn_) return;
        // A statement on its way may be the sign-in itself: its reply decides.
        if (self->busy_) {
            self->signInOverdue_ = true;
            return;
        }
        // A reply still on its way cannot be followed by another one.
        if (!self->greeted_ || self->outgoingSent_ < self->outgoing_.size())
            return self->Finish("not signed in in time");
        self->Fault("sign-in timed out");
    });
}

void Connection::ReleaseInbox() {
    if (inbox_.capacity() >= kLargeBuffer && context_.releasedMemory) context_.releasedMemory();
    if (inbox_.capacity() > 256) std::string().swap(inbox_);
}

void Connection::Finish(const std::string& reason) {
    if (finished_) return;
    finished_ = true;
    session_->Cancel();
    phase_.Leave();
    // A handshake that ended any other way than completed (an error, a time-out, a peer gone).
    if (!opened_ && transport_->Secure()) context_.session.metrics.TlsHandshake(false);
    DisarmTimer();
    signInTimer_.cancel();
    transport_->Close();
    ReleaseInbox();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started_);
    std::string line = peer_ + " closed after " + std::to_string(seconds.count()) + " s and " +
                       std::to_string(statements_) + " statements: " + reason;
    // A connection that never spoke the protocol (a scan, a flood) is logged within a budget.
    if (greeted_)
        LogLine(line);
    else
        context_.refusals.Log(line, LogLevel::Info);
}

}  // namespace velmora::appserver
