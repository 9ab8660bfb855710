// The simulated LAN board's fault switches, its TCP framing and its request log.

#include "simboard_test_helpers.h"

#include <gtest/gtest.h>

#include <random>

using namespace veltrane;
using namespace veltrane::simboard;
using namespace veltrane::simboard::testing;

namespace {

// Joins the parts in order into one buffer, so several requests, or garbage followed by a request,
// can be fed to a single stream read.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Substring test used to check formatted log lines.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

// Faults.

TEST(SimboardFaults, FirstRequestsAreDroppedThenAnswered)
{
    BoardSetup setup = TestSetup();
    // The first three requests get no reply at all. The second argument to StatusOf is the request
    // time in ms, as the log test's time_ms=1234 shows.
    setup.faults.dropFirst = 3;
    SimulatedBoard board(setup);
    const auto get = Request(link::OPCODE_GENERAL_EX, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(StatusOf(board, i, get)) << i;
    EXPECT_EQ(StatusOf(board, 3, get), 0);
    ASSERT_EQ(board.requestLog().size(), 4u);
    // Dropped requests are still logged, so the log has four entries, one per request.
    EXPECT_EQ(board.requestLog()[2].outcome, RequestOutcome::Dropped);
    EXPECT_EQ(board.requestLog()[3].outcome, RequestOutcome::Answered);
}

TEST(SimboardFaults, DelayedRepliesLeaveLater)
{
    BoardSetup setup = TestSetup();
    setup.faults.replyDelayMs = 900;
    SimulatedBoard board(setup);
    const auto answer = Only(board.receiveDatagram(100, kPc, Request(link::OPCODE_GENERAL_EX, 0)));
    ASSERT_TRUE(answer);
    // The reply leaves at the request time plus the delay: 100 + 900 = 1000.
    EXPECT_EQ(answer->atMs, 1000u);

    // Limited to some opcodes, the others leave at once.
    board.faults().delayOpcodes = { link::OPCODE_TCPIP };
    const auto general = Only(board.receiveDatagram(2000, kPc, Request(link::OPCODE_GENERAL_EX, 0)));
    const auto tcpIp = Only(board.receiveDatagram(2000, kPc, Request(link::OPCODE_TCPIP, 0)));
    ASSERT_TRUE(general);
    ASSERT_TRUE(tcpIp);
    EXPECT_EQ(general->atMs, 2000u);
    // Only the listed opcode is delayed. TCPIP leaves at 2000 + 900 = 2900, and GENERAL_EX leaves
    // at its arrival time, 2000.
    EXPECT_EQ(tcpIp->atMs, 2900u);
}

TEST(SimboardFaults, ChosenStatusPerOpcodeReplacesTheAnswer)
{
    BoardSetup setup = TestSetup();
    setup.faults.statusFor[link::OPCODE_WIRELESS] = 5;
    // The forced status replaces the outcome for that opcode only. Login gets 80, and the session
    // is not opened.
    setup.faults.statusFor[link::OPCODE_LOGIN] = 80;
    SimulatedBoard board(setup);
    EXPECT_EQ(StatusOf(board, 0, LoginRequest("admin", "s3cret-pw")), 80);
    EXPECT_FALSE(board.sessionClient(0)) << "a forced status still logged in";

    // A get with a forced status still carries its record.
    const auto answer = Only(board.receiveDatagram(1, kPc, Request(link::OPCODE_WIRELESS, 0)));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.Status, 5);
    // The full wireless record still follows the forced status 5.
    EXPECT_EQ(answer->payload.size(), link::TWirelessConfig::kSize);
    // Unless the board is told to refuse with the header alone.
    board.faults().statusBare = true;
    const auto bare = Only(board.receiveDatagram(1, kPc, Request(link::OPCODE_WIRELESS, 0)));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->header.Status, 5);
    EXPECT_TRUE(bare->payload.empty());
    // Reset so the set further down is answered in the normal shape.
    board.faults().statusBare = false;

    // A set with a forced status changes nothing.
    board.faults().statusFor.erase(link::OPCODE_LOGIN);
    // With the login forcing removed, a real login succeeds before the wireless set.
    ASSERT_EQ(StatusOf(board, 2, LoginRequest("admin", "s3cret-pw")), 0);
    link::TWirelessConfig wireless;
    wireless.Ssid = "changed";
    EXPECT_EQ(StatusOf(board, 3, SetRequest(link::OPCODE_WIRELESS, wireless)), 5);
    // The Ssid keeps the value from TestSetup, even though the set was answered with status 5.
    EXPECT_EQ(board.wireless().Ssid, "veltrane-lab");
}

