// The web console's operators: their accounts, made and removed at a root shell.
#include <string>

#include "admin/CommandSupport.h"
#include "admin/Commands.h"
#include "admin/PasswordInput.h"
#include "admin/TableOutput.h"
#include "admin/core/AdminDatabase.h"
#include "admin/core/AuditLog.h"
#include "admin/core/OperatorAccounts.h"

namespace velmora::admin {
namespace {

// Changes made at the shell are recorded under this name: the console's operators cannot take
// it, since it is not a name an operator account may have.
constexpr const char* kShellOperator = "(velmora-admin)";

// Every shell change goes to the audit log under kShellOperator with a before and an after text;
// "null" marks the side where no account exists.
void Audit(appserver::Database& db, const std::string& action, const std::string& name,
           const std::string& before, const std::string& after) {
    RecordChange(db, {kShellOperator, action, name, before, after});
}

// An account with a secret stored but not yet enrolled counts as "pending"; no secret at all is
// "none".
std::string TotpState(const OperatorAccount& account) {
    if (account.totpEnrolled) return "enrolled";
    return account.totpSecret.empty() ? "none" : "pending";
}

// The audit text holds only the name and the TOTP state, so no password or secret reaches the log.
std::string Described(const OperatorAccount& account) {
    return "{\"name\":\"" + account.name + "\",\"totp\":\"" + TotpState(account) + "\"}";
}

}  // namespace

int OperatorAdd(const Options& options) {
    const std::string& name = OneWord(options, "NAME");
    auto db = OpenDatabase(options);
    if (FindOperator(*db, name)) throw ExistsError("operator '" + name + "' exists");
    AddOperator(*db, name, ReadPassword(options, "password for operator " + name));
    // The account is looked up again after adding so the log records what was stored; the
    // dereference relies on AddOperator having created it.
    Audit(*db, "operator add", name, "null", Described(*FindOperator(*db, name)));
    return 0;
}

int OperatorPasswd(const Options& options) {
    const std::string& name = OneWord(options, "NAME");
    auto db = OpenDatabase(options);
    if (!FindOperator(*db, name)) throw CommandError("no operator '" + name + "'");
    SetOperatorPassword(*db, name, ReadPassword(options, "password for operator " + name));
    // Placeholders stand for both sides, so neither the old nor the new password is written to the
    // log.
    Audit(*db, "operator passwd", name, "{\"password\":\"(old)\"}", "{\"password\":\"(changed)\"}");
    return 0;
}

int OperatorResetTotp(const Options& options) {
    const std::string& name = OneWord(options, "NAME");
    auto db = OpenDatabase(options);
    // The state is read before the reset so the log can show it changing from, for example,
    // "enrolled" to "none".
    auto before = FindOperator(*db, name);
    if (!before) throw CommandError("no operator '" + name + "'");
    ResetOperatorTotp(*db, name);
    Audit(*db, "operator reset-totp", name, Described(*before),
          Described(*FindOperator(*db, name)));
    return 0;
}

int OperatorRemove(const Options& options) {
    const std::string& name = OneWord(options, "NAME");
    auto db = OpenDatabase(options);
    auto before = FindOperator(*db, name);
    if (!before) throw CommandError("no operator '" + name + "'");
    // The account is captured first because it cannot be found once removed.
    RemoveOperator(*db, name);
    Audit(*db, "operator remove", name, Described(*before), "null");
    return 0;
}

int OperatorList(const Options& options) {
    options.ExpectPositional(0, "no words");
    TableFormat format = FormatOption(options);
    auto db = OpenDatabase(options);
    Rows rows;
    // Rows keep the order ListOperators returns.
    for (const auto& account : ListOperators(*db))
        rows.push_back({account.name, TotpState(account), account.createdAt});
    PrintTable({{"Name"}, {"Totp"}, {"CreatedAt"}}, rows, format);
    return 0;
}

}  // namespace velmora::admin
