#include "platform/Fdio.h"

#include <algorithm>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace veltrane::platform {

namespace {

    // Moves `size` bytes with `step` (one system call over the bytes still to move) until
    // all have moved; false when a call fails or moves nothing.
    template <class Byte, class Step> bool MoveAll(Byte* bytes, std::size_t size, Step step)
    {
        while (size > 0) {
            const ssize_t n = step(bytes, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

} // namespace

bool WriteAll(int fd, const void* data, std::size_t size)
{
    // A file of many megabytes (a scanned page) is written a quarter of a megabyte at a
    // time: one write of all of it can take the kernel several times as long.
    return MoveAll(static_cast<const uint8_t*>(data), size, [fd](const uint8_t* bytes, std::size_t left) {
        return ::write(fd, bytes, std::min<std::size_t>(left, 256 * 1024));
    });
}

bool SendAll(int fd, const void* data, std::size_t size)
{
    return MoveAll(static_cast<const uint8_t*>(data), size,
        [fd](const uint8_t* bytes, std::size_t left) { return ::send(fd, bytes, left, MSG_NOSIGNAL); });
}

bool ReadAll(int fd, void* data, std::size_t size)
{
    return MoveAll(static_cast<uint8_t*>(data), size,
        [fd](uint8_t* bytes, std::size_t left) { return ::read(fd, bytes, left); });
}

bool CopyAll(int in, int out)
{
    std::vector<uint8_t> chunk(256 * 1024);
    while (true) {
        const ssize_t n = ::read(in, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (!WriteAll(out, chunk.data(), static_cast<std::size_t>(n)))
            return false;
    }
}

} // namespace veltrane::platform
