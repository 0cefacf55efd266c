#include "appserver/Server.h"

#include <sys/resource.h>
#include <systemd/sd-daemon.h>

#include "appserver/ConfigReload.h"
#include "appserver/MeteredDatabase.h"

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

// HOST is an address or a name ("localhost"); a name is taken at the first address it has.
asio::ip::tcp::endpoint Resolve(asio::io_context& io, const std::string& host, int port) {
    asio::ip::tcp::resolver resolver(io);
    boost::system::error_code error;
    auto found = resolver.resolve(
        host, std::to_string(port),
        asio::ip::resolver_base::passive | asio::ip::resolver_base::numeric_service, error);
    if (error || found.empty())
        throw std::runtime_error("cannot listen on " + host + ": " + error.message());
    return found.begin()->endpoint();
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
      database_(std::make_unique<MeteredDatabase>(
          OpenDatabase(settings.databaseUrl, settings.dbPool, MissingFile::Refuse,
                       settings.statementTimeout),
          metrics_)),
      executor_(*database_),
      signIn_(settings.signIn),
      guesses_(*database_, settings.signIn.cap),
      changes_(*database_, settings.databaseUrl),
      accounts_(settings.perAccount),
      blockingPool_(static_cast<size_t>(std::max(1, settings.dbPool))),
      checks_(static_cast<size_t>(std::max(1, settings.checkThreads)), settings.checkQueue),
      live_(*database_, io_, blockingPool_, settings.liveSessions),
      health_(*database_, io_, blockingPool_, settings.healthBound),
      context_{{executor_, blockingPool_, signIn_, guesses_, checks_, changes_, accounts_,
                settings.session, metrics_, live_},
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
    listener_ = std::make_unique<Listener>(
        io_, Resolve(io_, settings.host, settings.port), context_, EffectiveLimits(settings),
        settings.session.ipv4PrefixBits, [this] { return CurrentTls(); }, settings.proxyFrom);
    if (settings.http)
        http_ = std::make_unique<HttpListener>(
            io_, Resolve(io_, settings.http->host, settings.http->port), metrics_, health_);
    SetLogLevel(settings.logLevel);
    metrics_.WatchSessions([this] { return static_cast<double>(live_.Count()); });
    metrics_.WatchChecksWaiting([this] { return static_cast<double>(checks_.Waiting()); });
}

Server::~Server() {
    blockingPool_.join();
}

std::string Server::Address() const {
    auto endpoint = listener_->LocalEndpoint();
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

std::string Server::HttpAddress() const {
    return http_ ? http_->Address() : std::string();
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

// The configuration as it stands now, applied where a running server can take it; a file with
// a fault changes nothing. The TLS pair is loaded again whether its names changed or not: the
// operator renews the files in place.
void Server::Reload() {
    if (!reread_) return ReloadTls(settings_);
    ServerSettings fresh;
    try {
        fresh = reread_();
    } catch (const std::exception& fault) {
        LogLine(std::string("SIGHUP: configuration not applied, the running settings stay: ") +
                    fault.what(),
                LogLevel::Error);
        return;
    }
    auto changes = CompareSettings(settings_, fresh);
    Apply(fresh);
    for (const SettingChange& change : changes)
        LogLine("SIGHUP: " + change.name + " " + (change.was.empty() ? "(none)" : change.was) +
                    " -> " + (change.now.empty() ? "(none)" : change.now) +
                    (change.live ? " applied" : " needs a restart"),
                change.live ? LogLevel::Notice : LogLevel::Warning);
    if (changes.empty()) LogLine("SIGHUP: configuration read again, nothing changed");
}

void Server::Apply(const ServerSettings& fresh) {
    listener_->SetLimits(EffectiveLimits(fresh));
    settings_.limits = fresh.limits;
    signIn_.Reconfigure(fresh.signIn);
    settings_.signIn = fresh.signIn;
    SetLogLevel(fresh.logLevel);
    settings_.logLevel = fresh.logLevel;
    settings_.shutdownGrace = fresh.shutdownGrace;
    if (settings_.tlsCertificate.empty() == fresh.tlsCertificate.empty()) ReloadTls(fresh);
}

// New connections use the new pair; a pair that does not load leaves the old one in force.
void Server::ReloadTls(const ServerSettings& settings) {
    if (settings.tlsCertificate.empty()) {
        if (!reread_) LogLine("SIGHUP: nothing to reload (no TLS certificate); still running");
        return;
    }
    try {
        auto fresh = TlsContext::Load(settings.tlsCertificate, settings.tlsKey);
        std::lock_guard lock(tlsMutex_);
        tls_ = std::move(fresh);
        settings_.tlsCertificate = settings.tlsCertificate;
        settings_.tlsKey = settings.tlsKey;
        LogLine("SIGHUP: TLS certificate " + settings.tlsCertificate + " reloaded");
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
    if (http_) http_->Stop();  // a balancer checking health takes the server out at once
    live_.Stop();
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
    live_.Start(LiveServerName(listener_->LocalEndpoint().port()));
    if (http_) http_->Start();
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
            (tls_ ? ", TLS 1.3" : ", plain TCP") + ") as " + live_.ServerName());
    if (http_) LogLine("health and metrics on http://" + HttpAddress() + "/healthz and /metrics");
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
    live_.Forget();
    LogLine("stopped");
}

}  // namespace velmora::appserver
