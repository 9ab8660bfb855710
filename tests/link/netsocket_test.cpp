// The socket table, OpenSocket, the self-tests, the test listener and the TCP
// connection routine, over a scripted network (no real socket is opened).

#include "link/Netsocket.h"

#include "link/Netadapter.h"
#include "link/Stopscope.h"
#include "link/Transport.h"
#include "netadapter_stub.h"
#include "platform/MessagePump.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace veltrane;
using namespace veltrane::link;
using veltrane::test::LogCapture;
using veltrane::test::MakeAdapter;
using veltrane::test::StubNet;

namespace {

class NetsocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::InstallNet(&net);
        test::ResetLinkState();
    }
    void TearDown() override
    {
        platform::SetMessagePump({});
        test::ResetLinkState();
        platform::InstallNet(nullptr);
    }

    // n Ethernet adapters eth0.. on 10.0.i.1/24, enumerated into the table.
    void adapters(int n)
    {
        net.adapterList.clear();
        for (int i = 0; i < n; ++i) {
            net.adapterList.push_back(MakeAdapter("eth" + std::to_string(i), platform::IF_TYPE_ETHERNET,
                { 0x02, 0, 0, 0, 0, static_cast<uint8_t>(i + 1) },
                { { "10.0." + std::to_string(i) + ".1", "255.255.255.0" } }));
        }
        InitNetwork();
    }

    int filledSlots() const
    {
        int n = 0;
        for (const auto& slot : AdapterSocket)
            n += slot.load() != platform::kNoSocket;
        return n;
    }

    StubNet net;
};

} // namespace

TEST_F(NetsocketTest, InitNetworkLooksTwiceMoreASecondApartWhileNoAdapterIsThere)
{
    InitNetwork();
    EXPECT_EQ(net.adapterCalls, 3);
    // Each pause after an extra look is one second, slept in short slices.
    EXPECT_EQ(net.adapterCallTimes, (std::vector<uint64_t> { 0, 0, 1000 }));
    EXPECT_EQ(net.clock, 2000u);
    for (int slice : net.sleeps)
        EXPECT_LE(slice, kStopSliceMs) << "a pause that a stop request cannot cut short";
    EXPECT_FALSE(NetworkPresent.load());
    EXPECT_TRUE(WinsockStarted.load());

    net.adapterCalls = 0;
    net.sleeps.clear();
    adapters(1);
    EXPECT_EQ(net.adapterCalls, 1);
    EXPECT_TRUE(net.sleeps.empty());
    EXPECT_EQ(AdapterCount.load(), 1);
    EXPECT_TRUE(NetworkPresent.load());
}

TEST_F(NetsocketTest, InitNetworkStartsAfreshRatherThanAppendingToTheOldTable)
{
    adapters(2);
    InitNetwork();
    EXPECT_EQ(AdapterCount.load(), 2);
}

TEST_F(NetsocketTest, OpenSocketWithoutAdapterFailsAtOnceWithSkMaxZero)
{
    InitNetwork();
    EXPECT_FALSE(OpenSocket(false));
    EXPECT_EQ(sk_max.load(), 0);
    EXPECT_FALSE(SocketsOpen.load());
    EXPECT_TRUE(net.open.empty());
}

TEST_F(NetsocketTest, OpenSocketBindsEachAdapterToItsDeviceOnTheServerPort)
{
    adapters(2);
    LogCapture log;
    ASSERT_TRUE(OpenSocket(false));
    EXPECT_TRUE(SocketsOpen.load());
    ASSERT_EQ(filledSlots(), 2);
    for (int i = 0; i < 2; ++i) {
        const auto s = AdapterSocket[i].load();
        EXPECT_EQ(net.device[s], "eth" + std::to_string(i));
        EXPECT_EQ(net.bound[s].port, 7303);
        EXPECT_EQ(net.receiveTimeout[s], 700);
        EXPECT_EQ(BroadcastAddr[i], (platform::SockAddrIn { platform::kBroadcastIp, 7303 }));
        EXPECT_EQ(BoundAddr[i].port, 7303);
    }
    uint32_t ip = 0;
    ASSERT_TRUE(platform::TextToIp("10.0.1.1", ip));
    EXPECT_EQ(BoundAddr[1].ip, ip);
    EXPECT_EQ(sk_max.load(), std::max(AdapterSocket[0].load(), AdapterSocket[1].load()));
    EXPECT_TRUE(log.contains("OpenSocket(10.0.1.1:7303) : sb[1] : "));
}

