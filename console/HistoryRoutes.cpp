// The session log (TSLog): pages newest first under filters, and the CSV export.
#include "admin/core/ArgumentChecks.h"
#include "admin/core/Errors.h"
#include "console/ApiCall.h"

namespace velmora::console {
namespace {

using appserver::Database;
using appserver::Dialect;
using appserver::Param;
using nlohmann::json;

// Rows an export reads from the database at a time: its memory, whatever its size.
constexpr int64_t kExportPiece = 1000;

// The history's filters, checked as the admin tool checks its own.
struct HistoryFilter {
    // Each field is empty when its query parameter is absent, and an empty field adds no condition
    // to the SQL that Page builds.
    std::string user, app, since, until;
};

// Reads the four filters from the query string; since and until go through the admin tool's
// log-time check, with DayPart::Start and DayPart::End respectively, and an empty one stays empty
// so Page skips it.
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

// Builds one page's SQL with numbered placeholders; the tie-breaking key is the table's physical
// row id, ctid on Postgres and rowid otherwise, so rows sharing a login time still have a strict
// order.
class HistoryQuery {
  public:
    HistoryQuery(Database& db, HistoryFilter filter) : db_(db), filter_(std::move(filter)) {
        key_ = db.Kind() == Dialect::Postgres ? "ctid" : "rowid";
    }

    appserver::Result Page(const std::optional<Cursor>& after, int64_t limit) {
        std::vector<Param> params;
        std::string where = " where LoginTime is not null";
        // Appends a condition with its '#' replaced by the next placeholder number: with a user
        // filter already added, "AppName = #" becomes " and AppName = $2".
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
        // A row comes after the cursor when it logged in earlier, or at the same time with a
        // smaller key, which matches the descending sort below.
        if (after) {
            params.emplace_back(after->time);
            std::string time = "$" + std::to_string(params.size());
            // SQLite's rowid is bound as an integer, and std::stoll relies on CursorOf having
            // checked the key; the Postgres key stays text and is cast to tid in the SQL.
            if (db_.Kind() == Dialect::Postgres)
                params.emplace_back(after->key);
            else
                params.emplace_back(static_cast<int64_t>(std::stoll(after->key)));
            std::string key = "$" + std::to_string(params.size()) +
                              (db_.Kind() == Dialect::Postgres ? "::tid" : "");
            where += " and (LoginTime < " + time + " or (LoginTime = " + time + " and " + key_ +
                     " < " + key + "))";
        }
        // The limit is bound last, so its placeholder number equals the count of parameters.
        params.emplace_back(limit);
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

// No afterTime means the first page. On SQLite the key must be 1 to 18 digits, which always fits
// an int64 for std::stoll in Page; a Postgres key is passed on as given.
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
    // One row more than the page size is fetched: with size 50, a 51st row means another page
    // exists; it is dropped, and the 50th row's time and key become the next cursor.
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
    // next stays null on the last page, so the client knows to stop.
    json next = nullptr;
    if (more) next = {{"afterTime", Text(rows.back()[0])}, {"afterKey", Text(rows.back()[1])}};
    return JsonResponse({{"sessions", sessions}, {"next", next}});
}

// A CSV value (RFC 4180). Values come from the clients (a computer name is whatever a client
// wrote), so one that a spreadsheet would run as a formula starts with an apostrophe.
std::string CsvValue(const std::string& value) {
    // For example =SUM(A1) becomes '=SUM(A1); then a value holding a comma, quote, CR or LF is
    // quoted with inner quotes doubled, so a"b,c becomes "a""b,c".
    std::string text = value;
    if (!text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos)
        text = "'" + text;
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Streams the filtered log through HttpResponse::stream; query, cursor and state sit in shared
// pointers so the callable keeps its position across calls and across copies of the std::function.
HttpResponse HistoryCsv(ApiCall& call) {
    auto query = std::make_shared<HistoryQuery>(call.db, HistoryFilterOf(call));
    auto cursor = std::make_shared<std::optional<Cursor>>();
    auto state = std::make_shared<int>(0);  // 0: header to come, 1: rows, 2: done
    HttpResponse response;
    response.contentType = "text/csv; charset=utf-8";
    response.headers.emplace_back("Content-Disposition",
                                  "attachment; filename=\"velmora-history.csv\"");
    // The first call returns the header line; each later call returns one page of up to
    // kExportPiece rows in the CSV's column order and moves the cursor to the last row written.
    response.stream = [query, cursor, state]() -> std::optional<std::string> {
        if (*state == 0) {
            *state = 1;
            return std::string("LoginTime,LogoutTime,UserName,AppName,ComputerName,UserId\r\n");
        }
        if (*state == 2) return std::nullopt;
        auto rows = query->Page(*cursor, kExportPiece).rows;
        // A short page ends the export after it is sent; a full page of exactly 1000 rows leads to
        // one more query, which comes back empty and yields nullopt.
        if (static_cast<int64_t>(rows.size()) < kExportPiece) *state = 2;
        if (rows.empty()) return std::nullopt;
        std::string piece;
        for (const auto& row : rows)
            piece += CsvValue(Text(row[0])) + "," + CsvValue(Text(row[6])) + "," +
                     CsvValue(Text(row[3])) + "," + CsvValue(Text(row[4])) + "," +
                     CsvValue(Text(row[5])) + "," + CsvValue(Text(row[2])) + "\r\n";
        *cursor = Cursor{Text(rows.back()[0]), Text(rows.back()[1])};
        return piece;
    };
    return response;
}

}  // namespace

// Registers the JSON pages and the CSV export under their GET routes.
void AddHistoryRoutes(ApiRoutes& routes) {
    routes["GET /api/history"] = {History};
    routes["GET /api/history.csv"] = {HistoryCsv};
}

}  // namespace velmora::console
