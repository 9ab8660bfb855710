#include "tools/netlab/NetLab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using veltrane::netlab::NetLab;

namespace {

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

std::string interfaces(NetLab& lab, const std::string& host)
{
    NetLab::Enter in(lab, host);
    std::string names;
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
    lab.addHost("elsewhere");
    lab.connect("elsewhere", "other", "eth0", "10.77.0.12/24");

    int rx = -1, stray = -1;
    {
        NetLab::Enter in(lab, "board");
        rx = udpSocket(7303, "eth0");
    }
    {
        NetLab::Enter in(lab, "elsewhere");
        stray = udpSocket(7303, "eth0");
        timeval tv { 0, 300000 };
        setsockopt(stray, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    {
        NetLab::Enter in(lab, "pc");
        const int tx = udpSocket(0, "eth0");
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(7303);
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        ASSERT_EQ(sendto(tx, "hello", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 5);
        close(tx);
    }
    char buf[16] = {};
    sockaddr_in from {};
    socklen_t fromLen = sizeof from;
    ASSERT_EQ(recvfrom(rx, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen), 5);
    EXPECT_STREQ(buf, "hello");
    EXPECT_STREQ(inet_ntoa(from.sin_addr), "10.77.0.1");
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
        path = lab.namespacePath("pc");
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the namespace holder outlived the lab";
}

TEST_F(NetLabTest, HostsMadeWhileASocketIsOpenDoNotKeepItAlive)
{
    // A port held by the test must be free again once the test closes its socket,
    // even when a lab host was made in between.
    const int held = udpSocket(7399, nullptr);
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
