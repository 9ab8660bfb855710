// QueryConfig and SetConfig over the in-memory network: attempts and their timings,
// the matching rules, statuses and their message boxes, and replies that come short,
// long, split or not at all. Every wait runs on the virtual clock.

#include "link/Transport.h"

#include "platform/MessagePump.h"
#include "platform/Workerthread.h"
#include "transport_fixture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace veltrane;
using namespace veltrane::link;
using test::BoardOn;
using test::IdOf;
using test::ReplyTo;
using test::ScriptedReply;

namespace {

constexpr uint32_t kServerIp = 0x0A000014u; // 10.0.0.20
const ServerIdChars kServerId { '0', '0', '0', '0', 'C', '7' };

TRequestHeader Request(uint32_t opcode, uint32_t direction, const ServerIdChars& id = kServerId)
{
    return MakeRequestHeader(id, opcode, direction);
}

std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 13);
    return bytes;
}

class TransportTest : public test::LinkOnFakeNet {
protected:
    // When each configuration request went out, relative to `start`.
    std::vector<uint64_t> sendTimes(uint64_t start)
    {
        std::vector<uint64_t> out;
        for (const auto& s : configSends())
            out.push_back(s.atMs - start);
        return out;
    }
};

} // namespace

// --- Attempts and timings ---------------------------------------------------

TEST_F(TransportTest, QueryWithoutAnswerOverUdpSendsThreeCopiesPerAttemptAndEchoesShortenTheAttempts)
{
    openAdapters();
    const uint64_t start = net.nowMs();
    TReplyHeader reply;
    EXPECT_EQ(QueryConfig(Request(OPCODE_SNMP, 0), &reply, {}), -1);
    // The three echoes of the own copies count as misses: one receive time-out ends each attempt.
    EXPECT_EQ(sendTimes(start), (std::vector<uint64_t> { 0, 0, 0, 700, 700, 700, 1400, 1400, 1400 }));
    EXPECT_EQ(net.nowMs() - start, 2100u);
}

TEST_F(TransportTest, QueryWithoutAnswerOverTcpSendsOncePerAttemptAndWaitsTwoTimeOuts)
{
    openAdapters();
    scriptTcpServer(kServerIp, [](auto&, auto&) { return std::vector<ScriptedReply> {}; });
    useTcp(kServerIp);
    const uint64_t start = net.nowMs();
    EXPECT_EQ(QueryConfig(Request(OPCODE_SNMP, 0), nullptr, {}), -1);
    EXPECT_EQ(sendTimes(start), (std::vector<uint64_t> { 0, 2000, 4000 }));
    EXPECT_EQ(net.nowMs() - start, 6000u);
}

TEST_F(TransportTest, SetWithoutAnswerMakesSevenAttemptsOfTwoTimeOutsEach)
{
    struct Case {
        const char* name;
        bool tcp;
        uint32_t opcode;
        bool lastChunk;
        uint64_t attemptMs;
    };
    const Case cases[] = {
        { "udp", false, OPCODE_TIME, false, 1400 },
        { "tcp", true, OPCODE_TIME, false, 2000 },
        { "udp firmware chunk", false, OPCODE_UPGRADE_FIRMWARE, false, 1400 },
        { "udp last firmware chunk", false, OPCODE_UPGRADE_FIRMWARE, true, 30 * 700 },
        { "tcp last firmware chunk", true, OPCODE_UPGRADE_FIRMWARE, true, 30 * 1000 },
        { "last-chunk flag on another opcode", false, OPCODE_TIME, true, 1400 },
    };
    openAdapters();
    scriptTcpServer(kServerIp, [](auto&, auto&) { return std::vector<ScriptedReply> {}; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tcp)
            useTcp(kServerIp);
        else
            ConfigSocketIndex = 0;
        LastChunkFlag = c.lastChunk;
        net.clearSent();
        const uint64_t start = net.nowMs();
        const std::vector<uint8_t> payload(16, 0x5A);
        EXPECT_EQ(SetConfig(Request(c.opcode, 1), payload, nullptr), -1);
        std::vector<uint64_t> expected;
        for (uint64_t k = 0; k < 7; ++k)
            expected.push_back(k * c.attemptMs);
        EXPECT_EQ(sendTimes(start), expected);
        EXPECT_EQ(net.nowMs() - start, 7 * c.attemptMs);
    }
}