TEST_F(NetsocketTest, OpenSocketWithAnyPortBindsPortZeroButStillSendsTo7303)
{
    adapters(1);
    ASSERT_TRUE(OpenSocket(true));
    EXPECT_EQ(BoundAddr[0].port, 0);
    EXPECT_EQ(net.bound[AdapterSocket[0].load()].port, 0);
    EXPECT_EQ(BroadcastAddr[0].port, 7303);
}

TEST_F(NetsocketTest, MoreThanTenAdaptersNeverOpenASocketIntoTheTcpSlots)
{
    adapters(12);
    ASSERT_EQ(AdapterCount.load(), kMaxAdapters);
    ASSERT_TRUE(OpenSocket(false));
    EXPECT_EQ(filledSlots(), kAdapterSocketSlots);
    for (int slot = kAdapterSocketSlots; slot < kSocketSlots; ++slot)
        EXPECT_EQ(AdapterSocket[slot].load(), platform::kNoSocket) << slot;
    EXPECT_EQ(net.open.size(), 10u);
}

TEST_F(NetsocketTest, FailedOpenClosesEverySocketItOpenedAndReportsNoReadiness)
{
    struct Case {
        const char* op;
        const char* trace;
    };
    const Case cases[] = {
        { "socket", "socket call failed" },
        { "setBroadcast", "setsockopt call failed" },
        { "bindToAdapter", "bind call failed" },
    };
    for (const auto& c : cases) {
        StubNet local;
        platform::InstallNet(&local);
        test::ResetLinkState();
        for (int i = 0; i < 3; ++i)
            local.adapterList.push_back(
                MakeAdapter("eth" + std::to_string(i), 6, { 0x02, 0, 0, 0, 0, static_cast<uint8_t>(i + 1) },
                    { { "10.0.0." + std::to_string(i + 1), "255.0.0.0" } }));
        InitNetwork();
        local.failAt(c.op, 3, platform::WSAEADDRINUSE);
        LogCapture log;
        EXPECT_FALSE(OpenSocket(false)) << c.op;
        EXPECT_TRUE(local.open.empty()) << c.op << ": sockets of the first adapters leaked and hold 7303";
        EXPECT_EQ(filledSlots(), 0) << c.op;
        EXPECT_EQ(sk_max.load(), 0) << c.op << ": closed slots must not look ready";
        EXPECT_FALSE(SocketsOpen.load()) << c.op;
        if (std::string(c.op) == "bindToAdapter") {
            EXPECT_TRUE(log.contains("OpenSocket(7303) : bind call failed! [broadcast] !")) << c.op;
        }
        test::ResetLinkState();
    }
    platform::InstallNet(&net);
}

TEST_F(NetsocketTest, RepeatedOpenSocketClosesTheEarlierSocketsFirst)
{
    adapters(3);
    ASSERT_TRUE(OpenSocket(false));
    ASSERT_TRUE(OpenSocket(false));
    ASSERT_TRUE(OpenSocket(true));
    EXPECT_EQ(net.open.size(), 3u);
    // Fewer adapters after a re-enumeration: the sockets of the vanished ones go too.
    net.adapterList.resize(1);
    InitNetwork();
    ASSERT_TRUE(OpenSocket(false));
    EXPECT_EQ(net.open.size(), 1u);
    EXPECT_EQ(filledSlots(), 1);
}

TEST_F(NetsocketTest, CloseAllSocketsEmptiesEverySlotAndWithdrawsReadiness)
{
    adapters(2);
    ASSERT_TRUE(OpenSocket(false));
    AdapterSocket[kConfigSocketSlot] = net.socket(platform::SocketKind::Tcp);
    AdapterSocket[kUpgradeSocketSlot] = net.socket(platform::SocketKind::Tcp);
    ASSERT_EQ(net.open.size(), 4u);

    CloseAllSockets();
    EXPECT_TRUE(net.open.empty());
    EXPECT_EQ(filledSlots(), 0);
    EXPECT_EQ(sk_max.load(), 0) << "the discovery thread would go on using closed slots";
    EXPECT_FALSE(SocketsOpen.load());

    CloseAllSockets(); // nothing left to close: no call on an empty slot
    EXPECT_TRUE(net.open.empty());
}

