#pragma once

#include <string>
#include <vector>

#include "appserver/Database.h"

namespace velmora::appserver {

// The five tables of the contract with their indexes. Every statement is "if not exists", so
// creating the schema again changes nothing.
std::vector<std::string> SchemaStatements(Dialect dialect);

// The tables whose change may take rights from a signed-in connection: a trigger on each bumps
// VelmoraChanges.Counter, whichever tool made the change.
inline constexpr const char* kRightsTables[] = {"TSUsers", "TSWinUsers", "TSUserApps", "TSApps",
                                                "VelmoraLocks"};

// The server's own tables beside the contract's (never read or written by the client), and the
// triggers that count changes of rights. Idempotent too.
std::vector<std::string> ServerTableStatements(Dialect dialect);

// Both of the above, in one transaction.
void CreateSchema(Database& database);

// The columns of a table in schema order ("select *" returns them in this order).
const std::vector<std::string>& TableColumns(const std::string& table);

}  // namespace velmora::appserver
