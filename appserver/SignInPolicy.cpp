/*
 * Paces account queries per peer address and writes the fixed sign-in log lines. Each public
 * SignInPolicy method takes the mutex, then Current fetches the address's tally and lowers its
 * failure count by the time since its last update. Admit uses Interval and TakeSlot to hand out
 * slots spaced by the current pace, Failed raises the count through Count, and Checked undoes the
 * in-flight mark Admit adds. Each Admit that returns verify true raises checking and needs a
 * matching Checked, or that count keeps adding to the pace. The free functions canonicalize
 * addresses, cut them to source prefixes and quote user names for logs.
 */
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
    // Canonicalizing first makes an IPv4-mapped IPv6 peer and its plain IPv4 form share one tally.
    Tally& tally = Current(addresses_, CanonicalAddress(address), now);
    // Below the threshold there is no wait, but the query still counts as checking, so a burst of
    // simultaneous queries reaches the threshold together.
    if (Interval(tally, settings_.addressThreshold) == Clock::duration::zero()) {
        ++tally.checking;
        return {};
    }
    Clock::duration wait = TakeSlot(tally, settings_.addressThreshold, now);
    // A refused query is not counted as checking, and TakeSlot left nextSlot unchanged, so a
    // refusal takes no slot.
    if (wait > settings_.maxDelay) return {settings_.maxDelay, false};
    ++tally.checking;
    return {wait, true};
}

void SignInPolicy::Checked(const std::string& address) {
    std::lock_guard lock(mutex_);
    auto found = addresses_.find(CanonicalAddress(address));
    // An unknown address, or one with nothing in flight, is ignored, so a stray call cannot drive
    // checking below zero.
    if (found != addresses_.end() && found->second.checking > 0) --found->second.checking;
}

void SignInPolicy::Failed(const std::string& address, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    Count(Current(addresses_, CanonicalAddress(address), now), settings_.addressThreshold);
}

SignInPolicy::Tally& SignInPolicy::Current(Tallies& tallies, const std::string& key,
                                           Clock::time_point now) {
    // The sweep runs before the lookup, so the reference returned is never to an entry the sweep
    // erased.
    if (tallies.size() > kSweepAbove) Prune(tallies, now);
    Tally& tally = tallies[key];
    // A default updated time marks a tally just created, with nothing yet to forget.
    if (tally.updated != Clock::time_point{}) {
        // With forgetEvery 10 s and 25 s elapsed, 2.5 failures are forgotten: 4 falls to 1.5.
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
    // With firstDelay 1 s and maxDelay 16 s, log2(16) is 4, so the count stops at 30 + 4 + 1 = 35.
    tally.failures = std::min(tally.failures + 1, threshold + doublings + 1);
}

Clock::duration SignInPolicy::Interval(const Tally& tally, int threshold) const {
    // A failure partly forgotten still counts whole.
    int beyond = static_cast<int>(std::ceil(tally.failures - 1e-9)) + tally.checking - threshold;
    if (beyond < 0) return Clock::duration::zero();
    // The shift is capped at 30 so it cannot overflow before the maxDelay cap applies.
    auto interval = settings_.firstDelay * (int64_t{1} << std::min(beyond, 30));
    return std::min<Clock::duration>(interval, settings_.maxDelay);
}

Clock::duration SignInPolicy::TakeSlot(Tally& tally, int threshold, Clock::time_point now) {
    Clock::time_point slot = std::max(now, tally.nextSlot);
    // Example: nextSlot 20 s ahead with maxDelay 16 s returns 20 s, which Admit refuses.
    if (slot - now > settings_.maxDelay) return slot - now;  // full: the slot stays free
    tally.nextSlot = slot + Interval(tally, threshold);
    return slot - now;
}

void SignInPolicy::Prune(Tallies& tallies, Clock::time_point now) {
    for (auto it = tallies.begin(); it != tallies.end();) {
        double forgotten = std::chrono::duration<double>(now - it->second.updated) /
                           std::chrono::duration<double>(settings_.forgetEvery);
        // A tally is erased only when decay would bring it to zero, nothing is in flight and no
        // pending slot lies ahead.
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

std::string SourcePrefix(const std::string& address, int ipv4Bits) {
    boost::system::error_code error;
    auto parsed = boost::asio::ip::make_address(CanonicalAddress(address), error);
    if (error) return address;
    if (parsed.is_v4()) {
        if (ipv4Bits >= 32) return parsed.to_string();
        // Bits 24 give mask 0xFFFFFF00; zero or fewer bits give mask 0, avoiding a shift by 32.
        uint32_t mask = ipv4Bits <= 0 ? 0 : ~uint32_t{0} << (32 - ipv4Bits);
        auto network = boost::asio::ip::make_address_v4(parsed.to_v4().to_uint() & mask);
        return network.to_string() + "/" + std::to_string(ipv4Bits);
    }
    auto bytes = parsed.to_v6().to_bytes();
    // Zeroing the last 8 of the 16 bytes keeps the /64 network.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::make_address_v6(bytes).to_string() + "/64";
}

std::string QuotedUserName(const std::string& userName) {
    constexpr size_t kNameBytes = 64;
    std::string name = "\"";
    size_t end = std::min(userName.size(), kNameBytes);
    // Cut on a character boundary: the wire carries UTF-8.
    while (end < userName.size() && end > 0 && (userName[end] & 0xC0) == 0x80) --end;
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < end; ++i) {
        unsigned char c = static_cast<unsigned char>(userName[i]);
        // Zero past the end means a C2 byte in last place is written as it stands.
        unsigned char next = i + 1 < end ? static_cast<unsigned char>(userName[i + 1]) : 0;
        if (c == '"' || c == '\\') {
            name += '\\';
            name += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            name += "\\x";
            name += hex[c >> 4];
            name += hex[c & 15];
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // A C1 control (U+0080 to U+009F: NEL, CSI, ...) is two bytes in UTF-8; terminals
            // and log viewers act on it as on a C0 one.
            name += "\\u00";
            name += hex[next >> 4];
            name += hex[next & 15];
            // Skips the second byte, already written as hex.
            ++i;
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
