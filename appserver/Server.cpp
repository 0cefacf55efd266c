#include "appserver/Server.h"

#include <stdexcept>
#include <thread>
#include <vector>

#include "appserver/ServerLog.h"

namespace velmora::appserver {

namespace asio = boost::asio;

Server::Server(const ServerSettings& settings)
    : settings_(settings),
      database_(OpenDatabase(settings.databaseUrl, settings.dbPool)),
      executor_(*database_),
      signIn_(settings.signIn),
      blockingPool_(static_cast<size_t>(std::max(1, settings.dbPool))),
      context_{{executor_, blockingPool_, signIn_}, settings.frameTimeout, kServerName},
      signals_(io_, SIGTERM, SIGINT) {
    // HOST is an address or a name ("localhost"); a name listens on the first address it has.
    asio::ip::tcp::resolver resolver(io_);
    boost::system::error_code error;
    auto found = resolver.resolve(
        settings.host, std::to_string(settings.port),
        asio::ip::resolver_base::passive | asio::ip::resolver_base::numeric_service, error);
    if (error || found.empty())
        throw std::runtime_error("cannot listen on " + settings.host + ": " + error.message());
    const asio::ip::tcp::endpoint endpoint = found.begin()->endpoint();
    listener_ = std::make_unique<Listener>(io_, endpoint, context_);
}

Server::~Server() {
    blockingPool_.join();
}

std::string Server::Address() const {
    auto endpoint = listener_->LocalEndpoint();
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

void Server::Run() {
    signals_.async_wait([this](boost::system::error_code error, int signal) {
        if (error) return;
        LogLine("stopping on signal " + std::to_string(signal));
        listener_->Stop();
    });
    listener_->Start();
    // A database that is down is no reason not to serve: statements fail until it is back. The
    // operator still learns at once that the URL does not reach it.
    try {
        database_->Run("select 1");
    } catch (const DatabaseError& error) {
        LogLine(std::string("database not reachable yet: ") + error.what());
    }
    LogLine("listening on " + Address() + " (" +
            (database_->Kind() == Dialect::Sqlite ? "SQLite" : "PostgreSQL") + ")");
    // With the acceptor closed and every connection ended, run() runs out of work and returns.
    std::vector<std::thread> threads;
    for (int i = 1; i < std::max(1, settings_.threads); ++i)
        threads.emplace_back([this] { io_.run(); });
    io_.run();
    for (auto& thread : threads) thread.join();
    blockingPool_.join();
    LogLine("stopped");
}

}  // namespace velmora::appserver
