// The socket table, OpenSocket, the self-tests, the test listener and the TCP
// connection routine, over the in-memory network (no real socket is opened).

#include "link/Netsocket.h"

#include "link/Netadapter.h"
#include "link/Stopscope.h"
#include "platform/MessagePump.h"
#include "tests/support/FakeNet.h"
#include "tests/support/LinkState.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

using namespace veltrane;
using namespace veltrane::link;
using platform::FakeCall;
using platform::FakeNet;
using veltrane::test::LogCapture;

namespace {

class NetsocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test starts on the fixture's own fake network with the link-layer globals cleared,
        // so no slot, count or flag is carried over from an earlier test.
        platform::InstallNet(&net);
        test::ResetLinkState();
    }
    void TearDown() override
    {
        // The self-test cases install a pump that captures their locals. Clearing it here keeps it
        // from being called after those locals are gone.
        platform::SetMessagePump({});
        test::ResetLinkState();
        // The network is uninstalled last, after the link state has been reset.
        platform::InstallNet(nullptr);
    }

    // n Ethernet adapters eth0.. on 10.0.i.1/24 of `on`, enumerated into the table.
    static void adapters(FakeNet& on, int n)
    {
        // The adapter list is emptied first, so calling this again replaces the set rather than
        // adding to it. RepeatedOpenSocket relies on this when it goes from three adapters to one.
        on.setAdapters({});
        for (int i = 0; i < n; ++i)
            on.addAdapter("eth" + std::to_string(i), "10.0." + std::to_string(i) + ".1", "255.255.255.0",
                { 0x02, 0, 0, 0, 0, static_cast<uint8_t>(i + 1) });
        // The adapter table is filled here. With n = 0, InitNetwork makes its extra looks and
        // moves the virtual clock on by two seconds.
        InitNetwork();
    }
    void adapters(int n) { adapters(net, n); }

    // A fresh network of the test's own, installed in place of the fixture's.
    static void useFresh(FakeNet& local)
    {
        // Loops with one case per network call this with a local FakeNet, so failure injections
        // and open sockets from one case never reach the next.
        platform::InstallNet(&local);
        test::ResetLinkState();
    }

    // When the socket is not open, this records a test failure and returns a default-built info.
    // Callers can then read its fields without a check of their own.
    static platform::FakeSocketInfo info(FakeNet& on, platform::SocketHandle s)
    {
        const auto i = on.socketInfo(s);
        EXPECT_TRUE(i.has_value()) << "socket " << s << " is not open";
        return i.value_or(platform::FakeSocketInfo {});
    }

    // Counts every slot of AdapterSocket that holds a socket, including the TCP slots above the
    // adapter slots.
    int filledSlots() const
    {
        int n = 0;
        for (const auto& slot : AdapterSocket)
            n += slot.load() != platform::kNoSocket;
        return n;
    }

    FakeNet net;
};

} // namespace

TEST_F(NetsocketTest, InitNetworkLooksTwiceMoreASecondApartWhileNoAdapterIsThere)
{
    // With no adapter, InitNetwork looks three times and pauses a second between looks (2000 ms in
    // all). It gives up without a network but still starts the socket library.
    InitNetwork();
    EXPECT_EQ(net.calls(FakeCall::Adapters), 3);
    EXPECT_EQ(net.nowMs(), 2000u);
    EXPECT_FALSE(NetworkPresent.load());
    EXPECT_TRUE(WinsockStarted.load());

    // The third look comes a second after the second one: an adapter up by then is found.
    const uint64_t start = net.nowMs();
    net.setAdapters({});
    net.scheduleAt(start + 1000, [this] { net.addAdapter("eth0", "10.0.0.1", "255.255.255.0", { 2, 0, 0, 0, 0, 1 }); });
    InitNetwork();
    // The look count rises by three, from 3 to 6. Only the last look's result is kept, which
    // yields one adapter.
    EXPECT_EQ(net.calls(FakeCall::Adapters), 6);
    EXPECT_EQ(AdapterCount.load(), 1);
    EXPECT_TRUE(NetworkPresent.load());

    // An adapter there at once: one look and no pause.
    const uint64_t later = net.nowMs();
    // The table from the previous call already holds an adapter, so a single look is made and the
    // clock does not move.
    InitNetwork();
    EXPECT_EQ(net.calls(FakeCall::Adapters), 7);
    EXPECT_EQ(net.nowMs(), later);
    EXPECT_EQ(AdapterCount.load(), 1);
}

