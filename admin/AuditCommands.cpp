// The audit trail of the operators' changes (VelmoraAudit).
#include <string>

#include "admin/AdminDatabase.h"
#include "admin/ArgumentChecks.h"
#include "admin/AuditLog.h"
#include "admin/Commands.h"
#include "admin/TableOutput.h"

namespace velmora::admin {
namespace {

constexpr const char* kAuditHelp =
    "usage: velmora-admin audit list [--operator NAME] [--since DATE] [--until DATE]\n"
    "                                [--limit N] [--format tsv|csv|json] [--db URL]\n"
    "\n"
    "Every change an operator made in the web console (and every change of an operator account\n"
    "made with this tool, as '(velmora-admin)'), newest first: Id, At (UTC), Operator, Action,\n"
    "Target, Before and After (the target's state as JSON; null where it did not exist).\n"
    "--limit bounds the rows (100 by default). DATE is YYYY-MM-DD or 'YYYY-MM-DD HH:MM:SS', UTC.\n";

int64_t LimitOption(const Options& options) {
    std::string text = options.Value("limit", "100");
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError("--limit needs a whole number");
    return std::stoll(text);
}

int List(const Options& options) {
    options.ExpectPositional(1, "list");
    TableFormat format = FormatOption(options);
    AuditFilter filter;
    filter.operatorName = options.Value("operator");
    if (options.Has("since"))
        filter.since = LogTimeArgument(options.Required("since"), "--since", DayPart::Start);
    if (options.Has("until"))
        filter.until = LogTimeArgument(options.Required("until"), "--until", DayPart::End);
    filter.limit = LimitOption(options);
    auto db = OpenDatabase(options);
    Rows rows;
    for (const auto& row : ListChanges(*db, filter))
        rows.push_back({std::to_string(row.id), row.at, row.change.operatorName, row.change.action,
                        row.change.target, row.change.before, row.change.after});
    PrintTable({{"Id", true}, {"At"}, {"Operator"}, {"Action"}, {"Target"}, {"Before"}, {"After"}},
               rows, format);
    return 0;
}

}  // namespace

int RunAudit(const Args& args) {
    Options options(args, {"db", "operator", "since", "until", "limit", "format"});
    if (options.Help() || options.Positional().empty()) return PrintHelp(kAuditHelp);
    const std::string& action = options.Positional()[0];
    if (action == "list") return List(options);
    throw UsageError("unknown action '" + action + "'");
}

}  // namespace velmora::admin
