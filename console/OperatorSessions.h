#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace velmora::console {

// The console's signed-in operators, in memory (a restart signs everyone out). A session is
// named by a random token the browser keeps in an HttpOnly cookie, and carries its own random
// CSRF token that every change must send back in a header. A session ends after idle time
// without a request, and after its lifetime whatever it did.
struct OperatorSession {
    std::string operatorName;
    std::string csrfToken;
    bool enrolling = false;  // signed in with a password, still to confirm the second factor
    // What the operator signed in with (the password's hash and the TOTP secret): a session ends
    // once they change ('operator passwd', 'operator reset-totp').
    std::string credentials;
};

class OperatorSessions {
  public:
    using Clock = std::chrono::steady_clock;

    OperatorSessions(Clock::duration idle, Clock::duration lifetime)
        : idle_(idle), lifetime_(lifetime) {}

    // A new session; returns its token.
    std::string Open(const std::string& operatorName, bool enrolling,
                     const std::string& credentials, Clock::time_point now = Clock::now());
    // The session of a token, counting this as its latest use; nullopt when unknown or expired.
    std::optional<OperatorSession> Use(const std::string& token,
                                       Clock::time_point now = Clock::now());
    void Close(const std::string& token);
    void CloseAllOf(const std::string& operatorName);

    Clock::duration Lifetime() const { return lifetime_; }

  private:
    struct Entry {
        OperatorSession session;
        Clock::time_point opened;
        Clock::time_point lastUse;
    };
    bool Expired(const Entry& entry, Clock::time_point now) const;
    void Sweep(Clock::time_point now);

    const Clock::duration idle_;
    const Clock::duration lifetime_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> sessions_;
};

// 256 random bits as 64 hex digits.
std::string RandomToken();
// Compares in constant time.
bool SameToken(const std::string& a, const std::string& b);
// The value of one cookie in a Cookie header; empty when absent.
std::string CookieValue(const std::string& header, const std::string& name);

}  // namespace velmora::console