TEST_F(NetsocketTest, InitNetworkStartsAfreshRatherThanAppendingToTheOldTable)
{
    adapters(2);
    // adapters(2) has already run InitNetwork once. A second run still leaves two entries, not
    // four.
    InitNetwork();
    EXPECT_EQ(AdapterCount.load(), 2);
}

TEST_F(NetsocketTest, OpenSocketWithoutAdapterFailsAtOnceWithSkMaxZero)
{
    // No adapter is enumerated, so OpenSocket has nothing to bind and fails without opening
    // anything.
    InitNetwork();
    EXPECT_FALSE(OpenSocket(false));
    EXPECT_EQ(sk_max.load(), 0);
    EXPECT_FALSE(SocketsOpen.load());
    EXPECT_TRUE(net.openSockets().empty());
}

TEST_F(NetsocketTest, OpenSocketBindsEachAdapterToItsDeviceOnTheServerPort)
{
    adapters(2);
    LogCapture log;
    ASSERT_TRUE(OpenSocket(false));
    EXPECT_TRUE(SocketsOpen.load());
    ASSERT_EQ(filledSlots(), 2);
    for (int i = 0; i < 2; ++i) {
        const auto s = info(net, AdapterSocket[i].load());
        EXPECT_EQ(s.adapter, "eth" + std::to_string(i));
        EXPECT_EQ(s.local.port, 7303);
        EXPECT_EQ(s.receiveTimeoutMs, 700);
        EXPECT_EQ(BroadcastAddr[i], (platform::SockAddrIn { platform::kBroadcastIp, 7303 }));
        EXPECT_EQ(BoundAddr[i].port, 7303);
    }
    uint32_t ip = 0;
    // TextToIp produces the same representation that BoundAddr stores, so this comparison does not
    // depend on byte order.
    ASSERT_TRUE(platform::TextToIp("10.0.1.1", ip));
    EXPECT_EQ(BoundAddr[1].ip, ip);
    // sk_max is the highest handle in use, not a count of sockets.
    EXPECT_EQ(sk_max.load(), std::max(AdapterSocket[0].load(), AdapterSocket[1].load()));
    EXPECT_TRUE(log.contains("OpenSocket(10.0.1.1:7303) : sb[1] : "));
}

TEST_F(NetsocketTest, OpenSocketWithAnyPortBindsPortZeroButStillSendsTo7303)
{
    adapters(1);
    ASSERT_TRUE(OpenSocket(true));
    EXPECT_EQ(BoundAddr[0].port, 0);
    // Port 0 is bound, so the fake picks the local port. Broadcasts still go to the server port.
    EXPECT_NE(info(net, AdapterSocket[0].load()).local.port, 7303) << "the system chooses the port";
    EXPECT_EQ(BroadcastAddr[0].port, 7303);
}

TEST_F(NetsocketTest, MoreThanTenAdaptersNeverOpenASocketIntoTheTcpSlots)
{
    // Of twelve adapters, the table keeps kMaxAdapters. Slots from kAdapterSocketSlots up to
    // kSocketSlots belong to the TCP sockets and must stay empty, and exactly ten sockets are
    // open.
    adapters(12);
    ASSERT_EQ(AdapterCount.load(), kMaxAdapters);
    ASSERT_TRUE(OpenSocket(false));
    EXPECT_EQ(filledSlots(), kAdapterSocketSlots);
    for (int slot = kAdapterSocketSlots; slot < kSocketSlots; ++slot)
        EXPECT_EQ(AdapterSocket[slot].load(), platform::kNoSocket) << slot;
    EXPECT_EQ(net.openSockets().size(), 10u);
}

TEST_F(NetsocketTest, FailedOpenClosesEverySocketItOpenedAndReportsNoReadiness)
{
    struct Case {
        const char* op;
        FakeCall call;
    };
    const Case cases[] = {
        { "socket", FakeCall::Socket },
        { "setBroadcast", FakeCall::SetBroadcast },
        { "bindToAdapter", FakeCall::Bind },
    };
    for (const auto& c : cases) {
        FakeNet local;
        useFresh(local);
        adapters(local, 3);
        // The third adapter's call fails.
        local.failNext(c.call, platform::WSAEADDRINUSE, 1, 2);
        LogCapture log;
        EXPECT_FALSE(OpenSocket(false)) << c.op;
        EXPECT_TRUE(local.openSockets().empty()) << c.op << ": sockets of the first adapters leaked and hold 7303";
        EXPECT_EQ(filledSlots(), 0) << c.op;
        EXPECT_EQ(sk_max.load(), 0) << c.op << ": closed slots must not look ready";
        EXPECT_FALSE(SocketsOpen.load()) << c.op;
        // Only a bind failure is expected to log this particular text.
        if (std::string(c.op) == "bindToAdapter") {
            EXPECT_TRUE(log.contains("OpenSocket(7303) : bind call failed! [broadcast] !")) << c.op;
        }
        // Reset before the next case, so its slot, sk_max and flag checks start from nothing.
        test::ResetLinkState();
    }
    // Reinstalls the fixture's network, since the last case's local network no longer exists once
    // the loop ends.
    platform::InstallNet(&net);
}

