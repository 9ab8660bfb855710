// The adapter sockets and the start-up self-tests over real sockets, in a private
// lab network: "pc" runs the link layer (this thread enters its namespace), "peer"
// stands on the same segment and watches what arrives.

#include "link/Consolelink.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "link/Transport.h"
#include "tests/support/LinkState.h"
#include "platform/Net.h"
#include "tools/netlab/NetLab.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

using namespace veltrane;
using namespace veltrane::link;
using veltrane::netlab::NetLab;

namespace {

// A plain socket of the test's own, in the namespace of the calling thread.
int udpSocket(uint16_t port, const char* device, bool reuse)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (reuse)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Ties the socket to one interface, so it hears only what arrives on that segment; the length
    // counts the name's terminating NUL.
    if (device)
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, static_cast<socklen_t>(std::strlen(device) + 1));
    // The 3-second receive time-out is what ends drain: once nothing has arrived for 3 seconds,
    // recvfrom returns -1.
    timeval tv { 3, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // The address stays zero from the value-initialised struct, so the socket binds to every local
    // address; port 0 lets the kernel pick one. On failure the descriptor is closed and -1
    // returned, which keep then reports.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A TCP listener on all addresses with a backlog of 5, for a peer that the link layer connects to.
int tcpListener(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 5) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Datagrams that reach `fd` until its receive time-out: "sender : text" each.
std::vector<std::string> drain(int fd)
{
    std::vector<std::string> got;
    for (;;) {
        char buffer[256] = {};
        sockaddr_in from {};
        socklen_t length = sizeof from;
        const ssize_t n
            = recvfrom(fd, buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0)
            return got;
        got.push_back(
            std::string(inet_ntoa(from.sin_addr)) + " : " + std::string(buffer, strnlen(buffer, n)));
    }
}

void sendBroadcast(int fd, const std::string& text, uint16_t port)
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // Sends to the limited broadcast address, so every host on the sender's segment that listens
    // on `port` gets it. A failed ASSERT only returns from this helper, not from the test.
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    ASSERT_EQ(sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(text.size()));
}

// Counts the entries in /proc/self/fd, which include "." and ".." and the descriptor opendir
// itself holds. The total is therefore off by a fixed amount and is only ever compared with
// another count.
int openDescriptors()
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr)
            ++n;
        closedir(dir);
    }
    return n;
}

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Tests are skipped without the rights to build namespaces. The link state is reset before and
// after each test so that its globals never carry from one test to the next.
class SelfTestLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!NetLab::available())
            GTEST_SKIP() << "no rights to build network namespaces";
        platform::InstallNet(nullptr);
        test::ResetLinkState();
    }
    void TearDown() override
    {
        test::ResetLinkState();
        for (int fd : fds)
            close(fd);
    }
    // Records every descriptor, even a failed -1 that EXPECT_GE has already reported, so that
    // TearDown closes the test's sockets whatever the test did.
    int keep(int fd)
    {
        EXPECT_GE(fd, 0);
        fds.push_back(fd);
        return fd;
    }

    std::vector<int> fds;
};

} // namespace

TEST_F(SelfTestLab, InitNetworkFindsTheLabAdapterAndSkipsLoopback)
{
    NetLab lab;
    lab.addHost("pc", "10.62.1.1/24", "02:62:01:00:00:01");
    lab.addHost("peer", "10.62.1.2/24", "02:62:01:00:00:02");
    // A second address on the same eth0 must not make a second adapter; it shows up only in the
    // local-address table, checked below.
    lab.addAddress("pc", "eth0", "10.163.9.1/16");
    NetLab::Enter in(lab, "pc");

    InitNetwork();
    ASSERT_EQ(AdapterCount.load(), 1) << "loopback entered, or the lab adapter missed";
    EXPECT_TRUE(NetworkPresent.load());
    EXPECT_EQ(TextOf(AdapterIp[0]), "10.62.1.1");
    EXPECT_EQ(TextOf(AdapterMask[0]), "255.255.255.0");
    EXPECT_EQ(TextOf(AdapterName[0]), "eth0");
    EXPECT_EQ(AdapterMac[0], (std::array<uint8_t, 6> { 0x02, 0x62, 0x01, 0x00, 0x00, 0x01 }));

    RefillLocalAddresses();
    ASSERT_EQ(LocalAddressCount.load(), 2);
    EXPECT_EQ(TextOf(LocalIpTable[0]), "10.62.1.1");
    EXPECT_EQ(TextOf(LocalIpTable[1]), "10.163.9.1");
    EXPECT_EQ(TextOf(LocalMaskTable[1]), "255.255.0.0");
}

