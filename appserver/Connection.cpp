#include "appserver/Connection.h"

#include <sys/socket.h>

#include <cerrno>

#include "broker/SocketTuning.h"

namespace velmora::appserver {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// A buffer this large goes back to the allocator as soon as it is no longer needed.
constexpr size_t kLargeBuffer = 16 * 1024;
// How much of a server name that no server here has goes back in the refusal.
constexpr size_t kEchoedNameBytes = 64;

std::string PeerName(const asio::ip::tcp::endpoint& client) {
    return client.address().to_string() + ":" + std::to_string(client.port());
}

// The first bytes of a UTF-8 text, cut before a character that would not fit whole.
std::string Shortened(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) return text;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end) + "...";
}

}  // namespace

Connection::Connection(Socket socket, const asio::ip::tcp::endpoint& client,
                       std::shared_ptr<const TlsContext> tls, const ConnectionContext& context,
                       std::function<void(Connection*)> onEnd)
    : transport_(MakeTransport(std::move(socket), std::move(tls))),
      socket_(transport_->Lowest()),
      deadline_(socket_.get_executor()),
      signInTimer_(socket_.get_executor()),
      context_(context),
      onEnd_(std::move(onEnd)),
      peer_(PeerName(client)),
      session_(std::make_shared<ClientSession>(context.session, socket_.get_executor(),
                                               client.address().to_string(), peer_)),
      phaseGauge_(context.session.metrics),
      started_(Clock::now()) {}

Connection::~Connection() {
    if (onEnd_) onEnd_(this);
}

void Connection::Start() {
    TuneBrokerSocket(socket_.native_handle());
    error_code ignored;
    socket_.non_blocking(true, ignored);
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
        // The session tells of sign-ins and sign-outs on this strand; it may outlive us.
        self->session_->OnSignInChange([weak = self->weak_from_this()](bool signedIn) {
            if (auto connection = weak.lock()) connection->SignInChanged(signedIn);
        });
        // From any thread: Abort posts to the strand.
        self->session_->OnClose([weak = self->weak_from_this()](const std::string& reason) {
            if (auto connection = weak.lock()) connection->Abort(reason);
        });
        self->Enter(Phase::Handshake, self->started_ + self->context_.frameTimeout);
        self->ArmSignInTimer();
        self->OpenTransport();
    });
}

void Connection::Drain() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (self->phase_ == Phase::Closed) return;
        self->draining_ = true;
        // Answering, it closes once the reply and every whole frame already received are
        // answered.
        if (self->phase_ != Phase::Answering && self->phase_ != Phase::Writing)
            self->Finish("server stopping");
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
    if (transport_->Secure()) context_.session.metrics.TlsHandshake(true);
    // The hello must come within the deadline the connect started.
    Enter(Phase::Hello, started_ + context_.frameTimeout);
    WaitForFrame();
}

// Waits until the socket is ready, then takes the next step. A wait that a fault cancelled
// ends quietly; the fault has its own way out.
void Connection::Await(asio::socket_base::wait_type what, Step then) {
    socket_.async_wait(what, [self = shared_from_this(), then](error_code error) {
        if (self->phase_ == Phase::Closed || error == asio::error::operation_aborted) return;
        if (error) return self->Finish(error.message());
        ((*self).*then)();
    });
}

void Connection::WaitForFrame() {
    if (!transport_->HasBuffered()) return Await(Socket::wait_read, &Connection::ReadAvailable);
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (self->phase_ != Phase::Closed) self->ReadAvailable();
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
        // Before the hello, the hello's deadline holds; after it, the frame's starts now.
        if (phase_ != Phase::Hello && phase_ != Phase::Frame) Enter(Phase::Frame);
        return WaitForFrame();
    }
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
    phaseGauge_.Enter(ConnectionPhase::Greeted);
    Send(wire::Welcome{wire::kProtocolVersion, hello.capabilities & wire::kNoCapabilities}, false);
}

void Connection::Serve(const wire::Request& request) {
    ++statements_;
    Enter(Phase::Answering);
    session_->Serve(request, [self = shared_from_this()](wire::Message reply) {
        if (self->phase_ == Phase::Closed) return;
        bool overdue = self->signInOverdue_ && !self->signedIn_;
        self->Send(reply, overdue, "not signed in in time");
    });
    if (phase_ == Phase::Answering && inbox_.empty()) WatchForClose();
}

// While a request is answered nothing is read, yet a client that hangs up should not leave its
// sign-in queued: a look at the socket (without taking its bytes) finds the end, and the
// session drops what waits for it.
void Connection::WatchForClose() {
    socket_.async_wait(Socket::wait_read, [self = shared_from_this()](error_code error) {
        if (error || self->phase_ != Phase::Answering) return;
        char byte;
        ssize_t got = ::recv(self->socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got == 0) return self->Finish("closed by the client while answered");
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return self->Finish("connection lost while answered");
        // Bytes of the next frame: they wait until this reply has gone.
    });
}

// On the strand, from the session: a sign-in stops the sign-in clock, a sign-out starts it anew.
void Connection::SignInChanged(bool signedIn) {
    if (phase_ == Phase::Closed || signedIn == signedIn_) return;
    signedIn_ = signedIn;
    phaseGauge_.Enter(signedIn ? ConnectionPhase::SignedIn : ConnectionPhase::Greeted);
    if (signedIn)
        signInTimer_.cancel();
    else
        ArmSignInTimer();
}

