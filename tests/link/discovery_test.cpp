// Discovery over the in-memory network: FindTarvelSend's schedule and datagrams,
// FindTarvel's waits, validation, de-duplication and capacity, against simulated LAN
// boards and scripted peers. Every wait runs on the virtual clock.

#include "link/Discovery.h"

#include "link/Stopscope.h"
#include "transport_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using namespace veltrane;
using namespace veltrane::link;
using veltrane::test::BoardOn;
using veltrane::test::IdOf;

namespace {

// The fake network, the adapters, boards, logged and the virtual clock come from LinkOnFakeNet.
// found is reused as the output array by every collection pass.
class DiscoveryTest : public test::LinkOnFakeNet {
protected:
    // Keeps only sends whose size equals the 57-byte request, which sets discovery broadcasts
    // apart from any other traffic through the adapter.
    std::vector<platform::FakeSend> discoverySends(const std::string& adapter)
    {
        std::vector<platform::FakeSend> out;
        for (auto& s : net.sentThrough(adapter))
            if (s.bytes.size() == TDiscoveryRequest::kSize)
                out.push_back(s);
        return out;
    }

    // A valid reply of a server whose MAC ends in `last`.
    static TDiscoveryReply replyOf(uint8_t last, const std::string& name = "SCRIPTED")
    {
        // The MAC is 02 00 00 00 09 followed by last, so the Id derived below is "0009" followed
        // by last in hexadecimal. ConfigdType is left at its default, which the filter-0 tests
        // keep.
        TDiscoveryReply reply;
        reply.Mac = { 0x02, 0x00, 0x00, 0x00, 0x09, last };
        reply.Name = name;
        reply.Model = "RX300";
        reply.FirmwareVersion = "2.0.1";
        reply.ConfigdVersion = "1.52";
        // Deriving Id from the MAC makes every reply pass the Id check unless a test overrides Id.
        const auto id = ServerIdFromMac(reply.Mac);
        reply.Id = std::string(id.begin(), id.end());
        return reply;
    }

    static std::vector<uint8_t> bytesOf(const TDiscoveryReply& reply)
    {
        const auto packed = BuildDiscoveryReply(reply);
        return std::vector<uint8_t>(packed.begin(), packed.end());
    }

    // A peer on eth0 that answers every discovery request with these datagrams.
    void peerAnswering(uint32_t ip, std::vector<std::vector<uint8_t>> datagrams, int delayMs = 0,
        const std::string& adapter = "eth0")
    {
        // The handler answers only datagrams of request size and ignores everything else. Each
        // request is answered with all the datagrams, each one sent delayMs after the request.
        net.addUdpPeer(adapter, ip, kServerUdpPort, [datagrams, delayMs](const platform::FakeDatagram& d) {
            std::vector<platform::FakeReply> out;
            if (d.bytes.size() != TDiscoveryRequest::kSize)
                return out;
            for (const auto& bytes : datagrams)
                out.push_back(platform::FakeReply { bytes, delayMs, std::nullopt });
            return out;
        });
    }

    // The same board (one MAC) on both of the computer's segments; eth0's copy answers
    // `eth0DelayMs` after each request. One pass; the records found.
    std::vector<TDiscoveredServer> twoAdapterPass(int eth0DelayMs)
    {
        openAdapters(2);
        auto onEth0 = BoardOn(0, 21, 0xB1, "TWICE");
        onEth0.faults.discoveryDelayMs = eth0DelayMs;
        auto onEth1 = onEth0;
        // eth1's copy gets a different address, so the stored record shows which adapter its reply
        // came through.
        onEth1.ip = Ipv4Address { 10, 1, 0, 21 };
        onEth1.faults.discoveryDelayMs = 0;
        addBoard("eth0", onEth0);
        addBoard("eth1", onEth1);
        // Sending takes 4000 ms with two adapters (see the schedule test), so an eth0 delay longer
        // than that lands eth0's replies after collection has begun.
        FindTarvelSend();
        // Filter 0 and one idle wait.
        const int n = FindTarvel(found, 0, 1);
        return std::vector<TDiscoveredServer>(found.begin(), found.begin() + n);
    }

