/*
 * Carries out the account rules over four tables through Database::Run with $n parameters: TSUsers
 * for sign-in accounts, TSWinUsers for the Windows accounts they log on with, TSUserApps for
 * grants and VelmoraLocks for locks. Each change first checks that its rows exist or are absent,
 * then reads the password, then writes. Where a write can still find no row, it raises the same
 * error the check would have. The overloads that take a password text wrap it in a lambda and call
 * the asking form.
 */
#include "admin/core/Accounts.h"

#include "admin/core/ArgumentChecks.h"
#include "appserver/PasswordHash.h"
#include "settings/Cipher.h"

namespace velmora::admin {
namespace {

using appserver::Database;

// A lock's reason is shown beside the account; a line, not a document.
constexpr size_t kMaxLockReasonBytes = 200;

// The stored form of a sign-in password: a hash of the cipher text that the client sends.
std::string SignInPasswordRow(const std::string& clearText) {
    return appserver::HashSignInPassword(EncryptText(clearText));
}

std::string PasswordForm(const appserver::Cell& stored) {
    // Only the form is reported, never the stored value.
    return appserver::IsSignInPasswordHash(stored.value_or("")) ? "hash" : "cipher-text";
}

void RequireWinUser(Database& db, const std::string& name) {
    // The message names the command that would make the missing account.
    if (!WinUserExists(db, name))
        throw CommandError("no Windows account '" + name + "' ('velmora-admin winuser add " + name +
                           "' makes it)");
}

void RequireUser(Database& db, const std::string& name) {
    if (!UserExists(db, name)) throw CommandError("no user '" + name + "'");
}

}  // namespace

const std::string& NewPassword(const std::string& password) {
    if (password.empty()) throw UsageError("the password is empty");
    return ClearTextArgument(password, "the password");
}

bool AddUser(Database& db, const std::string& name, const std::string& winUser,
             const PasswordSource& ask, IfPresent exists) {
    // NewNameArgument runs before any query, so a malformed name is a UsageError even when a user
    // of that name exists.
    NewNameArgument(name, "NAME");
    if (UserExists(db, name)) {
        if (exists == IfPresent::Skip) return false;
        throw ExistsError("user '" + name + "' exists");
    }
    // The Windows account must exist before the password is asked for, so naming an unknown one
    // never prompts.
    RequireWinUser(db, winUser);
    std::string password = NewPassword(ask());
    db.Run("insert into TSUsers (UserName, Password, WinUserName) values ($1, $2, $3)",
           {name, SignInPasswordRow(password), winUser});
    return true;
}

void AddUser(Database& db, const std::string& name, const std::string& winUser,
             const std::string& password) {
    AddUser(db, name, winUser, [&] { return password; });
}

void SetUserPassword(Database& db, const std::string& name, const std::string& password) {
    SetUserPassword(db, name, [&] { return password; });
}

void SetUserPassword(Database& db, const std::string& name, const PasswordSource& ask) {
    // Existence is checked before asking; the update's count then catches an account removed in
    // between.
    RequireUser(db, name);
    std::string password = NewPassword(ask());
    auto result = db.Run("update TSUsers set Password = $1 where UserName = $2",
                         {SignInPasswordRow(password), name});
    if (result.affected == 0) throw CommandError("no user '" + name + "'");
}

void SetUserWinUser(Database& db, const std::string& name, const std::string& winUser) {
    // Only the Windows account is checked up front; a missing user shows up as an update that
    // changed no row.
    RequireWinUser(db, winUser);
    auto result =
        db.Run("update TSUsers set WinUserName = $1 where UserName = $2", {winUser, name});
    if (result.affected == 0) throw CommandError("no user '" + name + "'");
}

// The grants and the lock go first: a removal cut short leaves an account without grants, never
// grants without an account.
bool RemoveUser(Database& db, const std::string& name, IfPresent missing) {
    if (!UserExists(db, name)) {
        if (missing == IfPresent::Skip) return false;
        throw CommandError("no user '" + name + "'");
    }
    db.Run("delete from TSUserApps where UserName = $1", {name});
    db.Run("delete from VelmoraLocks where UserName = $1", {name});
    auto result = db.Run("delete from TSUsers where UserName = $1", {name});
    // A zero count means another removal took the row after the check; with Skip, that is reported
    // by returning false.
    if (result.affected == 0 && missing == IfPresent::Refuse)
        throw CommandError("no user '" + name + "'");
    return result.affected > 0;
}

bool AddWinUser(Database& db, const std::string& name, const PasswordSource& ask,
                IfPresent exists) {
    NewNameArgument(name, "NAME");
    if (WinUserExists(db, name)) {
        if (exists == IfPresent::Skip) return false;
        throw ExistsError("Windows account '" + name + "' exists");
    }
    std::string password = NewPassword(ask());
    db.Run("insert into TSWinUsers (UserName, Password) values ($1, $2)",
           {name, EncryptText(password)});
    return true;
}

void AddWinUser(Database& db, const std::string& name, const std::string& password) {
    AddWinUser(db, name, [&] { return password; });
}

void SetWinUserPassword(Database& db, const std::string& name, const std::string& password) {
    SetWinUserPassword(db, name, [&] { return password; });
}

void SetWinUserPassword(Database& db, const std::string& name, const PasswordSource& ask) {
    // The same check-then-update pattern as SetUserPassword, but the stored value is the cipher
    // text itself, with no hash.
    if (!WinUserExists(db, name)) throw CommandError("no Windows account '" + name + "'");
    std::string password = NewPassword(ask());
    auto result = db.Run("update TSWinUsers set Password = $1 where UserName = $2",
                         {EncryptText(password), name});
    if (result.affected == 0) throw CommandError("no Windows account '" + name + "'");
}

std::vector<std::string> UsersOfWinUser(Database& db, const std::string& winUser) {
    return FirstColumn(
        db.Run("select UserName from TSUsers where WinUserName = $1 order by UserName", {winUser})
            .rows);
}

// Without cascade the row goes only while no user refers to it, decided in the one delete, so a
// user added meanwhile cannot be left pointing at nothing.
std::vector<std::string> RemoveWinUser(Database& db, const std::string& name, bool cascade,
                                       IfPresent missing) {
    if (!WinUserExists(db, name)) {
        if (missing == IfPresent::Skip) return {};
        throw CommandError("no Windows account '" + name + "'");
    }
    if (cascade) {
        // The names are read before the deletes so they can be returned; grants, locks, users and
        // then the account go in that order, for the same reason as in RemoveUser.
        std::vector<std::string> users = UsersOfWinUser(db, name);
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
    // $1 appears twice, and both are bound to name.
    auto result = db.Run(
        "delete from TSWinUsers where UserName = $1 and not exists "
        "(select 1 from TSUsers where WinUserName = $1)",
        {name});
    // Zero rows deleted is read as the account being in use, and the refusal lists the users found
    // at that moment.
    if (result.affected == 0)
        throw CommandError("Windows account '" + name + "' is used by users " +
                           JoinNames(UsersOfWinUser(db, name)) +
                           "; move them ('user set') or give --cascade to remove them too");
    return {};
}

Rows ListUsers(Database& db) {
    Rows rows =
        db.Run("select UserName, WinUserName, Password from TSUsers order by UserName").rows;
    // The third column is replaced by its form, so no stored password leaves this function.
    for (auto& row : rows) row[2] = PasswordForm(row[2]);
    return rows;
}

Rows ListWinUsers(Database& db) {
    // The count subquery gives 0 for an account that no user logs on with.
    return db
        .Run(
            "select w.UserName, (select count(*) from TSUsers u where u.WinUserName = "
            "w.UserName) from TSWinUsers w order by w.UserName")
        .rows;
}

UserDetails ShowUser(Database& db, const std::string& name) {
    Rows rows =
        db.Run("select WinUserName, Password from TSUsers where UserName = $1", {name}).rows;
    if (rows.empty()) throw CommandError("no user '" + name + "'");
    UserDetails details;
    details.winUser = rows[0][0].value_or("");
    // False both when WinUserName is null and when it names an account that no longer exists.
    details.winUserKnown = rows[0][0] && WinUserExists(db, details.winUser);
    details.passwordForm = PasswordForm(rows[0][1]);
    details.applications = FirstColumn(
        db.Run("select AppCode from TSUserApps where UserName = $1 order by IsDefault, AppCode",
               {name})
            .rows);
    Rows lock =
        db.Run("select Reason, LockedAt from VelmoraLocks where UserName = $1", {name}).rows;
    // Without a lock row, lockReason stays nullopt and lockedAt stays empty; a null Reason or
    // LockedAt reads as "".
    if (!lock.empty()) {
        details.lockReason = lock[0][0].value_or("");
        details.lockedAt = lock[0][1].value_or("");
    }
    return details;
}

void LockUser(Database& db, const std::string& name, const std::string& reason) {
    // The reason is checked first, so a bad reason is a UsageError even for an unknown user.
    CheckGbkLine(reason, "the reason", kMaxLockReasonBytes);
    RequireUser(db, name);
    // Update first and insert only when no row changed, so an existing lock keeps its LockedAt,
    // while a new lock takes UtcNow.
    auto updated =
        db.Run("update VelmoraLocks set Reason = $1 where UserName = $2", {reason, name});
    if (updated.affected == 0)
        db.Run("insert into VelmoraLocks (UserName, Reason, LockedAt) values ($1, $2, $3)",
               {name, reason, UtcNow()});
}

std::optional<std::string> LockOf(Database& db, const std::string& name) {
    auto rows = db.Run("select Reason from VelmoraLocks where UserName = $1", {name}).rows;
    // A lock row with a null Reason gives "", not nullopt.
    if (rows.empty()) return std::nullopt;
    return rows[0][0].value_or("");
}

void UnlockUser(Database& db, const std::string& name) {
    // Delete first; only when nothing was removed does the user check run, to tell a missing user
    // from one that was not locked.
    auto result = db.Run("delete from VelmoraLocks where UserName = $1", {name});
    if (result.affected > 0) return;
    RequireUser(db, name);
    throw CommandError("user '" + name + "' is not locked");
}

}  // namespace velmora::admin