TEST_F(TransportTest, UdpGoesThroughTheSelectedAdapterWithItsMacAndTcpCarriesAdapterZerosMac)
{
    openAdapters(2);
    ConfigSocketIndex = 1;
    QueryConfig(Request(OPCODE_LOGOUT, 0), nullptr, {});
    auto sends = configSends();
    ASSERT_FALSE(sends.empty());
    for (const auto& s : sends) {
        EXPECT_EQ(s.adapter, "eth1");
        EXPECT_EQ(s.socket, AdapterSocket[1].load());
        EXPECT_EQ(s.to, (platform::SockAddrIn { platform::kBroadcastIp, 7303 }));
        EXPECT_EQ(headerOf(s).ClientMac, test::kPcMac1);
    }

    const uint32_t eth1Server = 0x0A010014u;
    scriptTcpServer(eth1Server,
        [](const TRequestHeader& h, auto&) { return std::vector<ScriptedReply> { { ReplyTo(h, 0) } }; });
    useTcp(eth1Server);
    EXPECT_EQ(QueryConfig(Request(OPCODE_LOGOUT, 0), nullptr, {}), 0);
    sends = configSends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].kind, platform::SocketKind::Tcp);
    EXPECT_EQ(headerOf(sends[0]).ClientMac, test::kPcMac0);
}

TEST_F(TransportTest, EmptyOrOutOfRangeSlotIsRefusedWithoutTouchingASocket)
{
    openAdapters();
    for (int index : { -1, 3, 10, 29, 30 }) {
        SCOPED_TRACE(index);
        ConfigSocketIndex = index;
        EXPECT_EQ(QueryConfig(Request(OPCODE_LOGOUT, 0), nullptr, {}), -1);
        EXPECT_EQ(SetConfig(Request(OPCODE_TIME, 1), std::vector<uint8_t>(4), nullptr), -1);
    }
    EXPECT_TRUE(net.sent().empty());
}

TEST_F(TransportTest, SendErrorEndsTheTransactionAtOnce)
{
    openAdapters();
    const auto s = AdapterSocket[0].load();
    const uint64_t start = net.nowMs();
    net.failNextSend(s, platform::WSAENETDOWN);
    EXPECT_EQ(QueryConfig(Request(OPCODE_SNMP, 0), nullptr, {}), -1);
    net.failNextSend(s, platform::WSAENETDOWN);
    EXPECT_EQ(SetConfig(Request(OPCODE_UPGRADE_FIRMWARE, 1), std::vector<uint8_t>(524), nullptr), -1);
    EXPECT_EQ(net.nowMs(), start);
    EXPECT_TRUE(configSends().empty());
    EXPECT_TRUE(traced(" SetConfig\n")) << "a failed upload send is traced";
}

TEST_F(TransportTest, ReceiveErrorOtherThanTimeOutEndsOnlyTheAttempt)
{
    openAdapters();
    scriptUdpServer(kServerIp, [](const TRequestHeader& h, auto&) {
        return std::vector<ScriptedReply> { { ReplyTo(h, 0), 100 } };
    });
    net.failNext(platform::FakeCall::Receive, platform::WSAECONNRESET);
    const uint64_t start = net.nowMs();
    EXPECT_EQ(SetConfig(Request(OPCODE_TIME, 1), std::vector<uint8_t>(8), nullptr), 0);
    EXPECT_EQ(sendTimes(start), (std::vector<uint64_t> { 0, 0 })) << "the failed read ended attempt one";
    EXPECT_TRUE(logged("SetConfig() : recvfrom : call failed! 10054 : WSAECONNRESET"));
}

// --- Matching ------------------------------------------------------------------

TEST_F(TransportTest, ForeignReplyIsAMissForAQueryButIgnoredByASet)
{
    // Each request gets first a reply for another server and one for another opcode,
    // then, a second later, the real one. The foreign replies count as misses in a
    // query, so its first attempt ends at the first receive time-out and it asks
    // again; a set passes over them and takes the real reply in its first attempt.
    openAdapters();
    scriptTcpServer(kServerIp, [](const TRequestHeader& h, auto&) {
        TRequestHeader otherServer = h;
        otherServer.ServerId[5] = 'D';
        TRequestHeader otherOpcode = h;
        otherOpcode.Opcode = h.Opcode + 1;
        return std::vector<ScriptedReply> { { ReplyTo(otherServer, 0) }, { ReplyTo(otherOpcode, 0) },
            { ReplyTo(h, 0), 1500 } };
    });
    useTcp(kServerIp);

    uint64_t start = net.nowMs();
    EXPECT_EQ(QueryConfig(Request(OPCODE_LOGOUT, 0), nullptr, {}), 0);
    EXPECT_EQ(sendTimes(start), (std::vector<uint64_t> { 0, 1000 }));

    net.clearSent();
    start = net.nowMs();
    EXPECT_EQ(SetConfig(Request(OPCODE_TIME, 1), std::vector<uint8_t>(8), nullptr), 0);
    EXPECT_EQ(sendTimes(start), (std::vector<uint64_t> { 0 }));
}

