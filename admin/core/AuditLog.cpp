/*
 * Writes and reads the VelmoraAudit change log. RecordChange stamps each row with the current UTC
 * text. ListChanges and CountChanges build their filter with the same Where, so a count always
 * matches what the listing pages through.
 */
#include "admin/core/AuditLog.h"

#include "admin/core/Accounts.h"

namespace velmora::admin {
namespace {

using appserver::Database;
using appserver::Param;

std::string Where(const AuditFilter& filter, std::vector<Param>& params) {
    std::string where;
    // Each condition gets the placeholder number of the value it just pushed. Example: with
    // operator and since set, the result is " where Operator = $1 and At >= $2".
    auto add = [&](const std::string& condition, const std::string& value) {
        params.emplace_back(value);
        where += (where.empty() ? " where " : " and ") + condition + std::to_string(params.size());
    };
    if (!filter.operatorName.empty()) add("Operator = $", filter.operatorName);
    // At is compared as text, which orders correctly because the stored format sorts as it counts.
    if (!filter.since.empty()) add("At >= $", filter.since);
    if (!filter.until.empty()) add("At <= $", filter.until);
    return where;
}

}  // namespace

void RecordChange(Database& db, const AuditChange& change) {
    db.Run(
        "insert into VelmoraAudit (At, Operator, Action, Target, Before, After) "
        "values ($1, $2, $3, $4, $5, $6)",
        {UtcNow(), change.operatorName, change.action, change.target, change.before, change.after});
}

std::vector<AuditRow> ListChanges(Database& db, const AuditFilter& filter) {
    std::vector<Param> params;
    std::string where = Where(filter, params);
    // Limit and offset go after the filter values, so their placeholders are the last two numbers.
    // With no filter they are $1 and $2.
    params.emplace_back(filter.limit);
    params.emplace_back(filter.offset);
    auto rows = db.Run("select Id, At, Operator, Action, Target, Before, After from VelmoraAudit" +
                           where + " order by Id desc limit $" + std::to_string(params.size() - 1) +
                           " offset $" + std::to_string(params.size()),
                       params)
                    .rows;
    std::vector<AuditRow> changes;
    for (const auto& row : rows)
        changes.push_back({std::stoll(row[0].value_or("0")),
                           row[1].value_or(""),
                           {row[2].value_or(""), row[3].value_or(""), row[4].value_or(""),
                            row[5].value_or(""), row[6].value_or("")}});
    return changes;
}

int64_t CountChanges(Database& db, const AuditFilter& filter) {
    std::vector<Param> params;
    std::string where = Where(filter, params);
    auto rows = db.Run("select count(*) from VelmoraAudit" + where, params).rows;
    // count(*) returns one row even when nothing matches, so at(0) finds it.
    return std::stoll(rows.at(0).at(0).value_or("0"));
}

}  // namespace velmora::admin
