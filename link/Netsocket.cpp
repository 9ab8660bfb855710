/*
 * Manages the link layer's sockets over the platform Net interface: one broadcast UDP socket per
 * adapter table row in the first kAdapterSocketSlots slots of AdapterSocket, TCP connections to a
 * server's port, and two self-tests that send a message to this computer and read it back.
 * InitNetwork starts the socket library and fills the adapter table. OpenSocket then opens and
 * binds a socket per row and publishes sk_max and SocketsOpen last, which other threads read as
 * leave to use the slots. CloseAllSockets withdraws both before closing anything, and the TCP
 * openers refuse to run while SocketsOpen is false.
 */
#include "link/Netsocket.h"

#include "link/Debugprint.h"
#include "link/Netadapter.h"
#include "link/Stopscope.h"
#include "link/Wire.h"
#include "platform/MessagePump.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>

namespace veltrane::link {

using platform::Net;
using platform::SockAddrIn;
using platform::SocketHandle;

// Slots below kAdapterSocketSlots hold row i's UDP socket; kNoSocket marks an empty slot.
std::array<std::atomic<SocketHandle>, kSocketSlots> AdapterSocket {};
PublishedTable<SocketAddressTable> BoundAddr;
PublishedTable<SocketAddressTable> BroadcastAddr;
// The highest adapter socket handle, or 0 while the sockets are closed or being opened.
std::atomic<int> sk_max { 0 };
std::atomic<bool> SocketsOpen { false };
std::atomic<bool> WinsockStarted { false };

namespace {

    // The self-tests' messages, sent with their terminating zero.
    constexpr uint8_t kUdpTestMessage[9] = { 't', 'e', 's', 't', '_', 'u', 'd', 'p', 0 };
    // isTestMessage compares only the first nine bytes, so a longer message that begins with these
    // bytes also counts.
    constexpr uint8_t kTcpTestMessage[9] = { 't', 'e', 's', 't', '_', 't', 'c', 'p', 0 };
    constexpr int kTestMessageLength = 9;
    constexpr int kTestReadSize = 64;

    void closeSlot(int slot)
    {
        // exchange empties the slot in one step, so two threads closing the same slot cannot both
        // get the handle and close it twice.
        const SocketHandle s = AdapterSocket[slot].exchange(platform::kNoSocket);
        if (s > platform::kNoSocket)
            Net().closeSocket(s);
    }

    void closeAdapterSockets()
    {
        for (int slot = 0; slot < kAdapterSocketSlots; ++slot)
            closeSlot(slot);
    }

    std::string receivedText(const uint8_t* buffer, int length)
    {
        return std::string(TextView(std::span<const uint8_t>(buffer, static_cast<std::size_t>(length))));
    }

    bool isTestMessage(const uint8_t* buffer, int length, const uint8_t (&message)[kTestMessageLength])
    {
        return length >= kTestMessageLength && std::memcmp(buffer, message, kTestMessageLength) == 0;
    }

