// The session log (TSLog): one row per remote session, written by the clients.
#include <cstdio>
#include <string>

#include "admin/CommandSupport.h"
#include "admin/Commands.h"
#include "admin/TableOutput.h"
#include "admin/core/ArgumentChecks.h"

namespace velmora::admin {

using appserver::Param;

// The filters are appended as numbered placeholders in the order of the checks below. For example,
// --since and --user give " where LoginTime >= $1 and UserName = $2", with params holding the two
// values in that order.
int LogList(const Options& options) {
    options.ExpectPositional(0, "no words");
    TableFormat format = FormatOption(options);
    std::string where;
    std::vector<Param> params;
    // The value is pushed first, so params.size() is already its 1-based placeholder number when
    // the condition is written.
    auto add = [&](const std::string& condition, const std::string& value) {
        params.emplace_back(value);
        where += (where.empty() ? " where " : " and ") + condition + std::to_string(params.size());
    };
    // Both bounds are inclusive. DayPart::Start and DayPart::End choose how a bare date is
    // widened, to the day's first or last second.
    if (options.Has("since"))
        add("LoginTime >= $",
            LogTimeArgument(options.Required("since"), "--since", DayPart::Start));
    if (options.Has("until"))
        add("LoginTime <= $", LogTimeArgument(options.Required("until"), "--until", DayPart::End));
    if (options.Has("user")) add("UserName = $", options.Required("user"));
    auto db = OpenDatabase(options);
    // UserId breaks ties between sessions with the same LoginTime, so repeated listings come out
    // in the same order.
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

// The comparison is strict, so a session logged in exactly at --before is kept; a bare date
// therefore keeps that whole day.
int LogPrune(const Options& options) {
    options.ExpectPositional(0, "no words");
    std::string before = LogTimeArgument(options.Required("before"), "--before", DayPart::Start);
    auto db = OpenDatabase(options);
    auto result = db->Run("delete from TSLog where LoginTime < $1", {before});
    // Prints the database's count of deleted rows, which is 0 when nothing was older.
    std::printf("removed %llu sessions\n", static_cast<unsigned long long>(result.affected));
    return 0;
}

}  // namespace velmora::admin
