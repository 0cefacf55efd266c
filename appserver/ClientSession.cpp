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
// How long a query waits before "not found" when the password checks' queue is full.
constexpr std::chrono::seconds kQueueFullWait{2};

bool IsLogout(StatementKind kind) {
    return kind == StatementKind::LogoutUpdate || kind == StatementKind::LogoutUpdateNarrowed;
}

}  // namespace

ClientSession::ClientSession(const SessionContext& context, asio::any_io_executor strand,
                             std::string peerAddress, std::string peer)
    : context_(context),
      strand_(std::move(strand)),
      timer_(strand_),
      peerAddress_(CanonicalAddress(peerAddress)),
      source_(SourcePrefix(peerAddress_, 32)),
      peer_(std::move(peer)),
      refusalLines_(kRefusalLinesPerSecond, kRefusalBurst) {}

void ClientSession::Cancel() {
    cancelled_ = true;
    timer_.cancel();
    live_.reset();
    if (binding_.SignedIn()) context_.accounts.Remove(binding_.Current().userName, this);
}

void ClientSession::Serve(const wire::Request& request, Reply reply) {
    auto checked = context_.executor.Check(request);
    if (auto* refusal = std::get_if<Refusal>(&checked))
        return Refuse(refusal->why, std::move(refusal->reply), reply);
    ParsedStatement& statement = std::get<ParsedStatement>(checked);
    reply = Timed(statement.kind, std::move(reply));
    if (statement.kind == StatementKind::AccountQuery) return SignIn(statement, std::move(reply));
    if (binding_.SignedIn() && context_.changes.Generation() != rightsSeen_)
        return Reconfirm(std::move(statement), request.kind, std::move(reply));
    Proceed(std::move(statement), request.kind, std::move(reply));
}

void ClientSession::Refuse(const std::string& why, wire::Message answer, const Reply& reply) {
    refusalLines_.Log(peer_ + " refused: " + why);
    Deliver(reply, std::move(answer));
}

void ClientSession::Proceed(ParsedStatement statement, wire::RequestKind kind, Reply reply) {
    if (!binding_.Allows(statement))
        return Refuse(
            std::string(StatementName(statement.kind)) +
                (binding_.SignedIn() ? " beyond the signed-in account" : " before signing in"),
            StatementExecutor::NotAllowed(), reply);
    if (auto why = OutOfBounds(statement))
        return Refuse(*why, StatementExecutor::NotAllowed(), reply);
    RunStatement(std::move(statement), kind, std::move(reply));
}

// What one connection may write is bounded: a few login rows, each value of a sane size.
std::optional<std::string> ClientSession::OutOfBounds(const ParsedStatement& statement) const {
    const SessionLimits& limits = context_.limits;
    const std::vector<std::string>& texts = statement.texts;
    if (statement.kind == StatementKind::LoginRowInsert) {
        if (loginRows_ >= limits.loginRows)
            return "login row insert beyond " + std::to_string(limits.loginRows) +
                   " on one connection";
        // texts: user name, caption (both matched against the account), login time, computer.
        if (texts[2].size() > limits.timeBytes)
            return "login time of " + std::to_string(texts[2].size()) + " bytes";
        if (texts[3].size() > limits.computerNameBytes)
            return "computer name of " + std::to_string(texts[3].size()) + " bytes";
    }
    if (IsLogout(statement.kind) && texts[0].size() > limits.timeBytes)
        return "logout time of " + std::to_string(texts[0].size()) + " bytes";
    return std::nullopt;
}

template <typename Result, typename Work, typename Then>
void ClientSession::ReadThen(Work work, Then then) {
    if (!context_.executor.MayBlock(StatementKind::CatalogueQuery)) return then(work());
    asio::post(context_.blockingPool, [self = shared_from_this(), work = std::move(work),
                                       then = std::move(then)]() mutable {
        Result result = work();
        asio::post(self->strand_, [result = std::move(result), then = std::move(then)]() mutable {
            then(std::move(result));
        });
    });
}

// The tables that grant rights changed since the binding was confirmed: read the account again
// before the statement runs.
void ClientSession::Reconfirm(ParsedStatement statement, wire::RequestKind kind, Reply reply) {
    auto self = shared_from_this();
    std::string userName = binding_.Current().userName;
    ReadThen<Reread>([self, userName] { return self->ReadAccountAgain(userName); },
                     [self, statement = std::move(statement), kind,
                      reply = std::move(reply)](Reread reread) mutable {
                         if (self->cancelled_) return;
                         self->Reconfirmed(reread, std::move(statement), kind, std::move(reply));
                     });
}

// Any thread: touches the database only. The generation is read first, so a change made while
// the rows are read is seen at the next statement.
ClientSession::Reread ClientSession::ReadAccountAgain(const std::string& userName) const {
    StatementExecutor& executor = context_.executor;
    Reread reread;
    reread.generation = context_.changes.Generation();
    try {
        for (StoredAccount& account : executor.FindAccounts(userName)) reread.account = account;
        reread.locked = executor.IsLocked(userName);
        reread.catalogue = executor.ReadCatalogue(userName);
    } catch (const DatabaseError& error) {
        reread.failure = StatementExecutor::Failure(error, StatementKind::CatalogueQuery, peer_);
    }
    return reread;
}

