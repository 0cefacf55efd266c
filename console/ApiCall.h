#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "appserver/Database.h"
#include "console/HttpMessage.h"

namespace velmora::console {

// One call of the console's JSON API by a signed-in operator: the request, its parsed body and
// what the handlers share (reading parameters, recording the change in the audit trail).
class ApiCall {
  public:
    ApiCall(appserver::Database& db, const HttpRequest& request, std::string operatorName,
            nlohmann::json body)
        : db(db), request(request), operatorName(std::move(operatorName)), body(std::move(body)) {}

    appserver::Database& db;
    const HttpRequest& request;
    const std::string operatorName;
    const nlohmann::json body;

    // A query parameter; fallback when absent.
    std::string Query(const std::string& name, const std::string& fallback = "") const;
    // A whole number of the query from lowest to highest; fallback when absent; UsageError
    // otherwise.
    int64_t QueryNumber(const std::string& name, int64_t fallback, int64_t lowest,
                        int64_t highest) const;
    // A text field of the JSON body; UsageError naming it when missing or not a text.
    std::string Field(const std::string& name) const;
    std::optional<std::string> OptionalField(const std::string& name) const;
    bool Flag(const std::string& name) const;  // a boolean field, false when absent

    // Records the change in the audit trail under the signed-in operator.
    void Audit(const std::string& action, const std::string& target, const nlohmann::json& before,
               const nlohmann::json& after) const;
};

using ApiHandler = std::function<HttpResponse(ApiCall&)>;

struct ApiRoute {
    ApiHandler handler;
    bool change = false;  // a POST that changes something: CSRF token required, audited
};

// Keyed by "METHOD /path".
using ApiRoutes = std::map<std::string, ApiRoute>;

HttpResponse JsonResponse(const nlohmann::json& body, int status = 200);

// A time as the tables keep it, "YYYY-MM-DD HH:MM:SS": UTC (the server's own tables) or local
// (the session log, in the clients' local time).
std::string TimeText(std::time_t at, bool utc);
// A value of a row, null as "".
inline std::string Text(const appserver::Cell& cell) {
    return cell.value_or("");
}

// A "like ... escape '\\'" pattern that matches the text anywhere, its own wildcards taken
// literally.
std::string ContainsPattern(const std::string& text);

// Each area of the API adds its routes.
void AddAccountRoutes(ApiRoutes& routes);    // users, Windows accounts, locks
void AddCatalogueRoutes(ApiRoutes& routes);  // applications, grants
void AddSessionRoutes(ApiRoutes& routes);    // live sessions, the audit trail
void AddHistoryRoutes(ApiRoutes& routes);    // the session log's pages and export
void AddOverviewRoutes(ApiRoutes& routes);   // the overview's figures, failed sign-ins

}  // namespace velmora::console