    // Sized to kDiscoveryCapacity. Tests that expect fewer records read only the first n entries.
    std::array<TDiscoveredServer, kDiscoveryCapacity> found {};
};

} // namespace

TEST_F(DiscoveryTest, EachAdapterGetsFiveRequestsHalfASecondApartWithItsMacStampAndSequence)
{
    openAdapters(2);
    net.setLocalTime(platform::LocalDateTime { 2024, 3, 5, 14, 7, 9 });
    // DiscoverySequence is global and keeps counting across tests, so sequence numbers are checked
    // relative to its value here.
    const uint32_t first = DiscoverySequence.load();
    const uint64_t start = net.nowMs();

    FindTarvelSend();

    // eth0 sends at 0, 500, 1000, 1500 and 2000 ms. eth1's first send follows at once at 2000 ms
    // and its fifth at 4000 ms, so the call lasts 4000 ms.
    EXPECT_EQ(net.nowMs() - start, 4000u) << "no pause after each adapter's fifth send";
    const auto eth0 = discoverySends("eth0");
    const auto eth1 = discoverySends("eth1");
    ASSERT_EQ(eth0.size(), 5u);
    ASSERT_EQ(eth1.size(), 5u);
    for (int k = 0; k < 5; ++k) {
        for (const auto* sends : { &eth0, &eth1 }) {
            const bool second = sends == &eth1;
            const auto& send = (*sends)[k];
            EXPECT_EQ(send.atMs - start, (second ? 2000u : 0u) + 500u * k);
            // Every request goes to the broadcast address on port 7303.
            EXPECT_EQ(send.to, (platform::SockAddrIn { platform::kBroadcastIp, 7303 }));
            TDiscoveryRequest request;
            ASSERT_TRUE(request.unpack(send.bytes));
            EXPECT_EQ(request.ClientMac, second ? test::kPcMac1 : test::kPcMac0);
            // One sequence number per request: eth0 takes first to first + 4, and eth1 takes first
            // + 5 to first + 9.
            EXPECT_EQ(request.Sequence, first + (second ? 5u : 0u) + k);
            // One stamp for the whole call, although the clock moved on meanwhile.
            EXPECT_EQ(request.ClockStamp, MakeClockStamp(LocalDateTime { 2024, 3, 5, 14, 7, 9 }));
        }
    }
    EXPECT_EQ(DiscoverySequence.load(), first + 10);
}

TEST_F(DiscoveryTest, ClockStampBlockIsZeroFilledThenStamped)
{
    openAdapters();
    net.setLocalTime(platform::LocalDateTime { 2024, 3, 5, 14, 7, 9 });
    std::array<uint8_t, TClockStamp::kSize> block;
    // Every byte starts as 0xCC, so any half-slot that is not rewritten fails the check below.
    block.fill(0xCC);
    // This overload reads the fake network's local time and writes all seven words in place.
    MakeClockStamp(block);
    // The six values followed by their sum: 2024 + 3 + 5 + 14 + 7 + 9 = 2062.
    const std::array<uint32_t, 7> expected { 2024, 3, 5, 14, 7, 9, 2062 };
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(ReadU32(block, 4 * i), expected[i]) << "slot " << i << " (high half must be zero)";
}

