/*
 * Manages the operator accounts in VelmoraOperators: adding, changing passwords, removing, and
 * TOTP enrolment. Enrolment runs in order: BeginOperatorTotp stores a secret while the account is
 * not enrolled, and ConfirmOperatorTotp marks it enrolled and records the step. After that,
 * TakeOperatorTotpStep accepts only steps later than the last one. ResetOperatorTotp clears the
 * secret so enrolment can start again. Writes judge success by affected rows.
 */
#include "admin/core/OperatorAccounts.h"

#include "admin/core/Accounts.h"
#include "admin/core/AdminDatabase.h"
#include "admin/core/ArgumentChecks.h"
#include "appserver/PasswordHash.h"

namespace velmora::admin {
namespace {

using appserver::Database;

// Operators' passwords are typed into a browser, not the client, so any text is allowed; only
// an empty or absurdly long one is refused.
std::string PasswordRow(const std::string& password) {
    if (password.empty()) throw UsageError("the password is empty");
    if (password.size() > 1024) throw UsageError("the password is longer than 1024 bytes");
    // Only the hash is stored; the password itself never reaches the table.
    return appserver::HashSignInPassword(password);
}

void RequireUpdated(const appserver::Result& result, const std::string& name) {
    if (result.affected == 0) throw CommandError("no operator '" + name + "'");
}

// The positions follow the column order of kColumns, so the two must change together. A null
// TotpLastStep reads as 0, and only "1" counts as enrolled.
OperatorAccount FromRow(const std::vector<appserver::Cell>& row) {
    return {row[0].value_or(""),
            row[1].value_or(""),
            row[2].value_or(""),
            row[3].value_or("0") == "1",
            std::stoll(row[4].value_or("0")),
            row[5].value_or("")};
}

constexpr const char* kColumns =
    "select Name, PasswordHash, TotpSecret, TotpEnrolled, TotpLastStep, CreatedAt "
    "from VelmoraOperators";

}  // namespace

void AddOperator(Database& db, const std::string& name, const std::string& password) {
    NewNameArgument(name, "NAME");
    // The existence check comes before PasswordRow runs, so an existing name is reported even when
    // the password is invalid.
    if (FindOperator(db, name)) throw ExistsError("operator '" + name + "' exists");
    db.Run("insert into VelmoraOperators (Name, PasswordHash, CreatedAt) values ($1, $2, $3)",
           {name, PasswordRow(password), UtcNow()});
}

void SetOperatorPassword(Database& db, const std::string& name, const std::string& password) {
    // The password is checked and hashed before the update, so an empty password is a UsageError
    // even for an unknown operator.
    RequireUpdated(db.Run("update VelmoraOperators set PasswordHash = $1 where Name = $2",
                          {PasswordRow(password), name}),
                   name);
}

void RemoveOperator(Database& db, const std::string& name) {
    RequireUpdated(db.Run("delete from VelmoraOperators where Name = $1", {name}), name);
}

void ResetOperatorTotp(Database& db, const std::string& name) {
    RequireUpdated(db.Run("update VelmoraOperators set TotpSecret = null, TotpEnrolled = 0 "
                          "where Name = $1",
                          {name}),
                   name);
}

std::optional<OperatorAccount> FindOperator(Database& db, const std::string& name) {
    auto rows = db.Run(std::string(kColumns) + " where Name = $1", {name}).rows;
    if (rows.empty()) return std::nullopt;
    return FromRow(rows[0]);
}

std::vector<OperatorAccount> ListOperators(Database& db) {
    std::vector<OperatorAccount> operators;
    for (const auto& row : db.Run(std::string(kColumns) + " order by Name").rows)
        operators.push_back(FromRow(row));
    return operators;
}

void BeginOperatorTotp(Database& db, const std::string& name, const std::string& secret) {
    // The TotpEnrolled = 0 condition lets Begin run again before confirmation, replacing the
    // secret. After confirmation it is refused until a reset.
    auto result =
        db.Run("update VelmoraOperators set TotpSecret = $1 where Name = $2 and TotpEnrolled = 0",
               {secret, name});
    if (result.affected == 0)
        throw CommandError("operator '" + name + "' does not exist or is enrolled already");
}

void ConfirmOperatorTotp(Database& db, const std::string& name, int64_t step) {
    auto result = db.Run(
        "update VelmoraOperators set TotpEnrolled = 1, TotpLastStep = $1 "
        "where Name = $2 and TotpEnrolled = 0 and TotpSecret is not null",
        {step, name});
    if (result.affected == 0)
        throw CommandError("operator '" + name + "' has no enrolment under way");
}

bool TakeOperatorTotpStep(Database& db, const std::string& name, int64_t step) {
    // The check and the write happen in one conditional update. Example: with last step 100, step
    // 100 returns false, while step 101 returns true and stores 101. A second use of 101 then
    // fails. Unknown or unenrolled operators also get false.
    return db.Run(
                 "update VelmoraOperators set TotpLastStep = $1 where Name = $2 and "
                 "TotpEnrolled = 1 and TotpLastStep < $1",
                 {step, name})
               .affected == 1;
}

}  // namespace velmora::admin
