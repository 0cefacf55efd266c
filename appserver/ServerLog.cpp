/*
 * Filters lines by a process-wide level held in an atomic, flattens control characters, then
 * writes each line to stderr under one function-local mutex, in a format chosen by whether the
 * environment shows a systemd start. LogBudget is a token bucket in front of LogLine: it refills
 * by elapsed time under its own mutex, and the first line written after a refusal reports how many
 * were dropped.
 */
#include "appserver/ServerLog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace velmora::appserver {

namespace {

// A larger number is a less severe level, so LogLine drops any line whose level is numerically
// above this; at first it holds Info, the least severe, so every line passes.
std::atomic<int> leastSevere{static_cast<int>(LogLevel::Info)};

bool StartedBySystemd() {
    // Read once, on the first call, and kept for the rest of the process; either variable alone is
    // enough.
    static const bool started = std::getenv("JOURNAL_STREAM") || std::getenv("INVOCATION_ID");
    return started;
}

// A line as a terminal or log viewer shows it harmlessly: a database's detail may span lines
// (the log keeps one per event), and a client's text may hold control characters, C0 or C1
// (U+0080 to U+009F, two bytes in UTF-8), that a terminal would act on.
std::string Printable(const std::string& line) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        // At the last byte `next` is 0, so a trailing 0xC2 fails the C1 range test and is copied
        // unchanged.
        unsigned char next = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
        if (c == '\n' || c == '\r') {
            out += ' ';
        } else if (c < 0x20 || c == 0x7f) {
            // A C0 control or DEL becomes four visible characters, e.g. a tab (0x09) becomes
            // "\x09".
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += "\\u00";
            out += hex[next >> 4];
            out += hex[next & 15];
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

void SetLogLevel(LogLevel least) {
    leastSevere = static_cast<int>(least);
}

const char* LogLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Error:
            return "error";
        case LogLevel::Warning:
            return "warning";
        case LogLevel::Notice:
            return "notice";
        case LogLevel::Info:
            return "info";
    }
    return "info";
}

std::optional<LogLevel> ParseLogLevel(const std::string& name) {
    for (LogLevel level : {LogLevel::Error, LogLevel::Warning, LogLevel::Notice, LogLevel::Info})
        if (name == LogLevelName(level)) return level;
    return std::nullopt;
}

void LogLine(const std::string& line, LogLevel level) {
    if (static_cast<int>(level) > leastSevere.load(std::memory_order_relaxed)) return;
    static std::mutex mutex;
    std::string flat = Printable(line);
    std::lock_guard lock(mutex);
    if (StartedBySystemd()) {
        // The priority is the enum's syslog number, e.g. "<4>" for a warning, and the line carries
        // no timestamp.
        std::fprintf(stderr, "<%d>%s\n", static_cast<int>(level), flat.c_str());
    } else {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        // The program's own name: the web console logs through this too.
        std::fprintf(stderr, "%s %s: %s\n", stamp, program_invocation_short_name, flat.c_str());
    }
    std::fflush(stderr);
}

void LogBudget::Log(const std::string& line, LogLevel level) {
    unsigned long skipped = 0;
    {
        std::lock_guard lock(mutex_);
        auto now = std::chrono::steady_clock::now();
        // Tokens grow with elapsed time, capped at the burst: with 5 per second and a burst of 50,
        // a quiet 0.4 s adds 2 tokens, and a long quiet spell refills only to 50.
        tokens_ += std::chrono::duration<double>(now - last_).count() * perSecond_;
        if (tokens_ > burst_) tokens_ = burst_;
        last_ = now;
        // A refused line is only counted, inside the lock, so the count stays exact across
        // threads.
        if (tokens_ < 1) {
            ++skipped_;
            return;
        }
        tokens_ -= 1;
        skipped = skipped_;
        skipped_ = 0;
    }
    // Both writes happen after the budget's lock is released, so LogLine's own mutex is never
    // taken while this one is held.
    if (skipped) LogLine(std::to_string(skipped) + " similar lines left out", level);
    LogLine(line, level);
}

}  // namespace velmora::appserver
