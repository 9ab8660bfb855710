// The fake network's own rules, which the link layer's tests build on: virtual time,
// broadcast echo, peer replies, select, oversized datagrams, TCP connects and replies,
// failure injection and ports in use.

#include "tests/support/FakeNet.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace veltrane::platform {
namespace {

    // Raw bytes of the text without a terminator, used both for sending and for comparing send
    // records.
    std::vector<uint8_t> Bytes(const std::string& text)
    {
        return std::vector<uint8_t>(text.begin(), text.end());
    }

    const SockAddrIn kBroadcast7303 { kBroadcastIp, 7303 };

    class FakeNetTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            net.addAdapter("eth0", "10.1.0.2", "255.255.255.0", { 2, 0, 0, 0, 0, 1 });
            net.addAdapter("eth1", "10.2.0.2", "255.255.255.0", { 2, 0, 0, 0, 0, 2 });
        }

        // An adapter socket as the link layer opens it.
        SocketHandle adapterSocket(const std::string& adapter, uint16_t port = 7303, int timeoutMs = 700)
        {
            // Enables broadcast, binds to the adapter at the given port, and sets a receive
            // time-out. By default a miss costs 700 ms of virtual time.
            SocketHandle s = Net().socket(SocketKind::Udp);
            EXPECT_NE(s, kNoSocket);
            EXPECT_EQ(Net().setBroadcast(s, true), 0);
            EXPECT_EQ(Net().bindToAdapter(s, adapter, SockAddrIn { 0, port }), 0);
            EXPECT_EQ(Net().setReceiveTimeout(s, timeoutMs), 0);
            return s;
        }

        // Returns sendTo's result: the byte count or kSocketError.
        int sendText(SocketHandle s, const std::string& text, const SockAddrIn& to)
        {
            auto b = Bytes(text);
            return Net().sendTo(s, b.data(), static_cast<int>(b.size()), to);
        }

        // Receives one datagram as text; "" with lastError set on failure.
        std::string receiveText(SocketHandle s, SockAddrIn* from = nullptr, int capacity = 1024)
        {
            // capacity is the receive buffer size. A datagram longer than it fails with
            // WSAEMSGSIZE.
            std::vector<uint8_t> buffer(static_cast<size_t>(capacity));
            int n = Net().recvFrom(s, buffer.data(), capacity, from);
            // Any negative result becomes "". A zero-length datagram also gives "", so callers
            // that must tell the two apart check lastError.
            return n < 0 ? std::string() : std::string(buffer.begin(), buffer.begin() + n);
        }

        // Built before SetUp runs, so the adapters are added to the network Net() returns.
        ScopedFakeNet net;
    };

    TEST(FakeNetInstall, ScopedFakeNetIsTheProcessNetworkOnlyForItsLifetime)
    {
        {
            ScopedFakeNet net;
            // While the scoped object lives, Net() is that very object.
            EXPECT_EQ(&Net(), static_cast<NetApi*>(&net));
        }
        // After destruction, Net() no longer refers to a FakeNet.
        EXPECT_EQ(dynamic_cast<FakeNet*>(&Net()), nullptr);
    }

    // Time-outs move the virtual clock instead of waiting for real.
    TEST_F(FakeNetTest, ReceiveTimeOutAdvancesTheClockByExactlyTheTimeOut)
    {
        SocketHandle s = adapterSocket("eth0");
        const uint64_t start = Net().tickMs();
        for (int miss = 1; miss <= 2; ++miss) {
            EXPECT_EQ(receiveText(s), "");
            EXPECT_EQ(Net().lastError(), WSAETIMEDOUT);
            // Miss 1 ends at start+700, miss 2 at start+1400.
            EXPECT_EQ(Net().tickMs(), start + 700u * static_cast<unsigned>(miss));
        }

        // A non-blocking socket answers at once; a wait without any limit on which nothing
        // can arrive fails at once instead of hanging the test.
        ASSERT_EQ(Net().setNonBlocking(s, true), 0);
        // A non-blocking miss fails with WSAEWOULDBLOCK and leaves the clock where it was.
        EXPECT_EQ(receiveText(s), "");
        EXPECT_EQ(Net().lastError(), WSAEWOULDBLOCK);
        ASSERT_EQ(Net().setNonBlocking(s, false), 0);
        // A time-out of 0 means no limit. With nothing due, the fake fails at once with
        // WSAETIMEDOUT, leaves the clock at start+1400 and counts one stalled wait.
        ASSERT_EQ(Net().setReceiveTimeout(s, 0), 0);
        EXPECT_EQ(receiveText(s), "");
        EXPECT_EQ(Net().lastError(), WSAETIMEDOUT);
        EXPECT_EQ(Net().tickMs(), start + 1400);
        // Only the unlimited wait counts as stalled; the time-outs and the non-blocking miss do
        // not.
        EXPECT_EQ(net.stalledWaits(), 1);
    }

    TEST_F(FakeNetTest, BroadcastEchoesToTheSendersAdapterSocketAndNoOtherAdapter)
    {
        SocketHandle s0 = adapterSocket("eth0");
        SocketHandle s1 = adapterSocket("eth1");
        // A socket bound to the unicast address never hears broadcasts, not even on its port.
        SocketHandle unicast = Net().socket(SocketKind::Udp);
        ASSERT_EQ(Net().setReuseAddress(unicast, true), 0);
        ASSERT_EQ(Net().bind(unicast, FakeAddress("10.1.0.2", 7303)), 0);
        ASSERT_EQ(Net().setReceiveTimeout(unicast, 700), 0);

        // 8 is the length of "test_udp".
        ASSERT_EQ(sendText(s0, "test_udp", kBroadcast7303), 8);
        SockAddrIn from;
        EXPECT_EQ(receiveText(s0, &from), "test_udp");
        // The echo appears to come from the sender's own adapter address and bound port.
        EXPECT_EQ(from, FakeAddress("10.1.0.2", 7303));
        // The eth1 socket misses the eth0 broadcast and times out after 700 ms.
        EXPECT_EQ(receiveText(s1), "");
        EXPECT_EQ(Net().lastError(), WSAETIMEDOUT);
        EXPECT_EQ(receiveText(unicast), "");

        // The broadcast option is required, as on Linux.
        ASSERT_EQ(Net().setBroadcast(s0, false), 0);
        // With SO_BROADCAST off, a send to the broadcast address fails with WSAEACCES.
        EXPECT_EQ(sendText(s0, "x", kBroadcast7303), kSocketError);
        EXPECT_EQ(Net().lastError(), WSAEACCES);
    }

    TEST_F(FakeNetTest, SendRecordsHoldExactBytesDestinationAndVirtualTime)
    {
        SocketHandle s0 = adapterSocket("eth0");
        SocketHandle s1 = adapterSocket("eth1");
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(sendText(s0, "req" + std::to_string(i), kBroadcast7303), 4);
            // Sleeps separate the five sends, giving send times 0, 500, 1000, 1500 and 2000 ms.
            // There is no sleep after the last one.
            if (i < 4)
                Net().sleepMs(500);
        }
        // A unicast send on eth1 succeeds even though no peer is at 10.2.0.77. It happens at 2000
        // ms, the same moment as the fifth eth0 send.
        ASSERT_EQ(sendText(s1, "other", FakeAddress("10.2.0.77", 7303)), 5);

        // sentThrough filters records by adapter and sentOn by socket, while sent() returns all
        // six.
        auto eth0 = net.sentThrough("eth0");
        ASSERT_EQ(eth0.size(), 5u);
        for (size_t i = 0; i < eth0.size(); ++i) {
            EXPECT_EQ(eth0[i].socket, s0);
            EXPECT_EQ(eth0[i].to, kBroadcast7303);
            EXPECT_EQ(eth0[i].from, FakeAddress("10.1.0.2", 7303));
            EXPECT_EQ(eth0[i].bytes, Bytes("req" + std::to_string(i)));
            EXPECT_EQ(eth0[i].atMs, 500 * i);
        }
        auto onS1 = net.sentOn(s1);
        ASSERT_EQ(onS1.size(), 1u);
        EXPECT_EQ(onS1[0].adapter, "eth1");
        EXPECT_EQ(onS1[0].atMs, 2000u);
        EXPECT_EQ(net.sent().size(), 6u);
    }

    TEST_F(FakeNetTest, PeerReplyArrivesAtItsDelayAndOnlyPeersOfThatSegmentHear)
    {
        SocketHandle s0 = adapterSocket("eth0");
        std::vector<FakeDatagram> heard;
        // FakeAddress(..., 0).ip takes just the address. The handler runs during sendTo. It
        // returns one reply due 250 ms later, and with no destination given the reply reaches the
        // sending socket.
        net.addUdpPeer("eth0", FakeAddress("10.1.0.50", 0).ip, 7303, [&](const FakeDatagram& d) {
            heard.push_back(d);
            return std::vector<FakeReply> { { Bytes("reply"), 250, std::nullopt } };
        });
        int otherSegment = 0;
        net.addUdpPeer("eth1", FakeAddress("10.2.0.50", 0).ip, 7303, [&](const FakeDatagram&) {
            ++otherSegment;
            return std::vector<FakeReply> {};
        });

        // The send happens at virtual time 100, which is the atMs the peer sees.
        Net().sleepMs(100);
        ASSERT_EQ(sendText(s0, "hello", kBroadcast7303), 5);
        // The peer has already heard the datagram when sendTo returns.
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].bytes, Bytes("hello"));
        EXPECT_EQ(heard[0].from, FakeAddress("10.1.0.2", 7303));
        EXPECT_EQ(heard[0].adapter, "eth0");
        EXPECT_EQ(heard[0].atMs, 100u);
        EXPECT_EQ(otherSegment, 0);

        // The echo is queued at send time, so reading it costs no time.
        EXPECT_EQ(receiveText(s0), "hello"); // the echo, at once
        EXPECT_EQ(Net().tickMs(), 100u);
        SockAddrIn from;
        // The reply becomes readable at 100+250 = 350, and the receive advances the clock to that
        // moment.
        EXPECT_EQ(receiveText(s0, &from), "reply");
        EXPECT_EQ(from, FakeAddress("10.1.0.50", 7303));
        EXPECT_EQ(Net().tickMs(), 350u);
    }

    TEST_F(FakeNetTest, ReplyLaterThanTheReceiveTimeOutIsMissedOnceThenReceived)
    {
        SocketHandle s0 = adapterSocket("eth0");
        SocketHandle s1 = adapterSocket("eth1");
        // The reply goes out by broadcast: it reaches eth0's socket, never eth1's.
        net.addUdpPeer("eth0", FakeAddress("10.1.0.50", 0).ip, 7303, [](const FakeDatagram&) {
            // The reply goes out 1000 ms after the request, to an explicit broadcast destination.
            return std::vector<FakeReply> { { Bytes("late"), 1000, kBroadcast7303 } };
        });
        // A unicast send to the peer produces no echo, so the first receive hears nothing until
        // its 700 ms time-out.
        ASSERT_EQ(sendText(s0, "q", FakeAddress("10.1.0.50", 7303)), 1);
        EXPECT_EQ(receiveText(s0), "");
        EXPECT_EQ(Net().lastError(), WSAETIMEDOUT);
        EXPECT_EQ(Net().tickMs(), 700u);
        // The next receive waits the remaining 300 ms, reaching 1000.
        EXPECT_EQ(receiveText(s0), "late");
        EXPECT_EQ(Net().tickMs(), 1000u);
        // The eth0 broadcast queued nothing on the eth1 socket.
        EXPECT_EQ(net.socketInfo(s1)->pendingDatagrams, 0);
    }

    TEST_F(FakeNetTest, SelectWakesAtTheEarliestDeliveryAmongSeveralSockets)
    {
        SocketHandle s0 = adapterSocket("eth0");
        SocketHandle s1 = adapterSocket("eth1");
        // An empty handler gives a peer that only sends what is scheduled for it.
        FakePeerId p0 = net.addUdpPeer("eth0", FakeAddress("10.1.0.50", 0).ip, 7303, {});
        FakePeerId p1 = net.addUdpPeer("eth1", FakeAddress("10.2.0.50", 0).ip, 7303, {});
        // peerSendAt uses virtual times. "a" is a unicast to s0's address, and the others are
        // broadcasts on each peer's own segment.
        net.peerSendAt(p0, 400, Bytes("a"), FakeAddress("10.1.0.2", 7303));
        net.peerSendAt(p1, 150, Bytes("b"), kBroadcast7303);
        net.peerSendAt(p0, 900, Bytes("c"), kBroadcast7303);
        net.peerSendAt(p1, 900, Bytes("d"), kBroadcast7303);

        std::vector<SocketHandle> readable;
        // select returns the count of ready sockets, fills readable and advances the clock to the
        // earliest delivery, 150 ms, well before the 3000 ms limit.
        ASSERT_EQ(Net().select({ s0, s1 }, 3000, readable), 1);
        EXPECT_EQ(readable, std::vector<SocketHandle> { s1 });
        EXPECT_EQ(Net().tickMs(), 150u);
        EXPECT_EQ(receiveText(s1), "b");

        ASSERT_EQ(Net().select({ s0, s1 }, 3000, readable), 1);
        EXPECT_EQ(readable, std::vector<SocketHandle> { s0 });
        EXPECT_EQ(Net().tickMs(), 400u);
        EXPECT_EQ(receiveText(s0), "a");

        // Deliveries at the same moment are readable together.
        ASSERT_EQ(Net().select({ s0, s1 }, 3000, readable), 2);
        EXPECT_EQ(Net().tickMs(), 900u);
        EXPECT_EQ(receiveText(s0), "c");
        EXPECT_EQ(receiveText(s1), "d");

        // Nothing is left, so select waits the full 500 ms (900+500 = 1400) and clears readable.
        EXPECT_EQ(Net().select({ s0, s1 }, 500, readable), 0);
        EXPECT_TRUE(readable.empty());
        EXPECT_EQ(Net().tickMs(), 1400u);

        // One unknown handle makes the whole select fail with WSAENOTSOCK.
        EXPECT_EQ(Net().select({ s0, 999 }, 500, readable), kSocketError);
        EXPECT_EQ(Net().lastError(), WSAENOTSOCK);
    }

    TEST_F(FakeNetTest, DatagramLongerThanTheBufferFailsWithMsgSizeAndIsDropped)
    {
        SocketHandle s0 = adapterSocket("eth0");
        FakePeerId p = net.addUdpPeer("eth0", FakeAddress("10.1.0.50", 0).ip, 7303, {});
        // Both datagrams are due at time 0, so no receive has to wait.
        net.peerSendAt(p, 0, std::vector<uint8_t>(1025, 'x'), kBroadcast7303);
        net.peerSendAt(p, 0, std::vector<uint8_t>(1024, 'y'), kBroadcast7303);

        std::vector<uint8_t> buffer(1024);
        // 1025 bytes do not fit the 1024-byte buffer. The receive fails and the datagram is
        // discarded.
        EXPECT_EQ(Net().recvFrom(s0, buffer.data(), 1024, nullptr), kSocketError);
        EXPECT_EQ(Net().lastError(), WSAEMSGSIZE);
        // The long one is gone; one that fills the buffer exactly is received whole.
        EXPECT_EQ(Net().recvFrom(s0, buffer.data(), 1024, nullptr), 1024);
        EXPECT_EQ(buffer[0], 'y');
        // Both deliveries were due at 0, so the clock never moved.
        EXPECT_EQ(Net().tickMs(), 0u);
    }

    TEST_F(FakeNetTest, TcpConnectOutcomesAsOnLinux)
    {
        net.addUdpPeer("eth0", FakeAddress("10.1.0.60", 0).ip, 7303, {});
        // An accepting listener that completes the connect after 30 ms.
        net.addTcpListener(FakeAddress("10.1.0.50", 7305), FakeConnectMode::Accept, {}, 30);
        net.addTcpListener(FakeAddress("10.1.0.51", 7305), FakeConnectMode::Refuse);
        net.addTcpListener(FakeAddress("10.1.0.52", 7305), FakeConnectMode::Drop);

        struct Case {
            const char* name;
            const char* address;
            int writable;
            uint64_t waitedMs;
            int connectError;
        };
        // writable is waitWritable's result and waitedMs the virtual time it took. Refusals
        // complete at once with WSAECONNREFUSED. Dropped connects, and those to unknown hosts,
        // wait the full 2000 ms and report no error.
        const Case cases[] = {
            { "accepted after its delay", "10.1.0.50", 1, 30, 0 },
            { "refused is writable at once", "10.1.0.51", 1, 0, WSAECONNREFUSED },
            { "dropped never completes", "10.1.0.52", 0, 2000, 0 },
            { "known host without listener refuses", "10.1.0.60", 1, 0, WSAECONNREFUSED },
            { "unknown host drops", "10.1.0.99", 0, 2000, 0 },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SocketHandle s = Net().socket(SocketKind::Tcp);
            ASSERT_EQ(Net().setNonBlocking(s, true), 0);
            // Binds to the any-address with port 0.
            ASSERT_EQ(Net().bind(s, SockAddrIn {}), 0);
            // A non-blocking connect first reports WSAEWOULDBLOCK in every case, even one that is
            // refused.
            EXPECT_EQ(Net().connect(s, FakeAddress(c.address, 7305)), kSocketError);
            EXPECT_EQ(Net().lastError(), WSAEWOULDBLOCK);
            const uint64_t start = Net().tickMs();
            EXPECT_EQ(Net().waitWritable(s, 2000), c.writable);
            EXPECT_EQ(Net().tickMs() - start, c.waitedMs);
            EXPECT_EQ(Net().connectError(s), c.connectError);
            EXPECT_EQ(Net().closeSocket(s), 0);
        }
        // Every attempt is recorded, refused and unknown ones included: five in all.
        EXPECT_EQ(net.connects().size(), 5u);
    }

    TEST_F(FakeNetTest, SplitTcpReplyArrivesInSeparateReceivesAtTheirTimes)
    {
        std::vector<std::vector<uint8_t>> received;
        // The handler runs during send and returns reply chunks. "header" is readable at 10 ms.
        // "payload" is readable at 40 ms, after which the listener closes, while Stay keeps the
        // connection open after "header".
        net.addTcpListener(FakeAddress("10.1.0.50", 7305), FakeConnectMode::Accept,
            [&](const std::vector<uint8_t>& bytes, const SockAddrIn&) {
                received.push_back(bytes);
                return std::vector<FakeChunk> {
                    { Bytes("header"), 10, FakeChunk::Then::Stay },
                    { Bytes("payload"), 40, FakeChunk::Then::Close },
                };
            });
        SocketHandle s = Net().socket(SocketKind::Tcp);
        // A blocking connect to an accepting listener succeeds at once.
        ASSERT_EQ(Net().connect(s, FakeAddress("10.1.0.50", 7305)), 0);
        ASSERT_EQ(Net().setReceiveTimeout(s, 1000), 0);
        auto request = Bytes("request");
        ASSERT_EQ(Net().send(s, request.data(), static_cast<int>(request.size())), 7);
        // The handler has already run when send returns.
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0], request);
        auto records = net.sentOn(s);
        ASSERT_EQ(records.size(), 1u);
        // A TCP send record's destination is the listener's address.
        EXPECT_EQ(records[0].to, FakeAddress("10.1.0.50", 7305));
        EXPECT_EQ(records[0].kind, SocketKind::Tcp);

        uint8_t buffer[1024];
        EXPECT_EQ(Net().recv(s, buffer, sizeof buffer), 6);
        EXPECT_EQ(Net().tickMs(), 10u);
        // A small buffer takes part of a chunk; the rest stays for the next receive.
        EXPECT_EQ(Net().recv(s, buffer, 3), 3);
        // The receive waits until 40 ms and takes "pay"; "load" stays queued.
        EXPECT_EQ(Net().tickMs(), 40u);
        EXPECT_EQ(Net().recv(s, buffer, sizeof buffer), 4);
        EXPECT_EQ(std::string(buffer, buffer + 4), "load");
        // A result of 0 means an orderly close, reported once the Close chunk has been read.
        EXPECT_EQ(Net().recv(s, buffer, sizeof buffer), 0); // the listener closed
    }

    TEST_F(FakeNetTest, TcpWithoutDataTimesOutAndResetIsReported)
    {
        net.addTcpListener(FakeAddress("10.1.0.50", 7305), FakeConnectMode::Accept,
            [](const std::vector<uint8_t>&, const SockAddrIn&) {
                // An empty chunk at 1500 ms whose Then::Reset resets the connection.
                return std::vector<FakeChunk> { { {}, 1500, FakeChunk::Then::Reset } };
            });
        SocketHandle s = Net().socket(SocketKind::Tcp);
        ASSERT_EQ(Net().connect(s, FakeAddress("10.1.0.50", 7305)), 0);
        ASSERT_EQ(Net().setReceiveTimeout(s, 1000), 0);
        uint8_t buffer[64] = { 1 };
        ASSERT_EQ(Net().send(s, buffer, 1), 1);
        // The 1000 ms time-out ends before the 1500 ms reset.
        EXPECT_EQ(Net().recv(s, buffer, sizeof buffer), kSocketError);
        EXPECT_EQ(Net().lastError(), WSAETIMEDOUT);
        EXPECT_EQ(Net().tickMs(), 1000u);
        // The second receive waits the remaining 500 ms and then reports the reset.
        EXPECT_EQ(Net().recv(s, buffer, sizeof buffer), kSocketError);
        EXPECT_EQ(Net().lastError(), WSAECONNRESET);
        EXPECT_EQ(Net().tickMs(), 1500u);
    }

    TEST_F(FakeNetTest, ConnectionToOwnListenerIsAcceptedAndZeroLingerCloseResetsIt)
    {
        // The shape of the TCP port self-test: listen on every address, connect to our own.
        SocketHandle listener = Net().socket(SocketKind::Tcp);
        ASSERT_EQ(Net().setReuseAddress(listener, true), 0);
        ASSERT_EQ(Net().bind(listener, SockAddrIn { 0, 7305 }), 0);
        ASSERT_EQ(Net().listen(listener, 5), 0);
        ASSERT_EQ(Net().setReceiveTimeout(listener, 1000), 0);

        SocketHandle client = Net().socket(SocketKind::Tcp);
        // Linger on with 0 seconds makes closing the client reset the connection instead of
        // closing it in order.
        ASSERT_EQ(Net().setLinger(client, true, 0), 0);
        ASSERT_EQ(Net().setNonBlocking(client, true), 0);
        // The client connects to eth0's own address, which the wildcard listener on port 7305
        // covers.
        EXPECT_EQ(Net().connect(client, FakeAddress("10.1.0.2", 7305)), kSocketError);
        EXPECT_EQ(Net().waitWritable(client, 2000), 1);
        EXPECT_EQ(Net().connectError(client), 0);
        // Data sent before accept is queued for the socket that accept returns.
        ASSERT_EQ(Net().send(client, Bytes("test_tcp").data(), 8), 8);

        SockAddrIn peer;
        SocketHandle server = Net().accept(listener, &peer);
        ASSERT_NE(server, kNoSocket);
        // The accepted peer's address is the client's adapter address.
        EXPECT_EQ(peer.ip, FakeAddress("10.1.0.2", 0).ip);
        uint8_t buffer[64];
        EXPECT_EQ(Net().recv(server, buffer, sizeof buffer), 8);
        EXPECT_EQ(std::string(buffer, buffer + 8), "test_tcp");

        ASSERT_EQ(Net().closeSocket(client), 0);
        // After a zero-linger close, the server's receive fails with WSAECONNRESET instead of
        // returning 0.
        EXPECT_EQ(Net().recv(server, buffer, sizeof buffer), kSocketError);
        EXPECT_EQ(Net().lastError(), WSAECONNRESET);
        // Nothing more to accept: the listener's receive time-out applies.
        EXPECT_EQ(Net().accept(listener, nullptr), kNoSocket);
        EXPECT_EQ(Net().lastError(), WSAETIMEDOUT);
        // The 1000 ms comes only from the accept time-out. The connect and the data took no
        // virtual time.
        EXPECT_EQ(Net().tickMs(), 1000u);

        // Nothing listening on our own address refuses.
        SocketHandle other = Net().socket(SocketKind::Tcp);
        // A blocking connect to a port nobody listens on fails at once with WSAECONNREFUSED.
        EXPECT_EQ(Net().connect(other, FakeAddress("10.1.0.2", 7399)), kSocketError);
        EXPECT_EQ(Net().lastError(), WSAECONNREFUSED);
    }

    TEST_F(FakeNetTest, InjectedFailuresHitOnlyTheChosenCallsAndCount)
    {
        SocketHandle s0 = adapterSocket("eth0");
        SocketHandle s1 = adapterSocket("eth1");
        int heard = 0;
        net.addUdpPeer("eth0", FakeAddress("10.1.0.50", 0).ip, 7303, [&](const FakeDatagram&) {
            ++heard;
            return std::vector<FakeReply> {};
        });

        // The injected failure applies to the next send on s0 only.
        net.failNextSend(s0, WSAENETDOWN);
        EXPECT_EQ(sendText(s1, "ok", kBroadcast7303), 2); // another socket is untouched
        EXPECT_EQ(sendText(s0, "lost", kBroadcast7303), kSocketError);
        EXPECT_EQ(Net().lastError(), WSAENETDOWN);
        // The failed send neither reached the peer nor queued an echo, and it left no send record.
        EXPECT_EQ(heard, 0);
        EXPECT_EQ(net.socketInfo(s0)->pendingDatagrams, 0); // no echo of a failed send
        EXPECT_EQ(sendText(s0, "sent", kBroadcast7303), 4);
        EXPECT_EQ(heard, 1);
        ASSERT_EQ(net.sentOn(s0).size(), 1u);
        EXPECT_EQ(net.sentOn(s0)[0].bytes, Bytes("sent"));

        // The count 2 fails the next two socket calls, whatever their kind. The third one
        // succeeds.
        net.failNext(FakeCall::Socket, WSAEMFILE, 2);
        EXPECT_EQ(Net().socket(SocketKind::Udp), kNoSocket);
        EXPECT_EQ(Net().socket(SocketKind::Tcp), kNoSocket);
        EXPECT_EQ(Net().lastError(), WSAEMFILE);
        SocketHandle s2 = Net().socket(SocketKind::Udp);
        EXPECT_NE(s2, kNoSocket);

        // Without a count, exactly one call fails.
        net.failNext(FakeCall::Bind, WSAEACCES);
        EXPECT_EQ(Net().bind(s2, SockAddrIn { 0, 7400 }), kSocketError);
        EXPECT_EQ(Net().lastError(), WSAEACCES);
        EXPECT_EQ(Net().bind(s2, SockAddrIn { 0, 7400 }), 0);

        // The injected receive failure does not consume the queued echo of "sent", which the next
        // receive returns.
        net.failNext(FakeCall::Receive, WSAECONNRESET);
        EXPECT_EQ(receiveText(s0), "");
        EXPECT_EQ(Net().lastError(), WSAECONNRESET);
        EXPECT_EQ(receiveText(s0), "sent");
    }

    TEST(FakeNetPorts, PortInUseFollowsLinuxBindRules)
    {
        struct Case {
            const char* name;
            bool foreignHolder;
            bool foreignReuse;
            bool plainBinds; // two bind(0.0.0.0:7303) instead of adapter sockets
            bool reuse;
            int secondResult;
        };
        // Adapter sockets on different adapters share a port. A foreign holder without reuse
        // blocks it, and two wildcard binds clash unless both set reuse.
        const Case cases[] = {
            { "adapter sockets of two adapters share the port", false, false, false, false, 0 },
            { "a foreign holder without reuse takes the port", true, false, false, false, WSAEADDRINUSE },
            { "a foreign holder with reuse shares it", true, true, false, false, 0 },
            { "two wildcard binds without reuse clash", false, false, true, false, WSAEADDRINUSE },
            { "two wildcard binds with reuse share", false, false, true, true, 0 },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // A fresh fake for each case, so ports held in earlier cases do not carry over.
            ScopedFakeNet fake;
            fake.addAdapter("eth0", "10.1.0.2", "255.255.255.0", { 2, 0, 0, 0, 0, 1 });
            fake.addAdapter("eth1", "10.2.0.2", "255.255.255.0", { 2, 0, 0, 0, 0, 2 });
            int holder = 0;
            // holdPort marks UDP 7303 as held by a holder the test does not own, with or without
            // reuse. It returns an id for releasePort.
            if (c.foreignHolder)
                holder = fake.holdPort(SocketKind::Udp, 7303, 0, c.foreignReuse);
            SocketHandle a = Net().socket(SocketKind::Udp);
            SocketHandle b = Net().socket(SocketKind::Udp);
            int first, second;
            if (c.plainBinds) {
                Net().setReuseAddress(a, c.reuse);
                Net().setReuseAddress(b, c.reuse);
                first = Net().bind(a, SockAddrIn { 0, 7303 });
                second = Net().bind(b, SockAddrIn { 0, 7303 });
            } else {
                first = Net().bindToAdapter(a, "eth0", SockAddrIn { 0, 7303 });
                second = Net().bindToAdapter(b, "eth1", SockAddrIn { 0, 7303 });
            }
            // In the failing cases only the second bind and its error are checked.
            if (c.secondResult == 0) {
                EXPECT_EQ(first, 0);
                EXPECT_EQ(second, 0);
            } else {
                EXPECT_EQ(second, kSocketError);
                EXPECT_EQ(Net().lastError(), c.secondResult);
            }
            if (c.foreignHolder) {
                std::vector<uint16_t> ports;
                // udpListenerPorts lists exactly one port, 7303.
                EXPECT_EQ(Net().udpListenerPorts(ports), NET_OK);
                EXPECT_EQ(ports, std::vector<uint16_t> { 7303 });
                fake.releasePort(holder);
            }
        }
    }

    TEST_F(FakeNetTest, PortZeroAndUnboundSendsTakeDistinctEphemeralPorts)
    {
        SocketHandle a = Net().socket(SocketKind::Udp);
        SocketHandle b = Net().socket(SocketKind::Udp);
        ASSERT_EQ(Net().setBroadcast(b, true), 0);
        ASSERT_EQ(Net().bindToAdapter(a, "eth0", SockAddrIn { 0, 0 }), 0);
        // Sending from a socket that was never bound gives it an ephemeral port.
        ASSERT_EQ(sendText(b, "x", kBroadcast7303), 1);
        const uint16_t pa = net.socketInfo(a)->local.port;
        const uint16_t pb = net.socketInfo(b)->local.port;
        // Both ephemeral ports are at least 32768, and they differ.
        EXPECT_GE(pa, 32768);
        EXPECT_GE(pb, 32768);
        EXPECT_NE(pa, pb);

        SocketHandle c = Net().socket(SocketKind::Udp);
        // Binding to an address that no adapter has fails with WSAEADDRNOTAVAIL.
        EXPECT_EQ(Net().bind(c, FakeAddress("10.9.9.9", 7303)), kSocketError);
        EXPECT_EQ(Net().lastError(), WSAEADDRNOTAVAIL);
    }

    TEST_F(FakeNetTest, HandlesAreNeverZeroReuseTheLowestFreeAndErrorsArePerThread)
    {
        SocketHandle a = Net().socket(SocketKind::Udp);
        SocketHandle b = Net().socket(SocketKind::Udp);
        // Handles start above 2, and each new one is the next free number.
        EXPECT_GT(a, 2);
        EXPECT_EQ(b, a + 1);
        ASSERT_EQ(Net().closeSocket(a), 0);
        // Closing a handle twice fails with WSAENOTSOCK.
        EXPECT_EQ(Net().closeSocket(a), kSocketError);
        EXPECT_EQ(Net().lastError(), WSAENOTSOCK);
        EXPECT_EQ(Net().closeSocket(kNoSocket), kSocketError);
        // The freed lowest handle is reused, even for a socket of the other kind.
        EXPECT_EQ(Net().socket(SocketKind::Tcp), a);

        int otherThreadError = -1;
        // lastError is per thread: a new thread sees 0, while this thread keeps WSAENOTSOCK from
        // closing kNoSocket.
        std::thread([&] { otherThreadError = Net().lastError(); }).join();
        EXPECT_EQ(otherThreadError, 0);
        EXPECT_EQ(Net().lastError(), WSAENOTSOCK);
    }

    TEST_F(FakeNetTest, UseFromSeveralThreadsKeepsEveryRecordAndDatagram)
    {
        constexpr int kRounds = 200;
        const std::string adapters[] = { "eth0", "eth1" };
        int echoes[2] = { 0, 0 };
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            SocketHandle s = adapterSocket(adapters[t]);
            // Each thread has its own adapter socket. Every round sends a broadcast and reads back
            // its own echo.
            threads.emplace_back([this, s, t, &echoes] {
                for (int i = 0; i < kRounds; ++i) {
                    sendText(s, "x", kBroadcast7303);
                    if (receiveText(s) == "x")
                        ++echoes[t];
                }
            });
        }
        for (auto& th : threads)
            th.join();
        // All 400 sends are recorded, and each thread gets all 200 echoes.
        EXPECT_EQ(net.sent().size(), 2u * kRounds);
        EXPECT_EQ(echoes[0], kRounds);
        EXPECT_EQ(echoes[1], kRounds);
    }

    TEST_F(FakeNetTest, AdaptersLocalTimeAndScheduledChangesFollowTheClock)
    {
        std::vector<AdapterInfo> list;
        EXPECT_EQ(Net().adapters(list), NET_OK);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].name, "eth0");
        EXPECT_EQ(list[0].type, IF_TYPE_ETHERNET);
        EXPECT_EQ(list[0].addresses[0].ip, "10.1.0.2");

        // adapters() returns its error directly, and the injected failure affects one call.
        net.failNext(FakeCall::Adapters, ERROR_NOT_SUPPORTED);
        EXPECT_EQ(Net().adapters(list), ERROR_NOT_SUPPORTED);
        net.setAdapters({});
        // An empty adapter list gives ERROR_NO_DATA.
        EXPECT_EQ(Net().adapters(list), ERROR_NO_DATA);
        // The scheduled change runs once the virtual clock reaches 1500 ms. It has not run at 1000
        // and has run by 2000.
        net.scheduleAt(1500, [&] {
            net.addAdapter("eth2", "10.3.0.2", "255.255.255.0", { 2, 0, 0, 0, 0, 3 });
        });
        Net().sleepMs(1000);
        EXPECT_EQ(Net().adapters(list), ERROR_NO_DATA);
        Net().sleepMs(1000);
        EXPECT_EQ(Net().adapters(list), NET_OK);
        // Five calls to adapters, counting the injected failure.
        EXPECT_EQ(net.calls(platform::FakeCall::Adapters), 5);

        // Local time moves with the virtual clock. 1.5 s after a year's last second it reads the
        // first second of the next year, so the carry passes through minute, hour, day, month and
        // year.
        net.setLocalTime(LocalDateTime { 2024, 12, 31, 23, 59, 59 });
        EXPECT_EQ(Net().localTime().second, 59);
        Net().sleepMs(1500);
        LocalDateTime t = Net().localTime();
        EXPECT_EQ(t.year, 2025);
        EXPECT_EQ(t.month, 1);
        EXPECT_EQ(t.day, 1);
        EXPECT_EQ(t.hour, 0);
        EXPECT_EQ(t.minute, 0);
        EXPECT_EQ(t.second, 0);

        net.setHostName("desk");
        net.setResolvedAddress("desk", "10.1.0.2");
        EXPECT_EQ(Net().hostName(), "desk");
        EXPECT_EQ(Net().resolveFirstAddress("desk"), "10.1.0.2");
        // A name with no address set resolves to "".
        EXPECT_EQ(Net().resolveFirstAddress("nowhere"), "");
    }

} // namespace
} // namespace veltrane::platform