TEST_F(NetsocketTest, RepeatedOpenSocketClosesTheEarlierSocketsFirst)
{
    adapters(3);
    ASSERT_TRUE(OpenSocket(false));
    // Calling OpenSocket again on the same three adapters, and then with any port, leaves three
    // sockets open in total. Each call closes the earlier sockets before opening new ones.
    ASSERT_TRUE(OpenSocket(false));
    ASSERT_TRUE(OpenSocket(true));
    EXPECT_EQ(net.openSockets().size(), 3u);
    // Fewer adapters after a re-enumeration: the sockets of the vanished ones go too.
    adapters(1);
    ASSERT_TRUE(OpenSocket(false));
    EXPECT_EQ(net.openSockets().size(), 1u);
    EXPECT_EQ(filledSlots(), 1);
}

TEST_F(NetsocketTest, CloseAllSocketsEmptiesEverySlotAndWithdrawsReadiness)
{
    adapters(2);
    ASSERT_TRUE(OpenSocket(false));
    // TCP sockets are placed straight into the config and upgrade slots, to show that
    // CloseAllSockets empties those slots too.
    AdapterSocket[kConfigSocketSlot] = net.socket(platform::SocketKind::Tcp);
    AdapterSocket[kUpgradeSocketSlot] = net.socket(platform::SocketKind::Tcp);
    ASSERT_EQ(net.openSockets().size(), 4u);

    CloseAllSockets();
    EXPECT_TRUE(net.openSockets().empty());
    EXPECT_EQ(filledSlots(), 0);
    EXPECT_EQ(sk_max.load(), 0) << "the discovery thread would go on using closed slots";
    EXPECT_FALSE(SocketsOpen.load());

    CloseAllSockets(); // nothing left to close: no call on an empty slot
    EXPECT_TRUE(net.openSockets().empty());
}

