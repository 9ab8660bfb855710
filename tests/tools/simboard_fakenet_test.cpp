// The simulated LAN board attached to the fake network: the program's socket calls
// reach the same board logic as on real sockets, on the virtual clock.

#include "simboard_test_helpers.h"
#include "tools/simboard/FakeNetBoard.h"

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::simboard;
using namespace veltrane::simboard::testing;
using platform::FakeNet;
using platform::SockAddrIn;
using platform::SocketHandle;
using platform::SocketKind;

namespace {

// The address the tests expect the board to answer from and accept connections on. It has to agree
// with the address that the discovery reply is checked against in the first test, written there as
// 10, 0, 0, 20.
constexpr uint32_t kBoardIp = 0x0A000014u; // 10.0.0.20

class SimboardFakeNet : public ::testing::Test {
protected:
    SimboardFakeNet() { net_.addAdapter("eth0", "10.0.0.1", "255.255.255.0", kPcMac); }

    // An adapter socket as the program opens it: 0.0.0.0:7303 tied to eth0.
    SocketHandle adapterSocket()
    {
        const SocketHandle s = net_.socket(SocketKind::Udp);
        net_.setBroadcast(s, true);
        net_.setReuseAddress(s, true);
        // The bind result is checked with EXPECT, so a failure is reported but the handle is still
        // returned and the test carries on.
        EXPECT_EQ(net_.bindToAdapter(s, "eth0", SockAddrIn { 0, 7303 }), 0);
        // 700 ms bounds each recvFrom in receive(). It is longer than the 600 ms reply delay in
        // DelayedReplyArrivesOnTheVirtualClock, so that reply still arrives within a single wait.
        net_.setReceiveTimeout(s, 700);
        return s;
    }

    // The next datagram on `s` that is not the program's own echo.
    std::optional<std::pair<std::vector<uint8_t>, SockAddrIn>> receive(SocketHandle s)
    {
        for (int i = 0; i < 10; ++i) {
            uint8_t buffer[1024];
            SockAddrIn from;
            const int n = net_.recvFrom(s, buffer, sizeof buffer, &from);
            // A negative count (timeout or error) becomes nullopt, and the tests use that to show
            // that nothing answered.
            if (n < 0)
                return std::nullopt;
            if (from.ip != 0x0A000001u)
                return std::make_pair(std::vector<uint8_t>(buffer, buffer + n), from);
        }
        return std::nullopt;
    }

    // Broadcasts the request and takes the first datagram that is not an echo. Nullopt covers
    // three cases: no reply, a reply that does not match the request, or a header that fails to
    // unpack. A returned value is the board's status, so 0 and a nonzero refusal both stay
    // distinct from silence.
    std::optional<int32_t> udpTransaction(SocketHandle s, const std::vector<uint8_t>& request)
    {
        net_.sendTo(
            s, request.data(), static_cast<int>(request.size()), SockAddrIn { platform::kBroadcastIp, 7303 });
        const auto reply = receive(s);
        link::TReplyHeader header;
        if (!reply || !link::ReplyMatchesRequest(request, reply->first) || !header.unpack(reply->first))
            return std::nullopt;
        return header.Status;
    }

    // TCP goes to port 7305, while discovery and UDP requests use 7303. On failure the socket is
    // closed, kNoSocket is returned, and the connect error is written to `error` when one is
    // given.
    SocketHandle connectTo(uint32_t ip, int* error = nullptr)
    {
        const SocketHandle s = net_.socket(SocketKind::Tcp);
        net_.setReceiveTimeout(s, 1000);
        if (net_.connect(s, SockAddrIn { ip, 7305 }) != 0) {
            if (error)
                *error = net_.lastError();
            net_.closeSocket(s);
            return platform::kNoSocket;
        }
        return s;
    }

