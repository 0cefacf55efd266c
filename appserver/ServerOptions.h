#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "appserver/OptionTable.h"
#include "appserver/Server.h"

namespace velmora::appserver {

using options::OptionsError;

struct ParsedOptions {
    enum class Action { Run, Help, Version, CheckConfig };
    Action action = Action::Run;
    ServerSettings settings;
    std::string text;  // what Help and Version print; CheckConfig: the file checked
};

// The configuration file of an installation, which --check-config reads unless told another.
constexpr const char* kDefaultConfigFile = "/etc/velmora/appserver.conf";

// velmora-appserver's settings from its command line (`--name value` or `--name=value`), the
// configuration file that `--config FILE` names (the same names, `name = value` lines, `#`
// comments) and the database URL in VELMORA_DB (null: not set). What the command line gives
// wins over the file, and the file over the environment. Raises OptionsError naming the fault
// (and the file's line).
ParsedOptions ParseServerOptions(const std::vector<std::string>& arguments,
                                 const char* databaseFromEnvironment);

// The table every option of velmora-appserver is a row of: the parser, --help and the manual
// page come from it.
const options::OptionTable& ServerOptionTable();

}  // namespace velmora::appserver
