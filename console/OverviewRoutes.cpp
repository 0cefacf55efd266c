// The overview's figures and the failed sign-ins with the pace each is under.
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "admin/core/LiveSessions.h"
#include "appserver/SignInPolicy.h"
#include "console/ApiCall.h"

namespace velmora::console {
namespace {

using appserver::Database;
using appserver::Param;
using nlohmann::json;

json CountsBy(Database& db, const std::string& sql, const std::vector<Param>& params) {
    json counts = json::array();
    for (const auto& row : db.Run(sql, params).rows)
        counts.push_back({{"at", Text(row[0])}, {"count", std::stoll(row[1].value_or("0"))}});
    return counts;
}

// The sessions of the days before today: a client writes its row when the session starts, so a
// day's count is settled once the day is over, and is counted once a day rather than at every
// look at the overview (a month of a large log is tens of thousands of rows).
class PastDays {
  public:
    json Counts(Database& db, const std::string& from, const std::string& today) {
        std::lock_guard lock(mutex_);
        if (db_ != &db || from_ != from || today_ != today) {
            counts_ = CountsBy(db,
                               "select substr(LoginTime, 1, 10), count(*) from TSLog where "
                               "LoginTime >= $1 and LoginTime < $2 group by substr(LoginTime, 1, "
                               "10) order by 1",
                               {from, today});
            db_ = &db;
            from_ = from;
            today_ = today;
        }
        return counts_;
    }

  private:
    std::mutex mutex_;
    const Database* db_ = nullptr;
    std::string from_, today_;
    json counts_;
};

// The log keeps the clients' local time; the console counts in its own, which on one site is
// the same.
HttpResponse Overview(ApiCall& call) {
    auto& db = call.db;
    std::time_t now = std::time(nullptr);
    std::string fresh = TimeText(now - admin::kLiveSessionHeartbeatSeconds, true);
    auto live = db.Run(
                      "select count(distinct UserName), count(*) from VelmoraLiveSessions where "
                      "Heartbeat >= $1 and EndRequested = 0",
                      {fresh})
                    .rows;
    std::string today = TimeText(now, false).substr(0, 10) + " 00:00:00";
    int64_t sessionsToday =
        std::stoll(db.Run("select count(*) from TSLog where LoginTime >= $1", {today})
                       .rows.at(0)
                       .at(0)
                       .value_or("0"));
    static PastDays pastDays;
    std::string dayAgo = TimeText(now - 24 * 3600, false).substr(0, 13) + ":00:00";
    std::string monthAgo = TimeText(now - 29 * 24 * 3600, false).substr(0, 10) + " 00:00:00";
    json perDay = pastDays.Counts(db, monthAgo, today);
    if (sessionsToday > 0)
        perDay.push_back({{"at", today.substr(0, 10)}, {"count", sessionsToday}});
    std::string hourAgo = TimeText(now - 3600, true);
    return JsonResponse(
        {{"usersNow", std::stoll(live.at(0).at(0).value_or("0"))},
         {"sessionsNow", std::stoll(live.at(0).at(1).value_or("0"))},
         {"sessionsToday", sessionsToday},
         {"perHour", CountsBy(db,
                              "select substr(LoginTime, 1, 13), count(*) from TSLog where "
                              "LoginTime >= $1 group by substr(LoginTime, 1, 13) order by 1",
                              {dayAgo})},
         {"perDay", perDay},
         {"failuresBySource",
          CountsBy(db,
                   "select Source, count(*) from VelmoraSignInFailures where FailedAt >= $1 "
                   "group by Source order by 2 desc, 1 limit 20",
                   {hourAgo})}});
}

// The pace a name or an address is under, from its failures as the server counts them: each
// failure adds one, one is forgotten per forgetEvery, and from the threshold on the delay
// doubles per failure up to the maximum.
struct Tally {
    double failures = 0;
    std::time_t last = 0;
    int64_t seen = 0;
};

void Count(Tally& tally, std::time_t at, double forgetSeconds) {
    if (tally.seen > 0)
        tally.failures = std::max(0.0, tally.failures - (at - tally.last) / forgetSeconds);
    tally.failures += 1;
    tally.last = at;
    ++tally.seen;
}

int64_t PaceMs(const Tally& tally, std::time_t now, int threshold,
               const appserver::SignInSettings& settings) {
    double forget = settings.forgetEvery.count() / 1000.0;
    double remembered = std::max(0.0, tally.failures - (now - tally.last) / forget);
    if (remembered < threshold) return 0;
    double delay = settings.firstDelay.count() * std::pow(2.0, std::floor(remembered) - threshold);
    return static_cast<int64_t>(std::min(delay, static_cast<double>(settings.maxDelay.count())));
}

std::time_t ParseUtc(const std::string& text) {
    std::tm parts{};
    if (!strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &parts)) return 0;
    return timegm(&parts);
}

HttpResponse Failures(ApiCall& call) {
    const appserver::SignInSettings settings;
    std::time_t now = std::time(nullptr);
    auto rows = call.db
                    .Run(
                        "select Source, UserName, FailedAt from VelmoraSignInFailures where "
                        "FailedAt >= $1 order by FailedAt limit 50000",
                        {TimeText(now - 3600, true)})
                    .rows;
    std::map<std::string, Tally> byName, bySource;
    double forget = settings.forgetEvery.count() / 1000.0;
    for (const auto& row : rows) {
        std::time_t at = ParseUtc(Text(row[2]));
        Count(bySource[Text(row[0])], at, forget);
        Count(byName[Text(row[1])], at, forget);
    }
    auto list = [&](const std::map<std::string, Tally>& tallies, int threshold) {
        std::vector<std::pair<std::string, Tally>> sorted(tallies.begin(), tallies.end());
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto& a, const auto& b) { return a.second.last > b.second.last; });
        json entries = json::array();
        for (const auto& [key, tally] : sorted) {
            if (entries.size() == 200) break;
            entries.push_back({{"key", key},
                               {"failures", tally.seen},
                               {"last", TimeText(tally.last, true)},
                               {"paceMs", PaceMs(tally, now, threshold, settings)}});
        }
        return entries;
    };
    return JsonResponse({{"byName", list(byName, settings.cap.userThreshold)},
                         {"bySource", list(bySource, settings.addressThreshold)}});
}

}  // namespace

void AddOverviewRoutes(ApiRoutes& routes) {
    routes["GET /api/overview"] = {Overview};
    routes["GET /api/failures"] = {Failures};
}

}  // namespace velmora::console