TEST_F(DiscoveryTest, FailedSendGetsNoPauseButStillTakesASequenceNumberAndIsLogged)
{
    openAdapters();
    const uint32_t first = DiscoverySequence.load();
    const uint64_t start = net.nowMs();
    // The first two sends through this socket fail with WSAENETDOWN.
    net.failNextSend(AdapterSocket[0].load(), platform::WSAENETDOWN, 2);

    FindTarvelSend();

    const auto sends = discoverySends("eth0");
    // Only the three successful sends reach the network.
    ASSERT_EQ(sends.size(), 3u);
    std::vector<uint64_t> at;
    std::vector<uint32_t> sequence;
    for (const auto& s : sends) {
        at.push_back(s.atMs - start);
        TDiscoveryRequest r;
        r.unpack(s.bytes);
        sequence.push_back(r.Sequence - first);
    }
    // The successful sends start at 0 ms: the two failed sends cost no pause, and the later ones
    // stay 500 ms apart.
    EXPECT_EQ(at, (std::vector<uint64_t> { 0, 500, 1000 }));
    // The offsets are 2, 3 and 4 because the failed sends still used up numbers 0 and 1.
    EXPECT_EQ(sequence, (std::vector<uint32_t> { 2, 3, 4 }));
    EXPECT_TRUE(logged("FindTarvelSend(" + std::to_string(AdapterSocket[0].load())
        + ") : sendto : call failed !10050 WSAENETDOWN"));
}

TEST_F(DiscoveryTest, NothingIsSentOrCollectedWhileTheSocketsAreClosed)
{
    openAdapters();
    CloseAllSockets();
    FindTarvelSend();
    EXPECT_TRUE(net.sent().empty());
    const uint64_t start = net.nowMs();
    EXPECT_EQ(FindTarvel(found, 0, 1), 0);
    // With no socket open there is no wait and no closing pause.
    EXPECT_EQ(net.nowMs(), start) << "FindTarvel must return at once";
}

TEST_F(DiscoveryTest, NobodyAnsweringReturnsZeroThreeSecondsAfterTheStart)
{
    openAdapters();
    FindTarvelSend(); // the five echoes of the own request are read and dropped
    const uint64_t start = net.nowMs();
    EXPECT_EQ(FindTarvel(found, 0, 1), 0);
    // One 3000-ms idle wait for a first reply, then the closing pause. The echoes neither count as
    // replies nor restart the wait.
    EXPECT_EQ(net.nowMs() - start, 3000u + kDiscoveryEndPauseMs);
}

TEST_F(DiscoveryTest, IdleWaitLimitBelowOneCountsAsOneAndTwoMeansTwoIdleWaits)
{
    openAdapters();
    // Limits 0, -4 and 1 each give one 3000-ms idle wait, and 2 gives two waits, 6000 ms in all.
    // No reply arrives in any of them.
    for (const auto& [limit, expectedMs] :
        std::vector<std::pair<int, uint64_t>> { { 0, 3000 }, { -4, 3000 }, { 1, 3000 }, { 2, 6000 } }) {
        const uint64_t start = net.nowMs();
        EXPECT_EQ(FindTarvel(found, 0, limit), 0);
        EXPECT_EQ(net.nowMs() - start, expectedMs + kDiscoveryEndPauseMs) << "limit " << limit;
    }
}

TEST_F(DiscoveryTest, ThreeBoardsAreFoundWithEveryFieldAndTheAdapterIndex)
{
    openAdapters();
    auto one = BoardOn(0, 21, 0xA1, "ALPHA");
    one.model = "RX300";
    one.text32 = "carried to the tree";
    one.firmwareVersion = "3.1.4";
    one.configdVersion = "1.24";
    one.networkType = 1;
    one.softwareBus = 1;
    one.usbPortCount = 4;
    addBoard("eth0", one);
    addBoard("eth0", BoardOn(0, 22, 0xA2, "BRAVO"));
    auto three = BoardOn(0, 23, 0xA3, "CHARLIE");
    // An empty model is stored as the default model name, as checked at the end of this test.
    three.model = "";
    addBoard("eth0", three);

    FindTarvelSend();
    const int n = FindTarvel(found, 0, 1);

    ASSERT_EQ(n, 3);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i)
        names.push_back(found[i].nameText());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "ALPHA", "BRAVO", "CHARLIE" }));
    const auto alpha
        = std::find_if(found.begin(), found.begin() + n, [](auto& s) { return s.nameText() == "ALPHA"; });
    EXPECT_EQ(alpha->ipText(), "10.0.0.21");
    EXPECT_EQ(alpha->Mac, one.mac);
    EXPECT_EQ(alpha->Id, IdOf(one));
    EXPECT_EQ(alpha->modelText(), "RX300");
    EXPECT_EQ(alpha->text32(), "carried to the tree");
    EXPECT_EQ(alpha->firmwareVersionText(), "3.1.4");
    EXPECT_EQ(alpha->configdVersionText(), "1.24");
    EXPECT_EQ(alpha->NetworkType, 1u);
    EXPECT_EQ(alpha->SoftwareBus, 1u);
    EXPECT_EQ(alpha->UsbPortCount, 4u);
    EXPECT_EQ(alpha->AdapterIndex, 0u);
    const auto charlie
        = std::find_if(found.begin(), found.begin() + n, [](auto& s) { return s.nameText() == "CHARLIE"; });
    EXPECT_EQ(charlie->modelText(), "USB Multifunction Server");
}

