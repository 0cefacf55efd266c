#include "appserver/ClientSession.h"

#include <algorithm>

#include "appserver/PasswordHash.h"
#include "appserver/ServerLog.h"

namespace velmora::appserver {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// A connection sending refused statements one after another (a sweep of log keys, say) gets
// 10 log lines at once, then one every 6 seconds; the next line says how many were left out.
constexpr double kRefusalBurst = 10;
constexpr double kRefusalLinesPerSecond = 1.0 / 6;

}  // namespace

ClientSession::ClientSession(const SessionContext& context, asio::any_io_executor strand,
                             std::string peerAddress, std::string peer)
    : context_(context),
      strand_(std::move(strand)),
      timer_(strand_),
      peerAddress_(CanonicalAddress(peerAddress)),
      peer_(std::move(peer)),
      refusalLines_(kRefusalLinesPerSecond, kRefusalBurst) {}

void ClientSession::Cancel() {
    cancelled_ = true;
    timer_.cancel();
    live_.reset();
}

void ClientSession::Serve(const wire::Request& request, Reply reply) {
    auto checked = context_.executor.Check(request);
    if (auto* refusal = std::get_if<Refusal>(&checked))
        return Refuse(refusal->why, std::move(refusal->reply), reply);
    const ParsedStatement& statement = std::get<ParsedStatement>(checked);
    reply = Timed(statement.kind, std::move(reply));
    if (statement.kind == StatementKind::AccountQuery) return SignIn(statement, std::move(reply));
    if (!binding_.Allows(statement))
        return Refuse(
            std::string(StatementName(statement.kind)) +
                (binding_.SignedIn() ? " beyond the signed-in account" : " before signing in"),
            StatementExecutor::NotAllowed(), reply);
    RunStatement(statement, request.kind, std::move(reply));
}

void ClientSession::Refuse(const std::string& why, wire::Message answer, const Reply& reply) {
    refusalLines_.Log(peer_ + " refused: " + why);
    Deliver(reply, std::move(answer));
}

void ClientSession::RunStatement(const ParsedStatement& statement, wire::RequestKind kind,
                                 Reply reply) {
    std::vector<InsertedLoginRow> rows;
    if (statement.kind == StatementKind::LogoutUpdate ||
        statement.kind == StatementKind::LogoutUpdateNarrowed)
        rows = binding_.RowsFor(statement);
    if (!context_.executor.MayBlock(statement.kind)) {
        Outcome outcome = Execute(statement, kind, rows);
        Learn(statement, outcome);
        return Deliver(reply, std::move(outcome.answer));
    }
    // The database may wait on the network or a lock: run the statement on the pool and
    // answer from the connection's strand when it is done.
    asio::post(context_.blockingPool, [self = shared_from_this(), statement, kind,
                                       rows = std::move(rows), reply = std::move(reply)]() mutable {
        Outcome outcome = self->Execute(statement, kind, rows);
        asio::post(self->strand_, [self, statement = std::move(statement), reply = std::move(reply),
                                   outcome = std::move(outcome)]() mutable {
            self->Learn(statement, outcome);
            self->Deliver(reply, std::move(outcome.answer));
        });
    });
}

// Any thread: touches the database only.
ClientSession::Outcome ClientSession::Execute(const ParsedStatement& statement,
                                              wire::RequestKind kind,
                                              const std::vector<InsertedLoginRow>& rows) const {
    StatementExecutor& executor = context_.executor;
    bool logout = statement.kind == StatementKind::LogoutUpdate ||
                  statement.kind == StatementKind::LogoutUpdateNarrowed;
    Outcome outcome{
        logout ? executor.RunLogout(statement, rows, peer_) : executor.Run(statement, kind, peer_),
        std::nullopt};
    if (statement.kind == StatementKind::CatalogueQuery &&
        std::holds_alternative<wire::Rows>(outcome.answer)) {
        try {
            outcome.catalogue = executor.ReadCatalogue(statement.texts[0]);
        } catch (const DatabaseError&) {
            // The catalogue read at the sign-in stays in force.
        }
    }
    return outcome;
}

// On the strand: what the statement's outcome tells the binding.
void ClientSession::Learn(const ParsedStatement& statement, Outcome& outcome) {
    auto* affected = std::get_if<wire::Affected>(&outcome.answer);
    if (statement.kind == StatementKind::LoginRowInsert && affected && affected->rows > 0)
        binding_.Inserted(statement);
    if (live_) live_->Ran(statement, !std::holds_alternative<wire::Error>(outcome.answer));
    if (outcome.catalogue)
        binding_.RefreshCatalogue(std::move(outcome.catalogue->appCodes),
                                  std::move(outcome.catalogue->appCaptions));
}

void ClientSession::SignIn(const ParsedStatement& query, Reply reply) {
    SignOut();  // whatever comes of it, the earlier account is gone
    const std::string& userName = query.texts[0];
    const std::string& cipherText = query.texts[1];
    auto arrived = Clock::now();
    SignInPolicy::Admission admission = context_.signIn.Admit(peerAddress_, arrived);
    auto self = shared_from_this();
    if (!admission.verify) {
        // The address has more sign-ins waiting than its pace allows within the longest wait:
        // this one is answered as not found after that wait, without being checked. No password
        // was tried, so it is a refusal (logged at its bounded rate), not a failed sign-in.
        return After(admission.wait, [self, reply] {
            self->context_.metrics.SignInConcluded(ServerMetrics::SignIn::Unchecked);
            self->Refuse("account query not checked: too many waiting from this address",
                         StatementExecutor::NoAccountRows(), reply);
        });
    }
    if (admission.wait > Clock::duration::zero()) context_.metrics.SignInPaced();
    context_.metrics.CheckAdmitted();
    After(
        admission.wait,
        [self, userName, cipherText, arrived, reply] {
            self->Verify(userName, cipherText, arrived, reply);
        },
        [self] {
            self->context_.signIn.Checked(self->peerAddress_);
            self->context_.metrics.CheckEnded();
        });
}

