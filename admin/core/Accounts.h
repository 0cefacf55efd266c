#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "admin/core/AdminDatabase.h"

namespace velmora::admin {

// The rules of the sign-in accounts (TSUsers), the Windows accounts their sessions log on with
// (TSWinUsers) and the locks on sign-in accounts (VelmoraLocks). Each raises UsageError for a
// value that can never be right, CommandError for a refusal and ExistsError when what an add
// would make is there already. A password is asked for (ask) only once the request is known
// to go ahead, so a refused or skipped add never prompts.
using PasswordSource = std::function<std::string()>;

// A new password: refused (UsageError) when empty, since an empty password is never what an
// operator means (an empty line typed or piped by mistake) and would sign in with nothing.
const std::string& NewPassword(const std::string& password);

// What an add does when the row exists, and a remove when it does not.
enum class IfPresent { Refuse, Skip };

// Each add returns true when it changed the database, false when it skipped (IfPresent::Skip).
// The forms with a password text are for a caller that has it in hand (the web console).
bool AddUser(appserver::Database& db, const std::string& name, const std::string& winUser,
             const PasswordSource& ask, IfPresent exists = IfPresent::Refuse);
void AddUser(appserver::Database& db, const std::string& name, const std::string& winUser,
             const std::string& password);
void SetUserPassword(appserver::Database& db, const std::string& name, const PasswordSource& ask);
void SetUserPassword(appserver::Database& db, const std::string& name, const std::string& password);
void SetUserWinUser(appserver::Database& db, const std::string& name, const std::string& winUser);
// The grants and the lock go with the account, so a later account of the same name starts clean.
bool RemoveUser(appserver::Database& db, const std::string& name,
                IfPresent missing = IfPresent::Refuse);

bool AddWinUser(appserver::Database& db, const std::string& name, const PasswordSource& ask,
                IfPresent exists = IfPresent::Refuse);
void AddWinUser(appserver::Database& db, const std::string& name, const std::string& password);
void SetWinUserPassword(appserver::Database& db, const std::string& name,
                        const PasswordSource& ask);
void SetWinUserPassword(appserver::Database& db, const std::string& name,
                        const std::string& password);
// Without cascade refused while a user logs on with the account; with it, those users and their
// grants go too. Returns the users removed with it.
std::vector<std::string> RemoveWinUser(appserver::Database& db, const std::string& name,
                                       bool cascade, IfPresent missing = IfPresent::Refuse);
std::vector<std::string> UsersOfWinUser(appserver::Database& db, const std::string& winUser);

// UserName, WinUserName, PasswordForm (hash or cipher-text), by name.
Rows ListUsers(appserver::Database& db);
// UserName, Users (how many sign-in accounts log on with it), by name.
Rows ListWinUsers(appserver::Database& db);

struct UserDetails {
    std::string winUser;
    bool winUserKnown = false;
    std::string passwordForm;
    std::vector<std::string> applications;  // in catalogue order
    std::optional<std::string> lockReason;  // set while locked ("" for a lock without reason)
    std::string lockedAt;
};
UserDetails ShowUser(appserver::Database& db, const std::string& name);

// A locked account is refused at sign-in as a wrong password is, and its open connections are
// signed out at their next statement (the server enforces both). Locking again replaces the
// reason and keeps the time of the first lock.
void LockUser(appserver::Database& db, const std::string& name, const std::string& reason);
void UnlockUser(appserver::Database& db, const std::string& name);
// The reason of the user's lock (possibly empty), or nullopt when the account is not locked.
std::optional<std::string> LockOf(appserver::Database& db, const std::string& name);

}  // namespace velmora::admin