TEST_F(TransportTest, OwnEchoNeverMatchesAndAReplyCarryingTheOwnMacIsTakenForOne)
{
    openAdapters();
    // A "reply" that copies the request, ClientMac included, is what the own echo looks like.
    scriptUdpServer(kServerIp,
        [](const TRequestHeader& h, auto&) { return std::vector<ScriptedReply> { { test::BytesOf(h) } }; });
    EXPECT_EQ(SetConfig(Request(OPCODE_TIME, 1), std::vector<uint8_t>(8), nullptr), -1);
    EXPECT_EQ(QueryConfig(Request(OPCODE_LOGOUT, 0), nullptr, {}), -1);
}

TEST_F(TransportTest, UdpAnswersLeftFromAnEarlierTransactionAreNotTakenForTheNext)
{
    // The server answers every request it hears with the status of the moment. A query
    // goes out three times, so two of its answers are left unread; a set resent after
    // its first attempt timed out gets two answers, one of them left. Both kinds of
    // leftover match the next request with the same server, opcode and direction.
    openAdapters();
    int32_t status = 0;
    int delayMs = 0;
    scriptUdpServer(kServerIp, [&](const TRequestHeader& h, auto&) {
        return std::vector<ScriptedReply> { { ReplyTo(h, status), delayMs } };
    });

    status = CONFIG_LOGIN_INCORRECT;
    TReplyHeader reply;
    ASSERT_EQ(QueryConfig(Request(OPCODE_LOGIN, 0), &reply, {}), 0);
    ASSERT_EQ(reply.Status, CONFIG_LOGIN_INCORRECT);
    status = CONFIG_OK;
    ASSERT_EQ(QueryConfig(Request(OPCODE_LOGIN, 0), &reply, {}), 0);
    EXPECT_EQ(reply.Status, CONFIG_OK) << "the query took an answer to the one before";

    // Answers after 1.5 s: the first attempt gives up at 1.4 s and sends again, and the
    // answers to both copies arrive, 1.4 s apart.
    status = CONFIG_OK;
    delayMs = 1500;
    net.clearSent();
    ASSERT_EQ(SetConfig(Request(OPCODE_TIME, 1), std::vector<uint8_t>(8), nullptr), 0);
    ASSERT_EQ(configSends().size(), 2u);
    net.advanceMs(5000); // the second answer arrives and waits
    status = CONFIG_LOGGED_OUT;
    delayMs = 0;
    platform::ClearShownMessageBoxes();
    EXPECT_EQ(SetConfig(Request(OPCODE_TIME, 1), std::vector<uint8_t>(8), nullptr), CONFIG_LOGGED_OUT)
        << "the set took an answer to the one before";
    EXPECT_EQ(platform::ShownMessageBoxes().size(), 1u);
}

TEST_F(TransportTest, UdpAnswerToAnEarlierAttemptOfTheSameTransactionIsStillTaken)
{
    // Only what waits before the first request is dropped: an answer to an earlier
    // attempt is this transaction's own, whether it already waits when the next attempt
    // starts (a receive error ended the attempt before it) or comes during it.
    openAdapters();
    int requests = 0;
    int delayMs = 0;
    // The first request is accepted; later copies find the server busy (Status 5,
    // passed over), so only the first answer can end the transaction with 0.
    scriptUdpServer(kServerIp, [&](const TRequestHeader& h, auto&) {
        return std::vector<ScriptedReply> { { ReplyTo(h, requests++ == 0 ? 0 : 5), delayMs } };
    });
    net.failNext(platform::FakeCall::Receive, platform::WSAECONNRESET);
    uint64_t start = net.nowMs();
    EXPECT_EQ(SetConfig(Request(OPCODE_TIME, 1), std::vector<uint8_t>(8), nullptr), 0)
        << "the answer waiting from the first attempt was thrown away";
    EXPECT_EQ(sendTimes(start), (std::vector<uint64_t> { 0, 0 }));

    net.clearSent();
    requests = 0;
    delayMs = 1500;
    start = net.nowMs();
    EXPECT_EQ(SetConfig(Request(OPCODE_TIME, 1), std::vector<uint8_t>(8), nullptr), 0);
    EXPECT_EQ(sendTimes(start), (std::vector<uint64_t> { 0, 1400 }));
    EXPECT_EQ(net.nowMs() - start, 1500u);
}