// A reply nearly always fits the socket's free buffer: it is written at once, with no deadline.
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
            if (phase_ != Phase::Writing) Enter(Phase::Writing);
            return Await(step.waitFor, &Connection::WriteOutgoing);
        }
        if (step.error) return Finish(step.error.message());
        outgoingSent_ += step.bytes;
    }
    AfterSend();
}

void Connection::AfterSend() {
    if (outgoing_.capacity() >= kLargeBuffer && context_.releasedMemory) context_.releasedMemory();
    std::string().swap(outgoing_);
    outgoingSent_ = 0;
    if (closeAfterSend_) return Finish(closeReason_);
    if (inbox_.empty()) {
        if (draining_) return Finish("server stopping");
        Enter(Phase::Idle);
        return WaitForFrame();
    }
    // The client sent more before this reply. The next frame is taken from the event loop, so
    // that a client sending many frames at once does not nest their handling; until then the
    // connection counts as answering, so a stop still answers that frame.
    Enter(Phase::Answering);
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (self->phase_ != Phase::Closed) self->TakeFrame();
    });
}

// The reply names the fault; the socket then closes, whatever the client does next.
void Connection::Fault(const std::string& text) {
    error_code ignored;
    socket_.cancel(ignored);  // the read being waited for ends quietly
    context_.refusals.Log(peer_ + " refused: " + text);
    Send(wire::Error{text}, true, "protocol fault: " + text);
}

void Connection::Enter(Phase phase) {
    switch (phase) {
        case Phase::Frame:
        case Phase::Writing:
            return Enter(phase, Clock::now() + context_.frameTimeout);
        case Phase::Idle:
            // Signed in, a connection may sit idle for a working day, not for ever.
            if (signedIn_) return Enter(phase, Clock::now() + context_.idleTimeout);
            return Enter(phase, Clock::time_point::max());
        default:
            return Enter(phase, Clock::time_point::max());
    }
}

void Connection::Enter(Phase phase, Clock::time_point deadline) {
    phase_ = phase;
    deadline_.expires_at(deadline);  // cancels the wait of the phase before
    if (deadline == Clock::time_point::max()) return;
    // A handler of an earlier phase that was already due sees a deadline in the future.
    deadline_.async_wait([self = shared_from_this()](error_code error) {
        if (error || self->phase_ == Phase::Closed) return;
        if (self->deadline_.expiry() > Clock::now()) return;
        self->DeadlinePassed();
    });
}

void Connection::DeadlinePassed() {
    switch (phase_) {
        case Phase::Handshake:
            return Finish("TLS handshake timed out");
        case Phase::Hello:
            return Fault("hello timed out");
        case Phase::Frame:
            return Fault("frame timed out");
        case Phase::Writing:
            return Finish("client does not read its replies");
        case Phase::Idle:
            return Finish("signed in and idle for " +
                          std::to_string(
                              std::chrono::duration_cast<std::chrono::seconds>(context_.idleTimeout)
                                  .count()) +
                          " s");
        case Phase::Answering:
        case Phase::Closed:
            return;
    }
}

void Connection::ArmSignInTimer() {
    signInOverdue_ = false;
    signInTimer_.expires_after(context_.signInTimeout);
    signInTimer_.async_wait([self = shared_from_this()](error_code error) {
        if (error || self->phase_ == Phase::Closed || self->signedIn_) return;
        self->SignInTimeUp();
    });
}

void Connection::SignInTimeUp() {
    switch (phase_) {
        case Phase::Answering:
            // The statement on its way may be the sign-in itself: its reply decides.
            signInOverdue_ = true;
            return;
        case Phase::Handshake:
        case Phase::Hello:
        case Phase::Writing:
            // Nothing to be told in the protocol, or a reply still on its way that another one
            // cannot follow.
            return Finish("not signed in in time");
        case Phase::Idle:
        case Phase::Frame:
            return Fault("sign-in timed out");
        case Phase::Closed:
            return;
    }
}

void Connection::ReleaseInbox() {
    if (inbox_.capacity() >= kLargeBuffer && context_.releasedMemory) context_.releasedMemory();
    if (inbox_.capacity() > 256) std::string().swap(inbox_);
}

void Connection::Finish(const std::string& reason) {
    if (phase_ == Phase::Closed) return;
    // A handshake that never finished (a flood of them) leaves the TLS library's buffers
    // behind in the allocator: a trim gives them back once the burst is over.
    bool handshaking = phase_ == Phase::Handshake;
    phase_ = Phase::Closed;
    phaseGauge_.Leave();
    // A handshake that ended any other way than completed (an error, a time-out, a peer gone).
    if (handshaking && transport_->Secure()) context_.session.metrics.TlsHandshake(false);
    if (handshaking && context_.releasedMemory) context_.releasedMemory();
    session_->Cancel();
    deadline_.cancel();
    signInTimer_.cancel();
    transport_->Close();
    ReleaseInbox();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_);
    std::string line = peer_ + " closed after " + std::to_string(seconds.count()) + " s and " +
                       std::to_string(statements_) + " statements: " + reason;
    // A connection that never spoke the protocol (a scan, a flood) is logged within a budget.
    if (greeted_)
        LogLine(line);
    else
        context_.refusals.Log(line, LogLevel::Info);
}

}  // namespace velmora::appserver
