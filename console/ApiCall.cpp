/*
 * Implements the helpers that every API handler shares. Query parameters and JSON body fields are
 * read here, and a bad one raises a UsageError that names it. Changes go to the audit trail under
 * the signed-in operator, and JSON responses, table times and LIKE patterns are built in one
 * place.
 */
#include "console/ApiCall.h"

#include "admin/core/AuditLog.h"
#include "admin/core/Errors.h"

namespace velmora::console {

using admin::UsageError;

std::string ApiCall::Query(const std::string& name, const std::string& fallback) const {
    auto found = request.query.find(name);
    return found == request.query.end() ? fallback : found->second;
}

int64_t ApiCall::QueryNumber(const std::string& name, int64_t fallback, int64_t lowest,
                             int64_t highest) const {
    std::string text = Query(name);
    if (text.empty()) return fallback;
    // Only digits, at most 12 of them, are accepted, so stoll cannot overflow and a minus sign is
    // refused before the range check.
    if (text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError(name + " needs a whole number");
    int64_t value = std::stoll(text);
    if (value < lowest || value > highest)
        throw UsageError(name + " must be from " + std::to_string(lowest) + " to " +
                         std::to_string(highest));
    return value;
}

std::string ApiCall::Field(const std::string& name) const {
    auto value = OptionalField(name);
    if (!value) throw UsageError("missing " + name);
    return *value;
}

std::optional<std::string> ApiCall::OptionalField(const std::string& name) const {
    // A missing field, a null value or a body that is not an object all count as absent.
    if (!body.is_object() || !body.contains(name) || body[name].is_null()) return std::nullopt;
    if (!body[name].is_string()) throw UsageError(name + " must be a text");
    return body[name].get<std::string>();
}

bool ApiCall::Flag(const std::string& name) const {
    // Absent means false, but a null or any other non-boolean value that is present is refused.
    if (!body.is_object() || !body.contains(name)) return false;
    if (!body[name].is_boolean()) throw UsageError(name + " must be true or false");
    return body[name].get<bool>();
}

void ApiCall::Audit(const std::string& action, const std::string& target,
                    const nlohmann::json& before, const nlohmann::json& after) const {
    // before and after are stored as JSON text.
    admin::RecordChange(db, {operatorName, action, target, before.dump(), after.dump()});
}

HttpResponse JsonResponse(const nlohmann::json& body, int status) {
    HttpResponse response;
    response.status = status;
    // Names from the database may hold bytes that are not UTF-8; they are replaced, not refused.
    response.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return response;
}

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

std::string ContainsPattern(const std::string& text) {
    std::string pattern = "%";
    for (char c : text) {
        // Wildcards and the escape character are escaped: 5%_a becomes %5\%\_a%.
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

}  // namespace velmora::console
