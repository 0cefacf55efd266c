#pragma once

#include <string>
#include <vector>

#include "admin/Options.h"

namespace velmora::admin {

// One command of the tool: a row of the table that dispatches the command line, refuses the
// options that do not belong to it and writes the help.
struct Command {
    const char* group;
    // The word after the group ("add" in "user add"); nullptr for a group of one command, and,
    // beside other actions, for the command any other first word runs ("grant USER CODE").
    const char* action;
    std::vector<std::string> options;    // names from the option catalogue (CommandTable.cpp)
    const char* usage;                   // the words after "velmora-admin GROUP [ACTION]"
    int (*run)(const Options& options);  // gets the words after the action
    // The single word is a secret (encrypt TEXT): a word like an option is refused without
    // being repeated, and "--" lets one that starts with "--" through.
    bool secretWord = false;
};

// A command group: its summary in the tool's usage, and what its help explains.
struct Group {
    const char* name;
    const char* summary;
    const char* description;
};

const std::vector<Group>& Groups();
const std::vector<Command>& Commands();

// Runs the command line after the program's name; returns the exit code: 0 done, 1 refused or
// failed, 2 a wrong command line, 3 what an add would make exists already.
int RunCommandLine(const std::vector<std::string>& words);

// The exit codes, as documented.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitExists = 3;

}  // namespace velmora::admin
