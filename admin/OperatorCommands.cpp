// The web console's operators: their accounts, made and removed at a root shell.
#include <string>

#include "admin/AdminDatabase.h"
#include "admin/AuditLog.h"
#include "admin/Commands.h"
#include "admin/OperatorAccounts.h"
#include "admin/PasswordInput.h"
#include "admin/TableOutput.h"

namespace velmora::admin {
namespace {

constexpr const char* kOperatorHelp =
    "usage: velmora-admin operator add NAME [PASSWORD] [--db URL]\n"
    "       velmora-admin operator passwd NAME [PASSWORD] [--db URL]\n"
    "       velmora-admin operator reset-totp NAME [--db URL]\n"
    "       velmora-admin operator remove NAME [--db URL]\n"
    "       velmora-admin operator list [--format tsv|csv|json] [--db URL]\n"
    "\n"
    "Operators of the web console (velmora-console), apart from the users who sign in with the\n"
    "client. add makes one; at the first sign-in in the console the operator enrols a second\n"
    "factor (a TOTP authenticator app, from a QR code), which every later sign-in asks for.\n"
    "passwd sets a new password; reset-totp forgets the second factor (a lost phone), so the\n"
    "next sign-in enrols again; remove takes the account away (its console sessions end at\n"
    "their next request). list prints Name, Totp (enrolled, pending or none) and CreatedAt.\n"
    "Each change is written to the audit trail ('velmora-admin audit list') as made by\n"
    "velmora-admin.\n"
    "\n"
    "PASSWORD: --password-stdin | --password-file FILE | --password PW; without them the\n"
    "password is asked twice on the terminal.\n";

// Changes made at the shell are recorded under this name: the console's operators cannot take
// it, since it is not a name an operator account may have.
constexpr const char* kShellOperator = "(velmora-admin)";

void Audit(appserver::Database& db, const std::string& action, const std::string& name,
           const std::string& before, const std::string& after) {
    RecordChange(db, {kShellOperator, action, name, before, after});
}

const std::string& NameArgument(const Options& options, const std::string& action) {
    options.ExpectPositional(2, action + " NAME");
    return options.Positional()[1];
}

std::string TotpState(const OperatorAccount& account) {
    if (account.totpEnrolled) return "enrolled";
    return account.totpSecret.empty() ? "none" : "pending";
}

std::string Described(const OperatorAccount& account) {
    return "{\"name\":\"" + account.name + "\",\"totp\":\"" + TotpState(account) + "\"}";
}

int Add(const Options& options) {
    const std::string& name = NameArgument(options, "add");
    auto db = OpenDatabase(options);
    if (FindOperator(*db, name)) throw CommandError("operator '" + name + "' exists");
    AddOperator(*db, name, ReadPassword(options, "password for operator " + name));
    Audit(*db, "operator add", name, "null", Described(*FindOperator(*db, name)));
    return 0;
}

int Passwd(const Options& options) {
    const std::string& name = NameArgument(options, "passwd");
    auto db = OpenDatabase(options);
    if (!FindOperator(*db, name)) throw CommandError("no operator '" + name + "'");
    SetOperatorPassword(*db, name, ReadPassword(options, "password for operator " + name));
    Audit(*db, "operator passwd", name, "{\"password\":\"(old)\"}", "{\"password\":\"(changed)\"}");
    return 0;
}

int ResetTotp(const Options& options) {
    const std::string& name = NameArgument(options, "reset-totp");
    auto db = OpenDatabase(options);
    auto before = FindOperator(*db, name);
    if (!before) throw CommandError("no operator '" + name + "'");
    ResetOperatorTotp(*db, name);
    Audit(*db, "operator reset-totp", name, Described(*before),
          Described(*FindOperator(*db, name)));
    return 0;
}

int Remove(const Options& options) {
    const std::string& name = NameArgument(options, "remove");
    auto db = OpenDatabase(options);
    auto before = FindOperator(*db, name);
    if (!before) throw CommandError("no operator '" + name + "'");
    RemoveOperator(*db, name);
    Audit(*db, "operator remove", name, Described(*before), "null");
    return 0;
}

int List(const Options& options) {
    options.ExpectPositional(1, "list");
    TableFormat format = FormatOption(options);
    auto db = OpenDatabase(options);
    Rows rows;
    for (const auto& account : ListOperators(*db))
        rows.push_back({account.name, TotpState(account), account.createdAt});
    PrintTable({{"Name"}, {"Totp"}, {"CreatedAt"}}, rows, format);
    return 0;
}

std::set<std::string> With(std::set<std::string> names, const std::set<std::string>& more) {
    names.insert(more.begin(), more.end());
    return names;
}

}  // namespace

int RunOperator(const Args& args) {
    Options options(args, With({"db", "format"}, kPasswordOptions), kPasswordSwitches);
    if (options.Help() || options.Positional().empty()) return PrintHelp(kOperatorHelp);
    const std::string& action = options.Positional()[0];
    if (action == "add") return Add(options);
    if (action == "passwd") return Passwd(options);
    if (action == "reset-totp") return ResetTotp(options);
    if (action == "remove") return Remove(options);
    if (action == "list") return List(options);
    throw UsageError("unknown action '" + action + "'");
}

}  // namespace velmora::admin