// --- Statuses -----------------------------------------------------------------

TEST_F(TransportTest, QueryHandsAnyStatusBackUnchanged)
{
    openAdapters();
    scriptUdpServer(kServerIp, [](const TRequestHeader& h, auto&) {
        return std::vector<ScriptedReply> { { ReplyTo(h, 80, std::vector<uint8_t>(4, 0x11)) } };
    });
    TReplyHeader reply;
    std::array<uint8_t, 4> payload {};
    EXPECT_EQ(QueryConfig(Request(OPCODE_LOGIN, 0), &reply, payload), 0);
    EXPECT_EQ(reply.Status, 80);
    EXPECT_EQ(reply.Opcode, OPCODE_LOGIN);
    EXPECT_EQ(payload, (std::array<uint8_t, 4> { 0x11, 0x11, 0x11, 0x11 }));
    EXPECT_TRUE(platform::ShownMessageBoxes().empty());
}

TEST_F(TransportTest, RefusalWithoutPayloadIsAReplyButAStatusZeroHeaderAloneIsNot)
{
    // A server that refuses a get answers with its header alone: waiting for a payload
    // that never comes took every attempt and lost the Status.
    struct Case {
        const char* name;
        bool tcp;
        int32_t status;
        int result;
        uint64_t elapsedMs;
    };
    const Case cases[] = {
        { "udp refusal", false, CONFIG_LOGIN_INCORRECT, 0, 0 },
        { "tcp refusal", true, CONFIG_ALREADY_LOGGED_IN, 0, 0 },
        { "udp status 0 header alone", false, CONFIG_OK, -1, 2100 },
        { "tcp status 0 header alone", true, CONFIG_OK, -1, 6000 },
    };
    openAdapters();
    int32_t status = 0;
    const auto script = [&status](const TRequestHeader& h, auto&) {
        return std::vector<ScriptedReply> { { ReplyTo(h, status) } };
    };
    scriptUdpServer(kServerIp, script);
    scriptTcpServer(kServerIp, script);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        status = c.status;
        if (c.tcp)
            useTcp(kServerIp);
        else
            ConfigSocketIndex = 0;
        std::array<uint8_t, 96> payload {};
        payload.fill(0x3C);
        TReplyHeader reply;
        const uint64_t start = net.nowMs();
        EXPECT_EQ(QueryConfig(Request(OPCODE_TCPIP, 0), &reply, payload), c.result);
        EXPECT_EQ(net.nowMs() - start, c.elapsedMs);
        if (c.result == 0) {
            EXPECT_EQ(reply.Status, c.status);
        }
        std::array<uint8_t, 96> untouched {};
        untouched.fill(0x3C);
        EXPECT_EQ(payload, untouched);
        if (c.tcp)
            net.closeSocket(AdapterSocket[kConfigSocketSlot].exchange(platform::kNoSocket));
    }
}

TEST_F(TransportTest, SetStatusesDecideTheResultAndTheMessageShown)
{
    struct Case {
        const char* name;
        int32_t status;
        int result;
        std::size_t sends;
        const char* message; // nullptr: no box
    };
    const Case cases[] = {
        { "accepted", 0, 0, 1, nullptr },
        { "logged out", 81, 81, 1, "Timeout and Logout!\nPlease login again.\n\n" },
        { "no firmware buffer", 20, -1, 1, "ERROR_ID_UPGRADE_FIRMWARE_MALLOC_FAIL" },
        { "other status passed over until the attempts run out", 5, -1, 7, nullptr },
    };
    openAdapters();
    int32_t status = 0;
    scriptUdpServer(kServerIp, [&status](const TRequestHeader& h, auto&) {
        return std::vector<ScriptedReply> { { ReplyTo(h, status) } };
    });
    SetApplicationTitle("Pendrake Test");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        status = c.status;
        net.clearSent();
        platform::ClearShownMessageBoxes();
        TReplyHeader reply;
        EXPECT_EQ(
            SetConfig(Request(OPCODE_UPGRADE_FIRMWARE, 1), std::vector<uint8_t>(524), &reply), c.result);
        EXPECT_EQ(configSends().size(), c.sends);
        EXPECT_EQ(reply.Status, c.status);
        const auto shown = platform::ShownMessageBoxes();
        if (!c.message) {
            EXPECT_TRUE(shown.empty());
            continue;
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].request.caption, "Pendrake Test");
        EXPECT_EQ(shown[0].request.text, c.message);
        EXPECT_EQ(shown[0].request.buttons, platform::MessageButtons::Ok);
    }
    EXPECT_TRUE(traced(" SetConfig:5\n")) << "each upload reply's status is traced";
}

