// The web console's operators (core/OperatorAccounts), made and removed at a root shell; each
// change goes into the audit trail as made by the tool.
#include <string>

#include "admin/CommandSupport.h"
#include "admin/Commands.h"
#include "admin/PasswordInput.h"
#include "admin/TableOutput.h"
#include "admin/core/AuditLog.h"
#include "admin/core/OperatorAccounts.h"

namespace velmora::admin {
namespace {

// Changes made at the shell are recorded under this name, which no operator account can have.
constexpr const char* kShellOperator = "(velmora-admin)";

std::string TotpState(const OperatorAccount& account) {
    if (account.totpEnrolled) return "enrolled";
    return account.totpSecret.empty() ? "none" : "pending";
}

std::string Described(const std::optional<OperatorAccount>& account) {
    if (!account) return "null";
    return "{\"name\":\"" + account->name + "\",\"totp\":\"" + TotpState(*account) + "\"}";
}

// Runs change on the operator NAME, recording its state before and after.
template <class Change>
int Audited(const Options& options, const std::string& action, Change change) {
    const std::string& name = OneWord(options, "NAME");
    auto db = OpenDatabase(options);
    auto before = FindOperator(*db, name);
    change(*db, name, before);
    std::string after = Described(FindOperator(*db, name));
    if (action == "operator passwd")
        RecordChange(*db, {kShellOperator, action, name, R"x({"password":"(old)"})x",
                           R"x({"password":"(changed)"})x"});
    else
        RecordChange(*db, {kShellOperator, action, name, Described(before), after});
    return 0;
}

void RequireOperator(const std::optional<OperatorAccount>& account, const std::string& name) {
    if (!account) throw CommandError("no operator '" + name + "'");
}

}  // namespace

int OperatorAdd(const Options& options) {
    return Audited(options, "operator add", [&](auto& db, const auto& name, const auto& before) {
        if (before) throw ExistsError("operator '" + name + "' exists");
        AddOperator(db, name, ReadPassword(options, "password for operator " + name));
    });
}

int OperatorPasswd(const Options& options) {
    return Audited(options, "operator passwd", [&](auto& db, const auto& name, const auto& before) {
        RequireOperator(before, name);
        SetOperatorPassword(db, name, ReadPassword(options, "password for operator " + name));
    });
}

int OperatorResetTotp(const Options& options) {
    return Audited(options, "operator reset-totp",
                   [&](auto& db, const auto& name, const auto& before) {
                       RequireOperator(before, name);
                       ResetOperatorTotp(db, name);
                   });
}

int OperatorRemove(const Options& options) {
    return Audited(options, "operator remove", [&](auto& db, const auto& name, const auto& before) {
        RequireOperator(before, name);
        RemoveOperator(db, name);
    });
}

int OperatorList(const Options& options) {
    options.ExpectPositional(0, "no words");
    TableFormat format = FormatOption(options);
    auto db = OpenDatabase(options);
    Rows rows;
    for (const auto& account : ListOperators(*db))
        rows.push_back({account.name, TotpState(account), account.createdAt});
    PrintTable({{"Name"}, {"Totp"}, {"CreatedAt"}}, rows, format);
    return 0;
}

}  // namespace velmora::admin
