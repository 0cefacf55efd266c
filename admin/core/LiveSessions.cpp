/*
 * Reads and flags rows of VelmoraLiveSessions, counting a row only while its Heartbeat text is no
 * older than kLiveSessionHeartbeatSeconds. Each call computes that cutoff afresh from
 * UtcSecondsAgo and compares it as text.
 */
#include "admin/core/LiveSessions.h"

namespace velmora::admin {

using appserver::Param;

Rows ListLiveSessions(appserver::Database& db, const std::optional<std::string>& user) {
    std::string sql =
        "select Id, Server, UserName, Source, AppCode, LoginTime, Since, LastStatement, "
        "Heartbeat, EndRequested from VelmoraLiveSessions where Heartbeat >= $1";
    std::vector<Param> params = {UtcSecondsAgo(kLiveSessionHeartbeatSeconds)};
    if (user) {
        sql += " and UserName = $2";
        params.emplace_back(*user);
    }
    // Since orders the rows, and Id breaks ties between connections that started in the same
    // second.
    return db.Run(sql + " order by Since, Id", params).rows;
}

size_t EndSession(appserver::Database& db, const std::string& id) {
    auto result =
        db.Run("update VelmoraLiveSessions set EndRequested = 1 where Id = $1 and Heartbeat >= $2",
               {id, UtcSecondsAgo(kLiveSessionHeartbeatSeconds)});
    // A stale row with that Id matches nothing here and is refused like an unknown one.
    if (result.affected == 0) throw CommandError("no live session '" + id + "'");
    return result.affected;
}

size_t EndSessionsOf(appserver::Database& db, const std::string& user) {
    return db
        .Run(
            "update VelmoraLiveSessions set EndRequested = 1 where UserName = $1 and "
            "Heartbeat >= $2",
            {user, UtcSecondsAgo(kLiveSessionHeartbeatSeconds)})
        .affected;
}

}  // namespace velmora::admin
