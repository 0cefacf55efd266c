#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "broker/Endpoint.h"

namespace velmora::options {

// A command line or configuration file that cannot be taken; what() names the option, and the
// file and line when the fault is in a file.
class OptionsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class Kind {
    Text,      // any text
    Whole,     // a whole number from lowest to highest
    Endpoint,  // HOST:PORT, the port from lowest (0 or 1) to 65535
    Switch,    // present or not; takes no value
};

// Where a value may come from. A value on the command line wins over the configuration file,
// and the file over the environment.
enum Where : unsigned { CommandLine = 1, ConfigFile = 2, Environment = 4 };

// One option of a program: everything the parser, the configuration file, --help and the manual
// page know of it.
struct Row {
    std::string name;  // "--name" on the command line, "name = value" in the file
    Kind kind = Kind::Text;
    long long lowest = 0, highest = 0;  // Whole: the range; Endpoint: lowest is the lowest port
    std::string fallback;               // the default, as it would be written; empty: none
    unsigned where = CommandLine | ConfigFile;
    std::string help;
    std::string environment;  // the variable, when where holds Environment
    std::string valueName;    // what --help writes after the name: "N", "FILE"; empty: by kind
};

// Rows as a table reads best, one call a row.
Row WholeRow(std::string name, long long lowest, long long highest, long long fallback,
             std::string help, unsigned where = CommandLine | ConfigFile);
Row EndpointRow(std::string name, int lowestPort, std::string fallback, std::string help,
                unsigned where = CommandLine | ConfigFile);
Row TextRow(std::string name, std::string valueName, std::string help,
            unsigned where = CommandLine | ConfigFile, std::string environment = "");
Row SwitchRow(std::string name, std::string help);

// The values a command line (and the file and environment it leads to) gave, with the defaults
// for the rest.
class Values {
  public:
    bool Given(const std::string& name) const;  // by any source, as opposed to the default
    // The value given or the default; raises std::logic_error for a name without either.
    const std::string& Text(const std::string& name) const;
    long long Whole(const std::string& name) const;
    Endpoint EndpointOf(const std::string& name) const;
    bool Switch(const std::string& name) const { return Given(name); }
    // Where the value came from: "the command line", "FILE:LINE", "$VAR" or "the default".
    std::string Source(const std::string& name) const;

  private:
    friend class OptionTable;
    struct Value {
        std::string text;
        std::string source;
        bool given = false;
    };
    std::map<std::string, Value> values_;
};

// One table per program, as rows. Command-line words are "--name value", "--name=value" or
// "--name" for a switch; no short options and no abbreviations. A row named "config" (command
// line only) names a file of "name = value" lines ('#' starts a comment line) read after the
// command line. Every fault raises OptionsError naming the option (and the file's line).
class OptionTable {
  public:
    OptionTable(std::string program, std::string usage, std::vector<Row> rows);

    // environment(name) gives a variable's value or null.
    Values Parse(const std::vector<std::string>& arguments,
                 const std::function<const char*(const std::string&)>& environment = {}) const;

    // usage, then the rows grouped by where they may be given, with their defaults: the text of
    // --help, in the layout help2man reads.
    std::string Help() const;

    const std::vector<Row>& Rows() const { return rows_; }
    const Row* Find(const std::string& name) const;

  private:
    void Store(Values& values, const Row& row, const std::string& text, const std::string& source,
               const std::string& named) const;
    void ReadFile(Values& values, const std::string& path) const;

    std::string program_;
    std::string usage_;
    std::vector<Row> rows_;
};

}  // namespace velmora::options
