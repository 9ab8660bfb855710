#include "platform/Wholefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

namespace veltrane::platform {

namespace {

    constexpr std::size_t kRandomLetters = 6; // mkostemp's XXXXXX

    std::atomic<int> g_folderFlushFault { 0 };

    bool IsTemporaryName(std::string_view name, std::string_view prefix)
    {
        if (!name.starts_with(prefix) || name.size() != prefix.size() + kRandomLetters)
            return false;
        for (const char c : name.substr(prefix.size()))
            if (!std::isalnum(static_cast<unsigned char>(c)))
                return false;
        return true;
    }

    // Takes the exclusive lock of a temporary file: false when the file system has no
    // locks (nothing is then ever taken for abandoned there: a clearer cannot lock either).
    bool Hold(int fd, int operation)
    {
        while (::flock(fd, operation) != 0) {
            if (errno != EINTR)
                return false;
        }
        return true;
    }

    // A new temporary file of the prefix in folder, open as fd and held by this writer:
    // 0, or the errno of the failure.
    int MakeHeldTemporary(const std::string& folder, std::string_view prefix, std::string& path, int& fd)
    {
        // A clearer may have locked the file between its creation and this writer's lock,
        // and removed it: that file is given up for another.
        for (int attempt = 0; attempt < 8; ++attempt) {
            path = folder + "/" + std::string(prefix) + std::string(kRandomLetters, 'X');
            fd = ::mkostemp(path.data(), O_CLOEXEC);
            if (fd < 0)
                return errno;
            Hold(fd, LOCK_EX);
            struct stat made;
            if (::fstat(fd, &made) != 0) {
                const int error = errno;
                ::close(fd);
                ::unlink(path.c_str());
                return error;
            }
            if (made.st_nlink > 0)
                return 0;
            ::close(fd);
        }
        fd = -1;
        return EAGAIN;
    }

    // Gives the whole temporary file the target's name while that name is free: 0, or
    // the errno of the failure (EEXIST when the name is taken).
    int TakeFreeName(const std::string& temp, const std::string& target)
    {
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
        // A file system without the no-replace rename: a hard link refuses a taken name
        // just the same.
        if (::link(temp.c_str(), target.c_str()) == 0) {
            ::unlink(temp.c_str());
            return 0;
        }
        if (errno != EPERM && errno != EOPNOTSUPP)
            return errno;
        // Nor hard links (a FAT stick): the name is looked at, then taken by a plain
        // rename; a file made by another program between the two is not seen.
        struct stat st;
        if (::lstat(target.c_str(), &st) == 0)
            return EEXIST;
        if (errno != ENOENT)
            return errno;
        return ::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
    }

    mode_t PermissionsFor(const std::string& target, const WholeFileOptions& options)
    {
        if (options.mode)
            return *options.mode;
        struct stat old;
        if (options.naming == FileNaming::Replace && ::lstat(target.c_str(), &old) == 0
            && S_ISREG(old.st_mode))
            return old.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
        return 0644 & ~CurrentUmask();
    }

} // namespace

WholeFileResult WriteFailure(int error, std::string why)
{
    WholeFileResult result;
    result.error = error;
    if (why.empty())
        why = error != 0 ? std::strerror(error) : "the file could not be written";
    result.why = std::move(why);
    return result;
}

std::string PathFolder(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string PathBaseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t CurrentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
    }
    return 022;
}

int FlushFileToDisk(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0)
        return errno;
    int error = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

void FailFolderFlushesForTests(int error)
{
    g_folderFlushFault = error;
}

int FlushFolderToDisk(const std::string& folder)
{
    if (const int fault = g_folderFlushFault.load(); fault != 0)
        return fault;
    // A folder this user may write but not read cannot be opened to be flushed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (error == EINVAL || error == ENOTSUP)
        error = 0;
    return error;
}