    // A short send counts as failure. Only one recv of up to 1024 bytes is made, so a reply that
    // arrives in pieces yields just its first piece. A closed peer (0) and an error both give
    // nullopt.
    std::optional<std::vector<uint8_t>> tcpTransaction(SocketHandle s, const std::vector<uint8_t>& request)
    {
        if (net_.send(s, request.data(), static_cast<int>(request.size()))
            != static_cast<int>(request.size()))
            return std::nullopt;
        uint8_t buffer[1024];
        const int n = net_.recv(s, buffer, sizeof buffer);
        if (n <= 0)
            return std::nullopt;
        return std::vector<uint8_t>(buffer, buffer + n);
    }

    std::vector<uint8_t> discovery()
    {
        // Sequence 1 with the current clock stamp. The result is copied into a vector so it can be
        // sent like the other requests.
        const auto bytes = link::BuildDiscoveryRequest(kPcMac, link::MakeClockStamp(), 1);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }

    // The fake network, whose virtual clock is read by nowMs and moved forward by advanceMs.
    FakeNet net_;
};

} // namespace

TEST_F(SimboardFakeNet, ProgramFindsAndConfiguresTheBoardOverUdpAndTcp)
{
    FakeNetBoard board(net_, "eth0", TestSetup());
    const SocketHandle udp = adapterSocket();
    const auto request = discovery();
    net_.sendTo(
        udp, request.data(), static_cast<int>(request.size()), SockAddrIn { platform::kBroadcastIp, 7303 });
    const auto reply = receive(udp);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->second.ip, kBoardIp);
    EXPECT_TRUE(link::ParseDiscoveryReply(reply->first, 0, link::Ipv4Address { 10, 0, 0, 20 }, 0));

    // The same credentials work over UDP. Status 0 means the login and the logout were both
    // accepted.
    EXPECT_EQ(udpTransaction(udp, LoginRequest("admin", "s3cret-pw")), 0);
    EXPECT_EQ(udpTransaction(udp, Request(link::OPCODE_LOGOUT, 0)), 0);

    const SocketHandle tcp = connectTo(kBoardIp);
    ASSERT_NE(tcp, platform::kNoSocket);
    const auto login = LoginRequest("admin", "s3cret-pw");
    const auto loginReply = tcpTransaction(tcp, login);
    ASSERT_TRUE(loginReply);
    EXPECT_TRUE(link::ReplyMatchesRequest(login, *loginReply));
    const auto general = tcpTransaction(tcp, Request(link::OPCODE_GENERAL_EX, 0));
    ASSERT_TRUE(general);
    // A get is answered with the header followed by the whole general record, so the size is
    // exactly the sum of the two sizes.
    EXPECT_EQ(general->size(), link::TReplyHeader::kSize + link::TGeneralConfig::kSize);

    // The log holds five entries: discovery, the UDP login, the UDP logout, the TCP login and the
    // TCP get. Index 3 is therefore the TCP login.
    ASSERT_EQ(board.board().requestLog().size(), 5u);
    EXPECT_EQ(board.board().requestLog()[3].transport, BoardTransport::Tcp);
    net_.closeSocket(tcp);
    net_.closeSocket(udp);
}

