#pragma once

#include <utility>  // before Asio: its awaitable header needs std::exchange

#include <boost/asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appserver/AccountBinding.h"
#include "appserver/LiveSessions.h"
#include "appserver/Metrics.h"
#include "appserver/ServerLog.h"
#include "appserver/SignInPolicy.h"
#include "appserver/StatementExecutor.h"
#include "broker/Wire.h"

namespace velmora::appserver {

// What a session needs of the server.
struct SessionContext {
    StatementExecutor& executor;
    boost::asio::thread_pool& blockingPool;  // where statements that may block run
    SignInPolicy& signIn;
    ServerMetrics& metrics;
    LiveSessions& live;  // where a signed-in connection is recorded
};

// The statements of one client connection, as the account it signed in as may run them. The
// connection hands it each request; the session decides, runs the statement where it may block
// and answers through the callback on the connection's strand.
//
// The account query signs the connection in: the row is found by name and the password
// verified on the blocking pool, after the pace the sign-in policy sets for the peer's address
// (a timer on the strand, never a waiting thread). A statement the account may not run gets
// the reply of a statement outside the contract.
class ClientSession : public std::enable_shared_from_this<ClientSession> {
  public:
    using Reply = std::function<void(wire::Message)>;

    // strand: the connection's executor, where every reply is delivered. peerAddress is the
    // client's address without its port; peer names the client in log lines.
    ClientSession(const SessionContext& context, boost::asio::any_io_executor strand,
                  std::string peerAddress, std::string peer);

    bool SignedIn() const { return binding_.SignedIn(); }
    // Called on the strand each time the connection signs in or out (set before the first
    // request).
    void OnSignInChange(std::function<void(bool signedIn)> changed) {
        signInChanged_ = std::move(changed);
    }

    // Answers one request: reply runs exactly once, on the strand, unless Cancel() came first.
    // Called on the strand, one request at a time.
    void Serve(const wire::Request& request, Reply reply);

    // The connection ends: no reply is delivered after this. Called on the strand.
    void Cancel();

    // How an operator's request to end this connection reaches it, once signed in.
    void WhenEndRequested(std::function<void()> end) { endRequested_ = std::move(end); }

  private:
    // What checking an account query's password found.
    struct Verdict {
        std::optional<StoredAccount> account;  // the row whose password matched
        StoredCatalogue catalogue;             // that account's catalogue
        std::optional<wire::Message> failure;  // the database failed: the reply that says so
    };
    // What running one statement found: the reply and, for a catalogue query, the catalogue as
    // it stands now, for the statements that follow.
    struct Outcome {
        wire::Message answer;
        std::optional<StoredCatalogue> catalogue;
    };

    void Refuse(const std::string& why, wire::Message answer, const Reply& reply);
    void RunStatement(const ParsedStatement& statement, wire::RequestKind kind, Reply reply);
    Outcome Execute(const ParsedStatement& statement, wire::RequestKind kind,
                    const std::vector<InsertedLoginRow>& rows) const;
    void Learn(const ParsedStatement& statement, Outcome& outcome);
    void SignIn(const ParsedStatement& query, Reply reply);
    void Verify(const std::string& userName, const std::string& cipherText,
                std::chrono::steady_clock::time_point arrived, Reply reply);
    Verdict CheckPassword(const std::string& userName, const std::string& cipherText) const;
    void Conclude(const Verdict& verdict, const std::string& userName,
                  const std::string& cipherText, std::chrono::steady_clock::time_point arrived,
                  const Reply& reply);
    // Runs then on the strand after wait (at once when wait is zero); dropped instead when the
    // connection ends first.
    void After(std::chrono::steady_clock::duration wait, std::function<void()> then,
               std::function<void()> dropped = {});
    void Deliver(const Reply& reply, wire::Message answer);
    void SignOut();
    // The reply, with the time from now until it goes counted for the statement's kind.
    Reply Timed(StatementKind kind, Reply reply) const;

    const SessionContext& context_;
    boost::asio::any_io_executor strand_;
    boost::asio::steady_timer timer_;
    std::string peerAddress_;
    std::string peer_;
    AccountBinding binding_;
    std::shared_ptr<LiveSessions::Entry> live_;  // while signed in
    std::function<void()> endRequested_;
    std::function<void(bool)> signInChanged_;
    bool cancelled_ = false;
    LogBudget refusalLines_;  // refusals are logged at a bounded rate per connection
};

}  // namespace velmora::appserver
