#pragma once

#include <utility>  // before Asio: its awaitable header needs std::exchange

#include <boost/asio.hpp>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "appserver/Database.h"

namespace velmora::appserver {

// Whether the database answers now, as the health endpoint tells a balancer or a monitor. A
// probe reaches the database as a new connection would (Database::Probe) on the blocking pool,
// so a hung database holds a pool thread, never a socket thread; each check waits at most its
// bound. One probe runs at a time: checks that arrive while it runs share its answer, so a
// database that hangs is not asked again and again.
class DatabaseHealth {
  public:
    struct Verdict {
        bool healthy = false;
        std::string reason;  // why not, for the operator
        std::chrono::milliseconds took{};
    };
    using Done = std::function<void(const Verdict&)>;

    DatabaseHealth(Database& database, boost::asio::io_context& io,
                   boost::asio::thread_pool& blockingPool, std::chrono::milliseconds bound);

    // done runs once, on this object's strand, within the bound.
    void Check(Done done);

  private:
    struct Waiter {
        Done done;
        boost::asio::steady_timer timer;
        bool answered = false;
        explicit Waiter(Done d, const boost::asio::any_io_executor& executor)
            : done(std::move(d)), timer(executor) {}
    };
    void Probe();
    void Answer(Waiter& waiter, const Verdict& verdict);

    Database& database_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::thread_pool& blockingPool_;
    const std::chrono::milliseconds bound_;
    std::list<std::shared_ptr<Waiter>> waiters_;
    bool probing_ = false;
};

}  // namespace velmora::appserver