TEST(SimboardFaults, ExOpcodesUnknownGetNoReplyWhileThePlainOnesAnswer)
{
    BoardSetup setup = TestSetup();
    // With this switch, every _EX opcode is treated as unknown and gets no reply, whether it is a
    // get or a set. Its plain counterpart is still answered.
    setup.faults.exUnknown = true;
    SimulatedBoard board(setup);
    ASSERT_EQ(StatusOf(board, 0, LoginRequest("admin", "s3cret-pw")), 0);
    EXPECT_FALSE(StatusOf(board, 1, Request(link::OPCODE_PROTOCOL_EX, 0)));
    EXPECT_FALSE(StatusOf(board, 1, Request(link::OPCODE_EMAIL_EX, 0)));
    EXPECT_FALSE(StatusOf(board, 1, Request(link::OPCODE_GENERAL_EX, 0)));
    link::TTcpIpConfig tcpIp;
    EXPECT_FALSE(StatusOf(board, 1, SetRequest(link::OPCODE_TCPIP_EX, tcpIp)));
    EXPECT_EQ(StatusOf(board, 2, Request(link::OPCODE_PROTOCOL, 0)), 0);
    EXPECT_EQ(StatusOf(board, 2, Request(link::OPCODE_EMAIL, 0)), 0);
    EXPECT_EQ(StatusOf(board, 2, SetRequest(link::OPCODE_TCPIP, tcpIp)), 0);
    // Entry 1 is the first PROTOCOL_EX request. It is logged as Unknown, not Dropped.
    EXPECT_EQ(board.requestLog()[1].outcome, RequestOutcome::Unknown);
}

TEST(SimboardFaults, ReplyShapes)
{
    const auto request = Request(link::OPCODE_TCPIP_STATUS, 0);
    // A TCPIP_STATUS reply is a header plus a TCP/IP record, and this full size is the baseline
    // every shape is measured against.
    const std::size_t full = link::TReplyHeader::kSize + link::TTcpIpConfig::kSize;
    struct Case {
        const char* fault;
        ReplyShape shape;
        BoardTransport transport;
        std::vector<std::size_t> sizes;
        std::vector<uint64_t> times;
    };
    // Short sends half the bytes and Long adds 64. Split sends only the first 11 bytes over UDP,
    // but over TCP it sends the rest 200 ms later. Foreign sends three full-size replies: together
    // over UDP, and 200 ms apart over TCP.
    const std::vector<Case> cases {
        { "short over UDP", ReplyShape::Short, BoardTransport::Udp, { full / 2 }, { 10 } },
        { "long over UDP", ReplyShape::Long, BoardTransport::Udp, { full + 64 }, { 10 } },
        { "split over UDP is cut short", ReplyShape::Split, BoardTransport::Udp, { 11 }, { 10 } },
        { "split over TCP", ReplyShape::Split, BoardTransport::Tcp, { 11, full - 11 }, { 10, 210 } },
        { "foreign over UDP", ReplyShape::Foreign, BoardTransport::Udp, { full, full, full },
            { 10, 10, 10 } },
        { "foreign over TCP", ReplyShape::Foreign, BoardTransport::Tcp, { full, full, full },
            { 10, 210, 410 } },
    };
    for (const auto& c : cases) {
        BoardSetup setup = TestSetup();
        setup.faults.shape = c.shape;
        SimulatedBoard board(setup);
        std::vector<Transmission> sent;
        if (c.transport == BoardTransport::Udp) {
            sent = board.receiveDatagram(10, kPc, request);
        } else {
            // The connection is opened at the same time, 10, that the request arrives.
            const ConnectionId connection = board.openConnection(10, kPc);
            sent = board.receiveStream(10, connection, request);
        }
        ASSERT_EQ(sent.size(), c.sizes.size()) << c.fault;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].bytes.size(), c.sizes[i]) << c.fault << " part " << i;
            EXPECT_EQ(sent[i].atMs, c.times[i]) << c.fault << " part " << i;
        }
        if (c.shape == ReplyShape::Split && c.transport == BoardTransport::Tcp) {
            // The two TCP pieces joined back together form a reply that matches the request.
            EXPECT_TRUE(link::ReplyMatchesRequest(request, Concat({ sent[0].bytes, sent[1].bytes })))
                << c.fault;
        }
        if (c.shape == ReplyShape::Foreign) {
            // Another server's reply, then a reply to another opcode, then the real one.
            link::TReplyHeader first, second;
            ASSERT_TRUE(first.unpack(sent[0].bytes));
            ASSERT_TRUE(second.unpack(sent[1].bytes));
            EXPECT_NE(first.ServerId, BoardId()) << c.fault;
            EXPECT_EQ(second.ServerId, BoardId()) << c.fault;
            EXPECT_NE(second.Opcode, link::OPCODE_TCPIP_STATUS) << c.fault;
            EXPECT_FALSE(link::ReplyMatchesRequest(request, sent[0].bytes)) << c.fault;
            EXPECT_FALSE(link::ReplyMatchesRequest(request, sent[1].bytes)) << c.fault;
            EXPECT_TRUE(link::ReplyMatchesRequest(request, sent[2].bytes)) << c.fault;
        }
    }
}