void ClientSession::Reconfirmed(const Reread& reread, ParsedStatement statement,
                                wire::RequestKind kind, Reply reply) {
    if (reread.failure) return Deliver(reply, *reread.failure);
    if (!binding_.SignedIn()) return Proceed(std::move(statement), kind, std::move(reply));
    const SignedInAccount& held = binding_.Current();
    const char* why = nullptr;
    if (!reread.account)
        why = "account removed";
    else if (reread.account->password != held.password)
        why = "password changed";
    else if (reread.account->winUserName.value_or("") != held.winUserName)
        why = "Windows account changed";
    else if (reread.locked)
        why = "account locked";
    if (why) {
        SignOut(why);
        return Refuse(std::string(StatementName(statement.kind)) + " after the sign-out",
                      StatementExecutor::NotAllowed(), reply);
    }
    binding_.RefreshCatalogue(reread.catalogue.appCodes, reread.catalogue.appCaptions);
    rightsSeen_ = reread.generation;
    Proceed(std::move(statement), kind, std::move(reply));
}

void ClientSession::RunStatement(ParsedStatement statement, wire::RequestKind kind, Reply reply) {
    std::vector<InsertedLoginRow> rows;
    if (IsLogout(statement.kind)) rows = binding_.RowsFor(statement);
    if (statement.kind == StatementKind::LoginRowInsert) ++loginRows_;
    if (!context_.executor.MayBlock(statement.kind)) {
        Outcome outcome = Execute(statement, kind, rows);
        Learn(statement, outcome);
        return Deliver(reply, std::move(outcome.answer));
    }
    // The database may wait on the network or a lock: run the statement on the pool and
    // answer from the connection's strand when it is done.
    asio::post(context_.blockingPool, [self = shared_from_this(), statement = std::move(statement),
                                       kind, rows = std::move(rows),
                                       reply = std::move(reply)]() mutable {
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
    Outcome outcome{IsLogout(statement.kind) ? executor.RunLogout(statement, rows, peer_)
                                             : executor.Run(statement, kind, peer_),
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
    Query asked{query.texts[0], query.texts[1], Clock::now(), false, std::nullopt};
    SignInPolicy::Admission admission = context_.signIn.Admit(peerAddress_, asked.arrived);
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
    After(
        admission.wait,
        [self, asked = std::move(asked), reply]() mutable {
            self->Triage(std::move(asked), std::move(reply));
        },
        [self] { self->context_.signIn.Checked(self->peerAddress_); });
}

// Whether the source is known for the name and, if not, whether the name's guesses are capped:
// read where statements may block, decided on the strand.
void ClientSession::Triage(Query query, Reply reply) {
    auto self = shared_from_this();
    asio::post(context_.blockingPool, [self, query = std::move(query),
                                       reply = std::move(reply)]() mutable {
        std::optional<GuessLedger::Gate> gate;
        std::optional<wire::Message> failure;
        try {
            query.known = self->context_.guesses.IsKnown(query.userName, self->source_);
            gate = query.known ? GuessLedger::Gate{} : self->context_.guesses.Admit(query.userName);
        } catch (const DatabaseError& error) {
            failure = StatementExecutor::Failure(error, StatementKind::AccountQuery, self->peer_);
        }
        asio::post(self->strand_,
                   [self, query = std::move(query), gate, failure = std::move(failure),
                    reply = std::move(reply)]() mutable {
                       self->Admitted(std::move(query), gate, std::move(failure), std::move(reply));
                   });
    });
}

void ClientSession::Admitted(Query query, std::optional<GuessLedger::Gate> gate,
                             std::optional<wire::Message> failure, Reply reply) {
    auto self = shared_from_this();
    if (cancelled_) return context_.signIn.Checked(peerAddress_);
    if (failure) {
        context_.signIn.Checked(peerAddress_);
        return Deliver(reply, *failure);
    }
    if (gate->capped) query.holdTo = query.arrived + context_.guesses.Settings().hold;
    if (gate->capped && !gate->check) {
        // The name's check is taken: "not found" without a check, at the same time a checked
        // reply would come. Admit counted it, so the name stays capped while guessing goes on.
        context_.signIn.Checked(peerAddress_);
        context_.signIn.Failed(peerAddress_);
        context_.metrics.SignInConcluded(ServerMetrics::SignIn::Unchecked);
        refusalLines_.Log(FailedSignInLine(peerAddress_, query.userName) +
                          " (not checked: the name's guesses are capped)");
        return After(*query.holdTo - Clock::now(),
                     [self, reply] { self->Deliver(reply, StatementExecutor::NoAccountRows()); });
    }
    PasswordChecks::Job job;
    job.prefix = SourcePrefix(peerAddress_, context_.limits.ipv4PrefixBits);
    job.known = query.known;
    job.wanted = [weak = weak_from_this()] {
        auto session = weak.lock();
        return session && !session->cancelled_;
    };
    job.dropped = [self] { self->context_.signIn.Checked(self->peerAddress_); };
    job.run = [self, query, reply] {
        Verdict verdict = self->CheckPassword(query);
        asio::post(self->strand_, [self, verdict = std::move(verdict), query, reply] {
            self->Conclude(verdict, query, reply);
        });
    };
    if (context_.checks.Submit(std::move(job))) return;
    context_.signIn.Checked(peerAddress_);
    After(kQueueFullWait, [self, reply] {
        self->context_.metrics.SignInConcluded(ServerMetrics::SignIn::Unchecked);
        self->Refuse("account query not checked: the password checks' queue is full",
                     StatementExecutor::NoAccountRows(), reply);
    });
}

// Any thread: an unknown name costs one verification, like a wrong password; a locked account
// is found and refused after its check, so it is answered as a wrong password is, in the same
// time. A row that matches and still holds a cipher text, or a hash with weaker parameters, is
// stored again.
ClientSession::Verdict ClientSession::CheckPassword(const Query& query) const {
    StatementExecutor& executor = context_.executor;
    Verdict verdict;
    try {
        std::vector<StoredAccount> accounts = executor.FindAccounts(query.userName);
        if (accounts.empty()) SpendVerificationTime(query.cipherText);
        for (const StoredAccount& account : accounts) {
            if (!VerifySignInPassword(account.password, query.cipherText)) continue;
            verdict.account = account;
            break;
        }
        if (verdict.account && executor.IsLocked(verdict.account->userName))
            verdict.account.reset();
        // A failure from an unknown source was counted when it was admitted; one from a known
        // source does not count against the name (its address's pace bounds it).
        if (!verdict.account) return verdict;
        if (SignInPasswordNeedsRehash(verdict.account->password)) {
            try {
                std::string hash = HashSignInPassword(query.cipherText);
                executor.ReplacePassword(verdict.account->userName, verdict.account->password,
                                         hash);
                verdict.account->password = hash;
                LogLine(peer_ + " sign-in password stored again as a hash");
            } catch (const DatabaseError& error) {
                LogLine(peer_ + " sign-in password not stored again: " + error.what());
            }
        }
        context_.guesses.RememberSource(verdict.account->userName, source_);
        verdict.catalogue = executor.ReadCatalogue(verdict.account->userName);
    } catch (const DatabaseError& error) {
        verdict.account.reset();
        verdict.failure = StatementExecutor::Failure(error, StatementKind::AccountQuery, peer_);
    }
    return verdict;
}

// On the strand: signs the connection in, or counts the failure; a reply to a capped name from
// an unknown source, right or wrong, goes at the time it was held to.
void ClientSession::Conclude(const Verdict& verdict, const Query& query, const Reply& reply) {
    context_.signIn.Checked(peerAddress_);
    if (verdict.failure) return Deliver(reply, *verdict.failure);
    Clock::duration wait = query.holdTo ? *query.holdTo - Clock::now() : Clock::duration::zero();
    auto self = shared_from_this();
    if (!verdict.account) {
        context_.metrics.SignInConcluded(ServerMetrics::SignIn::Failed);
        context_.signIn.Failed(peerAddress_);
        LogLine(FailedSignInLine(peerAddress_, query.userName));
        return After(wait,
                     [self, reply] { self->Deliver(reply, StatementExecutor::NoAccountRows()); });
    }
    // Signed in when the reply goes, so a held reply gives nothing away before its time.
    After(wait, [self, verdict, query, reply] {
        const StoredAccount& account = *verdict.account;
        // The generation read before the rows were: a change since is seen at the next
        // statement.
        self->rightsSeen_ = self->context_.changes.Generation();
        self->binding_.SignIn({account.userName, account.winUserName.value_or(""), account.password,
                               verdict.catalogue.appCodes, verdict.catalogue.appCaptions});
        std::weak_ptr<ClientSession> weak = self;
        self->context_.accounts.Add(account.userName, self.get(), [weak] {
            if (auto session = weak.lock(); session && session->close_)
                session->close_("signed-in connections of the account over their cap");
        });
        self->live_ = self->context_.live.Open(account.userName, self->peerAddress_, [weak] {
            if (auto session = weak.lock(); session && session->close_)
                session->close_("ended by an operator");
        });
        self->context_.metrics.SignInConcluded(ServerMetrics::SignIn::Succeeded);
        LogLine(
            SignedInLine(self->peerAddress_, account.userName, self->context_.live.ServerName()));
        if (self->signInChanged_) self->signInChanged_(true);
        self->Deliver(reply, StatementExecutor::AccountRows(account, query.cipherText));
    });
}

void ClientSession::SignOut(const std::string& why) {
    if (!binding_.SignedIn()) return;
    if (!why.empty()) LogLine(peer_ + " signed out: " + why);
    context_.accounts.Remove(binding_.Current().userName, this);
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
