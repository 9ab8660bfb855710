#include "scanner/Newfile.h"

#include <cerrno>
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
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return platform::WriteFailure(errno);
    NewFileResult result { true, 0, {} };
    std::string why;
    errno = 0;
    if (!write(fd, why))
        result = platform::WriteFailure(errno, why);
    if (::close(fd) != 0 && result.ok)
        result = platform::WriteFailure(errno);
    if (!result.ok)
        ::unlink(path.c_str());
    return result;
}

} // namespace veltrane::scanner