TEST(SimboardFaults, ShapesApplyOnlyToChosenOpcodesAndTimes)
{
    // Shaping is limited to login and to a single occurrence.
    BoardSetup setup = TestSetup();
    setup.faults.shape = ReplyShape::Short;
    setup.faults.shapeOpcodes = { link::OPCODE_LOGIN };
    setup.faults.shapeTimes = 1;
    SimulatedBoard board(setup);
    // GENERAL_EX is not in the list, so it is answered normally and gets a status.
    EXPECT_TRUE(StatusOf(board, 0, Request(link::OPCODE_GENERAL_EX, 0))) << "an opcode not chosen was shaped";
    // The first login gets the short reply, so no status can be read from it.
    EXPECT_FALSE(StatusOf(board, 1, LoginRequest("admin", "s3cret-pw")));
    EXPECT_EQ(StatusOf(board, 2, LoginRequest("admin", "s3cret-pw")), 0) << "shaped more often than asked";
}

// TCP framing.

TEST(SimboardTcp, RequestArrivingByteByByteIsAnsweredOnceWhole)
{
    SimulatedBoard board(TestSetup());
    const ConnectionId connection = board.openConnection(0, kPc);
    // The session is opened first, because the set below depends on it.
    ASSERT_EQ(board.receiveStream(0, connection, LoginRequest("admin", "s3cret-pw")).size(), 1u);
    link::TGeneralConfig general;
    general.ServerName = "PIECES";
    const auto request = SetRequest(link::OPCODE_GENERAL_EX, general);
    // Every byte except the last is fed alone. The board keeps the partial frame for this
    // connection and sends nothing.
    for (std::size_t i = 0; i + 1 < request.size(); ++i)
        ASSERT_TRUE(board.receiveStream(1, connection, std::span(&request[i], 1)).empty()) << i;
    // The last byte completes the frame, so exactly one reply goes out and the set is applied.
    const auto answer = Only(board.receiveStream(1, connection, std::span(&request.back(), 1)));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(link::ReplyMatchesRequest(request, answer->bytes));
    EXPECT_EQ(answer->header.Status, 0);
    EXPECT_EQ(board.general().ServerName, "PIECES");
}

TEST(SimboardTcp, SeveralRequestsInOneReadAreAllAnsweredInOrder)
{
    SimulatedBoard board(TestSetup());
    const ConnectionId connection = board.openConnection(0, kPc);
    link::TTimeConfig time;
    time.TimeZoneCode = 10;
    const auto login = LoginRequest("admin", "s3cret-pw");
    const auto set = SetRequest(link::OPCODE_TIME, time);
    const auto get = Request(link::OPCODE_TIME, 0);
    const auto logout = Request(link::OPCODE_LOGOUT, 0);
    // Four requests arrive in one read and come back as four replies in the same order. The set is
    // applied before the get that follows it.
    const auto sent = board.receiveStream(0, connection, Concat({ login, set, get, logout }));
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_TRUE(link::ReplyMatchesRequest(login, sent[0].bytes));
    EXPECT_TRUE(link::ReplyMatchesRequest(set, sent[1].bytes));
    EXPECT_TRUE(link::ReplyMatchesRequest(get, sent[2].bytes));
    EXPECT_TRUE(link::ReplyMatchesRequest(logout, sent[3].bytes));
    link::TReplyHeader setReply;
    ASSERT_TRUE(setReply.unpack(sent[1].bytes));
    EXPECT_EQ(setReply.Status, 0);
    EXPECT_EQ(board.timeConfig(0).TimeZoneCode, 10);
}

TEST(SimboardTcp, GarbageHeaderIsSkippedAndTheNextRequestServed)
{
    SimulatedBoard board(TestSetup());
    const ConnectionId connection = board.openConnection(0, kPc);
    // A header-sized block of 0xA5 bytes that does not decode as a request to this board.
    std::vector<uint8_t> garbage(link::TRequestHeader::kSize, 0xA5);
    const auto get = Request(link::OPCODE_GENERAL_EX, 0);
    const auto sent = board.receiveStream(0, connection, Concat({ garbage, get }));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(link::ReplyMatchesRequest(get, sent[0].bytes));
    ASSERT_EQ(board.requestLog().size(), 2u);
    // The garbage takes up exactly one header, so the request after it is served, and the garbage
    // is logged as Unknown.
    EXPECT_EQ(board.requestLog()[0].outcome, RequestOutcome::Unknown);
}