TEST_F(SimboardFakeNet, RestartRefusesConnectionsForItsSilenceThenMovesToTheNewAddress)
{
    FakeNetBoard board(net_, "eth0", TestSetup()); // 5 s of silence
    const SocketHandle tcp = connectTo(kBoardIp);
    ASSERT_NE(tcp, platform::kNoSocket);
    ASSERT_TRUE(tcpTransaction(tcp, LoginRequest("admin", "s3cret-pw")));
    link::TTcpIpConfig tcpIp;
    tcpIp.Ip = { 10, 0, 0, 31 };
    tcpIp.SubnetMask = { 255, 255, 255, 0 };
    tcpIp.Format = 1;
    ASSERT_TRUE(tcpTransaction(tcp, SetRequest(link::OPCODE_TCPIP_EX, tcpIp)));
    // The time is taken before the restart request, so the wait later on is measured from the
    // restart itself.
    const uint64_t restartAt = net_.nowMs();
    const auto restart = Request(link::OPCODE_RESTART, 1);
    const auto reply = tcpTransaction(tcp, restart);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(link::ReplyMatchesRequest(restart, *reply));
    uint8_t buffer[64];
    // A recv result of 0 means the board closed the connection in order after answering the
    // restart.
    EXPECT_EQ(net_.recv(tcp, buffer, sizeof buffer), 0) << "the connection outlived the restart";
    net_.closeSocket(tcp);

    int error = 0;
    EXPECT_EQ(connectTo(kBoardIp, &error), platform::kNoSocket);
    // During the silence a connect is refused rather than left to time out.
    EXPECT_EQ(error, platform::WSAECONNREFUSED);
    const SocketHandle udp = adapterSocket();
    const auto request = discovery();
    net_.sendTo(
        udp, request.data(), static_cast<int>(request.size()), SockAddrIn { platform::kBroadcastIp, 7303 });
    EXPECT_FALSE(receive(udp)) << "answered while restarting";

    // Moves the clock exactly to the end of the 5 s silence. For example, with a restart at 1000
    // and the clock now at 2400, it advances 3600 to reach 6000.
    net_.advanceMs(restartAt + 5000 - net_.nowMs());
    net_.sendTo(
        udp, request.data(), static_cast<int>(request.size()), SockAddrIn { platform::kBroadcastIp, 7303 });
    const auto back = receive(udp);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->second.ip, 0x0A00001Fu) << "the board answered from its old address";
    const SocketHandle again = connectTo(0x0A00001Fu);
    EXPECT_NE(again, platform::kNoSocket);
    net_.closeSocket(again);
    net_.closeSocket(udp);
}

TEST_F(SimboardFakeNet, ReplyIsUnicastOnTheSubnetAndBroadcastFromOutsideIt)
{
    // A socket on the program's own address hears unicast only; the adapter socket
    // hears broadcasts (and unicast when no better socket holds the address).
    const SocketHandle adapter = adapterSocket();
    // Reuse-address lets this socket share port 7303 with the adapter socket while it is bound to
    // the program's own address.
    const SocketHandle unicast = net_.socket(SocketKind::Udp);
    net_.setReuseAddress(unicast, true);
    ASSERT_EQ(net_.bind(unicast, SockAddrIn { 0x0A000001u, 7303 }), 0);
    net_.setReceiveTimeout(unicast, 700);

    struct Case {
        const char* where;
        link::Ipv4Address ip;
        bool broadcast;
    };
    for (const Case c : { Case { "same subnet", { 10, 0, 0, 20 }, false },
             Case { "other subnet", { 10, 99, 0, 20 }, true } }) {
        BoardSetup setup = TestSetup();
        setup.ip = c.ip;
        FakeNetBoard board(net_, "eth0", setup);
        const auto request = discovery();
        net_.sendTo(adapter, request.data(), static_cast<int>(request.size()),
            SockAddrIn { platform::kBroadcastIp, 7303 });
        const auto atAdapter = receive(adapter);
        const auto atUnicast = receive(unicast);
        EXPECT_EQ(atAdapter.has_value(), c.broadcast) << c.where;
        EXPECT_EQ(atUnicast.has_value(), !c.broadcast) << c.where;
    }
    net_.closeSocket(adapter);
    net_.closeSocket(unicast);
}

TEST_F(SimboardFakeNet, DelayedReplyArrivesOnTheVirtualClock)
{
    BoardSetup setup = TestSetup();
    // A 600 ms delay, which is shorter than the 700 ms receive timeout of the adapter socket.
    setup.faults.replyDelayMs = 600;
    FakeNetBoard board(net_, "eth0", setup);
    const SocketHandle udp = adapterSocket();
    const uint64_t start = net_.nowMs();
    EXPECT_EQ(udpTransaction(udp, Request(link::OPCODE_GENERAL_EX, 0)), 0);
    // The clock moves by exactly the delay, so waiting in recvFrom advances virtual time to the
    // moment the reply leaves and not to the timeout.
    EXPECT_EQ(net_.nowMs() - start, 600u);
    net_.closeSocket(udp);
}
