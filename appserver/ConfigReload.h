#pragma once

#include <string>
#include <vector>

#include "appserver/Server.h"

namespace velmora::appserver {

// One setting that differs between the running server and its configuration read again, named
// as the configuration names it, with both values as text.
struct SettingChange {
    std::string name;
    std::string was;
    std::string now;
    bool live = false;  // the running server takes the new value; otherwise it needs a restart
};

// What differs, in the order of the option table. What a running server can take: the
// connection limits, the pace per address, the log level, the shutdown grace and the TLS pair
// (while TLS stays on); everything else (the cap per user name among them) needs a restart.
std::vector<SettingChange> CompareSettings(const ServerSettings& running,
                                           const ServerSettings& fresh);

// What a start would load besides the options themselves: the TLS pair. Raises TlsSetupError
// naming the file and the fault.
void CheckSettingsFiles(const ServerSettings& settings);

}  // namespace velmora::appserver
