// The session log (TSLog): one row per remote session, written by the clients.
#include <cstdio>
#include <string>

#include "admin/AdminDatabase.h"
#include "admin/ArgumentChecks.h"
#include "admin/Commands.h"
#include "admin/TableOutput.h"

namespace velmora::admin {
namespace {

using appserver::Param;

constexpr const char* kLogHelp =
    "usage: velmora-admin log list [--since DATE] [--until DATE] [--user NAME]\n"
    "                              [--format tsv|csv|json] [--db URL]\n"
    "       velmora-admin log prune --before DATE [--db URL]\n"
    "\n"
    "list prints one row per session, oldest first: UserId, UserName, AppName, LoginTime,\n"
    "ComputerName, LogoutTime (empty while the session runs). --since and --until keep the\n"
    "sessions that logged in within those bounds, both included; --user keeps one user's.\n"
    "prune removes the sessions that logged in before DATE and prints how many.\n"
    "DATE is YYYY-MM-DD or 'YYYY-MM-DD HH:MM:SS', in the clients' local time as the log keeps\n"
    "it; a date alone means the day's first second (--since, --before) or its last (--until).\n"
    "--format tsv (the default: tab-separated, no header; a tab or line break in a value is\n"
    "written \\t, \\n or \\r), csv (with a header line) or json, which give values exactly.\n";

int List(const Options& options) {
    options.ExpectPositional(1, "list");
    TableFormat format = FormatOption(options);
    std::string where;
    std::vector<Param> params;
    auto add = [&](const std::string& condition, const std::string& value) {
        params.emplace_back(value);
        where += (where.empty() ? " where " : " and ") + condition + std::to_string(params.size());
    };
    if (options.Has("since"))
        add("LoginTime >= $",
            LogTimeArgument(options.Required("since"), "--since", DayPart::Start));
    if (options.Has("until"))
        add("LoginTime <= $", LogTimeArgument(options.Required("until"), "--until", DayPart::End));
    if (options.Has("user")) add("UserName = $", options.Required("user"));
    auto db = OpenDatabase(options);
    Rows rows = db->Run(
                      "select UserId, UserName, AppName, LoginTime, ComputerName, LogoutTime "
                      "from TSLog" +
                          where + " order by LoginTime, UserId",
                      params)
                    .rows;
    PrintTable({{"UserId", true},
                {"UserName"},
                {"AppName"},
                {"LoginTime"},
                {"ComputerName"},
                {"LogoutTime"}},
               rows, format);
    return 0;
}

int Prune(const Options& options) {
    options.ExpectPositional(1, "prune");
    std::string before = LogTimeArgument(options.Required("before"), "--before", DayPart::Start);
    auto db = OpenDatabase(options);
    auto result = db->Run("delete from TSLog where LoginTime < $1", {before});
    std::printf("removed %llu sessions\n", static_cast<unsigned long long>(result.affected));
    return 0;
}

}  // namespace

int RunLog(const Args& args) {
    Options options(args, {"db", "user", "since", "until", "before", "format"});
    if (options.Help() || options.Positional().empty()) return PrintHelp(kLogHelp);
    const std::string& action = options.Positional()[0];
    if (action == "list") return List(options);
    if (action == "prune") return Prune(options);
    throw UsageError("unknown action '" + action + "'");
}

}  // namespace velmora::admin
