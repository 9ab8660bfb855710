// The real socket layer on the loopback of the test's private namespace: Winsock
// results where Linux answers differently, handles that are never a standard
// stream, and the adapter and listener lists.

#include "platform/PosixNet.h"

#include "private_netns.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <net/if_arp.h>
#include <thread>
#include <vector>

using namespace veltrane::platform;

namespace {

const uint32_t kLoopback = 0x7F000001;

// The local port a socket is bound to.
uint16_t boundPort(SocketHandle s)
{
    sockaddr_in a {};
    socklen_t length = sizeof a;
    // The result is not checked. If getsockname fails, a stays zeroed and the port reads as 0.
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

class PosixNetTest : public ::testing::Test {
protected:
    // Port 0 lets the kernel pick a free port. A handle above 2 is not a standard stream. Each
    // handle is recorded so that TearDown closes it.
    SocketHandle udp(uint32_t ip = kLoopback, uint16_t port = 0)
    {
        const SocketHandle s = net.socket(SocketKind::Udp);
        EXPECT_GT(s, 2);
        EXPECT_EQ(net.bind(s, SockAddrIn { ip, port }), 0);
        owned.push_back(s);
        return s;
    }
    SocketHandle tcp()
    {
        const SocketHandle s = net.socket(SocketKind::Tcp);
        EXPECT_GT(s, 2);
        owned.push_back(s);
        return s;
    }
    // Handles are closed with the system close. A test that closes one of them itself must clear
    // owned, or it is closed a second time here.
    void TearDown() override
    {
        for (SocketHandle s : owned)
            close(s);
    }

    PosixNet net;
    std::vector<SocketHandle> owned;
};

} // namespace

// Several errno values share one Winsock code. EAGAIN and EINPROGRESS both give would-block, EPIPE
// gives reset, ENODEV gives address-not-available, EBADF gives not-a-socket, and EPERM gives
// access. An errno with no counterpart, such as EDOM, falls back to WSAEINVAL.
TEST(PosixNetErrors, ErrnoValuesMapToTheWinsockCodesTheLinkLayerCounts)
{
    struct Case {
        int error, wsa;
    };
    const Case cases[] = {
        { EAGAIN, WSAEWOULDBLOCK }, { EINPROGRESS, WSAEWOULDBLOCK }, { ECONNREFUSED, WSAECONNREFUSED },
        { ECONNRESET, WSAECONNRESET }, { EPIPE, WSAECONNRESET }, { EADDRINUSE, WSAEADDRINUSE },
        { EADDRNOTAVAIL, WSAEADDRNOTAVAIL }, { ENODEV, WSAEADDRNOTAVAIL }, { ETIMEDOUT, WSAETIMEDOUT },
        { EMSGSIZE, WSAEMSGSIZE }, { EBADF, WSAENOTSOCK }, { ENOTSOCK, WSAENOTSOCK },
        { ENETUNREACH, WSAENETUNREACH }, { ENETDOWN, WSAENETDOWN }, { EHOSTUNREACH, WSAEHOSTUNREACH },
        { EACCES, WSAEACCES }, { EPERM, WSAEACCES }, { ENOTCONN, WSAENOTCONN }, { ENOBUFS, WSAENOBUFS },
        { EMFILE, WSAEMFILE }, { EINTR, WSAEINTR }, { ENOPROTOOPT, WSAENOPROTOOPT }, { EINVAL, WSAEINVAL },
        { EDOM, WSAEINVAL }, // no counterpart
    };
    for (const auto& c : cases)
        EXPECT_EQ(WsaErrorFromErrno(c.error), c.wsa) << std::strerror(c.error);
}

TEST(PosixNetErrors, HardwareTypesMapToTheAdapterTypes)
{
    EXPECT_EQ(AdapterTypeFromHardwareType(ARPHRD_ETHER), IF_TYPE_ETHERNET);
    EXPECT_EQ(AdapterTypeFromHardwareType(ARPHRD_LOOPBACK), IF_TYPE_LOOPBACK);
    EXPECT_EQ(AdapterTypeFromHardwareType(ARPHRD_PPP), IF_TYPE_PPP);
    EXPECT_EQ(AdapterTypeFromHardwareType(ARPHRD_IEEE802_TR), IF_TYPE_TOKENRING);
    EXPECT_EQ(AdapterTypeFromHardwareType(ARPHRD_FDDI), IF_TYPE_FDDI);
    EXPECT_EQ(AdapterTypeFromHardwareType(ARPHRD_SLIP), IF_TYPE_SLIP);
    EXPECT_EQ(AdapterTypeFromHardwareType(ARPHRD_IEEE80211), 71u);
    // Hardware types without an entry of their own, such as NONE and TUNNEL, map to IF_TYPE_OTHER.
    EXPECT_EQ(AdapterTypeFromHardwareType(ARPHRD_NONE), IF_TYPE_OTHER);
    EXPECT_EQ(AdapterTypeFromHardwareType(ARPHRD_TUNNEL), IF_TYPE_OTHER);
}

TEST_F(PosixNetTest, HandlesAreNeverAStandardStreamAndCloseOnExec)
{
    // With standard input closed, the next descriptor would be 0: the empty slot.
    const int savedStdin = dup(STDIN_FILENO);
    ASSERT_GE(savedStdin, 0);
    close(STDIN_FILENO);
    const SocketHandle s = net.socket(SocketKind::Udp);
    // A negative answer means descriptor 0 is still closed, so the new socket did not take the
    // freed slot.
    const int stdinAfter = fcntl(STDIN_FILENO, F_GETFD);
    // Standard input is restored before any assertion, so a failure cannot leave it closed for the
    // rest of the program.
    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);

