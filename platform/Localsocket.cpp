#include "platform/Localsocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veltrane::platform {

namespace {

    // The address of a socket file; false when the path does not fit into one.
    bool AddressOf(const std::string& path, sockaddr_un& address)
    {
        address = {};
        address.sun_family = AF_UNIX;
        if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string::npos)
            return false;
        std::memcpy(address.sun_path, path.data(), path.size());
        return true;
    }

} // namespace

int ListenLocal(const std::string& path, std::string& error)
{
    sockaddr_un address;
    if (!AddressOf(path, address)) {
        error = path + ": too long for a local socket";
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // The file takes the socket's mode when it is bound: no moment in which others may
    // connect (the umask can only narrow it).
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        error = path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

int AcceptLocal(int listener)
{
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0 || errno != EINTR)
            return fd;
    }
}

int ConnectLocal(const std::string& path, int timeoutMs)
{
    sockaddr_un address;
    if (!AddressOf(path, address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A listener whose queue is full keeps a blocking connect waiting: at most this long.
    // (A zero limit would be none at all.)
    const int limitMs = timeoutMs > 0 ? timeoutMs : 1;
    const timeval limit { limitMs / 1000, static_cast<suseconds_t>(limitMs % 1000) * 1000 };
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int connected;
    do {
        connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool WaitReadable(int fd, int timeoutMs)
{
    pollfd wait { fd, POLLIN, 0 };
    for (;;) {
        const int ready = ::poll(&wait, 1, timeoutMs);
        if (ready >= 0 || errno != EINTR)
            return ready > 0;
    }
}

} // namespace veltrane::platform