TEST_F(SelfTestLab, OpenSocketBindsAndBothSelfTestsPass)
{
    NetLab lab;
    lab.addHost("pc", "10.62.2.1/24", "02:62:02:00:00:01");
    lab.addHost("peer", "10.62.2.2/24", "02:62:02:00:00:02");
    int peer = -1;
    {
        NetLab::Enter in(lab, "peer");
        peer = keep(udpSocket(7303, "eth0", true));
    }
    NetLab::Enter in(lab, "pc");

    InitNetwork();
    ASSERT_TRUE(OpenSocket(false));
    EXPECT_TRUE(SocketsOpen.load());
    EXPECT_GT(sk_max.load(), 0);
    // CheckUDPPort is true while some socket holds the port, here the program's own; the check
    // after CloseAllSockets expects it to be false.
    EXPECT_TRUE(CheckUDPPort(7303)) << "the program's own socket holds 7303";
    EXPECT_TRUE(CheckUDPSocket()) << "the adapter socket must hear its own broadcast";
    EXPECT_TRUE(CheckTCPSocket());
    EXPECT_TRUE(contains(drain(peer), "10.62.2.1 : test_udp"))
        << "the self-test's broadcast left through eth0";

    CloseAllSockets();
    EXPECT_FALSE(CheckUDPPort(7303)) << "a socket on 7303 survived CloseAllSockets";
}

TEST_F(SelfTestLab, PortHeldByAnotherSocketFailsFixedPortButAnyPortStillReaches7303)
{
    NetLab lab;
    lab.addHost("pc", "10.62.3.1/24", "02:62:03:00:00:01");
    lab.addHost("peer", "10.62.3.2/24", "02:62:03:00:00:02");
    int peer = -1;
    {
        NetLab::Enter in(lab, "peer");
        peer = keep(udpSocket(7303, "eth0", true));
    }
    NetLab::Enter in(lab, "pc");
    // Bound without SO_REUSEADDR, this socket makes the program's fixed-port bind to 7303 fail,
    // which the failed OpenSocket(false) below shows.
    keep(udpSocket(7303, nullptr, false)); // another program's socket: 0.0.0.0:7303 without address reuse

    InitNetwork();
    EXPECT_TRUE(CheckUDPPort(7303));
    EXPECT_FALSE(OpenSocket(false));
    EXPECT_EQ(AdapterSocket[0].load(), platform::kNoSocket);
    EXPECT_EQ(sk_max.load(), 0);
    EXPECT_FALSE(SocketsOpen.load());

    // With `true`, the adapter socket takes a port of the kernel's choosing (BoundAddr port 0).
    // Sending to BroadcastAddr[0] must still reach the peer on 7303, so that address carries port
    // 7303.
    ASSERT_TRUE(OpenSocket(true));
    EXPECT_EQ(BoundAddr[0].port, 0);
    const uint8_t request[] = { 'h', 'e', 'l', 'l', 'o', 0 };
    ASSERT_EQ(platform::Net().sendTo(AdapterSocket[0].load(), request, sizeof request, BroadcastAddr[0]),
        static_cast<int>(sizeof request));
    EXPECT_TRUE(contains(drain(peer), "10.62.3.1 : hello")) << "requests must still go to port 7303";
}

TEST_F(SelfTestLab, TcpSelfTestFailsWhenPort7305IsBlocked)
{
    NetLab lab;
    lab.addHost("pc", "10.62.4.1/24", "02:62:04:00:00:01");
    lab.addHost("peer", "10.62.4.2/24", "02:62:04:00:00:02");
    // Creating the table doubles as the check that nftables works; the chain and rule then drop
    // TCP to 7305 on pc, so a connection waits instead of being refused.
    if (lab.run("pc", { "nft", "add", "table", "inet", "lab" }) != 0)
        GTEST_SKIP() << "nftables is not usable here (scripts/setup installs nft)";
    ASSERT_EQ(lab.run("pc",
                  { "nft", "add", "chain", "inet", "lab", "input",
                      "{ type filter hook input priority 0 ; policy accept ; }" }),
        0);
    ASSERT_EQ(
        lab.run("pc", { "nft", "add", "rule", "inet", "lab", "input", "tcp", "dport", "7305", "drop" }), 0);
    NetLab::Enter in(lab, "pc");

    InitNetwork();
    ASSERT_TRUE(OpenSocket(false));
    EXPECT_TRUE(CheckUDPSocket()) << "only TCP is blocked";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(CheckTCPSocket());
    // The connection was given its 2 seconds (a loaded machine may take longer still).
    EXPECT_GE(secondsSince(start), 1.9);
    EXPECT_EQ(OpenSocketTCPIP("10.62.4.1", 1), kTcpNotConnected);
}

