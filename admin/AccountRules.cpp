/*
 * Carries out the operator's changes to sign-in accounts, Windows accounts, locks and live
 * sessions as parameterised statements run through Database::Run. Each change checks existence
 * with UserExists or WinUserExists before writing. Most updates and deletes also check the
 * affected row count, so a row that vanished between the check and the write still yields a
 * CommandError. Passwords pass NewPassword first. Sign-in passwords are stored as a hash of their
 * cipher text, while Windows account passwords are stored as the cipher text itself. Removals
 * delete the dependent rows, grants and locks, in a fixed order around the account row.
 */
#include "admin/AccountRules.h"

#include <ctime>

#include "admin/AdminDatabase.h"
#include "admin/ArgumentChecks.h"
#include "appserver/PasswordHash.h"
#include "settings/Cipher.h"

namespace velmora::admin {
namespace {

using appserver::Database;

// The stored form of a sign-in password: a hash of the cipher text that the client sends.
std::string SignInPasswordRow(const std::string& clearText) {
    return appserver::HashSignInPassword(EncryptText(clearText));
}

// An empty password could never be typed into the client's sign-in; a clear text the cipher
// cannot hold would be stored as another text.
const std::string& NewPassword(const std::string& password) {
    if (password.empty()) throw UsageError("the password is empty");
    // No byte limit is applied, but the text must be one line and come back unchanged through GBK.
    // The same reference is returned so the call can sit inline in an argument list.
    return ClearTextArgument(password, "the password");
}

void RequireUser(Database& db, const std::string& name) {
    if (!UserExists(db, name)) throw CommandError("no user '" + name + "'");
}

void RequireWinUser(Database& db, const std::string& name) {
    // The message names the command that creates the missing account.
    if (!WinUserExists(db, name))
        throw CommandError("no Windows account '" + name + "' ('velmora-admin winuser add " + name +
                           "' makes it)");
}

}  // namespace

std::string UtcNow() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_r fills the caller's own tm instead of shared static storage. The 32-byte buffer
    // holds the 19 characters of the format plus the terminator.
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

void AddUser(Database& db, const std::string& name, const std::string& winUser,
             const std::string& password) {
    // The checks run in order: the name's form, then a duplicate user, then the Windows account.
    // The password is checked while the insert's arguments are built, so an empty password is
    // refused after these checks and before any row is written.
    NewNameArgument(name, "NAME");
    if (UserExists(db, name)) throw CommandError("user '" + name + "' exists");
    RequireWinUser(db, winUser);
    db.Run("insert into TSUsers (UserName, Password, WinUserName) values ($1, $2, $3)",
           {name, SignInPasswordRow(NewPassword(password)), winUser});
}

void SetUserPassword(Database& db, const std::string& name, const std::string& password) {
    RequireUser(db, name);
    auto result = db.Run("update TSUsers set Password = $1 where UserName = $2",
                         {SignInPasswordRow(NewPassword(password)), name});
    // RequireUser gives the early message; this check covers a user removed between that check and
    // the update.
    if (result.affected == 0) throw CommandError("no user '" + name + "'");
}

void SetUserWinUser(Database& db, const std::string& name, const std::string& winUser) {
    // No RequireUser check is made here. A missing user shows only as zero affected rows, after
    // the Windows account check, so when both are missing the Windows account error comes first.
    RequireWinUser(db, winUser);
    auto result =
        db.Run("update TSUsers set WinUserName = $1 where UserName = $2", {winUser, name});
    if (result.affected == 0) throw CommandError("no user '" + name + "'");
}

// The grants go first: a removal cut short leaves an account without grants, never grants
// without an account.
void RemoveUser(Database& db, const std::string& name) {
    RequireUser(db, name);
    db.Run("delete from TSUserApps where UserName = $1", {name});
    auto result = db.Run("delete from TSUsers where UserName = $1", {name});
    if (result.affected == 0) throw CommandError("no user '" + name + "'");
    // The lock row is deleted only after the account row is gone. If that delete found nothing,
    // the throw above leaves the lock in place, though the grants are already deleted.
    db.Run("delete from VelmoraLocks where UserName = $1", {name});
}

void AddWinUser(Database& db, const std::string& name, const std::string& password) {
    NewNameArgument(name, "NAME");
    if (WinUserExists(db, name)) throw CommandError("Windows account '" + name + "' exists");
    db.Run("insert into TSWinUsers (UserName, Password) values ($1, $2)",
           {name, EncryptText(NewPassword(password))});
}

void SetWinUserPassword(Database& db, const std::string& name, const std::string& password) {
    if (!WinUserExists(db, name)) throw CommandError("no Windows account '" + name + "'");
    auto result = db.Run("update TSWinUsers set Password = $1 where UserName = $2",
                         {EncryptText(NewPassword(password)), name});
    if (result.affected == 0) throw CommandError("no Windows account '" + name + "'");
}

std::vector<std::string> UsersOfWinUser(Database& db, const std::string& winUser) {
    return FirstColumn(
        db.Run("select UserName from TSUsers where WinUserName = $1 order by UserName", {winUser})
            .rows);
}

// Without cascade the row goes only while no user refers to it, decided in the one delete, so
// a user added meanwhile cannot be left pointing at nothing.
std::vector<std::string> RemoveWinUser(Database& db, const std::string& name, bool cascade) {
    if (!WinUserExists(db, name)) throw CommandError("no Windows account '" + name + "'");
    if (cascade) {
        // The names are collected before any delete, because afterwards the query would find none.
        std::vector<std::string> users = UsersOfWinUser(db, name);
        // The grant and lock deletes select their users through TSUsers, so both must run before
        // TSUsers loses those rows. The Windows account row goes last.
        db.Run(
            "delete from TSUserApps where UserName in "
            "(select UserName from TSUsers where WinUserName = $1)",
            {name});
        db.Run(
            "delete from VelmoraLocks where UserName in "
            "(select UserName from TSUsers where WinUserName = $1)",
            {name});
        db.Run("delete from TSUsers where WinUserName = $1", {name});
        db.Run("delete from TSWinUsers where UserName = $1", {name});
        return users;
    }
    auto result = db.Run(
        "delete from TSWinUsers where UserName = $1 and not exists "
        "(select 1 from TSUsers where WinUserName = $1)",
        {name});
    // Existence was checked above, so zero rows here means some user still refers to the account.
    // The message lists those users.
    if (result.affected == 0)
        throw CommandError("Windows account '" + name + "' is used by users " +
                           JoinNames(UsersOfWinUser(db, name)) +
                           "; move them ('user set') or give --cascade to remove them too");
    return {};
}

void LockUser(Database& db, const std::string& name, const std::string& reason) {
    RequireUser(db, name);
    // The reason must be one line of at most 200 bytes in GBK.
    CheckGbkLine(reason, "the reason", 200);
    // Updating first keeps the original LockedAt and replaces only the Reason. The insert, stamped
    // with UtcNow, runs only when no lock row exists.
    auto updated =
        db.Run("update VelmoraLocks set Reason = $1 where UserName = $2", {reason, name});
    if (updated.affected == 0)
        db.Run("insert into VelmoraLocks (UserName, Reason, LockedAt) values ($1, $2, $3)",
               {name, reason, UtcNow()});
}

void UnlockUser(Database& db, const std::string& name) {
    auto result = db.Run("delete from VelmoraLocks where UserName = $1", {name});
    // The user's existence is not checked, so a missing user and an unlocked one both give "is not
    // locked".
    if (result.affected == 0) throw CommandError("user '" + name + "' is not locked");
}

std::optional<std::string> LockOf(Database& db, const std::string& name) {
    auto rows = db.Run("select Reason from VelmoraLocks where UserName = $1", {name}).rows;
    if (rows.empty()) return std::nullopt;
    // A null Reason is returned as "", so a lock row always yields a value rather than nullopt.
    return rows[0][0].value_or("");
}

size_t EndSession(Database& db, const std::string& id) {
    // This only sets the EndRequested flag on the session row. When no exception is thrown, the
    // returned count is at least 1.
    auto result = db.Run("update VelmoraLiveSessions set EndRequested = 1 where Id = $1", {id});
    if (result.affected == 0) throw CommandError("no live session '" + id + "'");
    return result.affected;
}

size_t EndSessionsOf(Database& db, const std::string& userName) {
    // Unlike EndSession, finding no sessions returns 0 instead of throwing.
    return db.Run("update VelmoraLiveSessions set EndRequested = 1 where UserName = $1", {userName})
        .affected;
}

}  // namespace velmora::admin
