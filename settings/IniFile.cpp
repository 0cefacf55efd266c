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

// How the file is stored. A file that opens with the UTF-16LE byte-order mark is a Unicode
// settings file: it is scanned as UTF-8 and written back as UTF-16LE. Any other file is GBK.
enum class Encoding { kGbk, kUtf16Le };
constexpr std::string_view kUtf16LeMark("\xFF\xFE", 2);

// A GBK file is scanned as bytes. A byte from 0x81 to 0xFE opens a two-byte character whose
// second byte may look like ASCII (']' or a letter), so structure and case are looked at only at
// character starts. Blanks, '=', ';', quotes and line breaks never occur as second bytes. In UTF-8
// no byte of a longer character looks like ASCII, so every byte is a start.
size_t CharLength(Encoding encoding, std::string_view text, size_t at) {
    if (encoding != Encoding::kGbk) return 1;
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

bool SameName(Encoding encoding, std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size();) {
        size_t length = CharLength(encoding, a, i);
        if (length == 1 ? FoldAscii(a[i]) != FoldAscii(b[i]) : a.substr(i, 2) != b.substr(i, 2))
            return false;
        i += length;
    }
    return true;
}

// The last ']' of the text that starts a character, or npos.
size_t LastCloseBracket(Encoding encoding, std::string_view text) {
    size_t found = std::string_view::npos;
    for (size_t i = 0; i < text.size(); i += CharLength(encoding, text, i))
        if (text[i] == ']') found = i;
    return found;
}

// One line of the file as the profile rules see it.
struct ParsedLine {
    enum Kind { kOther, kSection, kEntry } kind = kOther;
    std::string_view name;   // section or key name, trimmed
    std::string_view value;  // entry value, trimmed, quotes still on
};

ParsedLine Parse(Encoding encoding, std::string_view raw) {
    std::string_view line = Trim(raw);
    if (line.empty() || line.front() == ';') return {};
    if (line.front() == '[') {
        size_t close = LastCloseBracket(encoding, line);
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

// A line and the line end that closed it: "\r\n", "\n", a lone "\r", or none for a last line
// without one.
struct Line {
    std::string text;
    std::string end;
};

// The file as lines of text in its scanning form (GBK bytes, or UTF-8 for a Unicode file).
struct Lines {
    Encoding encoding = Encoding::kGbk;
    std::vector<Line> lines;
    std::string newLineEnd = "\r\n";  // the line end that new lines get: the first line's
};

std::optional<std::string> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return bytes.str();
}

Lines Split(std::string_view bytes) {
    Lines result;
    std::string text;
    if (bytes.substr(0, kUtf16LeMark.size()) == kUtf16LeMark) {
        result.encoding = Encoding::kUtf16Le;
        text = Utf16LeToUtf8(bytes.substr(kUtf16LeMark.size()));
    } else {
        text = bytes;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            result.lines.push_back({text.substr(start), ""});
            break;
        }
        size_t endLength = text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        result.lines.push_back({text.substr(start, end - start), text.substr(end, endLength)});
        start = end + endLength;
    }
    if (!result.lines.empty() && !result.lines.front().end.empty())
        result.newLineEnd = result.lines.front().end;
    return result;
}

std::string Join(const Lines& file) {
    std::string text;
    for (const Line& line : file.lines) text += line.text + line.end;
    if (file.encoding == Encoding::kUtf16Le) return std::string(kUtf16LeMark) + Utf8ToUtf16Le(text);
    return text;
}

// A name or value of this interface (UTF-8) in the file's scanning form.
std::string ToFile(Encoding encoding, std::string_view utf8) {
    return encoding == Encoding::kGbk ? Utf8ToGbk(utf8) : std::string(utf8);
}

