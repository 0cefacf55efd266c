/*
 * Appends timestamped lines to an optional file, flushing after each one, and escapes peer text
 * into single log fields. A mutex serialises writes from several threads.
 */
#include "tests/rdpserver/EventLog.h"

#include <cstdio>
#include <stdexcept>

namespace velmora::rdpserver {

EventLog::EventLog(const std::string& path) {
    // An empty path leaves file_ null, and every Write() then returns without output.
    if (path.empty()) return;
    file_ = std::fopen(path.c_str(), "a");
    if (!file_) throw std::runtime_error("cannot open the event file " + path);
}

EventLog::~EventLog() {
    if (file_) std::fclose(file_);
}

void EventLog::Write(std::string_view line) {
    // Elapsed time is measured from construction with a monotonic clock, so changes of the wall
    // clock do not affect it.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start_);
    std::lock_guard lock(mutex_);
    if (!file_) return;
    std::fprintf(file_, "%lld %.*s\n", static_cast<long long>(elapsed.count()),
                 static_cast<int>(line.size()), line.data());
    std::fflush(file_);
}

std::string EventLog::Escape(std::string_view text) {
    // The marker \- keeps an empty text as a visible field, so the field count of the line stays
    // the same.
    if (text.empty()) return "\\-";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case ' ':
                out += "\\s";
                break;
            default:
                // Other control bytes and DEL become \xHH. Example: byte 1 becomes "\x01". Bytes
                // from 0x80 upward are kept as they are.
                if (byte < 0x20 || byte == 0x7f) {
                    // Five chars hold the four-character escape plus its terminating null.
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02x", byte);
                    out += hex;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

}  // namespace velmora::rdpserver
