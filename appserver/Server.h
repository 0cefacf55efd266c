#pragma once

#include <utility>  // before Asio: its awaitable header needs std::exchange

#include <boost/asio.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "appserver/Database.h"
#include "appserver/Listener.h"
#include "appserver/SignInPolicy.h"
#include "appserver/StatementExecutor.h"

namespace velmora::appserver {

struct ServerSettings {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string databaseUrl;
    int threads = 2;  // socket threads
    int dbPool = 4;   // database connections, and threads for a backend that may block
    std::chrono::milliseconds frameTimeout{10000};
    SignInSettings signIn;
};

// The application server object "VOdavaz.VOdavazDB": a listener over one database, run by a
// few threads until SIGTERM or SIGINT.
class Server {
  public:
    static constexpr const char* kServerName = "VOdavaz.VOdavazDB";

    explicit Server(const ServerSettings& settings);
    ~Server();

    std::string Address() const;  // host:port actually bound
    void Run();                   // returns after a signal stopped the server

  private:
    ServerSettings settings_;
    std::unique_ptr<Database> database_;
    StatementExecutor executor_;
    SignInPolicy signIn_;
    boost::asio::io_context io_;
    boost::asio::thread_pool blockingPool_;
    ConnectionContext context_;
    std::unique_ptr<Listener> listener_;
    boost::asio::signal_set signals_;
};

}  // namespace velmora::appserver
