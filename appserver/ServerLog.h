#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::appserver {

// Syslog priorities, as the journal reads them from a "<N>" prefix.
enum class LogLevel { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// One line on stderr; lines from different threads never mix. Started by systemd (the journal
// takes stderr), a line carries its priority as "<N>" and no time of its own, since the journal
// stamps it; otherwise it starts with the local time. Callers never pass a password, a cipher
// text or a statement text.
void LogLine(const std::string& line, LogLevel level = LogLevel::Info);

// Lines less severe than this are not written (at first, every line is). Any thread.
void SetLogLevel(LogLevel least);
// "error", "warning", "notice", "info", as the configuration names them.
const char* LogLevelName(LogLevel level);
std::optional<LogLevel> ParseLogLevel(const std::string& name);

// Bounds how often one kind of line is written: at most `burst` lines, refilled at `perSecond`.
// A line that finds no room is counted, and the next line that is written says how many were
// left out. Safe from any thread.
class LogBudget {
  public:
    LogBudget(double perSecond, double burst)
        : perSecond_(perSecond), burst_(burst), tokens_(burst) {}

    void Log(const std::string& line, LogLevel level = LogLevel::Notice);

  private:
    std::mutex mutex_;
    const double perSecond_;
    const double burst_;
    double tokens_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    unsigned long skipped_ = 0;
};

}  // namespace velmora::appserver
