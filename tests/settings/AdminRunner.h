#pragma once

#include <string>
#include <vector>

#include "tests/common/TestSupport.h"

namespace velmora::testing {

// velmora-admin from the program folder, run with the given arguments.
inline ProcessResult Admin(std::vector<std::string> args) {
    args.insert(args.begin(), (BinDir() / "velmora-admin").string());
    return RunProcess(args);
}

}  // namespace velmora::testing
