// Who is signed in now (the servers' live sessions, over the admin tool's rules) and the
// operators' audit trail.
#include "admin/core/AuditLog.h"
#include "admin/core/Errors.h"
#include "admin/core/LiveSessions.h"
#include "console/ApiCall.h"

namespace velmora::console {
namespace {

using appserver::Database;
using appserver::Param;
using nlohmann::json;

// A missing or empty user query lists every live session; otherwise only that user's sessions are
// listed, as admin::ListLiveSessions filters them.
HttpResponse LiveSessions(ApiCall& call) {
    std::optional<std::string> user;
    if (!call.Query("user").empty()) user = call.Query("user");
    // Each row is mapped by position into a JSON object; ending is true only when the EndRequested
    // column reads exactly "1".
    json sessions = json::array();
    // Id, Server, UserName, Source, AppCode, LoginTime, Since, LastStatement, Heartbeat,
    // EndRequested.
    for (const auto& row : admin::ListLiveSessions(call.db, user))
        sessions.push_back({{"id", Text(row[0])},
                            {"server", Text(row[1])},
                            {"user", Text(row[2])},
                            {"source", Text(row[3])},
                            {"app", Text(row[4])},
                            {"loginTime", Text(row[5])},
                            {"since", Text(row[6])},
                            {"lastStatement", Text(row[7])},
                            {"ending", Text(row[9]) == "1"}});
    return JsonResponse({{"sessions", sessions}});
}

// Ends one session by id or all of one user's sessions; giving both or neither raises UsageError.
HttpResponse EndSessions(ApiCall& call) {
    auto id = call.OptionalField("id");
    auto user = call.OptionalField("user");
    if (id.has_value() == user.has_value()) throw admin::UsageError("give either id or user");
    // Ending by id always reports one; ending by user reports the count EndSessionsOf returns. The
    // audit records this count as endRequested, since ending only asks the servers to end.
    uint64_t ended = 1;
    if (id)
        admin::EndSession(call.db, *id);
    else
        ended = admin::EndSessionsOf(call.db, *user);
    json target = id ? json{{"id", *id}} : json{{"user", *user}};
    // The audit target is the id or the user name, whichever was given, with the same value in the
    // target JSON.
    call.Audit("session end", id ? *id : *user, target, {{"endRequested", ended}});
    return JsonResponse({{"ok", true}, {"ended", ended}});
}

HttpResponse Audit(ApiCall& call) {
    // The page size is clamped to 1 through 500 (default 50) and the page number to at least 1.
    int64_t size = call.QueryNumber("size", 50, 1, 500);
    int64_t page = call.QueryNumber("page", 1, 1, 1000000);
    admin::AuditFilter filter;
    filter.operatorName = call.Query("operator");
    filter.limit = size;
    // Pages count from one: page 3 of size 50 gives offset 100, rows 101 to 150.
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
    // The total comes from CountChanges over the same filter, so the client can work out the
    // number of pages.
    return JsonResponse({{"changes", changes},
                         {"total", admin::CountChanges(call.db, filter)},
                         {"page", page},
                         {"size", size}});
}

}  // namespace

void AddSessionRoutes(ApiRoutes& routes) {
    routes["GET /api/sessions"] = {LiveSessions};
    routes["POST /api/sessions/end"] = {EndSessions, true};
    routes["GET /api/audit"] = {Audit};
}

}  // namespace velmora::console
