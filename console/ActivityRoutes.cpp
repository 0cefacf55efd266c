// What happens on the servers: live sessions, the session history and its export, the
// overview's figures, failed sign-ins, and the operators' own audit trail.
#include <algorithm>
#include <cmath>
#include <ctime>

#include "admin/core/Accounts.h"
#include "admin/core/LiveSessions.h"
#include "admin/core/ArgumentChecks.h"
#include "admin/core/AuditLog.h"
#include "admin/Options.h"
#include "appserver/SignInPolicy.h"
#include "console/ApiCall.h"

namespace velmora::console {
namespace {

using appserver::Cell;
using appserver::Database;
using appserver::Dialect;
using appserver::Param;
using nlohmann::json;

// A live-session row whose server has not beaten its heart for this long belongs to a dead
// server.
constexpr std::time_t kHeartbeatSeconds = 60;
// Rows an export reads from the database at a time: its memory, whatever its size.
constexpr int64_t kExportPiece = 1000;

// Formats times in the tables' fixed-width "YYYY-MM-DD HH:MM:SS" form, so the queries below can
// compare them as text; utc picks gmtime_r, otherwise the server's local zone is used.
std::string TimeText(std::time_t at, bool utc) {
    std::tm parts{};
    if (utc)
        gmtime_r(&at, &parts);
    else
        localtime_r(&at, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

std::string Text(const Cell& cell) {
    return cell.value_or("");
}

HttpResponse LiveSessions(ApiCall& call) {
    // The cutoff is UTC and 60 seconds back; rows whose Heartbeat text sorts before it are left
    // out.
    std::string fresh = TimeText(std::time(nullptr) - kHeartbeatSeconds, true);
    std::string sql =
        "select Id, UserName, Source, Server, AppCode, LoginTime, Since, LastStatement, "
        "EndRequested from VelmoraLiveSessions where Heartbeat >= $1";
    std::vector<Param> params{fresh};
    // The optional user filter takes the second placeholder, after the heartbeat cutoff.
    if (!call.Query("user").empty()) {
        sql += " and UserName = $2";
        params.emplace_back(call.Query("user"));
    }
    json sessions = json::array();
    // At most 1000 sessions are returned, the latest Since first; ending is true only when
    // EndRequested reads exactly "1".
    for (const auto& row : call.db.Run(sql + " order by Since desc limit 1000", params).rows)
        sessions.push_back({{"id", Text(row[0])},
                            {"user", Text(row[1])},
                            {"source", Text(row[2])},
                            {"server", Text(row[3])},
                            {"app", Text(row[4])},
                            {"loginTime", Text(row[5])},
                            {"since", Text(row[6])},
                            {"lastStatement", Text(row[7])},
                            {"ending", Text(row[8]) == "1"}});
    return JsonResponse({{"sessions", sessions}});
}

HttpResponse EndSessions(ApiCall& call) {
    auto id = call.OptionalField("id");
    auto user = call.OptionalField("user");
    // Exactly one of id and user must be given; both or neither is a UsageError, raised before
    // anything is ended.
    if (id.has_value() == user.has_value()) throw admin::UsageError("give either id or user");
    size_t ended = id ? admin::EndSession(call.db, *id) : admin::EndSessionsOf(call.db, *user);
    json target = id ? json{{"id", *id}} : json{{"user", *user}};
    // The audit target names the id or the user, and its after part records how many sessions were
    // marked to end.
    call.Audit("session end", id ? *id : *user, target, {{"endRequested", ended}});
    return JsonResponse({{"ok", true}, {"ended", ended}});
}

// The history's filters, checked as the admin tool checks its own.
struct HistoryFilter {
    std::string user, app, since, until;
};

// Empty query values stay empty and add no condition later; each non-empty bound is rewritten by
// admin::LogTimeArgument, since with DayPart::Start and until with DayPart::End.
HistoryFilter HistoryFilterOf(const ApiCall& call) {
    HistoryFilter filter{call.Query("user"), call.Query("app"), call.Query("since"),
                         call.Query("until")};
    if (!filter.since.empty())
        filter.since = admin::LogTimeArgument(filter.since, "since", admin::DayPart::Start);
    if (!filter.until.empty())
        filter.until = admin::LogTimeArgument(filter.until, "until", admin::DayPart::End);
    return filter;
}

// Pages go by the login time and the row's own key, newest first: a page after a cursor costs
// the same at row one million as at row one, and rows written meanwhile never shift a page.
struct Cursor {
    std::string time, key;
};

// Serves the JSON history, one page per request, and the CSV export, which calls Page again and
// again with the last row as the cursor.
class HistoryQuery {
  public:
    HistoryQuery(Database& db, HistoryFilter filter) : db_(db), filter_(std::move(filter)) {
        // The tie-breaking key is the database's own row identifier: ctid on Postgres, rowid
        // otherwise.
        key_ = db.Kind() == Dialect::Postgres ? "ctid" : "rowid";
    }

    appserver::Result Page(const std::optional<Cursor>& after, int64_t limit) {
        std::vector<Param> params;
        std::string where = " where LoginTime is not null";
        // Each condition marks its value's place with #; the value is appended to params and #
        // becomes its $ number, so a user plus a since read "UserName = $1" and "LoginTime >= $2".
        auto add = [&](const std::string& condition, Param value) {
            params.push_back(std::move(value));
            size_t at = condition.find('#');
            where += " and " + condition.substr(0, at) + "$" + std::to_string(params.size()) +
                     condition.substr(at + 1);
        };
        if (!filter_.user.empty()) add("UserName = #", filter_.user);
        if (!filter_.app.empty()) add("AppName = #", filter_.app);
        if (!filter_.since.empty()) add("LoginTime >= #", filter_.since);
        if (!filter_.until.empty()) add("LoginTime <= #", filter_.until);
        // Only rows after the cursor in descending order pass: an earlier login time, or the same
        // time with a smaller key.
        if (after) {
            params.emplace_back(after->time);
            std::string time = "$" + std::to_string(params.size());
            // On Postgres the key is bound as text and cast to tid; otherwise it is bound as a
            // number, which CursorOf has kept to at most 18 digits so stoll cannot overflow.
            if (db_.Kind() == Dialect::Postgres)
                params.emplace_back(after->key);
            else
                params.emplace_back(static_cast<int64_t>(std::stoll(after->key)));
            std::string key = "$" + std::to_string(params.size()) +
                              (db_.Kind() == Dialect::Postgres ? "::tid" : "");
            where += " and (LoginTime < " + time + " or (LoginTime = " + time + " and " + key_ +
                     " < " + key + "))";
        }
        params.emplace_back(limit);
        // Callers rely on this column order: 0 LoginTime, 1 row key, 2 UserId, 3 UserName, 4
        // AppName, 5 ComputerName, 6 LogoutTime.
        return db_.Run("select LoginTime, " + key_ +
                           ", UserId, UserName, AppName, ComputerName, LogoutTime from TSLog" +
                           where + " order by LoginTime desc, " + key_ + " desc limit $" +
                           std::to_string(params.size()),
                       params);
    }

  private:
    Database& db_;
    HistoryFilter filter_;
    std::string key_;
};

// Without afterTime the first page is read, whatever afterKey says; only SQLite keys are checked
// here, as one to 18 decimal digits.
std::optional<Cursor> CursorOf(const ApiCall& call) {
    if (call.Query("afterTime").empty()) return std::nullopt;
    std::string key = call.Query("afterKey");
    if (call.db.Kind() == Dialect::Sqlite &&
        (key.empty() || key.size() > 18 ||
         key.find_first_not_of("0123456789") != std::string::npos))
        throw admin::UsageError("afterKey is not a row key");
    return Cursor{call.Query("afterTime"), key};
}

HttpResponse History(ApiCall& call) {
    // Asks for one row more than the page: with size 50, getting 51 rows means another page
    // exists, so the 51st is dropped and the cursor comes from row 50.
    int64_t size = call.QueryNumber("size", 50, 1, 500);
    HistoryQuery query(call.db, HistoryFilterOf(call));
    auto rows = query.Page(CursorOf(call), size + 1).rows;
    bool more = static_cast<int64_t>(rows.size()) > size;
    if (more) rows.pop_back();
    json sessions = json::array();
    for (const auto& row : rows)
        sessions.push_back({{"loginTime", Text(row[0])},
                            {"key", Text(row[1])},
                            {"userId", Text(row[2])},
                            {"user", Text(row[3])},
                            {"app", Text(row[4])},
                            {"computer", Text(row[5])},
                            {"logoutTime", Text(row[6])}});
    json next = nullptr;
    // On the last page next stays null; otherwise it holds the values a client sends back as
    // afterTime and afterKey.
    if (more) next = {{"afterTime", Text(rows.back()[0])}, {"afterKey", Text(rows.back()[1])}};
    return JsonResponse({{"sessions", sessions}, {"next", next}});
}

// A CSV value (RFC 4180). Values come from the clients (a computer name is whatever a client
// wrote), so one that a spreadsheet would run as a formula starts with an apostrophe.
std::string CsvValue(const std::string& value) {
    std::string text = value;
    // For example, =SUM(A1) is written as '=SUM(A1).
    if (!text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos)
        text = "'" + text;
    // Only a value holding a comma, quote or line break is quoted, its quotes doubled: a "b"
    // becomes "a ""b""".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

HttpResponse HistoryCsv(ApiCall& call) {
    // The query, cursor and stage sit in shared pointers because the stream closure outlives this
    // handler and is called once per chunk.
    auto query = std::make_shared<HistoryQuery>(call.db, HistoryFilterOf(call));
    auto cursor = std::make_shared<std::optional<Cursor>>();
    auto state = std::make_shared<int>(0);  // 0: header to come, 1: rows, 2: done
    HttpResponse response;
    response.contentType = "text/csv; charset=utf-8";
    response.headers.emplace_back("Content-Disposition",
                                  "attachment; filename=\"velmora-history.csv\"");
    response.stream = [query, cursor, state]() -> std::optional<std::string> {
        if (*state == 0) {
            *state = 1;
            return std::string("LoginTime,LogoutTime,UserName,AppName,ComputerName,UserId\r\n");
        }
        if (*state == 2) return std::nullopt;
        auto rows = query->Page(*cursor, kExportPiece).rows;
        // A page shorter than 1000 rows is the last; when the total is an exact multiple of 1000,
        // one more call reads an empty page and ends the stream.
        if (static_cast<int64_t>(rows.size()) < kExportPiece) *state = 2;
        if (rows.empty()) return std::nullopt;
        std::string piece;
        // The CSV column order differs from the query's: LogoutTime (row 6) follows LoginTime, and
        // UserId goes last.
        for (const auto& row : rows)
            piece += CsvValue(Text(row[0])) + "," + CsvValue(Text(row[6])) + "," +
                     CsvValue(Text(row[3])) + "," + CsvValue(Text(row[4])) + "," +
                     CsvValue(Text(row[5])) + "," + CsvValue(Text(row[2])) + "\r\n";
        *cursor = Cursor{Text(rows.back()[0]), Text(rows.back()[1])};
        return piece;
    };
    return response;
}

// Turns two-column rows into at/count pairs; a null count reads as 0.
json CountsBy(Database& db, const std::string& sql, const std::vector<Param>& params) {
    json counts = json::array();
    for (const auto& row : db.Run(sql, params).rows)
        counts.push_back({{"at", Text(row[0])}, {"count", std::stoll(row[1].value_or("0"))}});
    return counts;
}

// The log keeps the clients' local time; the console counts in its own, which on one site is
// the same.
HttpResponse Overview(ApiCall& call) {
    auto& db = call.db;
    std::time_t now = std::time(nullptr);
    // Live figures leave out sessions already asked to end.
    std::string fresh = TimeText(now - kHeartbeatSeconds, true);
    auto live = db.Run(
                      "select count(distinct UserName), count(*) from VelmoraLiveSessions where "
                      "Heartbeat >= $1 and EndRequested = 0",
                      {fresh})
                    .rows;
    // Today starts at local midnight: the local date followed by 00:00:00.
    std::string today = TimeText(now, false).substr(0, 10) + " 00:00:00";
    auto sessionsToday = db.Run("select count(*) from TSLog where LoginTime >= $1", {today}).rows;
    // Truncated to the hour, so a local 14:37:05 a day ago becomes 14:00:00 and up to 25 hourly
    // buckets, keyed by date and hour, can appear.
    std::string dayAgo = TimeText(now - 24 * 3600, false).substr(0, 13) + ":00:00";
    // 29 days back to midnight covers 30 calendar days, counting today.
    std::string monthAgo = TimeText(now - 29 * 24 * 3600, false).substr(0, 10) + " 00:00:00";
    std::string hourAgo = TimeText(now - 3600, true);
    return JsonResponse(
        {{"usersNow", std::stoll(live.at(0).at(0).value_or("0"))},
         {"sessionsNow", std::stoll(live.at(0).at(1).value_or("0"))},
         {"sessionsToday", std::stoll(sessionsToday.at(0).at(0).value_or("0"))},
         {"perHour", CountsBy(db,
                              "select substr(LoginTime, 1, 13), count(*) from TSLog where "
                              "LoginTime >= $1 group by substr(LoginTime, 1, 13) order by 1",
                              {dayAgo})},
         {"perDay", CountsBy(db,
                             "select substr(LoginTime, 1, 10), count(*) from TSLog where "
                             "LoginTime >= $1 group by substr(LoginTime, 1, 10) order by 1",
                             {monthAgo})},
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
    // failures is the decayed count, last the latest failure's time, and seen the raw number of
    // failures.
    double failures = 0;
    std::time_t last = 0;
    int64_t seen = 0;
};

// With forgetSeconds 60, a tally at 3 whose next failure comes 30 seconds later first decays to
// 2.5 and then becomes 3.5; the first failure skips the decay.
void Count(Tally& tally, std::time_t at, double forgetSeconds) {
    if (tally.seen > 0)
        tally.failures = std::max(0.0, tally.failures - (at - tally.last) / forgetSeconds);
    tally.failures += 1;
    tally.last = at;
    ++tally.seen;
}

// Decays once more up to now; below the threshold there is no pace; above it, firstDelay doubles
// per whole failure past it: threshold 3 and 4.7 remembered give firstDelay times 2, capped at
// maxDelay.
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
    // Reads the text as UTC; text that does not parse yields 0.
    if (!strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &parts)) return 0;
    return timegm(&parts);
}

HttpResponse Failures(ApiCall& call) {
    // The pace is estimated with default-constructed settings.
    const appserver::SignInSettings settings;
    std::time_t now = std::time(nullptr);
    // Oldest first, so Count always sees times that do not go backwards; at most 50000 rows.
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
    // Newest failure first, at most 200 entries; failures reports the raw count, while paceMs uses
    // the decayed one.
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
    return JsonResponse({{"byName", list(byName, settings.userThreshold)},
                         {"bySource", list(bySource, settings.addressThreshold)}});
}

HttpResponse Audit(ApiCall& call) {
    int64_t size = call.QueryNumber("size", 50, 1, 500);
    // Offset paging: page 3 with size 50 skips 100 changes.
    int64_t page = call.QueryNumber("page", 1, 1, 1000000);
    admin::AuditFilter filter;
    filter.operatorName = call.Query("operator");
    filter.limit = size;
    filter.offset = (page - 1) * size;
    json changes = json::array();
    for (const auto& row : admin::ListChanges(call.db, filter))
        changes.push_back({{"id", row.id},
                           {"at", row.at},
                           {"operator", row.change.operatorName},
                           {"action", row.change.action},
                           {"target", row.change.target},
                           {"before", row.change.before},
                           {"after", row.change.after}});
    return JsonResponse({{"changes", changes},
                         {"total", admin::CountChanges(call.db, filter)},
                         {"page", page},
                         {"size", size}});
}

}  // namespace

// Only session ending is marked as a change; Console::Api parses a body only for such routes, so
// the other handlers get an empty object.
void AddActivityRoutes(ApiRoutes& routes) {
    routes["GET /api/sessions"] = {LiveSessions};
    routes["POST /api/sessions/end"] = {EndSessions, true};
    routes["GET /api/history"] = {History};
    routes["GET /api/history.csv"] = {HistoryCsv};
    routes["GET /api/overview"] = {Overview};
    routes["GET /api/failures"] = {Failures};
    routes["GET /api/audit"] = {Audit};
}

}  // namespace velmora::console