TEST_F(DiscoveryTest, CollectingEndsHalfASecondAfterTheLastReply)
{
    openAdapters();
    addBoard("eth0", BoardOn(0, 21, 0xA1));
    // This peer has no handler, so it answers nothing itself and sends only what peerSendAt
    // schedules.
    const auto peer = net.addUdpPeer("eth0", 0x0A000033u, kServerUdpPort, {});
    FindTarvelSend();
    const uint64_t start = net.nowMs();
    // Each late reply falls inside the 0.5-s wait that follows the one before it.
    net.peerSendAt(peer, start + 400, bytesOf(replyOf(0x51, "LATE1")), { test::kPcIp0, 7303 });
    net.peerSendAt(peer, start + 800, bytesOf(replyOf(0x52, "LATE2")), { test::kPcIp0, 7303 });
    net.peerSendAt(peer, start + 1400, bytesOf(replyOf(0x53, "TOOLATE")), { test::kPcIp0, 7303 });

    // Three records are found: the board, LATE1 and LATE2. TOOLATE, sent at 1400 ms, misses the
    // wait that ended at 800 + 500 = 1300 ms.
    EXPECT_EQ(FindTarvel(found, 0, 1), 3);
    EXPECT_EQ(net.nowMs() - start, 800u + 500u + kDiscoveryEndPauseMs);
}

TEST_F(DiscoveryTest, InvalidRepliesAndTheOwnEchoAreDroppedWithoutALogLine)
{
    openAdapters();
    const auto good = replyOf(0x01, "GOOD");
    std::vector<std::vector<uint8_t>> bad;
    auto shorter = bytesOf(replyOf(0x02));
    shorter.pop_back(); // 172 bytes
    bad.push_back(shorter);
    auto longer = bytesOf(replyOf(0x03));
    longer.push_back(0); // 174 bytes
    bad.push_back(longer);
    auto lower = replyOf(0x0A);
    lower.Id = "00090a";
    bad.push_back(bytesOf(lower));
    auto wrongId = replyOf(0x04);
    wrongId.Id = "000905";
    bad.push_back(bytesOf(wrongId));
    auto otherType = replyOf(0x06);
    // CONFIGD_UDS is refused by filter 0.
    otherType.ConfigdType = CONFIGD_UDS;
    bad.push_back(bytesOf(otherType));
    bad.push_back(bytesOf(good));
    // One peer sends all six datagrams in answer to each of the five requests, with the valid one
    // last.
    peerAnswering(0x0A000031u, bad);

    FindTarvelSend();
    const int n = FindTarvel(found, 0, 1);

    // The valid reply arrives once per request, five times in all, yet it is stored only once.
    ASSERT_EQ(n, 1) << "only the valid reply of ConfigdType 0 is stored";
    EXPECT_EQ(found[0].nameText(), "GOOD");
    EXPECT_FALSE(logged("FindTarvel()")) << "drops leave no log line";
}

