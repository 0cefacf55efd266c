/*
 * Parses one command's words into positional words, option values and given switches on top of
 * boost::program_options. The constructor declares the options (Describe) and rewrites the words
 * so the parser's rules match this tool's (Normalise). It then runs the parser in a long-only
 * style and turns the parser's errors into UsageError messages (Refuse). The results land in
 * positional_, values_ and switchesGiven_, which the accessors only read. DropFirstPositional is
 * the one change after construction, so a later ExpectPositional counts only the words left.
 */
#include "admin/Options.h"

#include <boost/program_options.hpp>

namespace velmora::admin {
namespace {

namespace po = boost::program_options;

// The name under which the parser hands back the words that are not options.
constexpr const char* kPositional = "\x01positional";

// Long options only, "--name value" or "--name=value"; no abbreviations and no short options,
// so a word such as "-5" or "-" stays a positional word, and "--" ends the options.
constexpr int kStyle = po::command_line_style::allow_long |
                       po::command_line_style::long_allow_adjacent |
                       po::command_line_style::long_allow_next;

// Each value option takes one string; a name in both sets stays a value option, since switches are
// skipped when already declared. "help" is added as a switch unless a caller declared it, and
// kPositional gathers every word that is not an option.
po::options_description Describe(const std::set<std::string>& valueOptions,
                                 const std::set<std::string>& switches) {
    po::options_description described;
    for (const std::string& name : valueOptions)
        described.add_options()(name.c_str(), po::value<std::string>());
    for (const std::string& name : switches)
        if (!valueOptions.count(name)) described.add_options()(name.c_str(), po::bool_switch());
    if (!valueOptions.count("help") && !switches.count("help"))
        described.add_options()("help", po::bool_switch());
    described.add_options()(kPositional, po::value<std::vector<std::string>>());
    return described;
}

// The parser's own messages quote options in several ways; ours name them as they are typed.
[[noreturn]] void Refuse(const po::error_with_option_name& error) {
    // The parser may report a name with or without its dashes; prefixing "--" only when missing
    // gives "--root" either way.
    std::string name = error.get_option_name();
    if (name.rfind("--", 0) != 0) name = "--" + name;
    if (dynamic_cast<const po::unknown_option*>(&error)) throw UsageError("unknown option " + name);
    if (auto* syntax = dynamic_cast<const po::invalid_command_line_syntax*>(&error)) {
        if (syntax->kind() == po::invalid_syntax::missing_parameter)
            throw UsageError("option " + name + " needs a value");
        if (syntax->kind() == po::invalid_syntax::extra_parameter)
            throw UsageError("option " + name + " takes no value");
    }
    // Any other error with an option name keeps the parser's own text.
    throw UsageError(error.what());
}

// The words as the parser takes them. "--name=" of an option with a value becomes "--name" and
// an empty word, since the parser wants a value right after '='. "--name" followed by a declared
// option ("--other" or "--other=...") lacks its value; any other word after it is the value,
// however it looks (a password may start with "--").
std::vector<std::string> Normalise(const std::vector<std::string>& words,
                                   const po::options_description& described) {
    // True for "--name" or "--name=..." whose name part is declared; approx is false, so "--ro"
    // never matches "root". For example, "--root=/srv" looks up "root".
    auto declared = [&](const std::string& word) {
        if (word.size() < 3 || word.compare(0, 2, "--") != 0) return false;
        std::string name = word.substr(
            2, word.find('=') == std::string::npos ? std::string::npos : word.find('=') - 2);
        return described.find_nothrow(name, false) != nullptr;
    };
    std::vector<std::string> out;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // "--" and every word after it go through unchanged, so the parser itself takes them all
        // as positional.
        if (word == "--") {
            out.insert(out.end(), words.begin() + std::ptrdiff_t(i), words.end());
            break;
        }
        // "--=x" has no name at all, so it is refused here before the trailing-'=' case can split
        // it.
        if (word.compare(0, 3, "--=") == 0) throw UsageError("unknown option " + word);
        // The first '=' is the last character, as in "--code=": it becomes "--code" and "" so the
        // parser sees an explicit empty value.
        if (word.size() > 3 && word.compare(0, 2, "--") == 0 && word.find('=') == word.size() - 1) {
            std::string name = word.substr(2, word.size() - 3);
            if (!declared(word)) throw UsageError("unknown option --" + name);
            // A switch has min_tokens 0, so "--help=" is refused rather than passed as an empty
            // value.
            if (described.find(name, false).semantic()->min_tokens() == 0)
                throw UsageError("option --" + name + " takes no value");
            out.push_back("--" + name);
            out.emplace_back();
            continue;
        }
        out.push_back(word);
        // Undeclared words and "--name=value" pass as they are; the parser reports the undeclared
        // ones as unknown.
        if (!declared(word) || word.find('=') != std::string::npos) continue;
        const po::option_description* option = described.find_nothrow(word.substr(2), false);
        bool takesValue = option->semantic()->min_tokens() > 0;
        // "--password --root x" is refused, because "--root" is declared, while "--password
        // --anything" with "--anything" undeclared takes "--anything" as the password.
        if (takesValue && i + 1 < words.size() && declared(words[i + 1]))
            throw UsageError("option " + word + " needs a value");
        // The value is copied and skipped with ++i so it stays right after its option; when the
        // option is the last word nothing is added and the parser's missing-parameter error
        // reaches Refuse.
        if (takesValue && i + 1 < words.size()) out.push_back(words[++i]);
    }
    return out;
}

}  // namespace