TEST_F(SelfTestLab, CloseAllSocketsResetsAConnectionParkedInSlotTen)
{
    NetLab lab;
    lab.addHost("pc", "10.62.5.1/24", "02:62:05:00:00:01");
    lab.addHost("peer", "10.62.5.2/24", "02:62:05:00:00:02");
    int listener = -1;
    {
        NetLab::Enter in(lab, "peer");
        listener = keep(tcpListener(7305));
    }
    NetLab::Enter in(lab, "pc");

    InitNetwork();
    ASSERT_TRUE(OpenSocket(false));
    // The connection is parked in the config slot by hand; CloseAllSockets must close it along
    // with the adapter sockets and clear the slot.
    const int connection = OpenSocketTCPIP("10.62.5.2", 2);
    ASSERT_GT(connection, 0);
    AdapterSocket[kConfigSocketSlot] = connection;
    const int accepted = keep(accept(listener, nullptr, nullptr));
    timeval tv { 3, 0 };
    setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    CloseAllSockets();
    EXPECT_EQ(AdapterSocket[kConfigSocketSlot].load(), platform::kNoSocket);
    EXPECT_EQ(sk_max.load(), 0);
    EXPECT_FALSE(SocketsOpen.load());
    char byte = 0;
    // Once the program's side is closed, recv on the accepted side returns 0 or an error. EAGAIN
    // would mean the 3-second time-out ran out while the connection was still open.
    const ssize_t n = recv(accepted, &byte, 1, 0);
    const int error = errno;
    EXPECT_LE(n, 0);
    if (n < 0) {
        EXPECT_NE(error, EAGAIN) << "the parked connection was left open";
    }
}

TEST_F(SelfTestLab, RefusedConnectionEndsOnlyAfterTheWholeWait)
{
    // Nothing listens on the peer, so the connection is refused. The call must still take about
    // the whole 2 seconds and must leave the descriptor count as it was before.
    NetLab lab;
    lab.addHost("pc", "10.62.6.1/24", "02:62:06:00:00:01");
    lab.addHost("peer", "10.62.6.2/24", "02:62:06:00:00:02");
    NetLab::Enter in(lab, "pc");

    InitNetwork();
    ASSERT_TRUE(OpenSocket(false));
    const int before = openDescriptors();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenSocketTCPIP("10.62.6.2", 2), kTcpNotConnected);
    EXPECT_GE(secondsSince(start), 1.9);
    EXPECT_EQ(openDescriptors(), before) << "the refused socket was not closed";
}

TEST_F(SelfTestLab, RepeatedOpenSocketLeaksNoSocket)
{
    NetLab lab;
    lab.addHost("pc", "10.62.7.1/24", "02:62:07:00:00:01");
    lab.addHost("peer", "10.62.7.2/24", "02:62:07:00:00:02");
    NetLab::Enter in(lab, "pc");

    InitNetwork();
    ASSERT_TRUE(OpenSocket(false));
    // The count taken after the first open must hold after three more opens, so each call releases
    // the sockets of the one before. The last OpenSocket(false) must bind 7303 again after the
    // any-port open.
    const int open = openDescriptors();
    ASSERT_TRUE(OpenSocket(false));
    ASSERT_TRUE(OpenSocket(true));
    ASSERT_TRUE(OpenSocket(false)) << "an earlier socket still holds 7303";
    EXPECT_EQ(openDescriptors(), open);

    CloseAllSockets();
    EXPECT_FALSE(CheckUDPPort(7303));
}

TEST_F(SelfTestLab, EachAdapterSocketHearsOnlyItsOwnSegment)
{
    // pc has eth0 on the lab segment and eth1 on "other", which it shares with peer2. The two
    // peers bind to port 0 and only send.
    NetLab lab;
    lab.addHost("pc", "10.62.8.1/24", "02:62:08:00:00:01");
    lab.connect("pc", "other", "eth1", "10.62.18.1/24", "02:62:18:00:00:01");
    lab.addHost("peer", "10.62.8.2/24", "02:62:08:00:00:02");
    lab.addHost("peer2");
    lab.connect("peer2", "other", "eth0", "10.62.18.2/24", "02:62:18:00:00:02");
    int peer = -1, peer2 = -1;
    {
        NetLab::Enter in(lab, "peer");
        peer = keep(udpSocket(0, "eth0", true));
    }
    {
        NetLab::Enter in(lab, "peer2");
        peer2 = keep(udpSocket(0, "eth0", true));
    }
    NetLab::Enter in(lab, "pc");

    InitNetwork();
    ASSERT_EQ(AdapterCount.load(), 2);
    ASSERT_TRUE(OpenSocket(false)) << "two adapter sockets must share port 7303";
    sendBroadcast(peer, "from-lan", 7303);
    sendBroadcast(peer2, "from-other", 7303);

    // The adapter order is not assumed: the expected broadcast is chosen by adapter name. Each
    // loop ends on the adapter socket's receive time-out, which must be the only error seen.
    for (int i = 0; i < 2; ++i) {
        const std::string name = TextOf(AdapterName[i]);
        std::vector<std::string> got;
        for (;;) {
            uint8_t buffer[64] = {};
            platform::SockAddrIn from {};
            const int n = platform::Net().recvFrom(AdapterSocket[i].load(), buffer, sizeof buffer, &from);
            if (n < 0) {
                EXPECT_EQ(platform::Net().lastError(), platform::WSAETIMEDOUT);
                break;
            }
            got.push_back(
                std::string(reinterpret_cast<char*>(buffer), strnlen(reinterpret_cast<char*>(buffer), n)));
        }
        if (name == "eth0")
            EXPECT_EQ(got, std::vector<std::string> { "from-lan" }) << name;
        else
            EXPECT_EQ(got, std::vector<std::string> { "from-other" }) << name;
    }
}
