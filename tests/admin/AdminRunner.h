#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/common/TestSupport.h"

namespace velmora::testing {

// The words as one line, for a failure message.
inline std::string Words(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) line += word + " ";
    return line;
}

// velmora-admin from the program folder, run with the given words and standard input.
inline ProcessResult Admin(std::vector<std::string> words, const std::string& input = "") {
    words.insert(words.begin(), (BinDir() / "velmora-admin").string());
    return RunProcess(words, input);
}

// The same for a step that must work (a fixture's seeding); raises with its stderr otherwise.
inline void AdminOk(const std::vector<std::string>& words, const std::string& input = "") {
    ProcessResult result = Admin(words, input);
    if (result.exitCode == 0) return;
    throw std::runtime_error("velmora-admin " + Words(words) + "failed: " + result.err);
}

}  // namespace velmora::testing
