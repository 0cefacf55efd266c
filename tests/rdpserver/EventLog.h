#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace velmora::rdpserver {

// The event file: one line per event, "<milliseconds since start> <kind> <fields...>", written and
// flushed at once so that a test reading the file sees every event the server has handled. Safe
// to use from the channel threads. Without a file the events go nowhere.
class EventLog {
  public:
    explicit EventLog(const std::string& path);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // `line` is "<kind> <fields...>"; text taken from a peer must go through Escape().
    void Write(std::string_view line);

    // Text of a peer as one field: backslash, control characters and blanks become escapes
    // (\\ \n \r \t \s \xHH), every other byte (UTF-8 included) is kept; the empty text is \-.
    static std::string Escape(std::string_view text);

  private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace velmora::rdpserver
