#include "settings/ClientIni.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "settings/AtomicFile.h"
#include "settings/ClientSettings.h"
#include "settings/IniFile.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

fs::path HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

// The folder made for this user alone: it holds the remembered password's cipher text.
fs::path EnsureUserSettingsFolder() {
    const fs::path folder = UserSettingsFolder();
    std::error_code error;
    if (fs::is_directory(folder, error)) return folder;
    fs::create_directories(folder.parent_path(), error);
    if (fs::create_directory(folder, error)) fs::permissions(folder, fs::perms::owner_all, error);
    return folder;
}

// The bytes of the file, or nothing when it is missing or cannot be read.
std::string BytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    if (in) bytes << in.rdbuf();
    return bytes.str();
}

// Copies the program folder's client.ini, byte for byte, into the user's settings folder.
fs::path CopyToUserFolder(const fs::path& appPath) {
    const fs::path copy = EnsureUserSettingsFolder() / kClientIniName;
    if (!ReplaceFileContents(copy, BytesOf(appPath / kClientIniName)))
        throw IniWriteError(fs::absolute(copy));
    return copy;
}

}  // namespace

fs::path UserSettingsFolder() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // A relative value is to be ignored, as the base-directory rules say.
    if (configHome && *configHome == '/') return fs::path(configHome) / "velmora";
    return HomeFolder() / ".config" / "velmora";
}

bool ProgramFolderRefuses(const fs::path& appPath) {
    std::error_code error;
    return fs::is_directory(appPath, error) && !MayWriteFolder(appPath) &&
           !MayWriteFile(appPath / kClientIniName);
}

fs::path WritableFolderFor(const fs::path& appPath) {
    return ProgramFolderRefuses(appPath) ? EnsureUserSettingsFolder() : appPath;
}

ClientIni::ClientIni(fs::path appPath) : appPath_(std::move(appPath)) {}

fs::path ClientIni::Path() const {
    if (ProgramFolderRefuses(appPath_)) {
        fs::path copy = UserSettingsFolder() / kClientIniName;
        std::error_code error;
        if (fs::exists(copy, error)) return copy;
    }
    return appPath_ / kClientIniName;
}

std::string ClientIni::ReadString(std::string_view section, std::string_view key) const {
    return IniFile(Path()).ReadString(section, key);
}

void ClientIni::WriteString(std::string_view section, std::string_view key,
                            std::string_view value) {
    const fs::path path = Path();
    try {
        IniFile(path).WriteString(section, key, value);
        return;
    } catch (const IniWriteError&) {
        if (path != appPath_ / kClientIniName || !ProgramFolderRefuses(appPath_)) throw;
    }
    IniFile(CopyToUserFolder(appPath_)).WriteString(section, key, value);
}

}  // namespace velmora
