#pragma once

#include <utility>  // before Asio: its awaitable header needs std::exchange

#include <boost/asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appserver/Database.h"
#include "appserver/StatementParser.h"

namespace velmora::appserver {

// The signed-in connections of this server, as rows of VelmoraLiveSessions that any tool can
// read: who, from where, since when, the application and login row once chosen, the last
// statement. A connection changes only memory; a heartbeat writes what changed, in one
// transaction on the blocking pool, never on a socket thread, and refreshes the Heartbeat of
// every row of this server. The same heartbeat deletes the rows of servers that stopped
// beating (a Heartbeat older than the expiry) and closes the connections whose row an operator
// marked EndRequested = 1.
class LiveSessions {
  public:
    using Clock = std::chrono::system_clock;

    // One signed-in connection's row; the connection holds it while it is signed in, and the
    // row is deleted at the heartbeat after it is let go.
    class Entry {
      public:
        ~Entry();
        const std::string& Id() const { return id_; }
        // A statement of the signed-in connection was answered. From its strand.
        void Ran(const ParsedStatement& statement, bool succeeded);

        struct Shared;  // the register's state, which entries outlive the register in

      private:
        friend class LiveSessions;
        Entry(std::shared_ptr<Shared> shared, std::string id)
            : shared_(std::move(shared)), id_(std::move(id)) {}
        std::shared_ptr<Shared> shared_;
        std::string id_;
    };

    struct Settings {
        std::chrono::milliseconds heartbeat{2000};  // zero: no rows are written
        std::chrono::seconds expiry{60};            // a row not refreshed for this long is dead
    };

    LiveSessions(Database& database, boost::asio::io_context& io,
                 boost::asio::thread_pool& blockingPool, Settings settings);
    ~LiveSessions();

    // Records a connection signed in as userName from source; endRequested runs (on the
    // heartbeat's strand) when an operator asks for the connection to be closed.
    std::shared_ptr<Entry> Open(const std::string& userName, const std::string& source,
                                std::function<void()> endRequested);

    // serverName goes into every row's Server column. Starts the heartbeat, whose first beat
    // deletes rows this server name left behind (a crash).
    void Start(const std::string& serverName);
    // No heartbeat after this one; the rows stay until Forget or their expiry.
    void Stop();
    // Deletes every row of this server now, waiting for the database: at the end of a stop.
    void Forget();

    const std::string& ServerName() const { return serverName_; }
    size_t Count() const;

  private:
    struct Batch;
    void Beat();
    void Arm(std::chrono::milliseconds after);
    Batch Collect();
    void Write(Batch batch);
    void Conclude(Batch batch, std::vector<Result> results, const std::string& failure);

    Database& database_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::thread_pool& blockingPool_;
    boost::asio::steady_timer timer_;
    const Settings settings_;
    std::shared_ptr<Entry::Shared> shared_;
    std::string serverName_;
    bool stopped_ = false;
    bool failing_ = false;  // the last beat failed; the next success says so in the log
};

// The server's name in the Server column and the sign-in log line: the host's name and the
// port it accepts clients on, so two servers on one machine are told apart.
std::string LiveServerName(int port);

// Times as the server's tables keep them: UTC 'YYYY-MM-DD HH:MM:SS', which sorts as text.
std::string UtcText(LiveSessions::Clock::time_point when);

}  // namespace velmora::appserver
