#include "settings/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Closes a descriptor at scope exit; the temp file is removed unless the rename took it.
class TempFile {
  public:
    TempFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(path_.c_str());
    }
    int Fd() const { return fd_; }
    bool Close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    void Commit() { committed_ = true; }
    const fs::path& Path() const { return path_; }

  private:
    int fd_;
    fs::path path_;
    bool committed_ = false;
};

// The file a write really reaches: a symbolic link is replaced by what it points at.
std::optional<fs::path> Target(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) return std::nullopt;
    if (!fs::is_symlink(absolute, error)) return absolute;
    fs::path resolved = fs::weakly_canonical(absolute, error);
    if (error) return std::nullopt;
    return resolved;
}

// An existing file must be one that this process may open for writing.
bool MayReplace(const fs::path& target, struct stat& info, bool& exists) {
    if (::stat(target.c_str(), &info) != 0) {
        exists = false;
        return errno == ENOENT;
    }
    exists = true;
    if (!S_ISREG(info.st_mode) || (info.st_mode & 0222) == 0) return false;
    int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::optional<TempFile> CreateTemp(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                           "-" + std::to_string(counter++);
        fs::path temp = target.parent_path() / name;
        // 0666 lets the process umask decide, as for any new file.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) return std::optional<TempFile>(std::in_place, fd, temp);
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(size_t(written));
    }
    return true;
}

// The folder refuses a new file, so the one file is rewritten where it is.
bool OverwriteInPlace(const fs::path& target, std::string_view bytes) {
    int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, bytes) && ::ftruncate(fd, off_t(bytes.size())) == 0 && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

bool FolderRefusesNewFiles(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

void SyncFolder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool ReplaceFileContents(const fs::path& path, std::string_view bytes) {
    auto target = Target(path);
    if (!target) return false;
    struct stat info {};
    bool exists = false;
    if (!MayReplace(*target, info, exists)) return false;
    auto temp = CreateTemp(*target);
    if (!temp) return exists && FolderRefusesNewFiles(errno) && OverwriteInPlace(*target, bytes);
    if (exists) {
        ::fchmod(temp->Fd(), info.st_mode & 07777);
        // Only the superuser may hand a file to another owner; elsewhere the owner is ours anyway.
        if (::fchown(temp->Fd(), info.st_uid, info.st_gid) != 0) {
        }
    }
    if (!WriteAll(temp->Fd(), bytes) || ::fsync(temp->Fd()) != 0 || !temp->Close()) return false;
    if (::rename(temp->Path().c_str(), target->c_str()) != 0) return false;
    temp->Commit();
    SyncFolder(target->parent_path());
    return true;
}

bool MayWriteFile(const fs::path& path) {
    auto target = Target(path);
    struct stat info {};
    bool exists = false;
    return target && MayReplace(*target, info, exists) && exists;
}

bool MayWriteFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error) &&
           ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace velmora