TEST_F(TransportTest, LoggedOutBoxOfAWorkerIsShownOnTheGuiThreadWhileTheWorkerWaits)
{
    openAdapters();
    scriptUdpServer(kServerIp,
        [](const TRequestHeader& h, auto&) { return std::vector<ScriptedReply> { { ReplyTo(h, 81) } }; });
    // This thread plays the GUI thread: it shows the boxes while it waits for the worker.
    platform::GuiThreadScope gui;
    std::thread::id shownOn;
    platform::SetMessageBoxHandler([&shownOn](const platform::MessageBoxRequest&) {
        shownOn = std::this_thread::get_id();
        return platform::MessageAnswer::Ok;
    });
    class Uploader : public platform::WorkerThread {
    public:
        ~Uploader() override { WaitFor(); }
        int result = 0;

    protected:
        void Execute() override
        {
            result = SetConfig(Request(OPCODE_GENERAL, 1), std::vector<uint8_t>(220), nullptr);
        }
    } worker;
    worker.Start();
    ASSERT_TRUE(worker.WaitFor(30000));
    platform::SetMessageBoxHandler({});

    EXPECT_EQ(worker.result, 81);
    EXPECT_EQ(shownOn, std::this_thread::get_id());
    const auto shown = platform::ShownMessageBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0].askedOnGuiThread);
}

TEST_F(TransportTest, WaitsKeepTheCallersMessagesMoving)
{
    openAdapters();
    int pumped = 0;
    platform::SetMessagePump([&pumped] { ++pumped; });
    QueryConfig(Request(OPCODE_SNMP, 0), nullptr, {});
    const int afterQuery = pumped;
    SetConfig(Request(OPCODE_TIME, 1), std::vector<uint8_t>(8), nullptr);
    platform::SetMessagePump({});
    // One pump before each read: 4 reads per query attempt (3 echoes, 1 time-out),
    // 3 per set attempt (the echo, 2 time-outs).
    EXPECT_EQ(afterQuery, 3 * 4);
    EXPECT_EQ(pumped - afterQuery, 7 * 3);
}

// --- Reply sizes ----------------------------------------------------------------

TEST_F(TransportTest, PayloadIsCopiedOnlyFromAReplyThatCarriesAllOfIt)
{
    // A full-size reply for another opcode comes first (its bytes fill the receive
    // buffer), then the real reply cut short: nothing of either may reach the caller.
    struct Case {
        const char* name;
        std::size_t replyBytes;
    };
    const Case cases[] = {
        { "payload cut short", 22 + 50 },
        { "header only", 22 },
        { "header cut short", 11 },
    };
    openAdapters();
    std::size_t cut = 0;
    scriptUdpServer(kServerIp, [&cut](const TRequestHeader& h, auto&) {
        TRequestHeader other = h;
        other.Opcode = OPCODE_EMAIL;
        auto real = ReplyTo(h, 0, Pattern(96, 7));
        real.resize(cut);
        return std::vector<ScriptedReply> { { ReplyTo(other, 0, Pattern(96, 99)) }, { real } };
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cut = c.replyBytes;
        std::array<uint8_t, 96> payload {};
        TReplyHeader reply;
        reply.Status = 1234;
        EXPECT_EQ(QueryConfig(Request(OPCODE_TCPIP, 0), &reply, payload), -1);
        EXPECT_EQ(payload, (std::array<uint8_t, 96> {})) << "bytes that never arrived were copied";
        if (c.replyBytes < TReplyHeader::kSize) {
            EXPECT_EQ(reply, TReplyHeader {}) << "the last reply header was left from an earlier datagram";
        }
    }
}

TEST_F(TransportTest, LongerReplyIsTakenAndOnlyTheExpectedPayloadIsCopied)
{
    openAdapters();
    scriptUdpServer(kServerIp, [](const TRequestHeader& h, auto&) {
        auto bytes = ReplyTo(h, 0, Pattern(96, 3));
        bytes.insert(bytes.end(), 64, 0xEE);
        return std::vector<ScriptedReply> { { bytes } };
    });
    std::array<uint8_t, 97> buffer {};
    buffer[96] = 0x42;
    EXPECT_EQ(QueryConfig(Request(OPCODE_TCPIP, 0), nullptr, std::span(buffer).first(96)), 0);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 96, Pattern(96, 3).begin()));
    EXPECT_EQ(buffer[96], 0x42) << "a write past the caller's buffer";
}

