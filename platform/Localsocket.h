#pragma once
// Local (Unix-domain) stream sockets between the processes of one user, by the path of
// their socket file: the channel over which a later start of the program reaches the
// running one. Every descriptor is close-on-exec; SendAll (Fdio.h) writes on them.

#include <string>

namespace veltrane::platform {

// Listens at `path`, which must not exist yet; the socket file is made readable and
// writable by its user alone. The listening descriptor (non-blocking), or -1 with the
// reason in `error` (a path too long for a socket address among them).
int ListenLocal(const std::string& path, std::string& error);

// Takes one waiting connection as a non-blocking descriptor; -1 when none waits.
int AcceptLocal(int listener);

// Connects to the socket at `path`, waiting at most `timeoutMs` for a listener that is
// busy; the connected descriptor (blocking), or -1 when nothing takes the connection.
int ConnectLocal(const std::string& path, int timeoutMs);

// Waits until `fd` has something to read (or its peer has gone), at most `timeoutMs`;
// false when the time ran out.
bool WaitReadable(int fd, int timeoutMs);

} // namespace veltrane::platform
