#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

// The user's own settings folder: $XDG_CONFIG_HOME/velmora/, by default ~/.config/velmora/.
std::filesystem::path UserSettingsFolder();

// True when the program folder is a folder this user may not write in and its client.ini cannot
// be updated in place either: the case of a client installed under /usr and run by a plain user.
bool ProgramFolderRefuses(const std::filesystem::path& appPath);

// A folder where the client may put a file of its own: the program folder, or the user's settings
// folder (made when missing) while the program folder refuses.
std::filesystem::path WritableFolderFor(const std::filesystem::path& appPath);

// client.ini of the program in appPath. It lives in the program folder as long as it can be
// written there. The first write that a refusing program folder turns down copies the file (the
// message catalogue with it) into the user's settings folder and goes there; from then on every
// read and write uses that copy, for as long as the program folder refuses. The place is looked
// up at every call, so nothing is cached. A write that fails in the place it goes to raises
// IniWriteError naming that file.
class ClientIni {
  public:
    explicit ClientIni(std::filesystem::path appPath);

    std::filesystem::path Path() const;
    std::string ReadString(std::string_view section, std::string_view key) const;
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

  private:
    std::filesystem::path appPath_;
};

}  // namespace velmora