TEST_F(DiscoveryTest, FilterDecidesWhichConfigdTypesAreKept)
{
    openAdapters();
    std::vector<std::vector<uint8_t>> replies;
    // Types 0 to 3, each with its own MAC and a name from T0 to T3.
    for (uint32_t type = 0; type < 4; ++type) {
        auto r = replyOf(static_cast<uint8_t>(0x10 + type), "T" + std::to_string(type));
        r.ConfigdType = type;
        replies.push_back(bytesOf(r));
    }
    peerAnswering(0x0A000031u, replies);
    // Filter 7 keeps all four types.
    const std::vector<std::pair<int, std::vector<std::string>>> cases {
        { 0, { "T0" } },
        { 1, { "T1" } },
        { 2, { "T1", "T2" } },
        { 7, { "T0", "T1", "T2", "T3" } },
    };
    for (const auto& [filter, expected] : cases) {
        // Each filter gets its own send and collection pass, and found is overwritten from its
        // start.
        FindTarvelSend();
        const int n = FindTarvel(found, filter, 1);
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i)
            names.push_back(found[i].nameText());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, expected) << "filter " << filter;
    }
}

TEST_F(DiscoveryTest, DatagramOverTheReceiveSizeIsAReceiveErrorAndIsDropped)
{
    openAdapters();
    std::vector<uint8_t> huge = bytesOf(replyOf(0x07, "HUGE"));
    // One byte over kDiscoveryReceiveSize makes recvfrom fail on this datagram.
    huge.resize(kDiscoveryReceiveSize + 1, 0);
    peerAnswering(0x0A000031u, { huge, bytesOf(replyOf(0x08, "FITS")) });

    FindTarvelSend();
    const int n = FindTarvel(found, 0, 1);

    ASSERT_EQ(n, 1);
    EXPECT_EQ(found[0].nameText(), "FITS");
    // The failure is logged, and the next datagram from the same peer is still read and stored.
    EXPECT_TRUE(logged("FindTarvel() : recvfrom : call failed! 10040 - "));
}

// The same board (one MAC) on both of the computer's segments; eth0's copy answers
// `eth0DelayMs` after each request. Returns the records found.
TEST_F(DiscoveryTest, SameServerOnTwoAdaptersWaitingTogetherIsKeptFromTheFirstSlotVisited)
{
    // Both replies wait when the collection starts: the sockets are visited in slot order.
    const auto records = twoAdapterPass(0);
    // One record is kept, with AdapterIndex 0 and eth0's address. The reply through slot 0 is
    // stored first, and the later copy of the same server is dropped.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].nameText(), "TWICE");
    EXPECT_EQ(records[0].AdapterIndex, 0u);
    EXPECT_EQ(records[0].ipText(), "10.0.0.21");
}

TEST_F(DiscoveryTest, SameServerOnTwoAdaptersIsKeptFromTheSocketReadFirst)
{
    // eth0's replies come only after eth1's was read: eth1's record stays.
    const auto records = twoAdapterPass(4100);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].AdapterIndex, 1u);
    EXPECT_EQ(records[0].ipText(), "10.1.0.21");
}

TEST_F(DiscoveryTest, ServersBeyondTheArrayAreNotStoredAndNothingIsWrittenPastIt)
{
    // The bound is the caller's array, whatever its size: here one short of the servers.
    constexpr int kArray = kManyServers + 4;
    openAdapters();
    // kArray + 1 boards, each with its own MAC ending and address: one more board than the span
    // can hold.
    for (int i = 0; i < kArray + 1; ++i) {
        auto setup = BoardOn(0, 10 + i, static_cast<uint8_t>(i + 1));
        addBoard("eth0", setup);
    }
    // The array has one slot more than is passed. The extra slot holds a sentinel name that must
    // survive the pass.
    std::array<TDiscoveredServer, kArray + 1> records {};
    SetText(records.back().Name, "SENTINEL");

    FindTarvelSend();
    // The span of kArray entries sets the bound, so the last element of records lies outside it.
    const int n = FindTarvel(std::span(records).first(kArray), 0, 1);

    EXPECT_EQ(n, kArray);
    EXPECT_EQ(records.back().nameText(), "SENTINEL");
    std::vector<ServerIdChars> ids;
    for (int i = 0; i < n; ++i)
        ids.push_back(records[i].Id);
    std::sort(ids.begin(), ids.end());
    // After sorting, equal neighbours would mean one server stored in two slots.
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "a server was stored twice";
    // Running out of room is logged.
    EXPECT_TRUE(logged("FindTarvel() : server is too much ??"));
}

