#pragma once
// The CUPS scheduler the host's spooler speaks to (platform/CupsSpooler.h): where it is, and
// how long it may leave a request without an answer.

#include <string>

namespace veltrane::platform {

// How long the scheduler may keep the program waiting for the next bytes of an answer
// before the request fails. An answer that is not complete within six such spans fails
// the request too, however the scheduler paces its bytes; a thread's requests after its
// stop (SpoolerStop) end within one span of the stop.
inline constexpr int kDefaultCupsStallMs = 10000;

// A scheduler as libcups names it: where to connect, and the text that tells it apart.
struct CupsSchedulerAddress {
    std::string key; // the socket file, or host:port
    std::string host; // a socket file or a host
    int port = 0;
    int encryption = 0; // libcups' http_encryption_t
};

} // namespace veltrane::platform
