#pragma once

#include <optional>
#include <string>
#include <vector>

#include "appserver/Database.h"

namespace velmora::admin {

// The changes an operator makes to sign-in accounts, Windows accounts and locks, with their
// refusals (CommandError for a row that exists or is missing or still referred to, UsageError
// for a value that could never be used). The admin tool and the web console both call these,
// so the two can never disagree on a rule.

// The current time as the server's own tables keep it: UTC, "YYYY-MM-DD HH:MM:SS".
std::string UtcNow();

void AddUser(appserver::Database& db, const std::string& name, const std::string& winUser,
             const std::string& password);
void SetUserPassword(appserver::Database& db, const std::string& name, const std::string& password);
void SetUserWinUser(appserver::Database& db, const std::string& name, const std::string& winUser);
// The user's grants and lock go with the account, so a later account of the same name starts
// clean.
void RemoveUser(appserver::Database& db, const std::string& name);

void AddWinUser(appserver::Database& db, const std::string& name, const std::string& password);
void SetWinUserPassword(appserver::Database& db, const std::string& name,
                        const std::string& password);
// Refused while a user logs on with the account, unless cascade; returns the users removed.
std::vector<std::string> RemoveWinUser(appserver::Database& db, const std::string& name,
                                       bool cascade);
std::vector<std::string> UsersOfWinUser(appserver::Database& db, const std::string& winUser);

// A locked account is refused at sign-in and its open connections are signed out by the servers.
// Locking again replaces the reason.
void LockUser(appserver::Database& db, const std::string& name, const std::string& reason);
void UnlockUser(appserver::Database& db, const std::string& name);
// The reason of the user's lock (possibly empty), or nullopt when the account is not locked.
std::optional<std::string> LockOf(appserver::Database& db, const std::string& name);

// Asks the server holding the live session to close it; returns the number of sessions asked.
size_t EndSession(appserver::Database& db, const std::string& id);
size_t EndSessionsOf(appserver::Database& db, const std::string& userName);

}  // namespace velmora::admin
