#pragma once

#include <filesystem>
#include <string>

namespace velmora {

// The local computer name (host name), "" when it cannot be read.
std::string GetComputerNameStr();

// Loads the library at path, calls its registration entry "DllRegistevOdavaz" once when it has
// one, and unloads it. True only when the entry was found and called; a missing file, a file that
// does not load and a missing entry are all false, silently.
bool RegisterComDll(const std::filesystem::path& path);

// Downloads url (http or https, the latter verified against the system's authorities) into file.
// False on any failure (an HTTP error status, a name that does not resolve, a refused or
// timed-out connection, an answer over 64 KiB, a redirect to another host, from https down to
// http, or beyond the third); never raises, never shows anything. Connect time-out 10 s, the whole
// download 30 s. The answer is held in memory and stopped as soon as it passes 64 KiB; the file
// is written only after a complete answer, so a failed download leaves no file behind.
bool DownloadFile(const std::string& url, const std::filesystem::path& file);

}  // namespace velmora
