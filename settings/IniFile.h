#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// A refused write: "Unable to write to <full path>".
class IniWriteError : public std::runtime_error {
  public:
    explicit IniWriteError(const std::filesystem::path& path);
};

// One INI file under the Windows profile rules: section and key names match without regard to
// case, blanks around keys and values are dropped, one pair of surrounding quotes is dropped, a
// value is cut to its first 2047 bytes, and every miss reads as "". The file is GBK on disk, or
// UTF-16LE when it opens with that byte-order mark (and stays so when written); it is UTF-8
// through this interface. A line ends at "\r\n", "\n" or a lone "\r". No cache: each read sees the
// file as it is now and each write reaches the file at once, changing only the one line (every
// other line, comments included, stays as it was). Writing "" keeps the key with an empty value.
class IniFile {
  public:
    explicit IniFile(std::filesystem::path path);

    std::string ReadString(std::string_view section, std::string_view key) const;
    // The values of several keys of one section from one reading of the file, by the rules of
    // ReadString, for a file (the downloaded lookup file) that is read once and not kept.
    std::vector<std::string> ReadStrings(std::string_view section,
                                         const std::vector<std::string_view>& keys) const;
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace velmora