TEST(SimboardTcp, UnknownConnectionAndClosedConnectionGiveNothing)
{
    SimulatedBoard board(TestSetup());
    // 12345 was never opened, and input on an unknown connection gives no transmissions.
    EXPECT_TRUE(board.receiveStream(0, 12345, Request(link::OPCODE_GENERAL_EX, 0)).empty());
    const ConnectionId connection = board.openConnection(0, kPc);
    board.closeConnection(connection);
    // Once closed, a connection is ignored like an unknown one.
    EXPECT_TRUE(board.receiveStream(0, connection, Request(link::OPCODE_GENERAL_EX, 0)).empty());
}

// The request log.

TEST(SimboardLog, LogLineDecodesTheRequestAndMasksEverySecret)
{
    SimulatedBoard board(TestSetup());
    StatusOf(board, 1234, LoginRequest("admin", "s3cret-pw"));
    link::TWirelessConfig wireless;
    wireless.Ssid = "office";
    wireless.Psk = "psk-secret-value";
    wireless.WepKeys = { "wep-secret-1", "wep-secret-2", "wep-secret-3", "wep-secret-4" };
    StatusOf(board, 1235, SetRequest(link::OPCODE_WIRELESS, wireless));
    link::TUserAccountRequest account;
    account.Command = "Add";
    account.UserName = "carol";
    account.Password = "account-secret";
    StatusOf(board, 1236, SetRequest(link::OPCODE_USER_ACCOUNT, account));
    // The pages that this edition hides have their secrets too: community strings and passwords.
    link::TSnmpConfig snmp;
    snmp.AuthCommunity = "community-secret";
    snmp.TrapCommunity = "trap-secret";
    snmp.SysName = "printroom";
    snmp.V3AuthPassword = "v3auth-secret";
    snmp.V3PrivPassword = "v3priv-secret";
    StatusOf(board, 1238, SetRequest(link::OPCODE_SNMP, snmp));
    link::TEmailConfig email;
    email.Account = "mailer";
    email.Password = "mail-secret";
    StatusOf(board, 1239, SetRequest(link::OPCODE_EMAIL, email));
    // The TCP login at 1237 comes after entries stamped 1238 and 1239. The log follows the order
    // of calls, not the times.
    const ConnectionId connection = board.openConnection(1237, kPc);
    board.receiveStream(1237, connection, LoginRequest("admin", "tcp-secret", 1));

    ASSERT_EQ(board.requestLog().size(), 6u);
    std::string all;
    for (const auto& entry : board.requestLog())
        all += FormatLogLine(board.idText(), entry) + "\n";

    const std::string login = FormatLogLine(board.idText(), board.requestLog()[0]);
    // The login line decodes the header fields and shows the user name, while the password appears
    // only as ***.
    EXPECT_TRUE(Contains(login,
        "time_ms=1234 board=0000A1 transport=udp from=10.0.0.1:7303 op=OPCODE_LOGIN "
        "opcode=1 dir=0 server_id=\"0000A1\" client_mac=02:00:00:00:00:09 payload=0 "
        "outcome=answered status=0 user=\"admin\" password=***"))
        << login;
    EXPECT_TRUE(Contains(all, "Ssid=\"office\""));
    EXPECT_TRUE(Contains(all, "WepKeys=*** "));
    EXPECT_TRUE(Contains(all, "Psk=*** "));
    EXPECT_TRUE(Contains(all, "UserName=\"carol\" Password=***"));
    EXPECT_TRUE(Contains(all, "AuthCommunity=*** TrapCommunity=*** TrapIp=0.0.0.0"));
    EXPECT_TRUE(Contains(all, "SysName=\"printroom\""));
    EXPECT_TRUE(Contains(all, "Account=\"mailer\" Password=***"));
    EXPECT_TRUE(Contains(all, "transport=tcp"));
    // No secret appears anywhere in any formatted line, including the secrets on SNMP and email
    // pages.
    for (const char* secret : { "s3cret-pw", "psk-secret", "wep-secret", "account-secret", "tcp-secret",
             "community-secret", "trap-secret", "v3auth-secret", "v3priv-secret", "mail-secret" })
        EXPECT_FALSE(Contains(all, secret)) << secret << " reached the log";

    // In memory the raw bytes keep everything, for tests that look at what was sent.
    const auto& raw = board.requestLog()[0].raw;
    // The password field read straight from the stored raw bytes still holds the plain value.
    EXPECT_EQ(link::ReadText(raw, 36, 16), "s3cret-pw");
}

