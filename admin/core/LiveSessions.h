#pragma once

#include <optional>
#include <string>

#include "admin/core/AdminDatabase.h"

namespace velmora::admin {

// The signed-in connections that the application servers record in VelmoraLiveSessions, one row
// each, kept current by the server that holds it. A row whose heartbeat is older than
// kLiveSessionHeartbeatSeconds belongs to a server that died: it is left out, and no request
// can reach it.
constexpr int kLiveSessionHeartbeatSeconds = 60;

// Id, Server, UserName, Source, AppCode, LoginTime, Since, LastStatement, Heartbeat,
// EndRequested of every live connection, or of one user's, oldest first.
Rows ListLiveSessions(appserver::Database& db, const std::optional<std::string>& user);

// Asks the server holding it to close the connection Id (EndRequested = 1); it does so within a
// few seconds. Raises CommandError when no live connection has that Id; returns 1.
size_t EndSession(appserver::Database& db, const std::string& id);
// The same for every live connection of user; returns how many were asked to end (0 is no error:
// the user is not signed in anywhere).
size_t EndSessionsOf(appserver::Database& db, const std::string& user);

}  // namespace velmora::admin
