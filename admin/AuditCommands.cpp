// The audit trail of the operators' changes (VelmoraAudit).
#include <string>

#include "admin/CommandSupport.h"
#include "admin/Commands.h"
#include "admin/TableOutput.h"
#include "admin/core/AdminDatabase.h"
#include "admin/core/ArgumentChecks.h"
#include "admin/core/AuditLog.h"

namespace velmora::admin {

int AuditList(const Options& options) {
    options.ExpectPositional(0, "no words");
    TableFormat format = FormatOption(options);
    AuditFilter filter;
    filter.operatorName = options.Value("operator");
    if (options.Has("since"))
        filter.since = LogTimeArgument(options.Required("since"), "--since", DayPart::Start);
    if (options.Has("until"))
        filter.until = LogTimeArgument(options.Required("until"), "--until", DayPart::End);
    // The limit is 100 rows when --limit is absent; a given value must lie from 1 to 100000000.
    filter.limit = NumberOption(options, "limit", 100, 1, 100000000);
    auto db = OpenDatabase(options);
    Rows rows;
    // Each change is flattened to text cells in the order of the headers below, with the id as
    // decimal text.
    for (const auto& row : ListChanges(*db, filter))
        rows.push_back({std::to_string(row.id), row.at, row.change.operatorName, row.change.action,
                        row.change.target, row.change.before, row.change.after});
    // Headers pair with cells by position, so they must follow the order of the row built above.
    PrintTable({{"Id", true}, {"At"}, {"Operator"}, {"Action"}, {"Target"}, {"Before"}, {"After"}},
               rows, format);
    return 0;
}

}  // namespace velmora::admin