    std::string errorText(int error)
    {
        return IntToText(error) + " : " + WSAErrorText(error);
    }

} // namespace

bool StartWinsock()
{
    // A second start first cleans up the earlier one, so startups are not stacked.
    if (WinsockStarted.load())
        CleanupWinsock();
    if (Net().startup() != 0)
        return false;
    WinsockStarted.store(true);
    return true;
}

void InitNetwork()
{
    if (!WinsockStarted.load())
        StartWinsock();
    // Resetting the count makes GetMacAddress fill the table from row 0 instead of appending after
    // the last enumeration's rows.
    AdapterCount.store(0);
    NetworkPresent.store(false);
    int winVer = 0;
    GetWindowsVersion(&winVer);
    GetMacAddress(winVer);
    // An adapter may still be coming up: two more looks, a second apart. A stop request
    // (the program closing, the watcher ending) cuts the pauses short: nobody needs the
    // table then.
    for (int extra = 0; extra < 2 && AdapterCount.load() == 0; ++extra) {
        // Example with no adapter found at first: up to two more enumerations, each followed by a
        // one-second pause even after the last look, so the call can take about two seconds; a
        // look that finds a row ends the loop.
        GetMacAddress(winVer);
        if (!PauseUnlessStopped(1000))
            return;
    }
}

void CloseAllSockets()
{
    // The other threads take sk_max > 0 and SocketsOpen as leave to use the slots:
    // withdraw that before the sockets go.
    sk_max.store(0);
    SocketsOpen.store(false);
    for (int slot = 0; slot < kSocketSlots; ++slot)
        closeSlot(slot);
}

void CleanupWinsock()
{
    if (WinsockStarted.load())
        Net().cleanup();
}

bool OpenSocket(bool anyPort)
{
    // The readiness flags drop first, as in CloseAllSockets, and stay down on every failure path
    // below.
    sk_max.store(0);
    SocketsOpen.store(false);
    DebugPrint("[%d] OpenSocket\n", __LINE__);
    // Sockets of an earlier open would go on holding the port.
    closeAdapterSockets();
    if (!NetworkPresent.load())
        return false;

    DebugPrint("[%d] OpenSocket Start", __LINE__);
    platform::NetApi& net = Net();
    // Slots from 10 on belong to TCP connections: adapters past the tenth get no socket.
    const int count = std::clamp(AdapterCount.load(), 0, kAdapterSocketSlots);
    int highest = 0;
    for (int i = 0; i < count; ++i) {
        const std::string address = TextOf(AdapterIp[i]);
        uint32_t ip = 0;
        if (!platform::TextToIp(address, ip))
            ip = 0;
        // anyPort lets the system choose the local port (0); otherwise each socket binds
        // kServerUdpPort on its row's address. Broadcasts always go to kServerUdpPort.
        const SockAddrIn bound { ip, static_cast<uint16_t>(anyPort ? 0 : kServerUdpPort) };
        BoundAddr.set(static_cast<std::size_t>(i), bound);
        BroadcastAddr.set(static_cast<std::size_t>(i), SockAddrIn { platform::kBroadcastIp, kServerUdpPort });

        const SocketHandle s = net.socket(platform::SocketKind::Udp);
        // Every failure closes all adapter sockets opened so far and returns false, so OpenSocket
        // leaves either every row open or none.
        if (s <= platform::kNoSocket) {
            DebugPrint("OpenSocket() : socket call failed! [broadcast] !");
            closeAdapterSockets();
            return false;
        }
        AdapterSocket[i].store(s);
        if (net.setBroadcast(s, true) != 0) {
            DebugPrint("OpenSocket() : setsockopt call failed! [broadcast] !");
            closeAdapterSockets();
            return false;
        }
        if (net.bindToAdapter(s, TextOf(AdapterName[i]), bound) != 0) {
            const int error = net.lastError();
            DebugPrint("OpenSocket() : bind call failed!  \n");
            WriteDebugLog("OpenSocket(" + IntToText(bound.port) + ") : bind call failed! [broadcast] !"
                + WSAErrorText(error));
            closeAdapterSockets();
            return false;
        }
        net.setDebug(s, true);
        net.setReceiveTimeout(s, kAdapterReceiveTimeoutMs);
        // A smaller buffer only loses repeated replies first; the socket still works.
        if (net.setReceiveBuffer(s, kAdapterReceiveBufferBytes) != 0)
            DebugPrint("[%d] OpenSocket: receive buffer not enlarged (%d)", __LINE__, net.lastError());
        // sk_max holds the largest handle, not a count: handles 5, 7 and 6 give 7.
        highest = std::max(highest, s);
        WriteDebugLog("OpenSocket(" + address + ":" + IntToText(bound.port) + ") : sb[" + IntToText(i)
            + "] : " + IntToText(s) + " sk_max : " + IntToText(highest));
    }
    // Published once every socket is in its slot, so no thread sees a half-open table as ready.
    sk_max.store(highest);
    DebugPrint("[%d] sk_max=%d", __LINE__, highest);
    SocketsOpen.store(true);
    return true;
}

bool CheckUDPSocket()
{
    platform::NetApi& net = Net();
    // Only adapter row 0 is tested: the message is broadcast to the servers' port, and the test
    // passes when a datagram beginning with it is read on the same socket.
    const SocketHandle s = AdapterSocket[0].load();
    if (s <= platform::kNoSocket) {
        WriteDebugLog("CheckUDPSocket() : no adapter socket");
        return false;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (net.sendTo(s, kUdpTestMessage, kTestMessageLength, BroadcastAddr[0]) < 0) {
            // The message never left: nothing is known about the port, so the test fails.
            WriteDebugLog("CheckUDPSocket() : sendto : call failed! " + errorText(net.lastError()));
            return false;
        }
        int misses = 0;
        // Other datagrams are logged and skipped. A first receive timeout is tolerated; a second
        // one, or any other error, ends the reads for this send, and up to three sends are tried.
        for (int read = 0; read < 1000; ++read) {
            platform::ProcessMessages();
            uint8_t buffer[kTestReadSize] = {};
            SockAddrIn from {};
            const int length = net.recvFrom(s, buffer, kTestReadSize, &from);
            if (length < 0) {
                if (net.lastError() == platform::WSAETIMEDOUT && ++misses < 2)
                    continue;
                break;
            }
            WriteDebugLog(
                "CheckUDPSocket() : " + platform::IpToText(from.ip) + " : " + receivedText(buffer, length));
            if (isTestMessage(buffer, length, kUdpTestMessage))
                return true;
        }
    }
    return false;
}

bool CheckTCPSocket()
{
    platform::NetApi& net = Net();
    // The listener takes the servers' TCP port on every address, and the client connects to row
    // 0's address with a two-second wait; both need OpenSocket to have succeeded.
    const SocketHandle listener = OpenTestListener(TextOf(AdapterIp[0]));
    if (listener <= 0)
        return false;
    const int client = OpenSocketTCPIP(TextOf(AdapterIp[0]), 2);
    if (client <= 0) {
        net.closeSocket(listener);
        return false;
    }
    SocketHandle accepted = platform::kNoSocket;
    // finish closes all three sockets on every exit once the client exists; accepted stays
    // kNoSocket until accept succeeds, so it is closed only then.
    auto finish = [&](bool passed) {
        net.closeSocket(listener);
        if (accepted > platform::kNoSocket)
            net.closeSocket(accepted);
        net.closeSocket(client);
        return passed;
    };

    // Sending before accept works because the completed connection waits in the listener's
    // backlog.
    if (net.send(client, kTcpTestMessage, kTestMessageLength) < 0) {
        // The message never left: nothing is known about the port, so the test fails.
        WriteDebugLog("CheckTCPSocket() : send : call failed! " + errorText(net.lastError()));
        return finish(false);
    }
    SockAddrIn peer {};
    accepted = net.accept(listener, &peer);
    if (accepted <= platform::kNoSocket) {
        accepted = platform::kNoSocket;
        std::fputs("ConfigdInit() : accept : call error!\n", stderr);
        return finish(false);
    }
    net.setReceiveTimeout(accepted, kTcpReceiveTimeoutMs);
    int misses = 0;
    // Ten reads at most; as in the UDP test, a first timeout is tolerated and a second one, or any
    // other error, fails the test.
    for (int read = 0; read < 10; ++read) {
        platform::ProcessMessages();
        uint8_t buffer[kTestReadSize] = {};
        const int length = net.recv(accepted, buffer, kTestReadSize);
        if (length < 0) {
            if (net.lastError() == platform::WSAETIMEDOUT && ++misses < 2)
                continue;
            return finish(false);
        }
        WriteDebugLog(
            "CheckTCPSocket() : " + platform::IpToText(peer.ip) + " : " + receivedText(buffer, length));
        if (isTestMessage(buffer, length, kTcpTestMessage))
            return finish(true);
    }
    return finish(false);
}

// The address argument is ignored, and the listener binds every local address. Results: -1 while
// SocketsOpen is false, -2 when no socket is created, -3 or -4 when an option fails, -6 when bind
// or listen fails; otherwise the handle.
int OpenTestListener(const std::string& /*address*/)
{
    if (!SocketsOpen.load())
        return -1;
    platform::NetApi& net = Net();
    const SocketHandle s = net.socket(platform::SocketKind::Tcp);
    if (s <= platform::kNoSocket)
        return -2;
    if (net.setDebug(s, true) != 0) {
        net.closeSocket(s);
        return -3;
    }
    if (net.setReuseAddress(s, true) != 0) {
        net.closeSocket(s);
        return -4;
    }
    if (net.bind(s, SockAddrIn { 0, kServerTcpPort }) != 0 || net.listen(s, 5) != 0) {
        net.closeSocket(s);
        return -6;
    }
    net.setReceiveTimeout(s, kTcpReceiveTimeoutMs);
    return s;
}

// --- TCP connections ---------------------------------------------------------

namespace {

