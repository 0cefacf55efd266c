#pragma once

#include <utility>  // before Asio: its awaitable header needs std::exchange

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appserver/AccountBinding.h"
#include "appserver/AccountRegister.h"
#include "appserver/ChangeWatch.h"
#include "appserver/GuessLedger.h"
#include "appserver/LiveSessions.h"
#include "appserver/Metrics.h"
#include "appserver/PasswordChecks.h"
#include "appserver/ServerLog.h"
#include "appserver/SignInPolicy.h"
#include "appserver/StatementExecutor.h"
#include "broker/Wire.h"

namespace velmora::appserver {

// Bounds on what one signed-in connection may write.
struct SessionLimits {
    int loginRows = 8;      // login row inserts per connection (a client writes one)
    size_t timeBytes = 32;  // a login or logout time
    size_t computerNameBytes = 255;
    int ipv4PrefixBits = 32;  // the source prefix of an IPv4 address (IPv6: its /64)
};

// What a session needs of the server.
struct SessionContext {
    StatementExecutor& executor;
    boost::asio::thread_pool& blockingPool;  // where statements that may block run
    SignInPolicy& signIn;                    // the pace per address
    GuessLedger& guesses;                    // the cap per user name, and known sources
    PasswordChecks& checks;                  // where passwords are checked, fairly
    ChangeWatch& changes;                    // whether rights may have changed
    AccountRegister& accounts;               // signed-in connections per account
    SessionLimits limits;
    ServerMetrics& metrics;
    LiveSessions& live;  // where a signed-in connection is recorded
};

// The statements of one client connection, as the account it signed in as may run them. The
// connection hands it each request; the session decides, runs the statement where it may block
// and answers through the callback on the connection's strand.
//
// The account query signs the connection in: after the pace the sign-in policy sets for the
// peer's address (a timer on the strand, never a waiting thread), the server looks up whether
// the source is known for the name and whether the name's guesses are capped, then checks the
// password on the password-check pool. Signed in, the account's rights are confirmed again
// before a statement whenever the tables that grant them changed. A statement the account may
// not run gets the reply of a statement outside the contract.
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
    // Called from any thread when the connection must close (its account passed its cap).
    void OnClose(std::function<void(const std::string& reason)> close) {
        close_ = std::move(close);
    }

    // Answers one request: reply runs exactly once, on the strand, unless Cancel() came first.
    // Called on the strand, one request at a time.
    void Serve(const wire::Request& request, Reply reply);

    // The connection ends: no reply is delivered after this. Called on the strand.
    void Cancel();

  private:
    using Clock = std::chrono::steady_clock;
    // An account query on its way: what it asked and when it came.
    struct Query {
        std::string userName, cipherText;
        Clock::time_point arrived;
        bool known = false;                       // the source is known for the name
        std::optional<Clock::time_point> holdTo;  // the name is capped: no reply before this
    };
    // What checking an account query's password found.
    struct Verdict {
        std::optional<StoredAccount> account;  // the row whose password matched (not locked)
        StoredCatalogue catalogue;             // that account's catalogue
        std::optional<wire::Message> failure;  // the database failed: the reply that says so
    };
    // The account's rows read again while signed in.
    struct Reread {
        uint64_t generation = 0;
        std::optional<StoredAccount> account;
        bool locked = false;
        StoredCatalogue catalogue;
        std::optional<wire::Message> failure;
    };
    // What running one statement found: the reply and, for a catalogue query, the catalogue as
    // it stands now, for the statements that follow.
    struct Outcome {
        wire::Message answer;
        std::optional<StoredCatalogue> catalogue;
    };

    void Refuse(const std::string& why, wire::Message answer, const Reply& reply);
    void Proceed(ParsedStatement statement, wire::RequestKind kind, Reply reply);
    std::optional<std::string> OutOfBounds(const ParsedStatement& statement) const;
    void Reconfirm(ParsedStatement statement, wire::RequestKind kind, Reply reply);
    Reread ReadAccountAgain(const std::string& userName) const;
    void Reconfirmed(const Reread& reread, ParsedStatement statement, wire::RequestKind kind,
                     Reply reply);
    void RunStatement(ParsedStatement statement, wire::RequestKind kind, Reply reply);
    Outcome Execute(const ParsedStatement& statement, wire::RequestKind kind,
                    const std::vector<InsertedLoginRow>& rows) const;
    void Learn(const ParsedStatement& statement, Outcome& outcome);
    // Runs work where a database read may block (the pool, or at once for SQLite reads), then
    // then on the strand with its result.
    template <typename Result, typename Work, typename Then>
    void ReadThen(Work work, Then then);

    void SignIn(const ParsedStatement& query, Reply reply);
    void Triage(Query query, Reply reply);
    void Admitted(Query query, std::optional<GuessLedger::Gate> gate,
                  std::optional<wire::Message> failure, Reply reply);
    Verdict CheckPassword(const Query& query) const;
    void Conclude(const Verdict& verdict, const Query& query, const Reply& reply);
    void SignOut(const std::string& why = "");
    // Runs then on the strand after wait (at once when wait is zero); dropped instead when the
    // connection ends first.
    void After(Clock::duration wait, std::function<void()> then,
               std::function<void()> dropped = {});
    void Deliver(const Reply& reply, wire::Message answer);
    // The reply, with the time from now until it goes counted for the statement's kind.
    Reply Timed(StatementKind kind, Reply reply) const;

    const SessionContext& context_;
    boost::asio::any_io_executor strand_;
    boost::asio::steady_timer timer_;
    std::string peerAddress_;
    std::string source_;  // the prefix the address belongs to
    std::string peer_;
    AccountBinding binding_;
    uint64_t rightsSeen_ = 0;  // the change generation the binding was last confirmed at
    int loginRows_ = 0;
    std::shared_ptr<LiveSessions::Entry> live_;  // while signed in
    std::function<void(bool)> signInChanged_;
    std::function<void(const std::string&)> close_;
    std::atomic<bool> cancelled_ = false;
    LogBudget refusalLines_;  // refusals are logged at a bounded rate per connection
};

}  // namespace velmora::appserver