Options::Options(const std::vector<std::string>& words, const std::set<std::string>& valueOptions,
                 const std::set<std::string>& switches) {
    po::options_description described = Describe(valueOptions, switches);
    po::positional_options_description positional;
    // A count of -1 sends every positional word, however many, to kPositional.
    positional.add(kPositional, -1);
    po::parsed_options parsed(&described);
    try {
        parsed = po::command_line_parser(Normalise(words, described))
                     .options(described)
                     .positional(positional)
                     .style(kStyle)
                     .run();
    } catch (const po::error_with_option_name& error) {
        Refuse(error);
    } catch (const po::error& error) {
        throw UsageError(error.what());
    }
    // The parser keeps the order of the command line, so positional_ keeps the words' order.
    for (const po::option& option : parsed.options) {
        if (option.string_key == kPositional) {
            positional_.insert(positional_.end(), option.value.begin(), option.value.end());
        } else if (valueOptions.count(option.string_key)) {
            // A repeated value option is refused; a repeated switch is only inserted into the set
            // again and is accepted.
            if (values_.count(option.string_key))
                throw UsageError("option --" + option.string_key + " given twice");
            // "--name=" gives the empty value, as "--name ''" does.
            values_[option.string_key] = option.value.empty() ? "" : option.value.front();
        } else {
            switchesGiven_.insert(option.string_key);
        }
    }
}

// True for a value option given even with an empty value, and for a given switch.
bool Options::Has(const std::string& name) const {
    return values_.count(name) || switchesGiven_.count(name);
}

const std::string& Options::Required(const std::string& name) const {
    auto found = values_.find(name);
    if (found == values_.end()) throw UsageError("missing option --" + name);
    return found->second;
}

// The fallback is used only when the option was absent; "--name=" yields "", not the fallback.
std::string Options::Value(const std::string& name, const std::string& fallback) const {
    auto found = values_.find(name);
    return found == values_.end() ? fallback : found->second;
}

// Value options come first, in name order from the map, then switches in name order.
std::vector<std::string> Options::Given() const {
    std::vector<std::string> names;
    for (const auto& [name, value] : values_) names.push_back(name);
    for (const std::string& name : switchesGiven_)
        if (name != "help") names.push_back(name);
    return names;
}

// Does nothing when no positional word is left.
void Options::DropFirstPositional() {
    if (!positional_.empty()) positional_.erase(positional_.begin());
}

std::optional<std::string> Options::Optional(const std::string& name) const {
    auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

// For example, count 1 with no words gives "expected NAME (1 word), got 0".
void Options::ExpectPositional(size_t count, const std::string& what) const {
    if (positional_.size() != count)
        throw UsageError("expected " + what + " (" + std::to_string(count) + " word" +
                         (count == 1 ? "" : "s") + "), got " + std::to_string(positional_.size()));
}

}  // namespace velmora::admin
