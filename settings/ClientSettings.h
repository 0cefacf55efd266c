#pragma once

#include <filesystem>
#include <string>

namespace velmora {

inline constexpr const char* kServerIniName = "VOdavaz.dat";
inline constexpr const char* kClientIniName = "client.ini";
inline constexpr const char* kPasswordPlaceholder = "RememberedPwX";

// AppPara.SocketPort and AppPara.ConnectStr of VOdavaz.dat, read in that order.
struct ServerSettings {
    std::string socketPort;
    std::string connectStr;
};
ServerSettings ReadServerSettings(const std::filesystem::path& appPath);

// client.ini is reached through ClientIni, which moves it to the user's folder when the program
// folder refuses it; VOdavaz.dat is only read, always in the program folder.

// The start-up read of client.ini. When SavePassword reads empty it first writes SavePassword "0"
// and then an empty Password (a refused write raises IniWriteError and nothing is returned).
struct StartupUserSettings {
    std::string lastLoginUser;
    bool remember = false;       // SavePassword is anything but "0"
    std::string storedPassword;  // cipher text; read only when remember is set
};
StartupUserSettings ReadStartupUserSettings(const std::filesystem::path& appPath);

// The clear-text password of a sign-in attempt: the placeholder means the remembered password.
std::string ChoosePassword(const std::string& passEditText, const std::string& storedPassword);

// The save after the remote logon, writes in their fixed order.
void SaveAfterLogon(const std::filesystem::path& appPath, const std::string& userEditText,
                    bool remember, const std::string& passEditText);

}  // namespace velmora
