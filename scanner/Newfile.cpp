#include "scanner/Newfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace veltrane::scanner {

NewFileResult WriteNewFile(const std::string& target, CreateMode mode, const FileWriter& write)
{
    platform::WholeFileOptions how;
    how.naming
        = mode == CreateMode::Exclusive ? platform::FileNaming::Exclusive : platform::FileNaming::Replace;
    how.flush = mode != CreateMode::Scratch;
    return platform::WriteWholeFile(target, how, write);
}

NewFileResult WritePageFile(const std::string& path, bool replace, const FileWriter& write)
{
    if (replace)
        return WriteNewFile(path, CreateMode::Replace, write);
    NewFileResult result;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        result.error = errno;
        result.why = std::strerror(result.error);
        return result;
    }
    errno = 0;
    result.ok = write(fd, result.why);
    if (!result.ok)
        result.error = errno;
    if (::close(fd) != 0 && result.ok) {
        result.ok = false;
        result.error = errno;
    }
    if (!result.ok) {
        if (result.why.empty())
            result.why = result.error != 0 ? std::strerror(result.error) : "the file could not be written";
        ::unlink(path.c_str());
    }
    return result;
}

} // namespace veltrane::scanner
