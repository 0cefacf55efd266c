#include "appserver/Server.h"

#include <sys/resource.h>
#include <systemd/sd-daemon.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>
#include <thread>
#include <vector>

#include "appserver/PasswordHash.h"
#include "appserver/Schema.h"

namespace velmora::appserver {

namespace asio = boost::asio;

namespace {

// Descriptors kept out of the connections' reach: database files and connections, the log,
// the accept that must still take a connection to refuse it.
size_t DescriptorReserve(int dbPool) {
    return 64 + 4 * static_cast<size_t>(std::max(1, dbPool));
}

ConnectionLimits EffectiveLimits(const ServerSettings& settings) {
    ConnectionLimits limits = settings.limits;
    limits.total = std::min(limits.total, ConnectionsTheDescriptorsAllow(settings.dbPool));
    limits.perAddress = std::min(limits.perAddress, limits.total);
    return limits;
}

}  // namespace

size_t ConnectionsTheDescriptorsAllow(int dbPool) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    size_t reserve = DescriptorReserve(dbPool);
    return limit.rlim_cur > reserve * 2 ? limit.rlim_cur - reserve : limit.rlim_cur / 2;
}

Server::Server(const ServerSettings& settings)
    : settings_(settings),
      database_(OpenDatabase(settings.databaseUrl, settings.dbPool, MissingFile::Refuse,
                             settings.statementTimeout)),
      executor_(*database_),
      signIn_(settings.signIn),
      guesses_(*database_, settings.signIn.cap),
      changes_(*database_, settings.databaseUrl),
      accounts_(settings.perAccount),
      blockingPool_(static_cast<size_t>(std::max(1, settings.dbPool))),
      checks_(static_cast<size_t>(std::max(1, settings.checkThreads)), settings.checkQueue),
      context_{{executor_, blockingPool_, signIn_, guesses_, checks_, changes_, accounts_,
                settings.session},
               settings.frameTimeout,
               settings.signInTimeout,
               settings.idleTimeout,
               kServerName,
               refusals_,
               [this] { memoryTrim_.Request(); }},
      signals_(io_, SIGTERM, SIGINT, SIGHUP),
      grace_(io_) {
    if (!settings.tlsCertificate.empty())
        tls_ = TlsContext::Load(settings.tlsCertificate, settings.tlsKey);
    // HOST is an address or a name ("localhost"); a name listens on the first address it has.
    asio::ip::tcp::resolver resolver(io_);
    boost::system::error_code error;
    auto found = resolver.resolve(
        settings.host, std::to_string(settings.port),
        asio::ip::resolver_base::passive | asio::ip::resolver_base::numeric_service, error);
    if (error || found.empty())
        throw std::runtime_error("cannot listen on " + settings.host + ": " + error.message());
    const asio::ip::tcp::endpoint endpoint = found.begin()->endpoint();
    listener_ = std::make_unique<Listener>(io_, endpoint, context_, EffectiveLimits(settings),
                                           settings.session.ipv4PrefixBits,
                                           [this] { return CurrentTls(); });
}

Server::~Server() {
    blockingPool_.join();
}

std::string Server::Address() const {
    auto endpoint = listener_->LocalEndpoint();
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

std::shared_ptr<const TlsContext> Server::CurrentTls() {
    std::lock_guard lock(tlsMutex_);
    return tls_;
}

void Server::WaitForSignal() {
    signals_.async_wait([this](boost::system::error_code error, int signal) {
        if (error) return;
        if (signal != SIGHUP) return BeginStop(signal);
        Reload();
        WaitForSignal();
    });
}

// The certificate and key are what an operator renews in place; new connections use the new
// ones. Everything else needs a restart, and a reload that fails keeps what runs.
void Server::Reload() {
    if (settings_.tlsCertificate.empty()) {
        LogLine("SIGHUP: nothing to reload (no TLS certificate); still running");
        return;
    }
    try {
        auto fresh = TlsContext::Load(settings_.tlsCertificate, settings_.tlsKey);
        std::lock_guard lock(tlsMutex_);
        tls_ = std::move(fresh);
        LogLine("SIGHUP: TLS certificate " + settings_.tlsCertificate + " reloaded");
    } catch (const TlsSetupError& failure) {
        LogLine(std::string("SIGHUP: TLS certificate not reloaded, the old one stays: ") +
                    failure.what(),
                LogLevel::Error);
    }
}

void Server::BeginStop(int signal) {
    auto grace = std::chrono::duration_cast<std::chrono::seconds>(settings_.shutdownGrace);
    LogLine("stopping on signal " + std::to_string(signal) +
            ": answering the statements received, at most " + std::to_string(grace.count()) + " s");
    sd_notify(0, "STOPPING=1");
    grace_.expires_after(settings_.shutdownGrace);
    grace_.async_wait([this](boost::system::error_code error) {
        if (error) return;
        LogLine("grace time over: closing the connections still open", LogLevel::Warning);
        graceRanOut_ = true;
        listener_->Abort();
        // A statement still running in the database holds its connection; the server stops
        // without waiting for its reply.
        grace_.expires_after(std::chrono::seconds(1));
        grace_.async_wait([this](boost::system::error_code waitError) {
            if (!waitError) io_.stop();
        });
    });
    listener_->Stop([this] {
        asio::post(io_, [this] {
            grace_.cancel();
            memoryTrim_.Cancel();
        });
    });
}

void Server::Run() {
    WaitForSignal();
    listener_->Start();
    // A database that is down is no reason not to serve: statements fail until it is back. The
    // operator still learns at once that the URL does not reach it.
    try {
        database_->Run("select 1");
        // An installation set up by an older velmora-admin lacks the server's own tables.
        database_->RunInTransaction(ServerTableStatements(database_->Kind()));
    } catch (const DatabaseError& error) {
        LogLine(std::string("database not reachable yet, or the server's tables not created (run "
                            "'velmora-admin init'): ") +
                    error.what(),
                LogLevel::Warning);
    }
    // The first verification pays for the hash's memory and the library's set-up; paid here,
    // the first client's check costs what every other one costs.
    SpendVerificationTime("warm-up");
    LogLine("accepting at most " + std::to_string(listener_->Limits().total) + " connections, " +
            std::to_string(listener_->Limits().perAddress) + " from one address");
    LogLine("listening on " + Address() + " (" +
            (database_->Kind() == Dialect::Sqlite ? "SQLite" : "PostgreSQL") +
            (tls_ ? ", TLS 1.3" : ", plain TCP") + ")");
    sd_notify(0, "READY=1");
    // With the acceptor closed and every connection ended, run() runs out of work and returns.
    std::vector<std::thread> threads;
    for (int i = 1; i < std::max(1, settings_.threads); ++i)
        threads.emplace_back([this] { io_.run(); });
    io_.run();
    for (auto& thread : threads) thread.join();
    if (graceRanOut_) {
        LogLine("stopped at the end of the grace time");
        return;
    }
    blockingPool_.join();
    LogLine("stopped");
}

}  // namespace velmora::appserver