// Checks the password on the blocking pool and concludes on the strand.
void ClientSession::Verify(const std::string& userName, const std::string& cipherText,
                           Clock::time_point arrived, Reply reply) {
    asio::post(
        context_.blockingPool, [self = shared_from_this(), userName, cipherText, arrived, reply] {
            Verdict verdict = self->CheckPassword(userName, cipherText);
            asio::post(self->strand_,
                       [self, verdict = std::move(verdict), userName, cipherText, arrived, reply] {
                           self->Conclude(verdict, userName, cipherText, arrived, reply);
                       });
        });
}

// Any thread: an unknown name costs one verification, like a wrong password. A row that
// matches and still holds a cipher text, or a hash with weaker parameters, is stored again.
ClientSession::Verdict ClientSession::CheckPassword(const std::string& userName,
                                                    const std::string& cipherText) const {
    StatementExecutor& executor = context_.executor;
    Verdict verdict;
    try {
        std::vector<StoredAccount> accounts = executor.FindAccounts(userName);
        if (accounts.empty()) SpendVerificationTime(cipherText);
        for (const StoredAccount& account : accounts) {
            if (!VerifySignInPassword(account.password, cipherText)) continue;
            verdict.account = account;
            break;
        }
        if (!verdict.account) return verdict;
        if (SignInPasswordNeedsRehash(verdict.account->password)) {
            try {
                executor.ReplacePassword(verdict.account->userName, verdict.account->password,
                                         HashSignInPassword(cipherText));
                LogLine(peer_ + " sign-in password stored again as a hash");
            } catch (const DatabaseError& error) {
                LogLine(peer_ + " sign-in password not stored again: " + error.what());
            }
        }
        verdict.catalogue = executor.ReadCatalogue(verdict.account->userName);
    } catch (const DatabaseError& error) {
        verdict.account.reset();
        verdict.failure = StatementExecutor::Failure(error, StatementKind::AccountQuery, peer_);
    }
    return verdict;
}

// On the strand: signs the connection in, or counts the failure and holds its reply.
void ClientSession::Conclude(const Verdict& verdict, const std::string& userName,
                             const std::string& cipherText, Clock::time_point arrived,
                             const Reply& reply) {
    context_.signIn.Checked(peerAddress_);
    context_.metrics.CheckEnded();
    if (verdict.failure) return Deliver(reply, *verdict.failure);
    if (verdict.account) {
        const StoredAccount& account = *verdict.account;
        binding_.SignIn({account.userName, account.winUserName.value_or(""),
                         verdict.catalogue.appCodes, verdict.catalogue.appCaptions});
        live_ = context_.live.Open(account.userName, peerAddress_, endRequested_);
        context_.metrics.SignInConcluded(ServerMetrics::SignIn::Succeeded);
        LogLine(SignedInLine(peerAddress_, account.userName, context_.live.ServerName()));
        if (signInChanged_) signInChanged_(true);
        return Deliver(reply, StatementExecutor::AccountRows(account, cipherText));
    }
    context_.metrics.SignInConcluded(ServerMetrics::SignIn::Failed);
    Clock::duration wait = context_.signIn.Failed(peerAddress_, userName);
    LogLine(FailedSignInLine(peerAddress_, userName));
    // No reply is held longer than the longest wait since its query arrived.
    Clock::duration left = context_.signIn.Settings().maxDelay - (Clock::now() - arrived);
    wait = std::clamp(wait, Clock::duration::zero(), std::max(left, Clock::duration::zero()));
    After(wait, [self = shared_from_this(), reply] {
        self->Deliver(reply, StatementExecutor::NoAccountRows());
    });
}

void ClientSession::SignOut() {
    if (!binding_.SignedIn()) return;
    binding_.SignOut();
    live_.reset();
    if (signInChanged_) signInChanged_(false);
}

void ClientSession::After(Clock::duration wait, std::function<void()> then,
                          std::function<void()> dropped) {
    if (wait <= Clock::duration::zero()) return then();
    timer_.expires_after(wait);
    timer_.async_wait([self = shared_from_this(), then = std::move(then),
                       dropped = std::move(dropped)](boost::system::error_code error) {
        if (!error && !self->cancelled_) return then();
        if (dropped) dropped();
    });
}

void ClientSession::Deliver(const Reply& reply, wire::Message answer) {
    if (!cancelled_) reply(std::move(answer));
}

ClientSession::Reply ClientSession::Timed(StatementKind kind, Reply reply) const {
    return [&metrics = context_.metrics, kind, started = Clock::now(),
            reply = std::move(reply)](wire::Message answer) {
        metrics.StatementAnswered(kind, Clock::now() - started);
        reply(std::move(answer));
    };
}

}  // namespace velmora::appserver
