#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "appserver/Database.h"

namespace velmora::admin {

// VelmoraAudit: one row per change an operator made, with who, when (UTC), what (an action
// such as "user add" and its target) and the target's state before and after, as JSON texts
// ("null" where the target did not exist). Secrets never go in: a password shows as changed.
struct AuditChange {
    std::string operatorName;
    std::string action;
    std::string target;
    std::string before;
    std::string after;
};

void RecordChange(appserver::Database& db, const AuditChange& change);

struct AuditFilter {
    std::string operatorName;  // empty: every operator
    std::string since;         // empty: no bound; else "YYYY-MM-DD HH:MM:SS", included
    std::string until;
    int64_t limit = 100;
    int64_t offset = 0;
};

struct AuditRow {
    int64_t id = 0;
    std::string at;
    AuditChange change;
};

// Newest first.
std::vector<AuditRow> ListChanges(appserver::Database& db, const AuditFilter& filter);
int64_t CountChanges(appserver::Database& db, const AuditFilter& filter);

}  // namespace velmora::admin
