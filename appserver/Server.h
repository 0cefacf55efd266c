#pragma once

#include <utility>  // before Asio: its awaitable header needs std::exchange

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "appserver/AccountRegister.h"
#include "appserver/ChangeWatch.h"
#include "appserver/ConnectionLimiter.h"
#include "appserver/Database.h"
#include "appserver/DatabaseHealth.h"
#include "appserver/GuessLedger.h"
#include "appserver/HttpListener.h"
#include "appserver/Listener.h"
#include "appserver/LiveSessions.h"
#include "appserver/MemoryTrim.h"
#include "appserver/Metrics.h"
#include "appserver/PasswordChecks.h"
#include "appserver/ServerLog.h"
#include "appserver/SignInPolicy.h"
#include "appserver/StatementExecutor.h"
#include "appserver/TlsContext.h"
#include "broker/Endpoint.h"

namespace velmora::appserver {

struct ServerSettings {
    std::string host = "0.0.0.0";
    int port = 3390;
    std::string databaseUrl;
    int threads = 2;  // socket threads
    int dbPool = 4;   // database connections, and threads for a backend that may block
    std::chrono::milliseconds frameTimeout{10000};
    std::chrono::milliseconds signInTimeout{300000};  // time to retype a mistyped password
    std::chrono::milliseconds shutdownGrace{10000};
    std::chrono::milliseconds statementTimeout{20000};        // PostgreSQL; below the client's 30 s
    std::chrono::milliseconds idleTimeout{12 * 3600 * 1000};  // a signed-in connection, idle
    ConnectionLimits limits;
    size_t perAccount = 4;    // signed-in connections of one account
    int checkThreads = 2;     // the password checks' own threads
    size_t checkQueue = 256;  // password checks of unknown sources waiting, at most
    SessionLimits session;
    ProxySources proxyFrom;      // balancers whose PROXY header names the client; none by default
    std::string tlsCertificate;  // PEM files; both empty: plain TCP
    std::string tlsKey;
    SignInSettings signIn;
    std::optional<Endpoint> http;  // of /healthz and /metrics; none: no HTTP listener
    std::chrono::milliseconds healthBound{2000};  // the database must answer /healthz in this
    LiveSessions::Settings liveSessions;
    LogLevel logLevel = LogLevel::Info;
};

// The application server object "VOdavaz.VOdavazDB": a listener over one database, run by a
// few threads (docs/server.md has the map). SIGTERM or SIGINT stop it: no new connections, the
// statements already received are answered, then it ends, within a grace time. SIGHUP reads the
// configuration again and applies what a running server can take (see ConfigReload.h), or
// reloads the TLS pair. Its signed-in connections are rows of the live sessions table; with
// --http it serves its health and metrics.
class Server {
  public:
    static constexpr const char* kServerName = "VOdavaz.VOdavazDB";

    explicit Server(const ServerSettings& settings);
    ~Server();

    std::string Address() const;      // host:port actually bound
    std::string HttpAddress() const;  // the same of the HTTP listener; empty: none
    void Run();                       // returns after a signal stopped the server
    // Where SIGHUP reads the settings again (the command line and its configuration file);
    // raises OptionsError naming the fault. Unset: SIGHUP reloads the TLS pair only.
    void ReadSettingsWith(std::function<ServerSettings()> reread) { reread_ = std::move(reread); }
    // The grace time ran out: a statement may still be running in the database, and the
    // process should end without waiting for it (std::_Exit), as the operator asked.
    bool GraceRanOut() const { return graceRanOut_; }

  private:
    void WaitForSignal();
    void Reload();
    void ReloadTls(const ServerSettings& settings);
    void Apply(const ServerSettings& fresh);
    void BeginStop(int signal);
    std::shared_ptr<const TlsContext> CurrentTls();

    ServerSettings settings_;
    std::function<ServerSettings()> reread_;
    ServerMetrics metrics_;
    std::unique_ptr<Database> database_;
    StatementExecutor executor_;
    SignInPolicy signIn_;
    GuessLedger guesses_;
    ChangeWatch changes_;
    AccountRegister accounts_;
    boost::asio::io_context io_;
    boost::asio::thread_pool blockingPool_;
    PasswordChecks checks_;
    LiveSessions live_;
    DatabaseHealth health_;
    LogBudget refusals_{5, 50};
    MemoryTrim memoryTrim_{io_};
    ConnectionContext context_;
    std::mutex tlsMutex_;
    std::shared_ptr<const TlsContext> tls_;
    std::unique_ptr<Listener> listener_;
    std::unique_ptr<HttpListener> http_;
    boost::asio::signal_set signals_;
    boost::asio::steady_timer grace_;
    std::atomic<bool> graceRanOut_ = false;
};

// The limit of open descriptors (raised to the hard limit at start) less what the server keeps
// for its database, log and accepting: the most connections it can hold.
size_t ConnectionsTheDescriptorsAllow(int dbPool);

}  // namespace velmora::appserver
