#include "appserver/GuessLedger.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>

namespace velmora::appserver {

namespace {

// Failures of one name stop counting this far past the threshold: beyond it the interval is at
// its longest, and a name is free again within a bounded time after the guessing stops.
constexpr double kCountedPastThreshold = 40;
// Failures past the threshold that double the interval between checks.
constexpr double kDoublingStep = 8;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// UTC text 'YYYY-MM-DD HH:MM:SS', which sorts.
std::string UtcText(std::chrono::system_clock::time_point at) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

}  // namespace

std::string UserNameKey(const std::string& userName) {
    constexpr size_t kKeptBytes = 128;
    if (userName.size() <= kKeptBytes) return userName;
    return userName.substr(0, kKeptBytes) + "#" + std::to_string(userName.size()) + "#" +
           std::to_string(std::hash<std::string>{}(userName));
}

GuessLedger::GuessLedger(Database& database, const GuessCapSettings& settings)
    : database_(database), settings_(settings) {}

bool GuessLedger::IsKnown(const std::string& userName, const std::string& source) {
    auto since = std::chrono::system_clock::now() - settings_.knownFor;
    return !database_
                .Run(
                    "select 1 from VelmoraKnownSources where UserName = $1 and Source = $2 and "
                    "LastSeen >= $3",
                    {userName, source, UtcText(since)})
                .rows.empty();
}

void GuessLedger::RememberSource(const std::string& userName, const std::string& source) {
    database_.Run(
        "insert into VelmoraKnownSources (UserName, Source, LastSeen) values ($1, $2, $3) "
        "on conflict (UserName, Source) do update set LastSeen = excluded.LastSeen",
        {userName, source, UtcText(std::chrono::system_clock::now())});
}

double GuessLedger::Failures(double stored, int64_t updated, int64_t now) const {
    double forgotten = static_cast<double>(now - updated) /
                       static_cast<double>(std::max<int64_t>(1, settings_.forgetEvery.count()));
    return std::max(0.0, stored - std::max(0.0, forgotten));
}

int64_t GuessLedger::Interval(double failures) const {
    double beyond = std::max(0.0, failures - settings_.userThreshold);
    double interval = static_cast<double>(settings_.checkEvery.count()) *
                      std::pow(2.0, std::floor(beyond / kDoublingStep));
    return static_cast<int64_t>(
        std::min(interval, static_cast<double>(settings_.checkEveryMost.count())));
}

GuessLedger::Gate GuessLedger::Admit(const std::string& userName) {
    // Counted as a failure before it is checked (a right password costs one count), so queries
    // sent at once cannot all pass before the first failure is known.
    Failed(userName);
    const std::string key = UserNameKey(userName);
    const int64_t now = NowMs();
    Result row = database_.Run(
        "select Failures, Updated, NextCheck from VelmoraGuesses where UserName = $1", {key});
    if (row.rows.empty()) return {};
    double failures = Failures(std::stod(row.rows[0][0].value_or("0")),
                               std::stoll(row.rows[0][1].value_or("0")), now);
    if (failures <= settings_.userThreshold) return {};  // this query's own count included
    const std::string nextCheck = row.rows[0][2].value_or("0");
    if (std::stoll(nextCheck) > now) return {true, false};
    // Compare and set: of the queries (on any server) that saw the same slot free, one takes it.
    Result taken = database_.Run(
        "update VelmoraGuesses set NextCheck = $1 where UserName = $2 and NextCheck = $3",
        {now + Interval(failures), key, int64_t{std::stoll(nextCheck)}});
    return {true, taken.affected == 1};
}

void GuessLedger::Failed(const std::string& userName) {
    const int64_t now = NowMs();
    const int64_t most = settings_.userThreshold + static_cast<int64_t>(kCountedPastThreshold);
    const char* least = database_.Kind() == Dialect::Postgres ? "least" : "min";
    const char* greatest = database_.Kind() == Dialect::Postgres ? "greatest" : "max";
    // The placeholders appear in their order: SQLite numbers "$N" by first appearance.
    database_.Run(std::string("insert into VelmoraGuesses (UserName, Failures, Updated, NextCheck) "
                              "values ($1, 1, $2, 0) on conflict (UserName) do update set "
                              "Failures = ") +
                      least + "(" + greatest +
                      "(0, VelmoraGuesses.Failures - ($2 - VelmoraGuesses.Updated) * 1.0 / $3) "
                      "+ 1, $4), Updated = $2",
                  {UserNameKey(userName), now, int64_t{settings_.forgetEvery.count()}, most});
    if (++failedCalls_ % 1000 == 0) Prune(now);
}

// Names whose count has been forgotten, and sources not seen for knownFor, go.
void GuessLedger::Prune(int64_t now) {
    const int64_t forgottenAfter =
        static_cast<int64_t>(settings_.userThreshold + kCountedPastThreshold + 1) *
        settings_.forgetEvery.count();
    database_.Run("delete from VelmoraGuesses where Updated < $1 and NextCheck < $2",
                  {now - forgottenAfter, now});
    database_.Run("delete from VelmoraKnownSources where LastSeen < $1",
                  {UtcText(std::chrono::system_clock::now() - settings_.knownFor)});
}

}  // namespace velmora::appserver