TEST_F(NetsocketTest, UdpSelfTestOutcomes)
{
    using Datagram = StubNet::Datagram;
    const std::vector<uint8_t> echo = { 't', 'e', 's', 't', '_', 'u', 'd', 'p', 0 };
    struct Case {
        const char* name;
        bool echoBroadcasts;
        std::vector<Datagram> before; // queued ahead of any echo
        const char* failSend; // op that fails, or nullptr
        bool passes;
        int sends;
    };
    const Case cases[] = {
        { "own broadcast comes back", true, {}, nullptr, true, 1 },
        { "other traffic before the echo", true, { Datagram { { 'h', 'i', 0 }, { 0x0A000002, 7303 }, 0 } },
            nullptr, true, 1 },
        { "nothing comes back: three tries, then failure", false, {}, nullptr, false, 3 },
        { "send error counted as passed", true, {}, "sendTo", false, 0 },
        { "a foreign oversized datagram ends a try, the next try passes", true,
            { Datagram { {}, {}, platform::WSAEMSGSIZE } }, nullptr, true, 2 },
        { "a truncated echo (8 bytes) is no match", false,
            { Datagram { { 't', 'e', 's', 't', '_', 'u', 'd', 'p' }, {}, 0 } }, nullptr, false, 3 },
    };
    for (const auto& c : cases) {
        StubNet local;
        platform::InstallNet(&local);
        test::ResetLinkState();
        local.adapterList = { MakeAdapter("eth0", 6, { 2, 0, 0, 0, 0, 1 }, { { "10.0.0.1", "255.0.0.0" } }) };
        InitNetwork();
        ASSERT_TRUE(OpenSocket(false));
        const auto s = AdapterSocket[0].load();
        local.echoBroadcasts = c.echoBroadcasts;
        for (const auto& d : c.before)
            local.incoming[s].push_back(d);
        if (c.failSend)
            local.failAt(c.failSend, 0, platform::WSAENETUNREACH);
        int pumped = 0;
        platform::SetMessagePump([&] { ++pumped; });

        EXPECT_EQ(CheckUDPSocket(), c.passes) << c.name;
        EXPECT_EQ(static_cast<int>(local.sent.size()), c.sends) << c.name;
        EXPECT_EQ(pumped, local.reads) << c.name << ": every read must be preceded by the message pump";
        for (const auto& sent : local.sent)
            EXPECT_EQ(sent.data, echo) << c.name;
        platform::SetMessagePump({});
        test::ResetLinkState();
    }
    platform::InstallNet(&net);
}

TEST_F(NetsocketTest, UdpSelfTestWithoutAdapterSocketFailsWithoutTouchingSlotZero)
{
    EXPECT_FALSE(CheckUDPSocket());
    EXPECT_TRUE(net.sent.empty());
}

TEST_F(NetsocketTest, TcpSelfTestOutcomesAlwaysCloseAllThreeSockets)
{
    struct Case {
        const char* name;
        const char* failOp; // op that fails on every call, or nullptr
        bool deliver;
        bool passes;
    };
    const Case cases[] = {
        { "message arrives", nullptr, true, true },
        { "send error counted as passed", "send", true, false },
        { "accept fails", "accept", true, false },
        { "nothing arrives: two time-outs fail", nullptr, false, false },
        { "listener cannot bind", "bind", true, false },
    };
    for (const auto& c : cases) {
        StubNet local;
        platform::InstallNet(&local);
        test::ResetLinkState();
        local.adapterList = { MakeAdapter("eth0", 6, { 2, 0, 0, 0, 0, 1 }, { { "10.0.0.1", "255.0.0.0" } }) };
        InitNetwork();
        ASSERT_TRUE(OpenSocket(false));
        const std::size_t adapterSockets = local.open.size();
        local.deliverTcp = c.deliver;
        if (c.failOp)
            local.failAt(c.failOp, 0, platform::WSAECONNRESET);
        int pumped = 0;
        platform::SetMessagePump([&] { ++pumped; });

        EXPECT_EQ(CheckTCPSocket(), c.passes) << c.name;
        EXPECT_EQ(local.open.size(), adapterSockets) << c.name << ": a self-test socket was left open";
        EXPECT_EQ(pumped, local.reads) << c.name;
        platform::SetMessagePump({});
        test::ResetLinkState();
    }
    platform::InstallNet(&net);
}

