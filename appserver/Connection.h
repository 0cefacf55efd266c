#pragma once

#include <utility>  // before Asio: its awaitable header needs std::exchange

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "appserver/ClientSession.h"
#include "appserver/Metrics.h"
#include "appserver/ServerLog.h"
#include "appserver/Transport.h"
#include "broker/Wire.h"

namespace velmora::appserver {

// Settings every connection shares.
struct ConnectionContext {
    SessionContext session;                   // what each connection's statements need
    std::chrono::milliseconds frameTimeout;   // for the hello, and for a frame once it started
    std::chrono::milliseconds signInTimeout;  // from the connect to the first signed-in reply
    std::chrono::milliseconds idleTimeout;    // a signed-in connection without a frame
    std::string serverName;                   // the server object clients must name
    LogBudget& refusals;                      // refusals of connections that never spoke right
    std::function<void()> releasedMemory;     // a large buffer went back to the allocator
};

// One client. Its handlers run on the socket's strand, one at a time. It waits without a
// buffer until bytes arrive (so idle sessions cost little), reads what has come, answers each
// whole frame, and waits again. A protocol fault gets one Error reply and closes this
// connection only.
//
// The connection is always in one phase, and each phase has its own deadline (one timer):
//   Handshake  the transport opens (TLS)        frame time-out from the connect
//   Hello      the hello is awaited             the same deadline as the handshake
//   Idle       greeted, no frame begun          none; signed in, the idle time-out
//   Frame      a frame has begun                frame time-out for the rest of it
//   Answering  the session answers a request    none: the session bounds its own work
//   Writing    a reply waits for the socket     frame time-out for the client to read it
//   Closed     finished                         -
// Apart from the phases, the connection must sign in within the sign-in time-out, counted from
// the connect and again from each sign-out (a timer of its own).
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    using Socket = boost::asio::ip::tcp::socket;

    // onEnd runs when the connection object goes away, with its address. client: the peer, or
    // the client a trusted balancer's PROXY header named; the one address the connection is
    // known by. tls null: plain TCP.
    Connection(Socket socket, const boost::asio::ip::tcp::endpoint& client,
               std::shared_ptr<const TlsContext> tls, const ConnectionContext& context,
               std::function<void(Connection*)> onEnd);
    ~Connection();

    void Start();
    // From any thread. Drain: answer the statements already received, then close. Abort: close
    // now, with the reason in the log.
    void Drain();
    void Abort(const std::string& reason);
    bool SignedIn() const { return signedIn_; }  // from any thread

  private:
    using Step = void (Connection::*)();
    enum class Phase { Handshake, Hello, Idle, Frame, Answering, Writing, Closed };

    void OpenTransport();
    void Await(boost::asio::socket_base::wait_type what, Step then);
    void WaitForFrame();
    void ReadAvailable();
    void TakeFrame();
    void Handle(wire::Message message);
    void Greet(const wire::Hello& hello);
    void Serve(const wire::Request& request);
    void WatchForClose();
    void Send(const wire::Message& reply, bool thenClose, const std::string& reason = "");
    void WriteOutgoing();
    void AfterSend();
    void Fault(const std::string& text);
    // Enters a phase with its deadline (none: no deadline).
    void Enter(Phase phase);
    void Enter(Phase phase, std::chrono::steady_clock::time_point deadline);
    void DeadlinePassed();
    void SignInChanged(bool signedIn);
    void ArmSignInTimer();
    void SignInTimeUp();
    void ReleaseInbox();
    void Finish(const std::string& reason);

    std::unique_ptr<Transport> transport_;
    Socket& socket_;                      // the transport's
    boost::asio::steady_timer deadline_;  // the deadline of the phase
    boost::asio::steady_timer signInTimer_;
    const ConnectionContext& context_;
    std::function<void(Connection*)> onEnd_;
    std::string peer_;
    std::shared_ptr<ClientSession> session_;
    PhaseGauge phaseGauge_;  // the connection in the metrics' connections by phase
    std::string inbox_;      // bytes received and not yet handled
    std::string outgoing_;
    size_t outgoingSent_ = 0;
    bool closeAfterSend_ = false;
    std::string closeReason_;
    Phase phase_ = Phase::Handshake;
    bool greeted_ = false;        // the hello was welcomed (a fact of the past, not a phase)
    bool draining_ = false;       // the server stops: no new reads
    bool signInOverdue_ = false;  // the sign-in time-out passed while a statement was answered
    std::atomic<bool> signedIn_ = false;
    unsigned statements_ = 0;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace velmora::appserver
