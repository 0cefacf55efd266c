// velmora-appserver: the application server that fronts the customer's database.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "appserver/ConfigReload.h"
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

// --check-config: the options and the files they name, as a start would take them.
int CheckConfig(const velmora::appserver::ParsedOptions& parsed) {
    try {
        velmora::appserver::CheckSettingsFiles(parsed.settings);
    } catch (const std::exception& fault) {
        std::fprintf(stderr, "velmora-appserver: %s: %s\n", parsed.text.c_str(), fault.what());
        return 1;
    }
    std::printf("velmora-appserver: %s is good\n", parsed.text.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using velmora::appserver::ParsedOptions;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    ParsedOptions parsed;
    try {
        parsed = velmora::appserver::ParseServerOptions(arguments, std::getenv("VELMORA_DB"));
    } catch (const velmora::appserver::OptionsError& error) {
        // A check reports a bad file as its answer, not as a usage error.
        bool checking =
            std::find(arguments.begin(), arguments.end(), "--check-config") != arguments.end();
        std::fprintf(stderr, "velmora-appserver: %s%s\n", error.what(),
                     checking ? "" : " (see --help)");
        return checking ? 1 : 2;
    }
    if (parsed.action == ParsedOptions::Action::CheckConfig) return CheckConfig(parsed);
    if (parsed.action != ParsedOptions::Action::Run) {
        std::fputs(parsed.text.c_str(), stdout);
        return 0;
    }
    RaiseDescriptorLimit();
    try {
        velmora::appserver::Server server(parsed.settings);
        server.ReadSettingsWith([arguments] {
            return velmora::appserver::ParseServerOptions(arguments, std::getenv("VELMORA_DB"))
                .settings;
        });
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