TEST_F(NetsocketTest, UdpSelfTestOutcomes)
{
    // Nine bytes, ending in a zero. The eight-byte case below lacks only that zero, and it does
    // not count as an echo.
    const std::vector<uint8_t> echo = { 't', 'e', 's', 't', '_', 'u', 'd', 'p', 0 };
    struct Case {
        const char* name;
        bool echoHeard; // false: the socket is on a port of its own and never hears 7303
        std::vector<uint8_t> before; // a peer's datagram waiting ahead of any echo
        bool failSend;
        bool passes;
        int sends;
    };
    const Case cases[] = {
        { "own broadcast comes back", true, {}, false, true, 1 },
        { "other traffic before the echo", true, { 'h', 'i', 0 }, false, true, 1 },
        { "nothing comes back: three tries, then failure", false, {}, false, false, 3 },
        { "send error counted as passed", true, {}, true, false, 0 },
        { "a foreign oversized datagram ends a try, the next try passes", true, std::vector<uint8_t>(100, 'x'),
            false, true, 2 },
        { "a truncated echo (8 bytes) is no match", false, { 't', 'e', 's', 't', '_', 'u', 'd', 'p' }, false,
            false, 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNet local;
        useFresh(local);
        adapters(local, 1);
        // When the echo must not be heard, the socket is bound to a system-chosen port, and the
        // self-test's broadcasts to 7303 never reach it.
        ASSERT_TRUE(OpenSocket(!c.echoHeard));
        const auto s = AdapterSocket[0].load();
        if (!c.before.empty()) {
            const auto peer = local.addUdpPeer("eth0", 0x0A000002, 0, {});
            // The peer's datagram is sent to the socket's own port and delivered at once with
            // advanceMs(0), so it waits in the queue before the first read.
            local.peerSendAt(peer, local.nowMs(), c.before, platform::SockAddrIn { 0x0A000001, info(local, s).local.port });
            local.advanceMs(0);
            ASSERT_EQ(info(local, s).pendingDatagrams, 1);
        }
        if (c.failSend)
            local.failNext(FakeCall::Send, platform::WSAENETUNREACH, INT_MAX);
        int pumped = 0;
        // Each pump call is counted and compared with the reads, so that every receive is shown to
        // follow a pump call.
        platform::SetMessagePump([&] { ++pumped; });

        EXPECT_EQ(CheckUDPSocket(), c.passes);
        const auto sent = local.sentOn(s);
        EXPECT_EQ(static_cast<int>(sent.size()), c.sends);
        EXPECT_EQ(pumped, local.calls(FakeCall::Receive)) << "every read must be preceded by the message pump";
        for (const auto& datagram : sent)
            EXPECT_EQ(datagram.bytes, echo);
        platform::SetMessagePump({});
        test::ResetLinkState();
    }
    platform::InstallNet(&net);
}

// OpenSocket is never called here, so CheckUDPSocket fails and nothing is sent on any socket.
TEST_F(NetsocketTest, UdpSelfTestWithoutAdapterSocketFailsWithoutTouchingSlotZero)
{
    EXPECT_FALSE(CheckUDPSocket());
    EXPECT_TRUE(net.sent().empty());
}

TEST_F(NetsocketTest, TcpSelfTestOutcomesAlwaysCloseAllThreeSockets)
{
    struct Case {
        const char* name;
        std::optional<FakeCall> fail; // fails on every call
        int receiveTimeouts; // the first reads of the accepted socket time out
        bool passes;
    };
    const Case cases[] = {
        { "message arrives", std::nullopt, 0, true },
        { "send error counted as passed", FakeCall::Send, 0, false },
        { "accept fails", FakeCall::Accept, 0, false },
        { "nothing arrives: two time-outs fail", std::nullopt, 2, false },
        { "one time-out is not yet a failure", std::nullopt, 1, true },
        { "listener cannot bind", FakeCall::Bind, 0, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNet local;
        useFresh(local);
        adapters(local, 1);
        ASSERT_TRUE(OpenSocket(false));
        // This is the baseline. After the self-test, the open count must be back to just the
        // adapter sockets, whichever step failed.
        const std::size_t adapterSockets = local.openSockets().size();
        if (c.fail)
            local.failNext(*c.fail, platform::WSAECONNRESET, INT_MAX);
        // Receives time out the given number of times. One time-out still passes; two fail.
        if (c.receiveTimeouts > 0)
            local.failNext(FakeCall::Receive, platform::WSAETIMEDOUT, c.receiveTimeouts);
        int pumped = 0;
        platform::SetMessagePump([&] { ++pumped; });

        EXPECT_EQ(CheckTCPSocket(), c.passes);
        EXPECT_EQ(local.openSockets().size(), adapterSockets) << "a self-test socket was left open";
        EXPECT_EQ(pumped, local.calls(FakeCall::Receive));
        platform::SetMessagePump({});
        test::ResetLinkState();
    }
    platform::InstallNet(&net);
}

TEST_F(NetsocketTest, TestListenerResultsCloseTheSocketOnEveryFailure)
{
    struct Case {
        FakeCall fail;
        int result;
    };
    const Case cases[] = {
        { FakeCall::Socket, -2 },
        { FakeCall::SetDebug, -3 },
        { FakeCall::SetReuseAddress, -4 },
        { FakeCall::Bind, -6 },
        { FakeCall::Listen, -6 },
    };
    for (const auto& c : cases) {
        FakeNet local;
        platform::InstallNet(&local);
        // SocketsOpen is set directly because OpenTestListener returns -1 without it, as the check
        // after the loop shows. Steps then fail as -2 for the socket, -3, -4, and -6 for both bind
        // and listen.
        SocketsOpen = true;
        local.failNext(c.fail, platform::WSAEINVAL, INT_MAX);
        EXPECT_EQ(OpenTestListener("ignored"), c.result) << c.result;
        EXPECT_TRUE(local.openSockets().empty()) << c.result;
    }
    platform::InstallNet(&net);
    SocketsOpen = false;
    EXPECT_EQ(OpenTestListener("10.0.0.1"), -1);

    SocketsOpen = true;
    // Text that does not parse as an address still gives a listener, bound to every local address
    // on port 7305.
    const int listener = OpenTestListener("not an address");
    ASSERT_GT(listener, 0);
    EXPECT_EQ(info(net, listener).local, (platform::SockAddrIn { 0, 7305 })) << "bound to every local address";
    EXPECT_EQ(info(net, listener).receiveTimeoutMs, 1000);
    // The listener is not in any slot, so it is closed directly on the fake.
    net.closeSocket(listener);
}

TEST_F(NetsocketTest, OpenSocketTcpipResultsCloseTheSocketFromMinusThreeOn)
{
    struct Case {
        std::optional<FakeCall> fail;
        std::string address;
        int result;
    };
    // Each step has its own result from -2 to -8. An address that does not parse, or an empty one,
    // also gives -7, and no socket is left open in any case.
    const Case cases[] = {
        { FakeCall::Socket, "10.0.0.9", -2 },
        { FakeCall::SetDebug, "10.0.0.9", -3 },
        { FakeCall::SetReuseAddress, "10.0.0.9", -4 },
        { FakeCall::SetLinger, "10.0.0.9", -5 },
        { FakeCall::Bind, "10.0.0.9", -6 },
        { FakeCall::Connect, "10.0.0.9", -7 },
        { std::nullopt, "10.0.0.999", -7 }, // not an address: never reaches connect
        { std::nullopt, "", -7 },
        { FakeCall::WaitWritable, "10.0.0.9", -8 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        FakeNet local;
        platform::InstallNet(&local);
        // A listener that accepts stands at the target, so only the injected failure decides the
        // result.
        local.addTcpListener(platform::SockAddrIn { 0x0A000009, kServerTcpPort }, platform::FakeConnectMode::Accept);
        SocketsOpen = true;
        if (c.fail)
            local.failNext(*c.fail, platform::WSAECONNREFUSED, INT_MAX);
        EXPECT_EQ(OpenSocketTCPIP(c.address, 2), c.result) << c.address;
        EXPECT_TRUE(local.openSockets().empty()) << c.address;
    }
    platform::InstallNet(&net);
    SocketsOpen = false;
    EXPECT_EQ(OpenSocketTCPIP("10.0.0.9", 2), -1);
}

TEST_F(NetsocketTest, OpenSocketTcpipTimeoutAndRefusalBothEndAfterTheWholeWait)
{
    SocketsOpen = true;
    // Nothing answers at 10.0.0.9 on eth0's segment: the connect never completes.
    net.addAdapter("eth0", "10.0.0.1", "255.255.255.0", { 2, 0, 0, 0, 0, 1 });
    uint64_t start = net.nowMs();
    // With a timeout of 2, the unanswered connect gives -8 after exactly 2000 virtual ms.
    EXPECT_EQ(OpenSocketTCPIP("10.0.0.9", 2), -8);
    EXPECT_EQ(net.nowMs() - start, 2000u);

    // Refused: writable at once, with an error.
    net.addTcpListener(platform::SockAddrIn { 0x0A000009, kServerTcpPort }, platform::FakeConnectMode::Refuse);
    start = net.nowMs();
    // The refusal is also reported as -8 only after the full 5 s, not at once, and its socket is
    // closed.
    EXPECT_EQ(OpenSocketTCPIP("10.0.0.9", 5), -8);
    EXPECT_EQ(net.nowMs() - start, 5000u);
    EXPECT_TRUE(net.openSockets().empty());
}

TEST_F(NetsocketTest, OpenSocketTcpipConnectsBlockingWithZeroLingerAndOneSecondTimeout)
{
    SocketsOpen = true;
    net.addTcpListener(platform::SockAddrIn { 0x0A000009, kServerTcpPort }, platform::FakeConnectMode::Accept);
    // The 2 here is the timeout passed to OpenSocketTCPIP, the same value that takes 2000 ms in
    // the time-out test.
    const int s = OpenSocketTCPIP("10.0.0.9", 2);
    ASSERT_GT(s, 0);
    const auto connected = info(net, s);
    EXPECT_TRUE(connected.connected);
    EXPECT_FALSE(connected.nonBlocking);
    EXPECT_TRUE(connected.linger);
    EXPECT_EQ(connected.lingerSeconds, 0);
    EXPECT_EQ(connected.receiveTimeoutMs, 1000);
    EXPECT_EQ(connected.local.ip, 0u) << "bound to any local address";
    net.closeSocket(s);
}

// A plain test with no fixture, because WSAErrorText uses no network. Every value outside the
// twelve listed codes, including others in the same range, zero and negatives, maps to an empty
// string.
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
