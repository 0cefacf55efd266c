#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

#include "appserver/GuessLedger.h"

namespace velmora::appserver {

// What paces password guessing; velmora-appserver's options set it. The defaults suit an office
// of a few hundred users behind one address: its typing errors stay far below the address's
// threshold, while one guesser is down to one guess a second after 30 failures.
struct SignInSettings {
    int addressThreshold = 30;  // failed sign-ins remembered from one address before pacing
    std::chrono::milliseconds firstDelay{1000};    // the pace at the threshold; doubles per failure
    std::chrono::milliseconds maxDelay{16000};     // the most one reply waits, inside 30 s
    std::chrono::milliseconds forgetEvery{10000};  // one remembered failure is forgotten per this
    GuessCapSettings cap;  // guesses at one user name, from whichever addresses
};

// Shared by every connection of the server: failed sign-ins per peer address, a count that
// forgets one failure every forgetEvery. Safe from any thread. (Guesses at one user name from
// many addresses are capped by the GuessLedger, in the database.)
//
// An address with threshold failures or more has its account queries (over all its
// connections) admitted one at a time, firstDelay apart, doubling with each further failure up
// to maxDelay. The count stops short of the point where it would take longer than about six
// forgetEvery periods to fall under the threshold again.
class SignInPolicy {
  public:
    using Clock = std::chrono::steady_clock;

    explicit SignInPolicy(const SignInSettings& settings) : settings_(settings) {}

    struct Admission {
        Clock::duration wait{};  // how long to hold the query before it is verified
        bool verify = true;      // false: the address's queue is full; answer "not found" then
    };
    // An account query from this address arrives. One admitted to be checked counts as a
    // failure until Checked() says otherwise, so many queries sent at once cannot all be
    // checked before the first failure is counted.
    Admission Admit(const std::string& address, Clock::time_point now = Clock::now());
    // The check of an admitted query has ended, whatever it found.
    void Checked(const std::string& address);
    // An account query from this address found no account: counts it.
    void Failed(const std::string& address, Clock::time_point now = Clock::now());

    SignInSettings Settings() const;
    // New settings from now on; the counts so far stay.
    void Reconfigure(const SignInSettings& settings);

  private:
    struct Tally {
        double failures = 0;  // remembered failures, falling by one every forgetEvery
        int checking = 0;     // admitted queries of an address still being checked
        Clock::time_point updated{};
        Clock::time_point nextSlot{};  // the earliest time the next paced reply may go
    };
    using Tallies = std::unordered_map<std::string, Tally>;

    Tally& Current(Tallies& tallies, const std::string& key, Clock::time_point now);
    void Count(Tally& tally, int threshold);
    // The pace for this tally; zero below the threshold.
    Clock::duration Interval(const Tally& tally, int threshold) const;
    // Takes the next slot of a paced tally: how long from now until it comes.
    Clock::duration TakeSlot(Tally& tally, int threshold, Clock::time_point now);
    void Prune(Tallies& tallies, Clock::time_point now);

    SignInSettings settings_;
    mutable std::mutex mutex_;
    Tallies addresses_;
};

// The address as it is counted and logged: an IPv4 address that reached an IPv6 socket is
// written as plain IPv4.
std::string CanonicalAddress(const std::string& address);

// The source an address belongs to, for known sources and per-prefix caps: an IPv4 address
// cut to ipv4Bits (32: itself; 24: "10.1.2.0/24"), an IPv6 address to its /64
// ("2001:db8:1:2::/64"). Anything else (not an address) is itself.
std::string SourcePrefix(const std::string& address, int ipv4Bits = 32);

// A user name as log lines show it: in double quotes, cut to 64 bytes, with quotes,
// backslashes and control characters (C0, DEL and C1, U+0080 to U+009F) escaped.
std::string QuotedUserName(const std::string& userName);

// The one line of a failed sign-in, and of a successful one, in fixed forms a log watcher can
// match (NAME as QuotedUserName writes it; SERVER as the live sessions name this server):
//   sign-in failed from ADDRESS for user "NAME"
//   signed in from ADDRESS as user "NAME" on SERVER
std::string FailedSignInLine(const std::string& address, const std::string& userName);
std::string SignedInLine(const std::string& address, const std::string& userName,
                         const std::string& server);

}  // namespace velmora::appserver