TEST_F(DiscoveryTest, StopFlagSetWhileServersAnswerReturnsZero)
{
    openAdapters();
    addBoard("eth0", BoardOn(0, 21, 0xA1));
    FindTarvelSend();
    const uint64_t start = net.nowMs();
    // The stop comes 100 ms in, after the board's reply has been stored.
    net.scheduleAt(start + 100, [] { DiscoveryStopFlag = true; });

    // A stop makes the call return 0 even though a record was already written into found[0].
    EXPECT_EQ(FindTarvel(found, 0, 1), 0);
    EXPECT_EQ(found[0].nameText(), "BOARD161") << "the record was filled before the stop";
    EXPECT_LT(net.nowMs() - start, 1000u) << "the stop ends the collection after its current wait";
}

TEST_F(DiscoveryTest, FailedWaitIsLoggedAndCountsAsIdle)
{
    openAdapters();
    // The next select fails with WSAENETDOWN.
    net.failNext(platform::FakeCall::Select, platform::WSAENETDOWN);
    const uint64_t start = net.nowMs();
    EXPECT_EQ(FindTarvel(found, 0, 1), 0);
    // With limit 1, the failed wait uses up the single idle wait, so only the closing pause
    // passes.
    EXPECT_EQ(net.nowMs() - start, static_cast<uint64_t>(kDiscoveryEndPauseMs));
    EXPECT_TRUE(logged("FindTarvel() : select : call error! 10050 WSAENETDOWN"));
}

TEST_F(DiscoveryTest, BoardOffTheSubnetAnsweringByBroadcastIsFound)
{
    openAdapters();
    // 10.9.0.5/24 has no route back to 10.0.0.1: it broadcasts its reply on the segment.
    auto far = BoardOn(9, 5, 0xC1, "FARAWAY");
    addBoard("eth0", far);

    FindTarvelSend();
    ASSERT_EQ(FindTarvel(found, 0, 1), 1);
    EXPECT_EQ(found[0].nameText(), "FARAWAY");
    EXPECT_EQ(found[0].ipText(), "10.9.0.5");
    // The record takes the sender address of the broadcast reply and the index of the adapter it
    // came through.
    EXPECT_EQ(found[0].AdapterIndex, 0u);
}

// --- Stop requests -------------------------------------------------------------

namespace {

// How a stop reaches discovery: the main window's closing flag, or the stop of the
// worker thread that runs it (made known by its StopScope).
const struct {
    const char* name;
    // True raises DiscoveryStopFlag; false sets ownStop and signals the wake event given to the
    // StopScope.
    bool closingFlag;
} kStops[] = { { "closing flag", true }, { "the thread's own stop", false } };

} // namespace

