/*
 * Keeps the signed-in operators' sessions in a hash map guarded by one mutex and keyed by a random
 * hex token. Each entry holds the session plus the times it was opened and last used. Open mints
 * the token and a separate CSRF token. Use looks a token up, erases it if it has run past its idle
 * time or lifetime, and otherwise refreshes its last use and returns a copy. Expired entries also
 * leave through Close, CloseAllOf, or a sweep at sign-in once the map is large. Free helpers make
 * tokens, compare them in constant time and read one cookie from a Cookie header.
 */
#include "console/OperatorSessions.h"

#include <sodium.h>

#include <vector>

namespace velmora::console {

// Beyond this many sessions, expired ones are swept out at each sign-in.
constexpr size_t kSweepAbove = 1000;

std::string OperatorSessions::Open(const std::string& operatorName, bool enrolling,
                                   const std::string& credentials, Clock::time_point now) {
    std::string token = RandomToken();
    std::lock_guard lock(mutex_);
    // Sweeping only above kSweepAbove means that below 1001 sessions an expired entry stays until
    // its own token is presented again.
    if (sessions_.size() > kSweepAbove) Sweep(now);
    // Assigning by token replaces any entry with that token; opened and lastUse both start at now.
    sessions_[token] = {{operatorName, RandomToken(), enrolling, credentials}, now, now};
    return token;
}

std::optional<OperatorSession> OperatorSessions::Use(const std::string& token,
                                                     Clock::time_point now) {
    // A request without a cookie gives an empty token and returns here without taking the lock.
    if (token.empty()) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(token);
    if (found == sessions_.end()) return std::nullopt;
    // An expired session is erased on sight, so its token fails now and on every later call.
    if (Expired(found->second, now)) {
        sessions_.erase(found);
        return std::nullopt;
    }
    found->second.lastUse = now;
    // The caller gets a copy, so closing the session afterwards does not change what it holds.
    return found->second.session;
}

void OperatorSessions::Close(const std::string& token) {
    std::lock_guard lock(mutex_);
    sessions_.erase(token);
}

void OperatorSessions::CloseAllOf(const std::string& operatorName) {
    std::lock_guard lock(mutex_);
    std::erase_if(sessions_, [&](const auto& entry) {
        return entry.second.session.operatorName == operatorName;
    });
}

bool OperatorSessions::Expired(const Entry& entry, Clock::time_point now) const {
    // Whichever limit comes first ends the session: with a 15-minute idle time and an 8-hour
    // lifetime, a session used every minute still ends 8 hours after opening. At exactly the limit
    // it counts as expired.
    return now - entry.lastUse >= idle_ || now - entry.opened >= lifetime_;
}

// Runs only from Open, which already holds mutex_.
void OperatorSessions::Sweep(Clock::time_point now) {
    std::erase_if(sessions_, [&](const auto& entry) { return Expired(entry.second, now); });
}

std::string RandomToken() {
    // sodium_init returns 1 when already started, so calling it on each token only fails if the
    // library cannot start at all.
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    // 32 bytes give 64 lowercase hex digits plus the terminating NUL, exactly filling the 65-byte
    // buffer.
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

bool SameToken(const std::string& a, const std::string& b) {
    // Different lengths return at once, so timing can show only the length; two empty strings
    // never match.
    return a.size() == b.size() && !a.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// For header "a=1; sid=xy" and name "sid", the segment "a=1" is skipped and "sid=xy" yields "xy".
// The '=' check keeps "sidx=1" from matching. "sid=" yields an empty value, the same as an absent
// cookie.
std::string CookieValue(const std::string& header, const std::string& name) {
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find(';', start);
        if (end == std::string::npos) end = header.size();
        // Leading spaces after a ';' are skipped; a segment of only spaces leaves first at or past
        // end and is ignored.
        size_t first = header.find_first_not_of(' ', start);
        if (first < end) {
            std::string pair = header.substr(first, end - first);
            if (pair.size() > name.size() && pair.compare(0, name.size(), name) == 0 &&
                pair[name.size()] == '=')
                return pair.substr(name.size() + 1);
        }
        start = end + 1;
    }
    return "";
}

}  // namespace velmora::console