TEST(SimboardLog, TextsFromTheWireCannotBreakALogLine)
{
    SimulatedBoard board(TestSetup());
    // The user name contains a quote, a newline and a backslash, which are the characters that
    // could end a value or a line.
    StatusOf(board, 0, LoginRequest("ad\"min\nfake=1\\", "x"));
    const std::string line = FormatLogLine(board.idText(), board.requestLog()[0]);
    // The quote becomes \", the newline becomes \x0a and the backslash becomes \\. The injected
    // fake=1 stays inside the quoted user value.
    EXPECT_TRUE(Contains(line, "user=\"ad\\\"min\\x0afake=1\\\\\"")) << line;
    EXPECT_FALSE(Contains(line, "\n"));
}

TEST(SimboardLog, DiscoveryLineCarriesTheClockStampAndSequence)
{
    SimulatedBoard board(TestSetup());
    const auto request = link::BuildDiscoveryRequest(
        kPcMac, link::MakeClockStamp(link::LocalDateTime { 2024, 3, 5, 14, 7, 9 }), 42);
    board.receiveDatagram(5, kPc, request);
    const std::string line = FormatLogLine(board.idText(), board.requestLog()[0]);
    // The discovery line shows the sequence, the decoded clock stamp, and whether the stamp's
    // checksum holds.
    EXPECT_TRUE(Contains(line,
        "op=DISCOVERY client_mac=02:00:00:00:00:09 sequence=42 outcome=answered size=57 "
        "clock=2024-03-05_14:07:09 clock_sum=ok"))
        << line;
}

TEST(SimboardLog, MemoryKeepsTheNewestEntriesWhileTheObserverSeesAll)
{
    SimulatedBoard board(TestSetup());
    // Only three entries are kept in memory.
    board.setRequestLogLimit(3);
    int observed = 0;
    board.setRequestObserver([&](const RequestLogEntry&) { ++observed; });
    for (uint64_t i = 0; i < 10; ++i)
        board.receiveDatagram(i, kPc, Request(link::OPCODE_GENERAL_EX, 0));
    // The observer is called for every request, even those later pushed out of memory.
    EXPECT_EQ(observed, 10);
    ASSERT_EQ(board.requestLog().size(), 3u);
    // The ten requests have times 0 to 9, and the three kept are 7, 8 and 9, so the oldest kept is
    // 7.
    EXPECT_EQ(board.requestLog().front().timeMs, 7u);
}

// Robustness.

TEST(SimboardRobustness, RandomDatagramsAndStreamsNeverBreakTheBoard)
{
    // A fixed seed makes every run feed the same bytes.
    std::mt19937 random(20240305);
    SimulatedBoard board(TestSetup());
    const ConnectionId connection = board.openConnection(0, kPc);
    const auto id = BoardId();
    for (uint64_t i = 0; i < 3000; ++i) {
        // Sizes range from 0 to 1199, so empty and header-short inputs are included.
        std::vector<uint8_t> bytes(random() % 1200);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(random());
        // Most garbage starts as a request to this board, so it reaches the decoding.
        if (bytes.size() >= 14 && i % 4 != 0) {
            // In three of every four buffers of at least 14 bytes, the first six bytes are set to
            // the board's id, bytes 6 and 10 get small random values, and the bytes between are
            // zeroed.
            std::copy(id.begin(), id.end(), bytes.begin());
            bytes[6] = static_cast<uint8_t>(random() % 90);
            std::fill(bytes.begin() + 7, bytes.begin() + 10, 0);
            bytes[10] = static_cast<uint8_t>(random() % 3);
            std::fill(bytes.begin() + 11, bytes.begin() + 14, 0);
        }
        board.receiveDatagram(i, kPc, bytes);
        // The same bytes also go into one TCP connection that is kept for the whole loop, so
        // leftover fragments pile up in its stream buffer across iterations.
        board.receiveStream(i, connection, bytes);
        for (const auto& entry : board.requestLog())
            EXPECT_FALSE(FormatLogLine(board.idText(), entry).empty());
        // Clearing the log keeps it small, so each iteration checks only its own entries.
        board.clearRequestLog();
    }
    // Whatever came before, the board still answers a proper request.
    EXPECT_EQ(StatusOf(board, 100000, Request(link::OPCODE_GENERAL_EX, 0)), 0);
}
