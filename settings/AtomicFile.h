#pragma once

#include <filesystem>
#include <string_view>

namespace velmora {

// Replaces the whole content of the file at path: the bytes go to a new file in the same folder,
// which is flushed to disk and then renamed over the old one, so a reader or a crash sees either
// the old content or the new, never a cut file. An existing file keeps its permissions and owner;
// a symbolic link is followed to the file it names.
//
// A file that may be written in a folder that may not (no new file can be made beside it) is
// updated in place instead: its bytes are overwritten, the rest cut off and the file flushed. That
// gives up the all-or-nothing property, which only a new file in the folder can give.
//
// False when the system refuses: the file exists but may not be written (including a file that
// has no write permission for anyone, which counts as read-only even for the superuser), the
// path is not a regular file, or the folder is missing, or may not be written and the file does
// not exist yet.
bool ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes);

// True when this process may write the existing regular file at path, by the same rule that
// ReplaceFileContents applies.
bool MayWriteFile(const std::filesystem::path& path);

// True when this process may make new files in the existing folder at path.
bool MayWriteFolder(const std::filesystem::path& path);

}  // namespace velmora