TEST_F(TransportTest, ReplyOverTheReceiveSizeEndsTheAttemptAsAReceiveError)
{
    openAdapters();
    int replies = 0;
    scriptUdpServer(kServerIp, [&replies](const TRequestHeader& h, auto&) {
        auto bytes = ReplyTo(h, 0);
        if (replies++ == 0)
            bytes.resize(kTransportBufferSize + 1, 0);
        return std::vector<ScriptedReply> { { bytes, 10 } };
    });
    EXPECT_EQ(SetConfig(Request(OPCODE_TIME, 1), std::vector<uint8_t>(8), nullptr), 0);
    EXPECT_EQ(configSends().size(), 2u);
    EXPECT_TRUE(logged("SetConfig() : recvfrom : call failed! 10040 : "));
}

TEST_F(TransportTest, TcpReplySplitAcrossReceivesIsPutTogether)
{
    // Split inside the header and inside the payload; the second part after a receive
    // time-out (still within the attempt) or without one.
    struct Case {
        const char* name;
        std::size_t splitAt;
        int pauseMs;
    };
    const Case cases[] = {
        { "inside the header", 11, 200 },
        { "inside the payload", 60, 200 },
        { "after one receive time-out", 30, 1500 },
    };
    openAdapters();
    std::size_t splitAt = 0;
    int pauseMs = 0;
    scriptTcpServer(kServerIp, [&](const TRequestHeader& h, auto&) {
        const auto bytes = ReplyTo(h, 0, Pattern(96, 5));
        return std::vector<ScriptedReply> {
            { std::vector<uint8_t>(bytes.begin(), bytes.begin() + splitAt) },
            { std::vector<uint8_t>(bytes.begin() + splitAt, bytes.end()), pauseMs },
        };
    });
    useTcp(kServerIp);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        splitAt = c.splitAt;
        pauseMs = c.pauseMs;
        net.clearSent();
        std::array<uint8_t, 96> payload {};
        TReplyHeader reply;
        EXPECT_EQ(QueryConfig(Request(OPCODE_TCPIP, 0), &reply, payload), 0);
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), Pattern(96, 5).begin()));
        EXPECT_EQ(reply.Opcode, OPCODE_TCPIP);
        EXPECT_EQ(configSends().size(), 1u);
    }
}

TEST_F(TransportTest, TcpReplyStillShortAtTheTimeOutIsNoReply)
{
    openAdapters();
    scriptTcpServer(kServerIp, [](const TRequestHeader& h, auto&) {
        auto bytes = ReplyTo(h, 0, Pattern(96, 9));
        bytes.resize(22 + 40);
        return std::vector<ScriptedReply> { { bytes } };
    });
    useTcp(kServerIp);
    std::array<uint8_t, 96> payload {};
    EXPECT_EQ(QueryConfig(Request(OPCODE_TCPIP, 0), nullptr, payload), -1);
    EXPECT_EQ(payload, (std::array<uint8_t, 96> {}));
    EXPECT_EQ(configSends().size(), 3u);
}

