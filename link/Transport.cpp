#include "link/Transport.h"

#include "link/Netsocket.h"
#include "platform/Net.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace veltrane::link {

using platform::Net;
using platform::SocketHandle;

// --- TCP connections ---------------------------------------------------------

int OpenSocketTCPIP(const std::string& address, int seconds)
{
    if (!SocketsOpen.load())
        return kTcpSocketsClosed;
    platform::NetApi& net = Net();
    const SocketHandle s = net.socket(platform::SocketKind::Tcp);
    if (s <= platform::kNoSocket)
        return kTcpNoSocket;
    auto closeAnd = [&](int result) {
        net.closeSocket(s);
        return result;
    };
    if (net.setDebug(s, true) != 0)
        return closeAnd(kTcpDebugFailed);
    if (net.setReuseAddress(s, true) != 0)
        return closeAnd(kTcpReuseFailed);
    if (net.setLinger(s, true, 0) != 0)
        return closeAnd(kTcpLingerFailed);
    if (net.bind(s, platform::SockAddrIn { 0, 0 }) != 0)
        return closeAnd(kTcpBindFailed);

    uint32_t ip = 0;
    if (!platform::TextToIp(address, ip))
        return closeAnd(kTcpConnectFailed);
    if (net.setNonBlocking(s, true) != 0)
        return closeAnd(kTcpConnectFailed);
    if (net.connect(s, platform::SockAddrIn { ip, kServerTcpPort }) != 0
        && net.lastError() != platform::WSAEWOULDBLOCK)
        return closeAnd(kTcpConnectFailed);

    const int waitMs = std::clamp(seconds, 0, INT_MAX / 1000) * 1000;
    const uint64_t start = net.tickMs();
    if (net.waitWritable(s, waitMs) != 1)
        return closeAnd(kTcpNotConnected);
    if (net.connectError(s) != 0) {
        // The wait for a writable socket does not end on a refused connection: the
        // caller learns of it only when the whole wait has run out.
        const uint64_t elapsed = net.tickMs() - start;
        if (elapsed < static_cast<uint64_t>(waitMs))
            net.sleepMs(static_cast<int>(static_cast<uint64_t>(waitMs) - elapsed));
        return closeAnd(kTcpNotConnected);
    }

    net.setNonBlocking(s, false);
    net.setReceiveTimeout(s, kTcpReceiveTimeoutMs);
    return s;
}

// --- Errors ------------------------------------------------------------------

std::string WSAErrorText(int error)
{
    switch (error) {
    case platform::WSAEFAULT:
        return "WSAEFAULT";
    case platform::WSAEINVAL:
        return "WSAEINVAL";
    case platform::WSAEWOULDBLOCK:
        return "WSAEWOULDBLOCK";
    case platform::WSAEINPROGRESS:
        return "WSAEINPROGRESS";
    case platform::WSAENOTSOCK:
        return "WSAENOTSOCK";
    case platform::WSAENOPROTOOPT:
        return "WSAENOPROTOOPT";
    case platform::WSAENETDOWN:
        return "WSAENETDOWN";
    case platform::WSAENETRESET:
        return "WSAENETRESET";
    case platform::WSAECONNRESET:
        return "WSAECONNRESET";
    case platform::WSAENOTCONN:
        return "WSAENOTCONN";
    case platform::WSAETIMEDOUT:
        return "WSAETIMEDOUT";
    case platform::WSANOTINITIALISED:
        return "WSANOTINITIALISED";
    default:
        return "";
    }
}

} // namespace veltrane::link
