/*
 * Parses program options from sources in order of precedence: command-line words first, then the
 * --config file for names still unset, then environment variables, then row defaults. Store checks
 * Whole and Endpoint values by parsing them but keeps the original text, so Values::Whole and
 * EndpointOf parse again on each read. Each value records its source, so messages and Source() can
 * name where it came from. Help lays out the same rows for --help in two sections, with the help
 * text wrapped under a fixed column.
 */
#include "appserver/OptionTable.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace velmora::options {

namespace {

// Strips spaces, tabs and carriage returns at both ends, so a file with CRLF line endings reads
// the same; all-blank text gives an empty string.
std::string Trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Where the help of each option starts on its line.
constexpr size_t kHelpColumn = 34;

// An explicit valueName wins; otherwise the kind picks it, with Switch showing none and Text
// falling back to TEXT.
std::string ValueName(const Row& row) {
    if (!row.valueName.empty()) return row.valueName;
    switch (row.kind) {
        case Kind::Whole:
            return "N";
        case Kind::Endpoint:
            return "HOST:PORT";
        case Kind::Switch:
            return "";
        case Kind::Text:
            break;
    }
    return "TEXT";
}

}  // namespace

// The default is stored as its decimal text, so it is parsed the same way as a given value when
// read.
Row WholeRow(std::string name, long long lowest, long long highest, long long fallback,
             std::string help, unsigned where) {
    return {std::move(name), Kind::Whole,     lowest, highest, std::to_string(fallback),
            where,           std::move(help), "",     ""};
}

// The highest port is fixed at 65535, and lowestPort is kept in lowest for Store's range check.
Row EndpointRow(std::string name, int lowestPort, std::string fallback, std::string help,
                unsigned where) {
    return {std::move(name), Kind::Endpoint,  lowestPort, 65535, std::move(fallback),
            where,           std::move(help), "",         ""};
}

Row TextRow(std::string name, std::string valueName, std::string help, unsigned where,
            std::string environment) {
    // Text rows have no default, so an unset text option gets no entry and Text() raises
    // logic_error for it.
    return {std::move(name),        Kind::Text,          0, 0, "", where, std::move(help),
            std::move(environment), std::move(valueName)};
}

Row SwitchRow(std::string name, std::string help) {
    // Switches come only from the command line and have no default, so Switch() is true only when
    // the switch was given.
    return {std::move(name), Kind::Switch, 0, 0, "", CommandLine, std::move(help), "", ""};
}

bool Values::Given(const std::string& name) const {
    auto found = values_.find(name);
    return found != values_.end() && found->second.given;
}

const std::string& Values::Text(const std::string& name) const {
    auto found = values_.find(name);
    if (found == values_.end()) throw std::logic_error("option " + name + " has no value");
    return found->second.text;
}

long long Values::Whole(const std::string& name) const {
    // This parses over the whole long long range because the row's range was checked when the
    // value was stored; a default is stored without that check.
    return ParseWholeNumber(Text(name), LLONG_MIN, LLONG_MAX);
}

Endpoint Values::EndpointOf(const std::string& name) const {
    // The lowest port is 0 here, because the row's own lowest port was checked in Store.
    return ParseEndpoint(Text(name), 0);
}

std::string Values::Source(const std::string& name) const {
    auto found = values_.find(name);
    // An option with no value reports nowhere.
    return found == values_.end() ? "nowhere" : found->second.source;
}

OptionTable::OptionTable(std::string program, std::string usage, std::vector<Row> rows)
    : program_(std::move(program)), usage_(std::move(usage)), rows_(std::move(rows)) {}

const Row* OptionTable::Find(const std::string& name) const {
    // This is a linear search by exact name; if two rows share a name, the first one wins.
    for (const Row& row : rows_)
        if (row.name == name) return &row;
    return nullptr;
}

// Checks one value against its row; named is how the fault names the option.
void OptionTable::Store(Values& values, const Row& row, const std::string& text,
                        const std::string& source, const std::string& named) const {
    // The parse only validates the text: its result is discarded and the text is stored as given.
    try {
        if (row.kind == Kind::Whole) ParseWholeNumber(text, row.lowest, row.highest);
        if (row.kind == Kind::Endpoint) ParseEndpoint(text, static_cast<int>(row.lowest));
    } catch (const ParseFault& fault) {
        // The message joins how the option is named, the parser's reason and the rejected text in
        // quotes.
        throw OptionsError(named + " " + fault.what() + ", not '" + text + "'");
    }
    // Overwrites any earlier value under the row's name and marks it given.
    values.values_[row.name] = {text, source, true};
}