TEST_F(NetsocketTest, TestListenerResultsCloseTheSocketOnEveryFailure)
{
    struct Case {
        const char* failOp;
        int result;
    };
    const Case cases[] = {
        { "socket", -2 },
        { "setDebug", -3 },
        { "setReuseAddress", -4 },
        { "bind", -6 },
        { "listen", -6 },
    };
    for (const auto& c : cases) {
        StubNet local;
        platform::InstallNet(&local);
        SocketsOpen = true;
        local.failAt(c.failOp, 0, platform::WSAEINVAL);
        EXPECT_EQ(OpenTestListener("ignored"), c.result) << c.failOp;
        EXPECT_TRUE(local.open.empty()) << c.failOp;
    }
    platform::InstallNet(&net);
    SocketsOpen = false;
    EXPECT_EQ(OpenTestListener("10.0.0.1"), -1);

    SocketsOpen = true;
    const int listener = OpenTestListener("not an address");
    ASSERT_GT(listener, 0);
    EXPECT_EQ(net.bound[listener], (platform::SockAddrIn { 0, 7305 })) << "bound to every local address";
    EXPECT_EQ(net.receiveTimeout[listener], 1000);
    net.closeSocket(listener);
}

TEST_F(NetsocketTest, OpenSocketTcpipResultsCloseTheSocketFromMinusThreeOn)
{
    struct Case {
        const char* failOp;
        std::string address;
        int result;
    };
    const Case cases[] = {
        { "socket", "10.0.0.9", -2 },
        { "setDebug", "10.0.0.9", -3 },
        { "setReuseAddress", "10.0.0.9", -4 },
        { "setLinger", "10.0.0.9", -5 },
        { "bind", "10.0.0.9", -6 },
        { "connect", "10.0.0.9", -7 },
        { nullptr, "10.0.0.999", -7 }, // not an address: never reaches connect
        { nullptr, "", -7 },
        { "waitWritable", "10.0.0.9", -8 },
    };
    for (const auto& c : cases) {
        StubNet local;
        platform::InstallNet(&local);
        SocketsOpen = true;
        if (c.failOp)
            local.failAt(c.failOp, 0, platform::WSAECONNREFUSED);
        EXPECT_EQ(OpenSocketTCPIP(c.address, 2), c.result) << (c.failOp ? c.failOp : c.address);
        EXPECT_TRUE(local.open.empty()) << (c.failOp ? c.failOp : c.address);
    }
    platform::InstallNet(&net);
    SocketsOpen = false;
    EXPECT_EQ(OpenSocketTCPIP("10.0.0.9", 2), -1);
}

TEST_F(NetsocketTest, OpenSocketTcpipTimeoutAndRefusalBothEndAfterTheWholeWait)
{
    SocketsOpen = true;
    net.waitWritableResult = 0; // nothing answers
    EXPECT_EQ(OpenSocketTCPIP("10.0.0.9", 2), -8);

    net.waitWritableResult = 1; // refused: writable at once, with an error
    net.connectErrorResult = platform::WSAECONNREFUSED;
    const uint64_t start = net.tickMs();
    EXPECT_EQ(OpenSocketTCPIP("10.0.0.9", 5), -8);
    EXPECT_EQ(net.tickMs() - start, 5000u);
    EXPECT_TRUE(net.open.empty());
}

TEST_F(NetsocketTest, OpenSocketTcpipConnectsBlockingWithZeroLingerAndOneSecondTimeout)
{
    SocketsOpen = true;
    const int s = OpenSocketTCPIP("10.0.0.9", 2);
    ASSERT_GT(s, 0);
    EXPECT_FALSE(net.nonBlocking[s]);
    EXPECT_EQ(net.lingerSeconds[s], 0);
    EXPECT_EQ(net.receiveTimeout[s], 1000);
    EXPECT_EQ(net.bound[s], (platform::SockAddrIn { 0, 0 }));
    net.closeSocket(s);
}

TEST(NetsocketWsaErrorText, TwelveNamedCodesAndEmptyForOthers)
{
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        { 10014, "WSAEFAULT" },
        { 10022, "WSAEINVAL" },
        { 10035, "WSAEWOULDBLOCK" },
        { 10036, "WSAEINPROGRESS" },
        { 10038, "WSAENOTSOCK" },
        { 10042, "WSAENOPROTOOPT" },
        { 10050, "WSAENETDOWN" },
        { 10052, "WSAENETRESET" },
        { 10054, "WSAECONNRESET" },
        { 10057, "WSAENOTCONN" },
        { 10060, "WSAETIMEDOUT" },
        { 10093, "WSANOTINITIALISED" },
        { 10040, "" },
        { 10048, "" },
        { 0, "" },
        { -1, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(WSAErrorText(c.code), c.text) << c.code;
}