    // Text that is not an address is refused as a failed connect, after the socket's setup.
    int openTcp(std::optional<uint32_t> address, int seconds)
    {
        // Each setup step has its own negative code, in this order, so the code tells how far the
        // setup came; every failure after socket() closes the socket.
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
        // Linger on with a zero timeout makes a close drop the connection at once instead of
        // lingering over unsent data.
        if (net.setLinger(s, true, 0) != 0)
            return closeAnd(kTcpLingerFailed);
        if (net.bind(s, platform::SockAddrIn { 0, 0 }) != 0)
            return closeAnd(kTcpBindFailed);

        if (!address)
            return closeAnd(kTcpConnectFailed);
        const uint32_t ip = *address;
        // The connect runs non-blocking so that its wait can be bounded; WSAEWOULDBLOCK only means
        // the connect is still in progress.
        if (net.setNonBlocking(s, true) != 0)
            return closeAnd(kTcpConnectFailed);
        if (net.connect(s, platform::SockAddrIn { ip, kServerTcpPort }) != 0
            && net.lastError() != platform::WSAEWOULDBLOCK)
            return closeAnd(kTcpConnectFailed);

        // Clamping before the multiplication keeps it from overflowing: 2 seconds wait 2000 ms, a
        // negative value waits 0 ms, and a huge one INT_MAX / 1000 * 1000 ms.
        const int waitMs = std::clamp(seconds, 0, INT_MAX / 1000) * 1000;
        const uint64_t start = net.tickMs();
        if (net.waitWritable(s, waitMs) != 1)
            return closeAnd(kTcpNotConnected);
        if (net.connectError(s) != 0) {
            // The wait for a writable socket does not end on a refused connection: the
            // caller learns of it only when the whole wait has run out.
            const uint64_t elapsed = net.tickMs() - start;
            // Example: with a 2000 ms wait and a refusal seen after 30 ms, the call sleeps the
            // remaining 1970 ms.
            if (elapsed < static_cast<uint64_t>(waitMs))
                net.sleepMs(static_cast<int>(static_cast<uint64_t>(waitMs) - elapsed));
            return closeAnd(kTcpNotConnected);
        }

        net.setNonBlocking(s, false);
        net.setReceiveTimeout(s, kTcpReceiveTimeoutMs);
        return s;
    }

} // namespace

int OpenSocketTCPIP(const std::string& address, int seconds)
{
    // Text that ParseIpv4 cannot read gives an empty optional, which openTcp turns into
    // kTcpConnectFailed.
    return openTcp(platform::ParseIpv4(address), seconds);
}

int OpenSocketTCPIP(uint32_t address, int seconds)
{
    return openTcp(address, seconds);
}

// --- Errors ------------------------------------------------------------------

std::string WSAErrorText(int error)
{
    // Codes outside this list give an empty text, so errorText then shows only the number and the
    // separator.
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
