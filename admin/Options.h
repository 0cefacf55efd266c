#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "admin/core/Errors.h"

namespace velmora::admin {

// The words of one command: positional words, "--name value" or "--name=value" options and
// "--flag" switches; "--" ends the options, and every word after it is positional. Every option
// and switch must be declared; anything undeclared, a repeated option, an option without its
// value or a switch given a value raises UsageError. "--help" is always accepted as a switch.
class Options {
  public:
    Options(const std::vector<std::string>& words, const std::set<std::string>& valueOptions,
            const std::set<std::string>& switches = {});

    bool Help() const { return Has("help"); }
    bool Has(const std::string& name) const;
    // The value of a declared option; raises UsageError naming it when it was not given.
    const std::string& Required(const std::string& name) const;
    std::string Value(const std::string& name, const std::string& fallback = "") const;

    // The options and switches given, "help" aside.
    std::vector<std::string> Given() const;

    const std::vector<std::string>& Positional() const { return positional_; }
    // Takes the first positional word away (the action, once the command is chosen).
    void DropFirstPositional();
    std::optional<std::string> Optional(const std::string& name) const;
    // Raises UsageError unless exactly count positional words were given.
    void ExpectPositional(size_t count, const std::string& what) const;

  private:
    std::vector<std::string> positional_;
    std::map<std::string, std::string> values_;
    std::set<std::string> switchesGiven_;
};

}  // namespace velmora::admin