// A value as the client receives it: at most 2047 bytes of GBK. A value of a Unicode file is cut
// where its GBK form would be cut (two bytes for every character beyond ASCII).
std::string FromFile(Encoding encoding, std::string_view value) {
    if (encoding == Encoding::kGbk) return GbkToUtf8(value.substr(0, kMaxValueBytes));
    size_t gbkBytes = 0, at = 0;
    while (at < value.size()) {
        size_t length = 1;
        while (at + length < value.size() &&
               (static_cast<unsigned char>(value[at + length]) & 0xC0) == 0x80)
            ++length;
        gbkBytes += length == 1 ? 1 : 2;
        if (gbkBytes > kMaxValueBytes) break;
        at += length;
    }
    return std::string(value.substr(0, at));
}

// Where a key lives: the line of its section and of the key itself, when they exist.
struct Location {
    std::optional<size_t> section;
    std::optional<size_t> entry;
    size_t lastContent = 0;  // the last non-blank line of the section
};

Location Find(const Lines& file, std::string_view section, std::string_view key) {
    Location where;
    bool inSection = false;
    for (size_t i = 0; i < file.lines.size(); ++i) {
        const std::string& text = file.lines[i].text;
        ParsedLine line = Parse(file.encoding, text);
        if (line.kind == ParsedLine::kSection) {
            if (where.section) break;  // the first matching section is the one that counts
            inSection = SameName(file.encoding, line.name, section);
            if (inSection) where.section = where.lastContent = i;
            continue;
        }
        if (!inSection) continue;
        if (!Trim(text).empty()) where.lastContent = i;
        if (line.kind == ParsedLine::kEntry && SameName(file.encoding, line.name, key)) {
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
    return ReadStrings(section, {key}).front();
}

std::vector<std::string> IniFile::ReadStrings(std::string_view section,
                                              const std::vector<std::string_view>& keys) const {
    std::vector<std::string> values(keys.size());
    auto bytes = ReadBytes(path_);
    if (!bytes) return values;
    const Lines file = Split(*bytes);
    const std::string fileSection = ToFile(file.encoding, section);
    for (size_t i = 0; i < keys.size(); ++i) {
        Location where = Find(file, fileSection, ToFile(file.encoding, keys[i]));
        if (!where.entry) continue;
        values[i] = FromFile(file.encoding,
                             Unquote(Parse(file.encoding, file.lines[*where.entry].text).value));
    }
    return values;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    RefuseLineBreaks(section);
    RefuseLineBreaks(key);
    RefuseLineBreaks(value);

    // A file that exists but cannot be read is refused, never replaced by the one key: its other
    // keys and the message catalogue would be lost.
    std::optional<std::string> bytes = ReadBytes(path_);
    std::error_code ignored;
    if (!bytes && fs::exists(path_, ignored)) throw IniWriteError(fs::absolute(path_, ignored));
    Lines file = Split(bytes.value_or(""));
    const std::string fileSection = ToFile(file.encoding, section);
    const std::string fileKey = ToFile(file.encoding, key);
    const std::string fileValue = ToFile(file.encoding, value);
    Location where = Find(file, fileSection, fileKey);
    if (where.entry) {
        // The key keeps the spelling the file gave it; only its value changes.
        Line& line = file.lines[*where.entry];
        line.text = std::string(Parse(file.encoding, line.text).name) + "=" + fileValue;
    } else {
        std::vector<Line> added;
        if (!where.section) added.push_back({"[" + fileSection + "]", file.newLineEnd});
        added.push_back({fileKey + "=" + fileValue, file.newLineEnd});
        size_t at = where.section ? where.lastContent + 1 : file.lines.size();
        // A last line without its line end gets one before anything follows it.
        if (at == file.lines.size() && !file.lines.empty() && file.lines.back().end.empty())
            file.lines.back().end = file.newLineEnd;
        file.lines.insert(file.lines.begin() + std::ptrdiff_t(at), added.begin(), added.end());
    }
    if (!ReplaceFileContents(path_, Join(file))) {
        throw IniWriteError(fs::absolute(path_, ignored));
    }
}

}  // namespace velmora
