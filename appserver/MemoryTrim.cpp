/*
 * Coalesces requests: the first one since the last trim arms a 200 ms timer on the strand, and
 * when it fires it calls malloc_trim.
 */
#include "appserver/MemoryTrim.h"

#include <malloc.h>

#include <chrono>

namespace velmora::appserver {

namespace asio = boost::asio;

MemoryTrim::MemoryTrim(asio::io_context& io) : strand_(asio::make_strand(io)), timer_(strand_) {}

void MemoryTrim::Request() {
    if (due_.exchange(true)) return;
    asio::post(strand_, [this] {
        timer_.expires_after(std::chrono::milliseconds(200));
        // The error code is ignored, so a cancelled wait also clears due_ and trims at once.
        timer_.async_wait([this](boost::system::error_code) {
            due_ = false;
            malloc_trim(0);
        });
    });
}

void MemoryTrim::Cancel() {
    asio::post(strand_, [this] { timer_.cancel(); });
}

}  // namespace velmora::appserver
