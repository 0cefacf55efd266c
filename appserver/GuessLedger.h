#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "appserver/Database.h"

namespace velmora::appserver {

// What caps guessing at one account, whichever addresses the guesses come from.
struct GuessCapSettings {
    int userThreshold = 10;                            // failures of a name before its cap holds
    std::chrono::milliseconds checkEvery{30000};       // checks of a capped name, at first
    std::chrono::milliseconds checkEveryMost{300000};  // ... growing to one per this
    std::chrono::milliseconds hold{3000};  // every reply to a capped name from an unknown source
    std::chrono::milliseconds forgetEvery{10000};  // one failure of a name forgotten per this
    std::chrono::hours knownFor{24 * 30};          // a source stays known this long
};

// Failed sign-ins per user name and the sources each account signed in from, kept in the
// installation's database (VelmoraGuesses, VelmoraKnownSources), so several servers on one
// PostgreSQL count together and cap together. Every call is a statement or two; call it where
// statements may block. Raises DatabaseError.
class GuessLedger {
  public:
    GuessLedger(Database& database, const GuessCapSettings& settings);

    const GuessCapSettings& Settings() const { return settings_; }

    // True when the account signed in from this source (SourcePrefix) within knownFor.
    bool IsKnown(const std::string& userName, const std::string& source);
    void RememberSource(const std::string& userName, const std::string& source);

    struct Gate {
        bool capped = false;  // the name is past its threshold: unknown sources are held
        bool check = true;    // this query may have its password checked
    };
    // For a query from an unknown source, counted at once as a failure of the name: whether
    // the name is capped and, if so, whether this query takes the name's next check (at most
    // one per interval, across servers).
    Gate Admit(const std::string& userName);
    // Counts a failure of the name.
    void Failed(const std::string& userName);

  private:
    double Failures(double stored, int64_t updated, int64_t now) const;
    int64_t Interval(double failures) const;
    void Prune(int64_t now);

    Database& database_;
    const GuessCapSettings settings_;
    std::atomic<unsigned> failedCalls_{0};
};

// The key a name is counted under: a long name (up to 64 KiB may come) by its start and a hash
// of the rest, so made-up names cannot make the rows large.
std::string UserNameKey(const std::string& userName);

}  // namespace velmora::appserver
