#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "admin/core/Accounts.h"
#include "admin/core/AdminDatabase.h"

namespace velmora::admin {

// The rules of the application catalogue (TSApps) and of who may run what (TSUserApps); errors
// as in Accounts.h.

struct AppFields {
    std::optional<std::string> name;  // the caption the user chooses by; the log keeps it
    std::optional<std::string> file;  // the program the session starts
    std::optional<std::string> dir;   // its working folder
};

bool AddApp(appserver::Database& db, const std::string& code, const AppFields& fields,
            IfPresent exists = IfPresent::Refuse);
// Changes only what fields give; an empty file or dir empties it.
void SetApp(appserver::Database& db, const std::string& code, const AppFields& fields);
// Without cascade refused while a user has a grant of it. Returns the users whose grants went.
std::vector<std::string> RemoveApp(appserver::Database& db, const std::string& code, bool cascade,
                                   IfPresent missing = IfPresent::Refuse);
std::vector<std::string> UsersOfApp(appserver::Database& db, const std::string& code);

// AppCode, AppName, AppFileName, AppWorkDir, by code.
Rows ListApps(appserver::Database& db);
// AppName, AppFileName, AppWorkDir of one application.
std::vector<appserver::Cell> ShowApp(appserver::Database& db, const std::string& code);

// Lets user run code; the catalogue sorts by order, then by code. Granting again sets order.
void Grant(appserver::Database& db, const std::string& user, const std::string& code,
           int64_t order);
// UserName, AppCode, IsDefault, AppName (null for a grant of a removed application), of every
// user or of one, each user's in catalogue order.
Rows ListGrants(appserver::Database& db, const std::optional<std::string>& user);
bool Revoke(appserver::Database& db, const std::string& user, const std::string& code,
            IfPresent missing = IfPresent::Refuse);

}  // namespace velmora::admin