Values OptionTable::Parse(const std::vector<std::string>& arguments,
                          const std::function<const char*(const std::string&)>& environment) const {
    Values values;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        // A word must be at least three characters long and start with --, so a bare -- or a
        // positional argument is rejected.
        if (word.size() < 3 || word.compare(0, 2, "--") != 0)
            throw OptionsError("unexpected argument '" + word + "'");
        size_t equals = word.find('=');
        // With no '=', npos takes the rest of the word. With '=', the length equals - 2 drops the
        // leading dashes: for --port=80, equals is 6 and the name is port (length 4).
        const std::string name = word.substr(2, equals == std::string::npos ? equals : equals - 2);
        const Row* row = Find(name);
        // Options that may not come from the command line are reported as unknown, the same as
        // names with no row.
        if (!row || !(row->where & CommandLine)) throw OptionsError("unknown option --" + name);
        // Only earlier command-line words can have set a value at this point, so a repeat on the
        // command line is an error.
        if (values.Given(name)) throw OptionsError("option --" + name + " given twice");
        if (row->kind == Kind::Switch) {
            if (equals != std::string::npos)
                throw OptionsError("option --" + name + " takes no value");
            // A switch stores empty text, because only its given flag matters.
            values.values_[name] = {"", "the command line", true};
            continue;
        }
        std::string value;
        // --name=value takes everything after the first '=', which may be empty. --name value
        // consumes the next word even when it starts with --.
        if (equals != std::string::npos)
            value = word.substr(equals + 1);
        else if (i + 1 < arguments.size())
            value = arguments[++i];
        else
            throw OptionsError("option --" + name + " needs a value");
        Store(values, *row, value, "the command line", "--" + name);
    }
    // The file fills only what the command line left unset, the environment what both did.
    if (values.Given("config") && Find("config")) ReadFile(values, values.Text("config"));
    // A row still unset after the command line and the file takes a non-empty environment
    // variable, or else its default; an empty variable counts as unset.
    for (const Row& row : rows_) {
        if (values.Given(row.name)) continue;
        const char* fromEnvironment = nullptr;
        // With no environment function, or a row that names no variable, the lookup is skipped.
        if ((row.where & Environment) && environment && !row.environment.empty())
            fromEnvironment = environment(row.environment);
        if (fromEnvironment && *fromEnvironment)
            Store(values, row, fromEnvironment, "$" + row.environment, "$" + row.environment);
        else if (!row.fallback.empty())
            values.values_[row.name] = {row.fallback, "the default", false};
    }
    return values;
}

void OptionTable::ReadFile(Values& values, const std::string& path) const {
    std::ifstream file(path);
    // errno from the failed open supplies the reason in the message.
    if (!file)
        throw OptionsError("cannot read the configuration file " + path + ": " +
                           std::strerror(errno));
    std::set<std::string> inFile;
    std::string line;
    // number counts every line read, including blank and comment lines, so FILE:LINE in messages
    // matches the file.
    for (int number = 1; std::getline(file, line); ++number) {
        const std::string where = path + ":" + std::to_string(number);
        line = Trimmed(line);
        // Only a line whose first non-blank character is # is a comment; a # after a value is part
        // of the value.
        if (line.empty() || line[0] == '#') continue;
        // The line splits at the first '=', so a value may itself contain '='.
        size_t equals = line.find('=');
        if (equals == std::string::npos) throw OptionsError(where + ": not a 'name = value' line");
        const std::string name = Trimmed(line.substr(0, equals));
        const Row* row = Find(name);
        if (!row) throw OptionsError(where + ": unknown option '" + name + "'");
        if (!(row->where & ConfigFile))
            throw OptionsError(where + ": '" + name + "' is not read from a configuration file");
        // A name repeated in the file is an error even when the command line overrides it, because
        // this check comes before the Given test.
        if (!inFile.insert(name).second) throw OptionsError(where + ": '" + name + "' given twice");
        if (values.Given(name)) continue;  // the command line's value wins
        Store(values, *row, Trimmed(line.substr(equals + 1)), where, where + ": " + name);
    }
    // getline ends the loop on end of file as well as on a read error, and bad() tells a read
    // error apart from a normal end.
    if (file.bad())
        throw OptionsError("cannot read the configuration file " + path + ": " +
                           std::strerror(errno));
}

std::string OptionTable::Help() const {
    std::ostringstream text;
    text << "usage: " << program_ << " " << usage_ << "\n";
    // section writes its title only before its first matching row, so a section with no rows
    // prints nothing.
    auto section = [&](const std::string& title, auto belongs) {
        bool any = false;
        for (const Row& row : rows_) {
            if (!belongs(row)) continue;
            if (!any) text << "\n" << title << ":\n";
            any = true;
            std::string head = "  --" + row.name;
            if (row.kind != Kind::Switch) head += " " + ValueName(row);
            std::string help = row.help;
            if (!row.fallback.empty()) help += " (default " + row.fallback + ")";
            if (row.where & Environment) help += " (also $" + row.environment + ")";
            text << head;
            size_t column = head.size();
            // A head that reaches column 33 or beyond leaves no room for a space before the help
            // column, so its help starts on the next line.
            if (column + 1 >= kHelpColumn) {
                text << "\n";
                column = 0;
            }
            // The help in words, wrapped within 79 columns under its own column.
            std::istringstream words(help);
            std::string word;
            bool first = true;
            while (words >> word) {
                // The first word is padded out to kHelpColumn, and each later word follows one
                // space after the previous one.
                size_t start = first ? kHelpColumn : column + 1;
                // Only later words wrap: one that would end past column 79 moves to a new line
                // indented to kHelpColumn. For example, at column 75 a 7-letter word would end at
                // 83, so it wraps. The first word never wraps, however long it is.
                if (!first && start + word.size() > 79) {
                    text << "\n";
                    column = 0;
                    start = kHelpColumn;
                }
                // start - column is the padding out to the help column for the first word or after
                // a wrap, and one space otherwise.
                text << std::string(start - column, ' ') << word;
                column = start + word.size();
                first = false;
            }
            text << "\n";
        }
    };
    // The two predicates are complementary, so each row appears in exactly one section.
    section("Options (also as name = value lines of the --config file)",
            [](const Row& row) { return (row.where & ConfigFile) != 0; });
    section("Command line only", [](const Row& row) { return !(row.where & ConfigFile); });
    return text.str();
}

}  // namespace velmora::options
