#include "appserver/SignInPolicy.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cmath>
#include <functional>

namespace velmora::appserver {

using Clock = SignInPolicy::Clock;

namespace {

// Beyond this many tallies the forgotten ones are swept out, so names made up by a guesser
// cannot grow the server without bound.
constexpr size_t kSweepAbove = 10000;

// A user name as it is counted: a long one (up to 64 KiB may come) by its start and a hash of
// the rest, so made-up names cannot make the tallies large.
std::string UserNameKey(const std::string& userName) {
    constexpr size_t kKeptBytes = 128;
    if (userName.size() <= kKeptBytes) return userName;
    return userName.substr(0, kKeptBytes) + "#" + std::to_string(userName.size()) + "#" +
           std::to_string(std::hash<std::string>{}(userName));
}

}  // namespace

SignInSettings SignInPolicy::Settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void SignInPolicy::Reconfigure(const SignInSettings& settings) {
    std::lock_guard lock(mutex_);
    settings_ = settings;
}

SignInPolicy::Admission SignInPolicy::Admit(const std::string& address, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    Tally& tally = Current(addresses_, CanonicalAddress(address), now);
    if (Interval(tally, settings_.addressThreshold) == Clock::duration::zero()) {
        ++tally.checking;
        return {};
    }
    Clock::duration wait = TakeSlot(tally, settings_.addressThreshold, now);
    if (wait > settings_.maxDelay) return {settings_.maxDelay, false};
    ++tally.checking;
    return {wait, true};
}

void SignInPolicy::Checked(const std::string& address) {
    std::lock_guard lock(mutex_);
    auto found = addresses_.find(CanonicalAddress(address));
    if (found != addresses_.end() && found->second.checking > 0) --found->second.checking;
}

Clock::duration SignInPolicy::Failed(const std::string& address, const std::string& userName,
                                     Clock::time_point now) {
    std::lock_guard lock(mutex_);
    Count(Current(addresses_, CanonicalAddress(address), now), settings_.addressThreshold);
    Tally& user = Current(userNames_, UserNameKey(userName), now);
    Count(user, settings_.userThreshold);
    if (Interval(user, settings_.userThreshold) == Clock::duration::zero()) return {};
    return std::min<Clock::duration>(TakeSlot(user, settings_.userThreshold, now),
                                     settings_.maxDelay);
}

SignInPolicy::Tally& SignInPolicy::Current(Tallies& tallies, const std::string& key,
                                           Clock::time_point now) {
    if (tallies.size() > kSweepAbove) Prune(tallies, now);
    Tally& tally = tallies[key];
    if (tally.updated != Clock::time_point{}) {
        double forgotten = std::chrono::duration<double>(now - tally.updated) /
                           std::chrono::duration<double>(settings_.forgetEvery);
        tally.failures = std::max(0.0, tally.failures - forgotten);
    }
    tally.updated = now;
    return tally;
}

void SignInPolicy::Count(Tally& tally, int threshold) {
    // Enough steps to reach the longest pace, and one more: beyond that more failures add
    // nothing, so the count is back under the threshold within a bounded time.
    double doublings = std::ceil(std::log2(std::max(
        1.0, static_cast<double>(settings_.maxDelay.count()) / settings_.firstDelay.count())));
    tally.failures = std::min(tally.failures + 1, threshold + doublings + 1);
}

Clock::duration SignInPolicy::Interval(const Tally& tally, int threshold) const {
    // A failure partly forgotten still counts whole.
    int beyond = static_cast<int>(std::ceil(tally.failures - 1e-9)) + tally.checking - threshold;
    if (beyond < 0) return Clock::duration::zero();
    auto interval = settings_.firstDelay * (int64_t{1} << std::min(beyond, 30));
    return std::min<Clock::duration>(interval, settings_.maxDelay);
}

Clock::duration SignInPolicy::TakeSlot(Tally& tally, int threshold, Clock::time_point now) {
    Clock::time_point slot = std::max(now, tally.nextSlot);
    if (slot - now > settings_.maxDelay) return slot - now;  // full: the slot stays free
    tally.nextSlot = slot + Interval(tally, threshold);
    return slot - now;
}

void SignInPolicy::Prune(Tallies& tallies, Clock::time_point now) {
    for (auto it = tallies.begin(); it != tallies.end();) {
        double forgotten = std::chrono::duration<double>(now - it->second.updated) /
                           std::chrono::duration<double>(settings_.forgetEvery);
        bool forgottenAll = it->second.failures <= forgotten && it->second.checking == 0 &&
                            it->second.nextSlot <= now;
        it = forgottenAll ? tallies.erase(it) : std::next(it);
    }
}

std::string CanonicalAddress(const std::string& address) {
    boost::system::error_code error;
    auto parsed = boost::asio::ip::make_address(address, error);
    if (error) return address;
    if (parsed.is_v6() && parsed.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, parsed.to_v6())
            .to_string();
    return parsed.to_string();
}

std::string QuotedUserName(const std::string& userName) {
    constexpr size_t kNameBytes = 64;
    std::string name = "\"";
    size_t end = std::min(userName.size(), kNameBytes);
    // Cut on a character boundary: the wire carries UTF-8.
    while (end < userName.size() && end > 0 && (userName[end] & 0xC0) == 0x80) --end;
    for (size_t i = 0; i < end; ++i) {
        unsigned char c = static_cast<unsigned char>(userName[i]);
        if (c == '"' || c == '\\') {
            name += '\\';
            name += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            name += "\\x";
            name += hex[c >> 4];
            name += hex[c & 15];
        } else {
            name += static_cast<char>(c);
        }
    }
    if (end < userName.size()) name += "...";
    return name + "\"";
}

std::string FailedSignInLine(const std::string& address, const std::string& userName) {
    return "sign-in failed from " + CanonicalAddress(address) + " for user " +
           QuotedUserName(userName);
}

std::string SignedInLine(const std::string& address, const std::string& userName,
                         const std::string& server) {
    return "signed in from " + CanonicalAddress(address) + " as user " + QuotedUserName(userName) +
           " on " + server;
}

}  // namespace velmora::appserver
