#include "scanner/Newfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrane::scanner {

namespace {

    std::string FolderOf(const std::string& path)
    {
        const auto slash = path.rfind('/');
        if (slash == std::string::npos)
            return ".";
        return slash == 0 ? "/" : path.substr(0, slash);
    }

    NewFileResult Failed(int error, std::string why = {})
    {
        NewFileResult result;
        result.error = error;
        if (why.empty())
            why = error != 0 ? std::strerror(error) : "the file could not be written";
        result.why = std::move(why);
        return result;
    }

    // Runs the writer; the reason of its failure from itself or from errno.
    NewFileResult RunWriter(int fd, const FileWriter& write)
    {
        std::string why;
        errno = 0;
        if (!write(fd, why))
            return Failed(errno, why);
        return NewFileResult { true, 0, {} };
    }

    // The process's file mode mask, read without changing it (umask() would, for a
    // moment, for every thread); 022 where the system does not tell it.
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

} // namespace

NewFileResult WriteNewFile(const std::string& target, CreateMode mode, const FileWriter& write)
{
    std::string temp = FolderOf(target) + "/.veltrane-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return Failed(errno);
    // mkostemp's file is private; the new file is an ordinary file of the user's (as
    // open() with 0644 would make it, the user's mask applied), or keeps the permissions
    // of the one it replaces.
    mode_t permissions = 0644 & ~CurrentUmask();
    struct stat old;
    if (mode == CreateMode::Replace && ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        permissions = old.st_mode & 07777;
    ::fchmod(fd, permissions);

    NewFileResult result = RunWriter(fd, write);
    if (result.ok && ::fsync(fd) != 0)
        result = Failed(errno);
    if (::close(fd) != 0 && result.ok)
        result = Failed(errno);
    if (result.ok) {
        const int error = mode == CreateMode::Replace
            ? (::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno)
            : TakeFreeName(temp, target);
        if (error != 0)
            result = Failed(error);
    }
    if (!result.ok)
        ::unlink(temp.c_str());
    return result;
}

NewFileResult WritePageFile(const std::string& path, bool replace, const FileWriter& write)
{
    if (replace)
        return WriteNewFile(path, CreateMode::Replace, write);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return Failed(errno);
    NewFileResult result = RunWriter(fd, write);
    if (::close(fd) != 0 && result.ok)
        result = Failed(errno);
    if (!result.ok)
        ::unlink(path.c_str());
    return result;
}

} // namespace veltrane::scanner