TEST_F(DiscoveryTest, StopDuringTheBroadcastsSendsNoMoreAndEndsThePauseAtOnce)
{
    openAdapters(2);
    for (const auto& c : kStops) {
        SCOPED_TRACE(c.name);
        // DiscoveryStopFlag is global, so each case starts with it cleared.
        DiscoveryStopFlag = false;
        std::atomic<bool> ownStop { false };
        platform::WakeEvent ownSignal;
        // The scope ties ownStop and ownSignal to the running thread for the length of this
        // iteration.
        StopScope scope([&] { return ownStop.load(); }, ownSignal);
        // The previous case's sends are cleared so the counts below cover this call only.
        net.clearSent();
        const uint32_t first = DiscoverySequence.load();
        const uint64_t start = net.nowMs();
        // Inside the pause after the second request through eth0.
        net.scheduleAt(start + 750, [&] {
            // The stop is raised from a task on the virtual clock, so it lands at exactly 750 ms.
            if (c.closingFlag) {
                DiscoveryStopFlag = true;
            } else {
                ownStop = true;
                ownSignal.Set();
            }
        });

        FindTarvelSend();

        // The call returns at 750 ms, not at 1000 ms when the pause would have ended.
        EXPECT_EQ(net.nowMs() - start, 750u) << "the pause was not cut when the stop came";
        EXPECT_EQ(discoverySends("eth0").size(), 2u);
        EXPECT_TRUE(discoverySends("eth1").empty()) << "the next adapter was still sent through";
        // Only two requests were built, so none was built after the stop.
        EXPECT_EQ(DiscoverySequence.load(), first + 2) << "a request was built after the stop";
    }
}

TEST_F(DiscoveryTest, StopDuringAWaitEndsCollectingAtOnceWithZero)
{
    // Where the stop lands: in the 3-s wait for a first reply that never comes, or in the
    // 0.5-s wait after a server answered.
    const struct {
        const char* name;
        bool boardAnswers;
        uint64_t stopAfterMs;
    } waits[] = { { "first reply awaited, nobody answering", false, 1250 }, { "after a reply", true, 250 } };
    // A stop at 1250 ms falls inside the 3000-ms first wait. A stop at 250 ms falls inside the
    // 500-ms wait opened by the board's immediate reply.
    openAdapters();
    for (const auto& w : waits) {
        for (const auto& c : kStops) {
            SCOPED_TRACE(std::string(w.name) + ", " + c.name);
            // Boards from the previous case are removed, so the nobody-answering case really gets
            // no reply.
            boards.clear();
            if (w.boardAnswers)
                addBoard("eth0", BoardOn(0, 21, 0xA1));
            DiscoveryStopFlag = false;
            std::atomic<bool> ownStop { false };
            platform::WakeEvent ownSignal;
            StopScope scope([&] { return ownStop.load(); }, ownSignal);
            // Each case has its own send pass, so the board's replies arrive inside this case's
            // collection.
            FindTarvelSend();
            const uint64_t start = net.nowMs();
            net.scheduleAt(start + w.stopAfterMs, [&] {
                if (c.closingFlag) {
                    DiscoveryStopFlag = true;
                } else {
                    ownStop = true;
                    ownSignal.Set();
                }
            });

            // The result is zero even when a record was read.
            EXPECT_EQ(FindTarvel(found, 0, 1), 0);
            // The call returns exactly at the stop, skipping the rest of the wait and the closing
            // pause.
            EXPECT_EQ(net.nowMs() - start, w.stopAfterMs) << "the stop waited for the end of the wait";
        }
    }
}

