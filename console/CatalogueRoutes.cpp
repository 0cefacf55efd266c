// Applications and grants: the applications page and the grants matrix.
#include "admin/core/AdminDatabase.h"
#include "admin/core/Catalogue.h"
#include "console/ApiCall.h"

namespace velmora::console {
namespace {

using appserver::Database;
using nlohmann::json;

// Returns JSON null when the code has no row, so before is null for an add and after is null for a
// removal.
json AppState(Database& db, const std::string& code) {
    auto rows =
        db.Run("select AppName, AppFileName, AppWorkDir from TSApps where AppCode = $1", {code})
            .rows;
    if (rows.empty()) return nullptr;
    return {{"code", code},
            {"name", rows[0][0].value_or("")},
            {"file", rows[0][1].value_or("")},
            {"dir", rows[0][2].value_or("")}};
}

// A grant's state, with IsDefault reported as order; null when the user has no such grant.
json GrantState(Database& db, const std::string& user, const std::string& code) {
    auto rows = db.Run("select IsDefault from TSUserApps where UserName = $1 and AppCode = $2",
                       {user, code})
                    .rows;
    if (rows.empty()) return nullptr;
    return {{"user", user}, {"app", code}, {"order", std::stoll(rows[0][0].value_or("0"))}};
}

json AppList(Database& db) {
    json apps = json::array();
    // The left join keeps applications without grants, and coalesce turns their missing count into
    // 0.
    for (const auto& row :
         db.Run("select a.AppCode, a.AppName, a.AppFileName, a.AppWorkDir, coalesce(g.Users, 0) "
                "from TSApps a left join (select AppCode, count(*) as Users from TSUserApps "
                "group by AppCode) g on g.AppCode = a.AppCode order by a.AppCode")
             .rows)
        apps.push_back({{"code", row[0].value_or("")},
                        {"name", row[1].value_or("")},
                        {"file", row[2].value_or("")},
                        {"dir", row[3].value_or("")},
                        {"users", std::stoll(row[4].value_or("0"))}});
    return apps;
}

HttpResponse ListApps(ApiCall& call) {
    return JsonResponse({{"apps", AppList(call.db)}});
}

admin::AppFields FieldsOf(const ApiCall& call) {
    return {call.OptionalField("name"), call.OptionalField("file"), call.OptionalField("dir")};
}

template <class Change>
HttpResponse ChangeApp(ApiCall& call, const std::string& action, Change change) {
    std::string code = call.Field("code");
    json before = AppState(call.db, code);
    json removed = change(code);
    json after = AppState(call.db, code);
    call.Audit(action, code, before, after);
    return JsonResponse({{"ok", true}, {"app", after}, {"removedGrants", removed}});
}

HttpResponse AddApp(ApiCall& call) {
    return ChangeApp(call, "app add", [&](const std::string& code) {
        admin::AddApp(call.db, code, FieldsOf(call), admin::IfPresent::Refuse);
        return json::array();
    });
}

HttpResponse SetApp(ApiCall& call) {
    return ChangeApp(call, "app set", [&](const std::string& code) {
        admin::SetApp(call.db, code, FieldsOf(call));
        return json::array();
    });
}

HttpResponse RemoveApp(ApiCall& call) {
    return ChangeApp(call, "app remove", [&](const std::string& code) {
        // cascade is false when absent; RemoveApp's result is passed on as the removed grants.
        return json(admin::RemoveApp(call.db, code, call.Flag("cascade")));
    });
}

// The matrix pages through users (searched by name) against every application.
HttpResponse GrantMatrix(ApiCall& call) {
    int64_t size = call.QueryNumber("size", 50, 1, 500);
    int64_t page = call.QueryNumber("page", 1, 1, 1000000);
    // An empty q becomes %%, which matches every user.
    std::string pattern = ContainsPattern(call.Query("q"));
    auto& db = call.db;
    // The count and the page use the same pattern, so total covers every match while users holds
    // one page; page 2 of size 50 starts at offset 50.
    auto total =
        db.Run("select count(*) from TSUsers where UserName like $1 escape '\\'", {pattern}).rows;
    auto users =
        db.Run(
              "select UserName from TSUsers where UserName like $1 escape '\\' order by UserName "
              "limit $2 offset $3",
              {pattern, size, (page - 1) * size})
            .rows;
    json rows = json::array();
    for (const auto& user : users) {
        std::string name = user[0].value_or("");
        json grants = json::object();
        // One grants query runs per listed user, up to 500 per page, mapping each app code to its
        // order.
        for (const auto& grant :
             db.Run("select AppCode, IsDefault from TSUserApps where UserName = $1", {name}).rows)
            grants[grant[0].value_or("")] = std::stoll(grant[1].value_or("0"));
        rows.push_back({{"name", name}, {"grants", grants}});
    }
    return JsonResponse({{"apps", AppList(db)},
                         {"users", rows},
                         {"total", std::stoll(total.at(0).at(0).value_or("0"))},
                         {"page", page},
                         {"size", size}});
}

int64_t OrderField(const ApiCall& call) {
    // Absent means 0; a null, a fraction or a text holding digits is refused.
    if (!call.body.contains("order")) return 0;
    if (!call.body["order"].is_number_integer())
        throw admin::UsageError("order needs a whole number");
    return call.body["order"].get<int64_t>();
}

template <class Change>
HttpResponse ChangeGrant(ApiCall& call, const std::string& action, Change change) {
    std::string user = call.Field("user");
    std::string code = call.Field("app");
    json before = GrantState(call.db, user, code);
    change(user, code);
    json after = GrantState(call.db, user, code);
    // The audit target is the user and the app code joined by a space.
    call.Audit(action, user + " " + code, before, after);
    return JsonResponse({{"ok", true}, {"grant", after}});
}

HttpResponse AddGrant(ApiCall& call) {
    // order is read first, so a bad order fails before any grant state is read.
    int64_t order = OrderField(call);
    return ChangeGrant(call, "grant", [&](const std::string& user, const std::string& code) {
        admin::Grant(call.db, user, code, order);
    });
}

HttpResponse RevokeGrant(ApiCall& call) {
    return ChangeGrant(call, "revoke", [&](const std::string& user, const std::string& code) {
        admin::Revoke(call.db, user, code, admin::IfPresent::Refuse);
    });
}

}  // namespace

// The five POST routes are marked as changes, so Console::Api parses their JSON bodies; the two
// GETs get an empty object.
void AddCatalogueRoutes(ApiRoutes& routes) {
    routes["GET /api/apps"] = {ListApps};
    routes["POST /api/apps/add"] = {AddApp, true};
    routes["POST /api/apps/set"] = {SetApp, true};
    routes["POST /api/apps/remove"] = {RemoveApp, true};
    routes["GET /api/grants"] = {GrantMatrix};
    routes["POST /api/grants/add"] = {AddGrant, true};
    routes["POST /api/grants/revoke"] = {RevokeGrant, true};
}

}  // namespace velmora::console
