/*
 * Tests of the network lab: hosts built as separate network namespaces, joined in segments,
 * carrying UDP broadcasts only within their own segment and gone once the lab is destroyed. The
 * helpers make each socket while a NetLab::Enter for a host is alive, so the socket belongs to
 * that host's namespace and keeps working there after the helper returns. The test then reads and
 * writes that socket from its own thread. Every test is skipped when the process has no rights to
 * build namespaces.
 */
#include "tools/netlab/NetLab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using veltrane::netlab::NetLab;

namespace {

// A UDP socket bound to `port` on every address of the current namespace (0 lets the kernel choose
// the port). It may send broadcasts, and SO_REUSEADDR lets several of them share a port. A
// two-second receive time-out makes a lost datagram end a receive call instead of blocking it. A
// non-null `device` ties the socket to that interface by name.
int udpSocket(uint16_t port, const char* device)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (device)
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, static_cast<socklen_t>(std::strlen(device)));
    timeval tv { 2, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// A socket on port 7303 of a host's eth0.
int boardSocket(NetLab& lab, const std::string& host)
{
    // The socket is made while the host is entered, so it receives on that host's eth0 even after
    // `in` goes away.
    NetLab::Enter in(lab, host);
    return udpSocket(7303, "eth0");
}

void sendBroadcast(NetLab& lab, const std::string& host, const char* device, const std::string& text)
{
    NetLab::Enter in(lab, host);
    const int tx = udpSocket(0, device);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(7303);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    // A short send is recorded as a failure of the calling test, but the helper still closes its
    // socket and returns.
    EXPECT_EQ(sendto(tx, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(text.size()));
    close(tx);
}

// The IPv6 addresses that a host's interfaces hold.
int ipv6Addresses(NetLab& lab, const std::string& host)
{
    NetLab::Enter in(lab, host);
    int count = 0;
    // Every IPv6 address counts, link-local ones and ::1 on lo included, so 0 means that no
    // interface holds any IPv6 address.
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* p = list; p != nullptr; p = p->ifa_next)
            count += p->ifa_addr != nullptr && p->ifa_addr->sa_family == AF_INET6 ? 1 : 0;
        freeifaddrs(list);
    }
    return count;
}

std::string interfaces(NetLab& lab, const std::string& host)
{
    NetLab::Enter in(lab, host);
    std::string names;
    // Each name is followed by a blank, so a host with lo and eth0 yields "lo eth0 ", in the order
    // the kernel lists them.
    if (auto* list = if_nameindex()) {
        for (auto* p = list; p->if_index != 0; ++p)
            names += std::string(p->if_name) + " ";
        if_freenameindex(list);
    }
    return names;
}

} // namespace

class NetLabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!NetLab::available())
            GTEST_SKIP() << "no rights to build network namespaces";
    }
};

TEST_F(NetLabTest, BroadcastCrossesTheSegmentButNotOtherSegments)
{
    NetLab lab;
    lab.addHost("pc", "10.77.0.1/24", "02:00:00:00:00:01");
    lab.addHost("board", "10.77.0.11/24", "02:00:00:00:00:11");
    // Made without an address, this host gets one on segment "other", in the same /24 as pc and
    // board. Only the separation of the segments, not the subnet, can keep pc's broadcast from
    // reaching it.
    lab.addHost("elsewhere");
    lab.connect("elsewhere", "other", "eth0", "10.77.0.12/24");

    const int rx = boardSocket(lab, "board");
    const int stray = boardSocket(lab, "elsewhere");
    // A broadcast is expected never to arrive here, so the wait is cut to 0.3 s instead of the
    // helper's 2 s.
    timeval tv { 0, 300000 };
    setsockopt(stray, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sendBroadcast(lab, "pc", "eth0", "hello");
    char buf[16] = {};
    sockaddr_in from {};
    socklen_t fromLen = sizeof from;
    // 5 is the length of "hello". The zeroed 16-byte buffer leaves a terminator after it for the
    // string comparison.
    ASSERT_EQ(recvfrom(rx, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen), 5);
    EXPECT_STREQ(buf, "hello");
    // The source address shows that the datagram left pc's eth0.
    EXPECT_STREQ(inet_ntoa(from.sin_addr), "10.77.0.1");
    // A negative result means the 0.3 s time-out passed with nothing received.
    EXPECT_LT(recv(stray, buf, sizeof buf, 0), 0) << "a broadcast leaked onto another segment";
    close(rx);
    close(stray);
}

TEST_F(NetLabTest, HostsAreFreshNamespacesAndVanishWithTheLab)
{
    std::string path;
    {
        NetLab lab;
        lab.addHost("pc", "10.77.1.1/24");
        EXPECT_EQ(interfaces(lab, "pc"), "lo eth0 ");
        EXPECT_EQ(lab.run("pc", { "true" }), 0);
        EXPECT_EQ(lab.run("pc", { "false" }), 1);
        // The path is taken while the lab lives; after its scope it must no longer exist.
        path = lab.namespacePath("pc");
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the namespace holder outlived the lab";
}

TEST_F(NetLabTest, HostsMadeWhileASocketIsOpenDoNotKeepItAlive)
{
    // A port held by the test must be free again once the test closes its socket,
    // even when a lab host was made in between.
    const int held = udpSocket(7399, nullptr);
    // held is bound with SO_REUSEADDR. again is not, so again's bind fails while any copy of held
    // is still open, for instance a copy kept by the process that holds a namespace.
    ASSERT_GE(held, 0);
    NetLab lab;
    lab.addHost("pc", "10.77.2.1/24");
    close(held);
    const int again = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(7399);
    EXPECT_EQ(bind(again, reinterpret_cast<sockaddr*>(&a), sizeof a), 0)
        << "a namespace holder kept the port";
    close(again);
}

TEST_F(NetLabTest, TheFirstFrameAfterAHostIsMadeOrConnectedArrivesAndNoHostSpeaksIpv6)
{
    // Links come up a moment after they are made; the lab returns only once they carry
    // frames, so a single datagram sent at once must arrive, on every segment.
    for (int round = 0; round < 3; ++round) {
        // Three rounds repeat the race between a link coming up and the first frame sent on it.
        SCOPED_TRACE(round);
        NetLab lab;
        lab.addHost("pc", "10.77.3.1/24", "02:00:00:00:03:01");
        lab.addHost("board", "10.77.3.11/24", "02:00:00:00:03:11");
        lab.connect("pc", "other", "eth1", "10.77.4.1/24");
        lab.addHost("far");
        lab.connect("far", "other", "eth0", "10.77.4.12/24");
        const int onLan = boardSocket(lab, "board");
        const int onOther = boardSocket(lab, "far");
        // A lost frame is never received: the receive time-out only ends the test then.
        timeval guard { 30, 0 };
        // Thirty seconds is only a limit on a lost frame, longer than the helper's 2 s.
        setsockopt(onLan, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        setsockopt(onOther, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        // "lan" is 3 bytes and "other" is 5, which is what the two receives below expect.
        sendBroadcast(lab, "pc", "eth0", "lan");
        sendBroadcast(lab, "pc", "eth1", "other");
        char buf[16] = {};
        EXPECT_EQ(recv(onLan, buf, sizeof buf, 0), 3) << "the first frame on a new host's link was lost";
        EXPECT_EQ(recv(onOther, buf, sizeof buf, 0), 5) << "the first frame on a connected link was lost";
        close(onLan);
        close(onOther);
        // Each host must hold no IPv6 address at all, lo's ::1 included.
        for (const char* host : { "pc", "board", "far" })
            EXPECT_EQ(ipv6Addresses(lab, host), 0) << host;
    }
}
