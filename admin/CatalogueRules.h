#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "appserver/Database.h"

namespace velmora::admin {

// The changes to the application catalogue and to the grants, with their refusals, shared by the
// admin tool and the web console (see AccountRules.h).

struct AppFields {
    std::optional<std::string> name;  // the caption the user chooses by
    std::optional<std::string> file;  // the program the session starts
    std::optional<std::string> dir;   // its working folder
};

void AddApp(appserver::Database& db, const std::string& code, const AppFields& fields);
// Changes what fields holds (an empty value empties it); at least one must be given.
void SetApp(appserver::Database& db, const std::string& code, const AppFields& fields);
// Refused while a user has a grant of it, unless cascade; returns the users whose grants went.
std::vector<std::string> RemoveApp(appserver::Database& db, const std::string& code, bool cascade);
std::vector<std::string> UsersOfApp(appserver::Database& db, const std::string& code);

// Lets the user run the application; granting again sets the catalogue order.
void Grant(appserver::Database& db, const std::string& user, const std::string& code,
           int64_t order);
void Revoke(appserver::Database& db, const std::string& user, const std::string& code);

}  // namespace velmora::admin