    ASSERT_GT(s, 2);
    owned.push_back(s);
    EXPECT_LT(stdinAfter, 0) << "the first descriptor was left behind on 0";
    // Close-on-exec is required of UDP and TCP sockets alike, and below of accepted ones too.
    EXPECT_NE(fcntl(s, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(tcp(), F_GETFD) & FD_CLOEXEC, 0);
}

// Every call given the empty slot fails with kSocketError. The last check shows that closing the
// empty slot did not close standard input.
TEST_F(PosixNetTest, EmptySlotNeverReachesASystemCall)
{
    uint8_t byte = 0;
    EXPECT_EQ(net.send(kNoSocket, &byte, 1), kSocketError);
    EXPECT_EQ(net.lastError(), WSAENOTSOCK);
    EXPECT_EQ(net.recv(kNoSocket, &byte, 1), kSocketError);
    EXPECT_EQ(net.closeSocket(kNoSocket), kSocketError);
    EXPECT_EQ(net.setReceiveTimeout(kNoSocket, 100), kSocketError);
    std::vector<SocketHandle> readable;
    EXPECT_EQ(net.select({ kNoSocket }, 0, readable), kSocketError);
    EXPECT_NE(fcntl(STDIN_FILENO, F_GETFD), -1) << "standard input was closed through an empty slot";
}

// A 100-byte datagram read into a 64-byte buffer fails with WSAEMSGSIZE instead of returning 64
// cut bytes. That datagram is used up, so the next read gets the 2-byte one whole.
TEST_F(PosixNetTest, OversizedDatagramIsReportedNotCutSilently)
{
    const SocketHandle rx = udp();
    const SocketHandle tx = udp();
    const SockAddrIn to { kLoopback, boundPort(rx) };
    uint8_t big[100];
    std::fill(std::begin(big), std::end(big), 'x');
    ASSERT_EQ(net.sendTo(tx, big, sizeof big, to), 100);
    const uint8_t small[] = { 'o', 'k' };
    ASSERT_EQ(net.sendTo(tx, small, 2, to), 2);

    // The time-out bounds the wait in case the datagrams never arrive, so the test fails instead
    // of hanging.
    ASSERT_EQ(net.setReceiveTimeout(rx, 2000), 0);
    uint8_t buffer[64];
    SockAddrIn from {};
    EXPECT_EQ(net.recvFrom(rx, buffer, sizeof buffer, &from), kSocketError);
    EXPECT_EQ(net.lastError(), WSAEMSGSIZE);
    EXPECT_EQ(net.recvFrom(rx, buffer, sizeof buffer, &from), 2) << "the next datagram must arrive whole";
    // The sender's address is filled in with the port tx was bound to.
    EXPECT_EQ(from, (SockAddrIn { kLoopback, boundPort(tx) }));
}

// The two cases are kept apart. A receive that runs out its 50 ms time-out reports WSAETIMEDOUT,
// while a non-blocking receive with nothing queued reports WSAEWOULDBLOCK.
TEST_F(PosixNetTest, ReceiveTimeoutAnswersTimedOutAndNonBlockingAnswersWouldBlock)
{
    const SocketHandle s = udp();
    ASSERT_EQ(net.setReceiveTimeout(s, 50), 0);
    uint8_t buffer[16];
    EXPECT_EQ(net.recvFrom(s, buffer, sizeof buffer, nullptr), kSocketError);
    EXPECT_EQ(net.lastError(), WSAETIMEDOUT);
    ASSERT_EQ(net.setNonBlocking(s, true), 0);
    EXPECT_EQ(net.recv(s, buffer, sizeof buffer), kSocketError);
    EXPECT_EQ(net.lastError(), WSAEWOULDBLOCK);
}

// A queued receive never waits, so select waits up to 30000 ms for each datagram first. An empty
// queue answers kNothingQueued, not an error, both before the first datagram and after the last
// one is taken.
TEST_F(PosixNetTest, QueuedReceiveTakesOnlyWhatIsQueuedAndNeverWaitsForMore)
{
    const SocketHandle rx = udp();
    const SocketHandle tx = udp();
    const SockAddrIn to { kLoopback, boundPort(rx) };
    // Were the queued receive to wait, it would end with this time-out, not at once.
    ASSERT_EQ(net.setReceiveTimeout(rx, 30000), 0);
    uint8_t buffer[64];
    SockAddrIn from {};
    std::vector<SocketHandle> readable;
    EXPECT_EQ(net.recvFromQueued(rx, buffer, sizeof buffer, &from), NetApi::kNothingQueued);

    uint8_t big[100] = {};
    ASSERT_EQ(net.sendTo(tx, big, sizeof big, to), 100);
    ASSERT_EQ(net.select({ rx }, 30000, readable), 1);
    EXPECT_EQ(net.recvFromQueued(rx, buffer, sizeof buffer, &from), kSocketError);
    EXPECT_EQ(net.lastError(), WSAEMSGSIZE) << "an oversized datagram must be reported, not cut";

    const uint8_t small[] = { 'o', 'k' };
    ASSERT_EQ(net.sendTo(tx, small, 2, to), 2);
    ASSERT_EQ(net.select({ rx }, 30000, readable), 1);
    EXPECT_EQ(net.recvFromQueued(rx, buffer, sizeof buffer, &from), 2);
    EXPECT_EQ(from, (SockAddrIn { kLoopback, boundPort(tx) }));
    EXPECT_EQ(net.recvFromQueued(rx, buffer, sizeof buffer, &from), NetApi::kNothingQueued);
}

// The 20 ms receive leaves WSAETIMEDOUT on this thread. The other thread's failure records
// WSAENOTSOCK for that thread only and does not overwrite it.
TEST_F(PosixNetTest, LastErrorBelongsToTheCallingThread)
{
    const SocketHandle s = udp();
    ASSERT_EQ(net.setReceiveTimeout(s, 20), 0);
    uint8_t buffer[4];
    ASSERT_EQ(net.recv(s, buffer, sizeof buffer), kSocketError);
    int otherThreadError = -1;
    std::thread other([&] {
        net.send(kNoSocket, buffer, 1);
        otherThreadError = net.lastError();
    });
    other.join();
    EXPECT_EQ(otherThreadError, WSAENOTSOCK);
    EXPECT_EQ(net.lastError(), WSAETIMEDOUT);
}

TEST_F(PosixNetTest, RefusedNonBlockingConnectIsWritableAtOnceWithItsError)
{
    // A port nobody listens on: the loopback answers with a reset.
    const SocketHandle probe = udp();
    const uint16_t port = boundPort(probe);
    const SocketHandle s = tcp();
    ASSERT_EQ(net.setNonBlocking(s, true), 0);
    // On the loopback a non-blocking connect may be refused at once, so r is checked only when
    // nonzero, where it must mean would-block. Either way the socket becomes writable and
    // connectError holds the refusal.
    const int r = net.connect(s, SockAddrIn { kLoopback, port });
    if (r != 0) {
        EXPECT_EQ(net.lastError(), WSAEWOULDBLOCK);
    }
    EXPECT_EQ(net.waitWritable(s, 5000), 1);
    EXPECT_EQ(net.connectError(s), WSAECONNREFUSED);
}

TEST_F(PosixNetTest, TcpConnectAcceptSendAndPeerAddress)
{
    const SocketHandle listener = tcp();
    ASSERT_EQ(net.setReuseAddress(listener, true), 0);
    ASSERT_EQ(net.bind(listener, SockAddrIn { kLoopback, 0 }), 0);
    ASSERT_EQ(net.listen(listener, 5), 0);
    const uint16_t port = boundPort(listener);

    const SocketHandle client = tcp();
    ASSERT_EQ(net.setLinger(client, true, 0), 0);
    ASSERT_EQ(net.setNonBlocking(client, true), 0);
    // The result is not checked, because completion is judged by waitWritable and connectError.
    // The client goes back to blocking before it sends.
    net.connect(client, SockAddrIn { kLoopback, port });
    ASSERT_EQ(net.waitWritable(client, 5000), 1);
    ASSERT_EQ(net.connectError(client), 0);
    ASSERT_EQ(net.setNonBlocking(client, false), 0);

    SockAddrIn peer {};
    const SocketHandle accepted = net.accept(listener, &peer);
    ASSERT_GT(accepted, 2);
    owned.push_back(accepted);
    EXPECT_EQ(peer.ip, kLoopback);
    EXPECT_NE(fcntl(accepted, F_GETFD) & FD_CLOEXEC, 0);

    const uint8_t message[] = { 'h', 'i' };
    ASSERT_EQ(net.send(client, message, 2), 2);
    ASSERT_EQ(net.setReceiveTimeout(accepted, 2000), 0);
    uint8_t buffer[8] = {};
    EXPECT_EQ(net.recv(accepted, buffer, sizeof buffer), 2);
    std::vector<SocketHandle> readable;
    // A zero time-out polls once. After both bytes have been read nothing is left, so no socket is
    // readable.
    EXPECT_EQ(net.select({ accepted }, 0, readable), 0);
}

// replaceSocket moves fresh's connection onto held's handle. fresh's descriptor is then closed,
// held keeps close-on-exec, and the old connection ends, so oldServer reads 0 (end of stream).
// fresh is never added to owned because it is used up.
TEST_F(PosixNetTest, ReplacedConnectionKeepsItsHandleAndTheOldOneIsClosed)
{
    const SocketHandle listener = tcp();
    ASSERT_EQ(net.bind(listener, SockAddrIn { kLoopback, 0 }), 0);
    ASSERT_EQ(net.listen(listener, 5), 0);
    const uint16_t port = boundPort(listener);
    // Each call makes a blocking connection, accepts it on the listener, and records the server
    // side. The 5000 ms receive time-out keeps the server-side reads below from blocking forever.
    auto connected = [&] {
        const SocketHandle s = net.socket(SocketKind::Tcp);
        EXPECT_EQ(net.connect(s, SockAddrIn { kLoopback, port }), 0);
        const SocketHandle accepted = net.accept(listener, nullptr);
        EXPECT_GT(accepted, 2);
        owned.push_back(accepted);
        net.setReceiveTimeout(accepted, 5000);
        return std::pair { s, accepted };
    };
    const auto [held, oldServer] = connected();
    owned.push_back(held);
    SockAddrIn peer {};
    ASSERT_EQ(net.peerAddress(held, &peer), 0);
    EXPECT_EQ(peer, (SockAddrIn { kLoopback, port }));

    const auto [fresh, newServer] = connected();
    ASSERT_EQ(net.replaceSocket(held, fresh), 0);
    EXPECT_EQ(fcntl(fresh, F_GETFD), -1) << "the new socket kept a second handle";
    EXPECT_NE(fcntl(held, F_GETFD) & FD_CLOEXEC, 0);
    uint8_t buffer[4] = {};
    EXPECT_EQ(net.recv(oldServer, buffer, sizeof buffer), 0) << "the old connection stayed open";
    const uint8_t message[] = { 'o', 'k' };
    ASSERT_EQ(net.send(held, message, 2), 2);
    EXPECT_EQ(net.recv(newServer, buffer, sizeof buffer), 2);

    // An unconnected socket has no peer.
    const SocketHandle loose = tcp();
    EXPECT_EQ(net.peerAddress(loose, &peer), kSocketError);
    EXPECT_EQ(net.lastError(), WSAENOTCONN);
}

TEST_F(PosixNetTest, SendToAClosedConnectionFailsWithoutSigpipe)
{
    const SocketHandle listener = tcp();
    ASSERT_EQ(net.bind(listener, SockAddrIn { kLoopback, 0 }), 0);
    ASSERT_EQ(net.listen(listener, 1), 0);
    const SocketHandle client = tcp();
    ASSERT_EQ(net.connect(client, SockAddrIn { kLoopback, boundPort(listener) }), 0);
    const SocketHandle accepted = net.accept(listener, nullptr);
    ASSERT_GT(accepted, 0);
    // Lingering with a zero time-out makes the close below reset the connection instead of ending
    // it normally.
    ASSERT_EQ(net.setLinger(accepted, true, 0), 0);
    close(accepted); // reset

    // SIGPIPE's default would end the test program here.
    const uint8_t data[512] = {};
    int result = 0;
    // The first sends may still succeed into socket buffers before the reset reaches the client,
    // so sending goes on, up to 100 blocks of 512 bytes, until one fails.
    for (int i = 0; i < 100 && result >= 0; ++i)
        result = net.send(client, data, sizeof data);
    EXPECT_EQ(result, kSocketError);
    EXPECT_EQ(net.lastError(), WSAECONNRESET);
}

TEST_F(PosixNetTest, PortHeldWithoutReuseMakesAdapterBindFailWithAddrInUse)
{
    const SocketHandle holder = udp(0, 0); // another program's socket on 0.0.0.0, no SO_REUSEADDR
    const uint16_t port = boundPort(holder);
    const SocketHandle s = net.socket(SocketKind::Udp);
    owned.push_back(s);
    // A socket bound to the wildcard address without address reuse blocks an adapter bind to the
    // same port.
    EXPECT_EQ(net.bindToAdapter(s, "lo", SockAddrIn { kLoopback, port }), kSocketError);
    EXPECT_EQ(net.lastError(), WSAEADDRINUSE);

    // Two adapter sockets share a port (each on its own device).
    const SocketHandle a = net.socket(SocketKind::Udp);
    const SocketHandle b = net.socket(SocketKind::Udp);
    owned.push_back(a);
    owned.push_back(b);
    ASSERT_EQ(net.bindToAdapter(a, "lo", SockAddrIn { kLoopback, 0 }), 0);
    // An empty adapter name is accepted here and shares a's port.
    EXPECT_EQ(net.bindToAdapter(b, "", SockAddrIn { kLoopback, boundPort(a) }), 0);
    const SocketHandle c = net.socket(SocketKind::Udp);
    owned.push_back(c);
    EXPECT_EQ(net.bindToAdapter(c, "no-such-if", SockAddrIn { 0, 0 }), kSocketError);
    // Forty characters exceed a Linux interface name (IFNAMSIZ is 16 bytes with its terminator),
    // so this bind fails, as the unknown name above does.
    EXPECT_EQ(net.bindToAdapter(a, std::string(40, 'x'), SockAddrIn { 0, 0 }), kSocketError);
}

TEST_F(PosixNetTest, DebugOptionCountsAsDoneEvenWhereRefused)
{
    // setDebug reports success even where the system refuses the option.
    EXPECT_EQ(net.setDebug(udp(), true), 0);
    EXPECT_EQ(net.setDebug(tcp(), true), 0);
}

TEST_F(PosixNetTest, ListenerTableHoldsBoundPortsOfBothFamiliesAndDropsClosedOnes)
{
    const SocketHandle s = udp(0, 0);
    const uint16_t port = boundPort(s);
    // The raw IPv6 socket is bound to port 0 on the loopback, so the kernel picks its port, which
    // getsockname then reads back.
    const int v6 = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(v6, 0);
    sockaddr_in6 a6 {};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    ASSERT_EQ(::bind(v6, reinterpret_cast<sockaddr*>(&a6), sizeof a6), 0);
    socklen_t length = sizeof a6;
    getsockname(v6, reinterpret_cast<sockaddr*>(&a6), &length);
    const uint16_t port6 = ntohs(a6.sin6_port);

    std::vector<uint16_t> ports;
    ASSERT_EQ(net.udpListenerPorts(ports), NET_OK);
    EXPECT_NE(std::find(ports.begin(), ports.end(), port), ports.end());
    EXPECT_NE(std::find(ports.begin(), ports.end(), port6), ports.end());

    close(v6);
    net.closeSocket(s);
    // s was closed through the layer, so owned is emptied to keep TearDown from closing it again.
    owned.clear();
    ASSERT_EQ(net.udpListenerPorts(ports), NET_OK);
    EXPECT_EQ(std::find(ports.begin(), ports.end(), port), ports.end());
}

// Kept, in file order: 0x1C87 = 7303, lowercase 0x1c89 = 7305, and port 0x0035 = 53 behind an IPv6
// address. Skipped: the header, the non-hex ZZZZ, the five-digit 0x12345 (74565, beyond 16 bits),
// a missing port, a non-numeric slot, an empty address, garbage, the empty line and the cut-off
// last row.
TEST(PosixNetListenerTable, MalformedRowsAreSkipped)
{
    const std::string text
        = "  sl  local_address rem_address   st tx_queue rx_queue\n"
          "   0: 00000000:1C87 00000000:0000 07 00000000:00000000\n"
          "   1: 0100007F:1c89 00000000:0000 07\n"
          "  12: 00000000000000000000000000000000:0035 00000000000000000000000000000000:0000 07\n"
          "   2: 0100007F:ZZZZ 00000000:0000 07\n"
          "   3: 0100007F:12345 00000000:0000 07\n"
          "   4: 0100007F 00000000:0000 07\n"
          "   x: 0100007F:0001 00000000:0000 07\n"
          "   5: :0002\n"
          "garbage\n"
          "\n"
          "   6:";
    std::vector<uint16_t> ports;
    ParseUdpListenerTable(text, ports);
    EXPECT_EQ(ports, (std::vector<uint16_t> { 7303, 7305, 53 }));
}

TEST_F(PosixNetTest, AdapterListHasLoopbackWithItsAddressAndType)
{
    std::vector<AdapterInfo> list;
    ASSERT_EQ(net.adapters(list), NET_OK);
    const auto lo
        = std::find_if(list.begin(), list.end(), [](const AdapterInfo& a) { return a.name == "lo"; });
    ASSERT_NE(lo, list.end());
    EXPECT_EQ(lo->type, IF_TYPE_LOOPBACK);
    ASSERT_FALSE(lo->addresses.empty());
    EXPECT_EQ(lo->addresses[0].ip, "127.0.0.1");
    EXPECT_EQ(lo->addresses[0].mask, "255.0.0.0");
    EXPECT_TRUE(lo->up);
}

TEST_F(PosixNetTest, AdapterWithoutCarrierHasNoAddressAndLabelledAddressesStayWithTheirInterface)
{
    veltrane::testing::inPrivateNamespace([this] {
        using veltrane::testing::ip;
        // va's carrier follows its peer vb: down while vb is down.
        ASSERT_EQ(ip("link add va address 02:00:00:00:0a:01 type veth peer name vb"), 0);
        ASSERT_EQ(ip("addr add 10.81.0.1/24 dev va"), 0);
        ASSERT_EQ(ip("addr add 10.82.0.1/16 dev va label va:1"), 0);
        ASSERT_EQ(ip("link set va up"), 0);
        auto adapterVa = [this](std::vector<AdapterInfo>& list) {
            EXPECT_EQ(net.adapters(list), NET_OK);
            EXPECT_EQ(std::count_if(list.begin(), list.end(),
                          [](const AdapterInfo& a) { return a.name.starts_with("va"); }),
                1)
                << "a labelled address became an adapter of its own";
            const auto it = std::find_if(list.begin(), list.end(), [](const AdapterInfo& a) { return a.name == "va"; });
            // The pointer points into list, so it holds only until list is filled again. That is
            // why each poll looks va up afresh.
            return it == list.end() ? nullptr : &*it;
        };

        std::vector<AdapterInfo> list;
        const AdapterInfo* va = adapterVa(list);
        ASSERT_NE(va, nullptr);
        EXPECT_FALSE(va->up);
        ASSERT_EQ(va->addresses.size(), 1u);
        EXPECT_EQ(va->addresses[0].ip, "0.0.0.0") << "disconnected media kept its address";

        ASSERT_EQ(ip("link set vb up"), 0);
        // The carrier comes up shortly after the peer: polled, with a guard against a hang.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            va = adapterVa(list);
            ASSERT_NE(va, nullptr);
            if (va->up)
                break;
            ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the carrier never came up";
            // Polling every 2 ms, bounded by the 30-second guard, waits for the carrier instead of
            // assuming it comes up at once.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const uint8_t mac[6] = { 0x02, 0x00, 0x00, 0x00, 0x0a, 0x01 };
        EXPECT_TRUE(std::equal(std::begin(mac), std::end(mac), va->mac));
        ASSERT_EQ(va->addresses.size(), 2u);
        EXPECT_EQ(va->addresses[0].ip, "10.81.0.1");
        EXPECT_EQ(va->addresses[0].mask, "255.255.255.0");
        EXPECT_EQ(va->addresses[1].ip, "10.82.0.1");
        EXPECT_EQ(va->addresses[1].mask, "255.255.0.0");
    });
}

TEST_F(PosixNetTest, HostNameAndLocalTimeAreAnswered)
{
    EXPECT_FALSE(net.hostName().empty());
    const LocalDateTime now = net.localTime();
    EXPECT_GE(now.year, 2020);
    EXPECT_GE(now.month, 1);
    // The month counts from 1 to 12, not from 0 as tm_mon does.
    EXPECT_LE(now.month, 12);
    EXPECT_EQ(net.resolveFirstAddress("localhost"), "127.0.0.1");
}

// By default Net() is a PosixNet. InstallNet replaces it, and installing nullptr brings back the
// very same object as before.
TEST(PosixNetInstall, NetIsTheRealLayerUntilATestInstallsAnother)
{
    NetApi& real = Net();
    EXPECT_NE(dynamic_cast<PosixNet*>(&real), nullptr);
    PosixNet other;
    InstallNet(&other);
    EXPECT_EQ(&Net(), &other);
    InstallNet(nullptr);
    EXPECT_EQ(&Net(), &real);
}
