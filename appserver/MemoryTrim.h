#pragma once

#include <utility>  // before Asio: its awaitable header needs std::exchange

#include <atomic>
#include <boost/asio.hpp>

namespace velmora::appserver {

// Hands freed memory back to the system a moment after large buffers were let go. The
// allocator keeps freed blocks for reuse, so without this a burst of half-received frames
// would leave the server at its peak size for good. Requests in one burst make one trim.
class MemoryTrim {
  public:
    explicit MemoryTrim(boost::asio::io_context& io);

    void Request();  // from any thread
    void Cancel();   // from any thread; a trim already due still runs

  private:
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::steady_timer timer_;
    std::atomic<bool> due_ = false;
};

}  // namespace velmora::appserver