TEST_F(DiscoveryTest, WaitsKeepTheFirstWaitAtThreeSecondsToTheMillisecond)
{
    // A reply just inside the first wait is taken and the collection ends 0.5 s after
    // it; a reply just after it is not waited for (the last case: its reply is left).
    const struct {
        const char* name;
        uint64_t replyAtMs;
        int found;
        uint64_t endsAtMs;
    } cases[] = {
        { "a millisecond before the end", 2999, 1, 2999 + 500 },
        { "at the end", 3000, 1, 3000 + 500 },
        { "a millisecond after the end", 3001, 0, 3000 },
        // The closing pause follows the wait's end: a reply during it is left too.
        { "during the closing pause", 3000 + kDiscoveryEndPauseMs / 2, 0, 3000 },
    };
    openAdapters();
    // No FindTarvelSend runs in these cases. The peer's reply is scheduled on the clock, so its
    // time relative to the start of FindTarvel is exact.
    const auto peer = net.addUdpPeer("eth0", 0x0A000033u, kServerUdpPort, {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // found is cleared so a record from a previous case cannot count.
        found = {};
        const uint64_t start = net.nowMs();
        net.peerSendAt(peer, start + c.replyAtMs, bytesOf(replyOf(0x51, "EDGE")), { test::kPcIp0, 7303 });
        EXPECT_EQ(FindTarvel(found, 0, 1), c.found);
        EXPECT_EQ(net.nowMs() - start, c.endsAtMs + kDiscoveryEndPauseMs);
        // A reply left unread is no part of the next case.
        net.advanceMs(1000);
        FindTarvel(found, 0, 1);
    }
}

// Datagrams that answer no request of ours once kept a pass open: every one of them
// started the wait anew, so three a second kept the tree empty for as long as they came.
// Only a valid reply starts the wait anew, and whatever arrives the collection ends 3 s
// + 0.5 s after it began.
TEST_F(DiscoveryTest, OnlyValidRepliesExtendTheWaitAndTheCollectionEndsWithinItsWaitsWhateverArrives)
{
    // A well-formed request from another MAC with sequence 7. To the collector it is just another
    // datagram that is not a reply.
    const auto request = BuildDiscoveryRequest({ 0x02, 0, 0, 0, 0x77, 0x01 }, {}, 7);
    auto wrongId = replyOf(0x61, "WRONGID");
    wrongId.Id = "FFFFFF";
    auto otherType = replyOf(0x62, "UDSTYPE");
    otherType.ConfigdType = CONFIGD_UDS;
    const struct {
        const char* name;
        std::vector<uint8_t> trickle; // sent every 300 ms for a minute
        std::optional<uint64_t> boardAnswersAtMs; // a valid reply of ConfigdType 0
        int found;
        uint64_t endsAtMs;
    } cases[] = {
        { "junk bytes, nobody answering", std::vector<uint8_t>(40, 0x5A), std::nullopt, 0, 3000 },
        { "another program's discovery requests", std::vector<uint8_t>(request.begin(), request.end()),
            std::nullopt, 0, 3000 },
        { "a reply whose Id is not its MAC's", bytesOf(wrongId), std::nullopt, 0, 3000 },
        { "junk after a board answered", std::vector<uint8_t>(40, 0x5A), 1000, 1, 1000 + 500 },
        { "valid replies of a filtered-out type without end", bytesOf(otherType), std::nullopt, 0,
            static_cast<uint64_t>(kFirstReplyWaitMs + kNextReplyWaitMs) },
        { "valid replies without end after a board answered", bytesOf(otherType), 1000, 1,
            static_cast<uint64_t>(kFirstReplyWaitMs + kNextReplyWaitMs) },
    };
    // Junk, foreign requests and replies that fail the Id check never extend the 3000-ms first
    // wait, and junk after the board's reply at 1000 ms still lets the collection end at 1500 ms.
    // A filtered-out type arriving every 300 ms ends at kFirstReplyWaitMs + kNextReplyWaitMs,
    // whether or not a board was stored.
    openAdapters();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        found = {};
        const auto peer = net.addUdpPeer("eth0", 0x0A000044u, kServerUdpPort, {});
        const uint64_t start = net.nowMs();
        // Up to 200 sends, 300 ms apart, reaching far beyond any expected end of the collection.
        for (uint64_t at = 300; at <= 60000; at += 300)
            net.peerSendAt(peer, start + at, c.trickle, { test::kPcIp0, kServerUdpPort });
        const auto board = net.addUdpPeer("eth0", 0x0A000045u, kServerUdpPort, {});
        if (c.boardAnswersAtMs)
            net.peerSendAt(board, start + *c.boardAnswersAtMs, bytesOf(replyOf(0x63, "VALID")),
                { test::kPcIp0, kServerUdpPort });

        EXPECT_EQ(FindTarvel(found, 0, 1), c.found);
        EXPECT_EQ(net.nowMs() - start, c.endsAtMs + kDiscoveryEndPauseMs);
        net.removeUdpPeer(peer);
        net.removeUdpPeer(board);
        // What the peers would still have sent is left unread in the next case's way.
        net.advanceMs(60000);
        FindTarvel(found, 0, 1);
    }
}
