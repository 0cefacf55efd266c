#include "settings/IniFile.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/TextCodec.h"
#include "settings/AtomicFile.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A value reaches the reader through a 2048-byte buffer: 2047 bytes and the terminating NUL.
constexpr size_t kMaxValueBytes = 2047;

// The file is scanned as GBK bytes. A byte from 0x81 to 0xFE opens a two-byte character whose
// second byte may look like ASCII (']' or a letter), so structure and case are looked at only at
// character starts. Blanks, '=', ';', quotes and line breaks never occur as second bytes.
size_t CharLength(std::string_view text, size_t at) {
    unsigned char byte = static_cast<unsigned char>(text[at]);
    return byte >= 0x81 && byte <= 0xFE && at + 1 < text.size() ? 2 : 1;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
    return text;
}

char FoldAscii(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size();) {
        size_t length = CharLength(a, i);
        if (length == 1 ? FoldAscii(a[i]) != FoldAscii(b[i]) : a.substr(i, 2) != b.substr(i, 2))
            return false;
        i += length;
    }
    return true;
}

// The last ']' of the text that starts a character, or npos.
size_t LastCloseBracket(std::string_view text) {
    size_t found = std::string_view::npos;
    for (size_t i = 0; i < text.size(); i += CharLength(text, i))
        if (text[i] == ']') found = i;
    return found;
}

// One line of the file as the profile rules see it.
struct ParsedLine {
    enum Kind { kOther, kSection, kEntry } kind = kOther;
    std::string_view name;   // section or key name, trimmed
    std::string_view value;  // entry value, trimmed, quotes still on
};

ParsedLine Parse(std::string_view raw) {
    std::string_view line = Trim(raw);
    if (line.empty() || line.front() == ';') return {};
    if (line.front() == '[') {
        size_t close = LastCloseBracket(line);
        if (close != std::string_view::npos)
            return {ParsedLine::kSection, Trim(line.substr(1, close - 1)), {}};
    }
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return {ParsedLine::kEntry, line, {}};
    return {ParsedLine::kEntry, Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))};
}

std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// The file's bytes split at '\n'; each line keeps a '\r' it had.
struct Lines {
    std::vector<std::string> lines;
    bool finalNewline = false;
    bool crlf = true;  // the line end that new lines get
};

std::optional<std::string> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return bytes.str();
}

Lines Split(const std::string& bytes) {
    Lines result;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            result.lines.push_back(bytes.substr(start));
            break;
        }
        result.lines.push_back(bytes.substr(start, end - start));
        start = end + 1;
        result.finalNewline = start == bytes.size();
    }
    if (!result.lines.empty()) {
        const std::string& first = result.lines.front();
        result.crlf = !first.empty() && first.back() == '\r';
        if (result.lines.size() == 1 && !result.finalNewline) result.crlf = true;
    }
    return result;
}

std::string Join(const Lines& file) {
    std::string bytes;
    for (size_t i = 0; i < file.lines.size(); ++i) {
        bytes += file.lines[i];
        if (i + 1 < file.lines.size() || file.finalNewline) bytes += '\n';
    }
    return bytes;
}

// Where a key lives: the line of its section and of the key itself, when they exist.
struct Location {
    std::optional<size_t> section;
    std::optional<size_t> entry;
    size_t lastContent = 0;  // the last non-blank line of the section
};

Location Find(const std::vector<std::string>& lines, std::string_view section,
              std::string_view key) {
    Location where;
    bool inSection = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        ParsedLine line = Parse(lines[i]);
        if (line.kind == ParsedLine::kSection) {
            if (where.section) break;  // the first matching section is the one that counts
            inSection = SameName(line.name, section);
            if (inSection) where.section = where.lastContent = i;
            continue;
        }
        if (!inSection) continue;
        if (!Trim(lines[i]).empty()) where.lastContent = i;
        if (line.kind == ParsedLine::kEntry && SameName(line.name, key)) {
            where.entry = i;
            break;
        }
    }
    return where;
}

void RefuseLineBreaks(std::string_view text) {
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        throw std::invalid_argument("an INI name or value must be one line of text");
}

}  // namespace

IniWriteError::IniWriteError(const fs::path& path)
    : std::runtime_error("Unable to write to " + path.string()) {}

IniFile::IniFile(fs::path path) : path_(std::move(path)) {}

std::string IniFile::ReadString(std::string_view section, std::string_view key) const {
    auto bytes = ReadBytes(path_);
    if (!bytes) return {};
    Lines file = Split(*bytes);
    Location where = Find(file.lines, Utf8ToGbk(section), Utf8ToGbk(key));
    if (!where.entry) return {};
    std::string_view value = Unquote(Parse(file.lines[*where.entry]).value);
    return GbkToUtf8(value.substr(0, kMaxValueBytes));
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    RefuseLineBreaks(section);
    RefuseLineBreaks(key);
    RefuseLineBreaks(value);
    std::string gbkSection = Utf8ToGbk(section), gbkKey = Utf8ToGbk(key);
    std::string gbkValue = Utf8ToGbk(value);

    // A file that exists but cannot be read is refused, never replaced by the one key: its other
    // keys and the message catalogue would be lost.
    std::optional<std::string> bytes = ReadBytes(path_);
    std::error_code ignored;
    if (!bytes && fs::exists(path_, ignored)) throw IniWriteError(fs::absolute(path_, ignored));
    Lines file = Split(bytes.value_or(""));
    const std::string eol = file.crlf ? "\r" : "";
    Location where = Find(file.lines, gbkSection, gbkKey);
    if (where.entry) {
        // The key keeps the spelling the file gave it; only its value changes.
        std::string name(Parse(file.lines[*where.entry]).name);
        file.lines[*where.entry] = name + "=" + gbkValue + eol;
    } else {
        std::vector<std::string> added;
        if (!where.section) added.push_back("[" + gbkSection + "]" + eol);
        added.push_back(gbkKey + "=" + gbkValue + eol);
        size_t at = where.section ? where.lastContent + 1 : file.lines.size();
        // A last line without its line break gets one before anything follows it.
        if (at == file.lines.size() && !file.finalNewline && !file.lines.empty()) {
            std::string& last = file.lines.back();
            if (file.crlf && (last.empty() || last.back() != '\r')) last += '\r';
        }
        if (at == file.lines.size()) file.finalNewline = true;
        file.lines.insert(file.lines.begin() + std::ptrdiff_t(at), added.begin(), added.end());
    }
    if (!ReplaceFileContents(path_, Join(file))) {
        throw IniWriteError(fs::absolute(path_, ignored));
    }
}

}  // namespace velmora
