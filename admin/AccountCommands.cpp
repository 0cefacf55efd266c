// The user and winuser commands: the command line over the rules of core/Accounts.
#include <cstdio>
#include <string>

#include "admin/CommandSupport.h"
#include "admin/Commands.h"
#include "admin/PasswordInput.h"
#include "admin/TableOutput.h"
#include "admin/core/Accounts.h"

namespace velmora::admin {
namespace {

// Returns a callable instead of a password, so ReadPassword prompts only if and when the account
// rule invokes it. The callable holds options by reference, so it must not outlive the Options it
// was made from; each command here uses it within its own call.
PasswordSource AskFor(const Options& options, const std::string& what) {
    return [&options, what] { return ReadPassword(options, what); };
}

}  // namespace

int UserAdd(const Options& options) {
    // The name and the required --win-user are both read before the database is opened, so a
    // command missing either stops before any connection is made.
    const std::string& name = OneWord(options, "NAME");
    const std::string& winUser = options.Required("win-user");
    auto db = OpenDatabase(options);
    AddUser(*db, name, winUser, AskFor(options, "password for user " + name),
            IfPresentOption(options, "if-not-exists"));
    return 0;
}

int UserPasswd(const Options& options) {
    const std::string& name = OneWord(options, "NAME");
    auto db = OpenDatabase(options);
    SetUserPassword(*db, name, AskFor(options, "password for user " + name));
    return 0;
}

int UserSet(const Options& options) {
    const std::string& name = OneWord(options, "NAME");
    const std::string& winUser = options.Required("win-user");
    auto db = OpenDatabase(options);
    SetUserWinUser(*db, name, winUser);
    return 0;
}

int UserRemove(const Options& options) {
    const std::string& name = OneWord(options, "NAME");
    auto db = OpenDatabase(options);
    RemoveUser(*db, name, IfPresentOption(options, "if-exists"));
    return 0;
}

int UserList(const Options& options) {
    options.ExpectPositional(0, "no words");
    TableFormat format = FormatOption(options);
    auto db = OpenDatabase(options);
    // The three headers must follow the column order of the rows that ListUsers returns, because
    // PrintTable pairs them by position.
    PrintTable({{"UserName"}, {"WinUserName"}, {"PasswordForm"}}, ListUsers(*db), format);
    return 0;
}

int UserShow(const Options& options) {
    const std::string& name = OneWord(options, "NAME");
    auto db = OpenDatabase(options);
    UserDetails user = ShowUser(*db, name);
    // The suffix is printed only when winUserKnown is false. For example, the line reads
    // "WinUserName: kiosk (no such Windows account)". Applications are joined with ", ".
    std::printf("UserName: %s\nWinUserName: %s%s\nPasswordForm: %s\nApplications: %s\n",
                name.c_str(), user.winUser.c_str(),
                user.winUserKnown ? "" : " (no such Windows account)", user.passwordForm.c_str(),
                JoinNames(user.applications).c_str());
    // A present lockReason means the account is locked, even when the reason is empty. An empty
    // reason drops the ": " and leaves only the time.
    if (user.lockReason)
        std::printf("Locked: since %s UTC%s%s\n", user.lockedAt.c_str(),
                    user.lockReason->empty() ? "" : ": ", user.lockReason->c_str());
    return 0;
}

int UserLock(const Options& options) {
    const std::string& name = OneWord(options, "NAME");
    auto db = OpenDatabase(options);
    LockUser(*db, name, options.Value("reason"));
    return 0;
}

int UserUnlock(const Options& options) {
    const std::string& name = OneWord(options, "NAME");
    auto db = OpenDatabase(options);
    UnlockUser(*db, name);
    return 0;
}

int WinUserAdd(const Options& options) {
    const std::string& name = OneWord(options, "NAME");
    auto db = OpenDatabase(options);
    AddWinUser(*db, name, AskFor(options, "password for Windows account " + name),
               IfPresentOption(options, "if-not-exists"));
    return 0;
}

int WinUserPasswd(const Options& options) {
    const std::string& name = OneWord(options, "NAME");
    auto db = OpenDatabase(options);
    SetWinUserPassword(*db, name, AskFor(options, "password for Windows account " + name));
    return 0;
}

int WinUserRemove(const Options& options) {
    const std::string& name = OneWord(options, "NAME");
    auto db = OpenDatabase(options);
    std::vector<std::string> users =
        RemoveWinUser(*db, name, options.Has("cascade"), IfPresentOption(options, "if-exists"));
    if (!users.empty()) std::printf("removed users: %s\n", JoinNames(users).c_str());
    return 0;
}

int WinUserList(const Options& options) {
    options.ExpectPositional(0, "no words");
    TableFormat format = FormatOption(options);
    auto db = OpenDatabase(options);
    PrintTable({{"UserName"}, {"Users", true}}, ListWinUsers(*db), format);
    return 0;
}

int WinUserShow(const Options& options) {
    const std::string& name = OneWord(options, "NAME");
    auto db = OpenDatabase(options);
    // The existence check is needed here because UsersOfWinUser returns an empty list both for an
    // unused account and for a missing one.
    if (!WinUserExists(*db, name)) throw CommandError("no Windows account '" + name + "'");
    std::printf("UserName: %s\nUsers: %s\n", name.c_str(),
                JoinNames(UsersOfWinUser(*db, name)).c_str());
    return 0;
}

}  // namespace velmora::admin
