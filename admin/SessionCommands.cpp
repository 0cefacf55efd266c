// The session commands: the connections signed in now, over the rules of core/LiveSessions.
#include <cstdio>
#include <string>

#include "admin/CommandSupport.h"
#include "admin/Commands.h"
#include "admin/TableOutput.h"
#include "admin/core/LiveSessions.h"

namespace velmora::admin {

int SessionList(const Options& options) {
    options.ExpectPositional(0, "no words");
    TableFormat format = FormatOption(options);
    auto db = OpenDatabase(options);
    // Without --user, Optional gives nullopt and the list covers every live session; with it, only
    // that user's sessions are shown.
    PrintTable({{"Id"},
                {"Server"},
                {"UserName"},
                {"Source"},
                {"AppCode"},
                {"LoginTime"},
                {"Since"},
                {"LastStatement"},
                {"Heartbeat"},
                {"EndRequested", true}},
               ListLiveSessions(*db, options.Optional("user")), format);
    return 0;
}

int SessionEnd(const Options& options) {
    // Exactly one of an ID or --user must be given: both, or neither, makes the two sides equal
    // and is refused.
    if (options.Has("user") == !options.Positional().empty())
        throw UsageError("expected ID or --user NAME");
    if (!options.Has("user")) {
        const std::string& id = OneWord(options, "ID");
        auto db = OpenDatabase(options);
        EndSession(*db, id);
        std::printf("asked the server to end session %s\n", id.c_str());
        return 0;
    }
    auto db = OpenDatabase(options);
    // The count is the number of sessions asked to end; it is cast so that %llu matches on every
    // platform.
    size_t asked = EndSessionsOf(*db, options.Required("user"));
    std::printf("asked the servers to end %llu sessions\n", static_cast<unsigned long long>(asked));
    return 0;
}

}  // namespace velmora::admin
