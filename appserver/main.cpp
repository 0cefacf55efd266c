// velmora-appserver: the application server that fronts the customer's database.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "appserver/Server.h"
#include "appserver/ServerOptions.h"

namespace {

// Every session holds a connection for hours: take all the descriptors the system allows.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    using velmora::appserver::ParsedOptions;
    ParsedOptions parsed;
    try {
        parsed = velmora::appserver::ParseServerOptions(
            std::vector<std::string>(argv + 1, argv + argc), std::getenv("VELMORA_DB"));
    } catch (const velmora::appserver::OptionsError& error) {
        std::fprintf(stderr, "velmora-appserver: %s (see --help)\n", error.what());
        return 2;
    }
    if (parsed.action != ParsedOptions::Action::Run) {
        std::fputs(parsed.text.c_str(), stdout);
        return 0;
    }
    RaiseDescriptorLimit();
    try {
        velmora::appserver::Server server(parsed.settings);
        server.Run();
        // A statement still running in the database would hold the exit until its own
        // time-out; the databases keep what was committed and drop the rest.
        if (server.GraceRanOut()) {
            std::fflush(stderr);
            std::_Exit(0);
        }
        return 0;
    } catch (const std::exception& error) {
        velmora::appserver::LogLine(error.what(), velmora::appserver::LogLevel::Error);
        return 1;
    }
}