void ClearAbandonedTemporaries(
    const std::string& folder, std::string_view prefix, std::chrono::seconds minimumAge)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    const int dirFd = ::dirfd(dir);
    const uid_t us = ::geteuid();
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (!IsTemporaryName(name, prefix))
            continue;
        // Looked at before it is opened: a device or a pipe under such a name is never
        // opened, a link never followed.
        struct stat seen;
        if (::fstatat(dirFd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)
            || seen.st_uid != us)
            continue;
        if (minimumAge.count() > 0 && now - seen.st_mtime < minimumAge.count())
            continue;
        const int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            continue;
        struct stat opened;
        // Held by nobody, and still the file that was looked at.
        if (::fstat(fd, &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino
            && Hold(fd, LOCK_EX | LOCK_NB)) {
            struct stat now_there;
            if (::fstatat(dirFd, name, &now_there, AT_SYMLINK_NOFOLLOW) == 0
                && now_there.st_dev == opened.st_dev && now_there.st_ino == opened.st_ino)
                ::unlinkat(dirFd, name, 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

WholeFileWriter::WholeFileWriter(const std::string& target, WholeFileOptions options)
    : target_(target)
    , folder_(PathFolder(target))
    , options_(std::move(options))
{
    if (options_.clearAbandonedAfter)
        ClearAbandonedTemporaries(folder_, options_.tempPrefix, *options_.clearAbandonedAfter);
    int fd = -1;
    if (const int error = MakeHeldTemporary(folder_, options_.tempPrefix, temp_, fd); error != 0) {
        result_ = WriteFailure(error);
        temp_.clear();
        return;
    }
    fd_ = fd;
    // A second descriptor of the same open file keeps the lock while fd is closed (its
    // close reports the last failed writes of some file systems) until the name is taken.
    holder_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (holder_ < 0)
        result_ = WriteFailure(errno);
    // mkostemp's file is private; the new file gets its own permissions, or the write fails.
    else if (::fchmod(fd_, PermissionsFor(target_, options_)) != 0)
        result_ = WriteFailure(errno);
}

WholeFileWriter::~WholeFileWriter()
{
    if (done_)
        return;
    if (fd_ >= 0)
        ::close(fd_);
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    if (holder_ >= 0)
        ::close(holder_);
}

void WholeFileWriter::Fail(int error, std::string why)
{
    if (result_.ok)
        result_ = WriteFailure(error, std::move(why));
}

WholeFileResult WholeFileWriter::Commit()
{
    if (done_)
        return WriteFailure(0, "the file was already finished");
    done_ = true;
    WholeFileResult result = result_;
    if (fd_ >= 0) {
        if (result.ok && options_.flush && ::fsync(fd_) != 0)
            result = WriteFailure(errno);
        if (::close(fd_) != 0 && result.ok)
            result = WriteFailure(errno);
        fd_ = -1;
    }
    if (result.ok && options_.stopBeforeRename) {
        ::close(holder_);
        return WriteFailure(0, "the write was stopped before the file took its name");
    }
    if (result.ok) {
        const int error = options_.naming == FileNaming::Replace
            ? (::rename(temp_.c_str(), target_.c_str()) == 0 ? 0 : errno)
            : TakeFreeName(temp_, target_);
        if (error != 0)
            result = WriteFailure(error);
    }
    if (!result.ok && !temp_.empty())
        ::unlink(temp_.c_str());
    if (holder_ >= 0)
        ::close(holder_);
    holder_ = -1;
    // The file has its name now: a folder that cannot be flushed leaves it there, written.
    if (result.ok && options_.flush)
        result.unflushedFolder = FlushFolderToDisk(folder_);
    return result;
}

WholeFileResult WriteWholeFile(
    const std::string& target, const WholeFileOptions& options, const FileFiller& fill)
{
    WholeFileWriter writer(target, options);
    if (writer.Fd() >= 0) {
        std::string why;
        errno = 0;
        if (!fill(writer.Fd(), why))
            writer.Fail(errno, why);
    }
    return writer.Commit();
}

} // namespace veltrane::platform