TEST_F(TransportTest, TcpReplyPartsLateAcrossAttemptsAreNeverSplicedIntoOneReply)
{
    // Every reply comes in two parts 3 s apart, longer than an attempt waits. Each
    // reply differs (its number is in it), so a reply put together from the rest of
    // one and the start of another shows. Query: split inside the payload; set: inside
    // the header, where the first reply says 0 and every later one 81.
    struct Case {
        const char* name;
        bool query;
        std::size_t splitAt;
        int attempts;
    };
    const Case cases[] = {
        { "query", true, 30, kQueryAttempts },
        { "set", false, 11, kSetAttempts },
    };
    openAdapters();
    int replies = 0;
    std::size_t splitAt = 0;
    bool split = true;
    scriptTcpServer(kServerIp, [&](const TRequestHeader& h, auto&) {
        ++replies;
        const auto bytes = h.Direction == kDirectionGet
            ? ReplyTo(h, 0, Pattern(96, static_cast<uint8_t>(replies * 31)))
            : ReplyTo(h, replies == 1 ? CONFIG_OK : CONFIG_LOGGED_OUT);
        if (!split)
            return std::vector<ScriptedReply> { { bytes } };
        return std::vector<ScriptedReply> {
            { std::vector<uint8_t>(bytes.begin(), bytes.begin() + splitAt) },
            { std::vector<uint8_t>(bytes.begin() + splitAt, bytes.end()), 3000 },
        };
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replies = 0;
        splitAt = c.splitAt;
        split = true;
        useTcp(kServerIp);
        const int handle = AdapterSocket[kConfigSocketSlot];
        const std::size_t connectsBefore = net.connects().size();
        std::array<uint8_t, 96> payload {};
        if (c.query)
            EXPECT_EQ(QueryConfig(Request(OPCODE_TCPIP, 0), nullptr, payload), -1);
        else
            EXPECT_EQ(SetConfig(Request(OPCODE_TIME, 1), std::vector<uint8_t>(8), nullptr), -1);
        EXPECT_EQ(payload, (std::array<uint8_t, 96> {})) << "bytes of two replies were taken for one";
        // Each attempt that ended with part of a reply renewed the connection under its handle.
        EXPECT_EQ(net.connects().size() - connectsBefore, static_cast<std::size_t>(c.attempts));
        EXPECT_EQ(configSends().size(), static_cast<std::size_t>(c.attempts));
        ASSERT_EQ(AdapterSocket[kConfigSocketSlot], handle);
        const auto info = net.socketInfo(handle);
        ASSERT_TRUE(info);
        EXPECT_TRUE(info->connected);

        // The renewed connection carries the next transaction's reply in step, with
        // no part of the earlier ones.
        split = false;
        net.advanceMs(10000);
        std::array<uint8_t, 96> next {};
        EXPECT_EQ(QueryConfig(Request(OPCODE_TCPIP, 0), nullptr, next), 0);
        EXPECT_TRUE(std::equal(next.begin(), next.end(), Pattern(96, static_cast<uint8_t>(replies * 31)).begin()));
        net.closeSocket(AdapterSocket[kConfigSocketSlot].exchange(platform::kNoSocket));
    }
}

TEST_F(TransportTest, ConnectionThatCannotBeRenewedEndsTheTransactionAndFailsEveryLaterOne)
{
    openAdapters();
    const platform::FakePeerId listener = net.addTcpListener(platform::SockAddrIn { kServerIp, kServerTcpPort },
        platform::FakeConnectMode::Accept, [](const std::vector<uint8_t>& received, const platform::SockAddrIn&) {
            TRequestHeader h;
            h.unpack(received);
            const auto bytes = ReplyTo(h, 0, Pattern(96, 1));
            return std::vector<platform::FakeChunk> { { std::vector<uint8_t>(bytes.begin(), bytes.begin() + 30) } };
        });
    useTcp(kServerIp);
    net.setTcpListenerMode(listener, platform::FakeConnectMode::Refuse);
    const uint64_t start = net.nowMs();
    std::array<uint8_t, 96> payload {};
    EXPECT_EQ(QueryConfig(Request(OPCODE_TCPIP, 0), nullptr, payload), -1);
    // One attempt, then the reconnect's whole wait.
    EXPECT_EQ(net.nowMs() - start, 2000u + 1000u * kTcpReconnectSeconds);
    EXPECT_EQ(configSends().size(), 1u);
    net.clearSent();
    EXPECT_EQ(SetConfig(Request(OPCODE_TIME, 1), std::vector<uint8_t>(8), nullptr), -1);
    EXPECT_TRUE(configSends().empty()) << "a request went out on a connection out of step";
    net.closeSocket(AdapterSocket[kConfigSocketSlot].exchange(platform::kNoSocket));
}

TEST_F(TransportTest, TcpLeftoverOfALongReplyDoesNotPutTheNextReplyOutOfStep)
{
    openAdapters();
    auto setup = BoardOn(0, 20, 0xC7);
    setup.faults.shape = simboard::ReplyShape::Long;
    setup.faults.longExtra = 40;
    auto& board = addBoard("eth0", setup);
    useTcp(kServerIp);
    for (uint32_t opcode : { OPCODE_TCPIP, OPCODE_PROTOCOL, OPCODE_TCPIP }) {
        SCOPED_TRACE(opcode);
        net.clearSent();
        std::vector<uint8_t> payload(opcode == OPCODE_TCPIP ? TTcpIpConfig::kSize : TProtocolConfig::kSize);
        TReplyHeader reply;
        ASSERT_EQ(QueryConfig(Request(opcode, 0, IdOf(setup)), &reply, payload), 0);
        EXPECT_EQ(reply.Opcode, opcode);
        EXPECT_EQ(configSends().size(), 1u) << "the reply was read out of step and missed";
        if (opcode == OPCODE_TCPIP)
            EXPECT_EQ(payload, test::BytesOf(board.tcpIpSettings()));
        else
            EXPECT_EQ(payload, test::BytesOf(board.protocol()));
    }
}

// A connection whose last reply ended with nothing past it has nothing stale waiting:
// the next transaction sends at once, without looking at the socket first (for every
// chunk of a firmware upload, one system call less). After a reply with bytes past it,
// or on another connection, the next transaction looks first.
TEST_F(TransportTest, OnlyAConnectionLeftInStepByItsLastReplyIsNotLookedAtBeforeTheNextRequest)
{
    openAdapters();
    const struct {
        const char* name;
        simboard::ReplyShape shape;
        int looksBeforeTheSecond; // selects of the second transaction
    } cases[] = {
        { "a reply of its exact size", simboard::ReplyShape::Normal, 0 },
        { "a reply with bytes past it", simboard::ReplyShape::Long, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boards.clear();
        auto setup = BoardOn(0, 20, 0xC7);
        setup.faults.shape = c.shape;
        setup.faults.longExtra = 40;
        addBoard("eth0", setup);
        useTcp(kServerIp);
        std::vector<uint8_t> payload(TTcpIpConfig::kSize);
        ASSERT_EQ(QueryConfig(Request(OPCODE_TCPIP, 0, IdOf(setup)), nullptr, payload), 0);
        const int looks = net.calls(platform::FakeCall::Select);
        ASSERT_EQ(QueryConfig(Request(OPCODE_TCPIP, 0, IdOf(setup)), nullptr, payload), 0);
        EXPECT_EQ(net.calls(platform::FakeCall::Select) - looks, c.looksBeforeTheSecond);
        net.closeSocket(AdapterSocket[kConfigSocketSlot].exchange(platform::kNoSocket));
    }
}

TEST_F(TransportTest, OversizedPayloadsAreRefusedBeforeAnythingIsSent)
{
    openAdapters();
    scriptUdpServer(kServerIp, [](const TRequestHeader& h, auto&) {
        return std::vector<ScriptedReply> { { ReplyTo(h, 0, std::vector<uint8_t>(kMaxReplyPayload, 1)) } };
    });
    TReplyHeader reply;
    reply.Status = 77;
    EXPECT_EQ(SetConfig(Request(OPCODE_TIME, 1), std::vector<uint8_t>(973), &reply), -1);
    EXPECT_EQ(reply, TReplyHeader {});
    std::vector<uint8_t> big(kMaxReplyPayload + 1);
    EXPECT_EQ(QueryConfig(Request(OPCODE_TIME, 0), nullptr, big), -1);
    EXPECT_TRUE(configSends().empty());

    // The largest of each still goes out whole.
    EXPECT_EQ(SetConfig(Request(OPCODE_TIME, 1), std::vector<uint8_t>(972, 3), nullptr), 0);
    ASSERT_FALSE(configSends().empty());
    EXPECT_EQ(configSends()[0].bytes.size(), 1024u);
    std::vector<uint8_t> largest(kMaxReplyPayload);
    EXPECT_EQ(QueryConfig(Request(OPCODE_TIME, 0), nullptr, largest), 0);
    EXPECT_EQ(largest, std::vector<uint8_t>(kMaxReplyPayload, 1));
}

TEST_F(TransportTest, SetSendsTheHeaderWithClientMacFollowedByThePayload)
{
    openAdapters();
    const auto payload = Pattern(200, 1);
    SetConfig(Request(OPCODE_PROTOCOL, 1), payload, nullptr);
    const auto sends = configSends();
    ASSERT_EQ(sends.size(), 7u);
    for (const auto& s : sends) {
        ASSERT_EQ(s.bytes.size(), 52u + 200u);
        TRequestHeader expected = Request(OPCODE_PROTOCOL, 1);
        expected.ClientMac = test::kPcMac0;
        EXPECT_EQ(headerOf(s), expected);
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), s.bytes.begin() + 52));
    }
}

TEST_F(TransportTest, WirelessSetIsTracedAtItsStart)
{
    openAdapters();
    SetConfig(Request(OPCODE_WIRELESS, 1), std::vector<uint8_t>(468), nullptr);
    EXPECT_TRUE(traced(" SetConfig Start\n"));
    EXPECT_TRUE(logged("SetConfig() : recv : call failed! [OPCODE_DIALING_TIMEOUT] !"));
}
