// The simulated LAN board in process: discovery, login sessions, records and restarts.
// Request bytes go in, reply bytes come out; the time is given, never waited for.

#include "simboard_test_helpers.h"

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::simboard;
using namespace veltrane::simboard::testing;

namespace {

// A discovery request from `client` with a fixed clock stamp and sequence, copied into a vector.
// Because the stamp is fixed, two calls yield equal bytes, which the check of the logged raw
// request relies on.
std::vector<uint8_t> DiscoveryRequest(uint32_t sequence = 7, const link::MacBytes& client = kPcMac)
{
    const auto bytes = link::BuildDiscoveryRequest(
        client, link::MakeClockStamp(link::LocalDateTime { 2024, 3, 5, 14, 7, 9 }), sequence);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

} // namespace

// Discovery.

TEST(SimboardDiscovery, ReplyIs173BytesThatTheProgramTakesAsThisBoard)
{
    // Each field gets a distinct value so that every parsed field proves where it came from. The
    // Id, name and MAC come from TestSetup.
    BoardSetup setup = TestSetup();
    setup.model = "RX300-SIM";
    setup.text32 = "hidden text";
    setup.firmwareVersion = "2.1.3";
    setup.configdVersion = "1.52";
    setup.networkType = 1;
    setup.softwareBus = 1;
    setup.usbPortCount = 4;
    SimulatedBoard board(setup);

    // The board is handed the request at 100 ms and returns what it sends. With no delay fault,
    // the one reply is stamped with the receive time, 100.
    const auto sent = board.receiveDatagram(100, kPc, DiscoveryRequest());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].atMs, 100u);
    ASSERT_EQ(sent[0].bytes.size(), link::TDiscoveryReply::kSize);
    // A successful parse means the program would take this reply as a board.
    const auto server = link::ParseDiscoveryReply(sent[0].bytes, 0, link::Ipv4Address { 10, 0, 0, 20 }, 0);
    ASSERT_TRUE(server.has_value());
    // The Id is the last three MAC bytes in upper-case hex, as the lower-case fault case shows
    // with AB CD EF.
    EXPECT_EQ(server->idText(), "0000A1");
    EXPECT_EQ(server->nameText(), "LANBOARD1");
    EXPECT_EQ(server->modelText(), "RX300-SIM");
    EXPECT_EQ(server->text32(), "hidden text");
    EXPECT_EQ(server->firmwareVersionText(), "2.1.3");
    EXPECT_EQ(server->configdVersionText(), "1.52");
    EXPECT_EQ(server->Mac, kBoardMac);
    EXPECT_EQ(server->NetworkType, 1u);
    EXPECT_EQ(server->SoftwareBus, 1u);
    EXPECT_EQ(server->ConfigdType, 0u);
    EXPECT_EQ(server->UsbPortCount, 4u);

    // An answered request is logged once, with its client, sequence, outcome and exact bytes.
    ASSERT_EQ(board.requestLog().size(), 1u);
    const RequestLogEntry& entry = board.requestLog()[0];
    EXPECT_TRUE(entry.discovery);
    EXPECT_EQ(entry.clientMac, kPcMac);
    EXPECT_EQ(entry.sequence, 7u);
    EXPECT_EQ(entry.outcome, RequestOutcome::Answered);
    EXPECT_EQ(entry.raw, DiscoveryRequest());
}

TEST(SimboardDiscovery, RequestOfTheWrongSizeIsLoggedButNotAnswered)
{
    // Each size is short or long of the request's own. A fresh board each time keeps the log at
    // one entry per size.
    for (const std::size_t size : { std::size_t { 19 }, std::size_t { 56 }, std::size_t { 58 } }) {
        SimulatedBoard board(TestSetup());
        auto request = DiscoveryRequest();
        // resize cuts the request or pads it with zero bytes.
        request.resize(size, 0);
        EXPECT_TRUE(board.receiveDatagram(0, kPc, request).empty()) << size;
        ASSERT_EQ(board.requestLog().size(), 1u) << size;
        EXPECT_EQ(board.requestLog()[0].outcome, RequestOutcome::Malformed) << size;
    }
}

TEST(SimboardDiscovery, FaultsGiveRepliesTheProgramMustDrop)
{
    struct Case {
        const char* fault;
        int size;
        bool lowerCase;
    };
    // 172 and 174 bracket the 173-byte reply and 1100 is far over it. The lower-case case keeps
    // the right size but breaks the Id.
    for (const Case c : { Case { "172 bytes", 172, false }, Case { "174 bytes", 174, false },
             Case { "1100 bytes", 1100, false }, Case { "lower-case Id", 173, true } }) {
        BoardSetup setup = TestSetup();
        setup.mac = link::MacBytes { 0x02, 0, 0, 0xAB, 0xCD, 0xEF };
        setup.faults.discoveryReplySize = c.size;
        setup.faults.lowerCaseId = c.lowerCase;
        SimulatedBoard board(setup);
        const auto sent = board.receiveDatagram(0, kPc, DiscoveryRequest());
        ASSERT_EQ(sent.size(), 1u) << c.fault;
        EXPECT_EQ(sent[0].bytes.size(), static_cast<std::size_t>(c.size)) << c.fault;
        EXPECT_FALSE(link::ParseDiscoveryReply(sent[0].bytes, 0, {}, 0).has_value()) << c.fault;
        if (c.lowerCase) {
            // The Id holds the last three MAC bytes (AB CD EF) written in lower case.
            EXPECT_EQ(link::ReadText(sent[0].bytes, 99, 6), "abcdef");
        }
    }
}

TEST(SimboardDiscovery, DelayedReplyLeavesLater)
{
    BoardSetup setup = TestSetup();
    setup.faults.discoveryDelayMs = 2500;
    SimulatedBoard board(setup);
    // Received at 1000 ms with a 2500 ms delay, the reply is stamped 3500. Nothing is waited for;
    // only the stamp moves.
    const auto sent = board.receiveDatagram(1000, kPc, DiscoveryRequest());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].atMs, 3500u);
}

TEST(SimboardDiscovery, OwnBroadcastEchoAndOtherBoardsTrafficAreIgnoredUnlogged)
{
    SimulatedBoard board(TestSetup());
    const platform::SockAddrIn self { 0x0A000014u, 7303 }; // 10.0.0.20, the board itself
    EXPECT_TRUE(board.receiveDatagram(0, self, DiscoveryRequest()).empty());
    // A request addressed to another board's Id ("0000B2") is dropped.
    const link::ServerIdChars otherId { '0', '0', '0', '0', 'B', '2' };
    EXPECT_TRUE(
        board.receiveDatagram(0, kPc, Request(link::OPCODE_GENERAL_EX, 0, kPcMac, {}, otherId)).empty());
    // A reply header of another board, and a discovery reply.
    link::TReplyHeader reply;
    // A reply carrying this board's own Id is not a request and is dropped as well.
    reply.ServerId = BoardId();
    EXPECT_TRUE(board.receiveDatagram(0, kPc, Packed(reply)).empty());
    link::TDiscoveryReply discovery;
    discovery.Id = "0000A1";
    EXPECT_TRUE(board.receiveDatagram(0, kPc, Packed(discovery)).empty());
    // Unlike a malformed request, none of this traffic reaches the log.
    EXPECT_TRUE(board.requestLog().empty());
}

// Gets.

TEST(SimboardRecords, EveryGetAnswersItsRecordWithoutLogin)
{
    struct Case {
        uint32_t opcode;
        std::size_t size;
    };
    SimulatedBoard board(TestSetup());
    // No login precedes these gets. TCPIP_STATUS shares the TCP/IP record's size, and the _EX
    // opcodes share the sizes of their plain records.
    for (const Case c : { Case { link::OPCODE_PRINTER_INFO, link::TPrinterShareInfo::kSize },
             Case { link::OPCODE_TCPIP, link::TTcpIpConfig::kSize },
             Case { link::OPCODE_TCPIP_STATUS, link::TTcpIpConfig::kSize },
             Case { link::OPCODE_PROTOCOL, link::TProtocolConfig::kSize },
             Case { link::OPCODE_SNMP, link::TSnmpConfig::kSize },
             Case { link::OPCODE_EMAIL, link::TEmailConfig::kSize },
             Case { link::OPCODE_USER_ACCOUNT, link::TUserAccountTable::kSize },
             Case { link::OPCODE_WIRELESS, link::TWirelessConfig::kSize },
             Case { link::OPCODE_PROTOCOL_EX, link::TProtocolConfig::kSize },
             Case { link::OPCODE_EMAIL_EX, link::TEmailConfig::kSize },
             Case { link::OPCODE_GENERAL_EX, link::TGeneralConfig::kSize },
             Case { link::OPCODE_TIME, link::TTimeConfig::kSize } }) {
        const auto request = Request(c.opcode, link::kDirectionGet);
        const auto answer = Only(board.receiveDatagram(0, kPc, request));
        ASSERT_TRUE(answer.has_value()) << c.opcode;
        // The reply must pair with its own request, besides carrying status 0 and a payload of the
        // record's size.
        EXPECT_TRUE(link::ReplyMatchesRequest(request, answer->bytes)) << c.opcode;
        EXPECT_EQ(answer->header.Status, 0) << c.opcode;
        EXPECT_EQ(answer->payload.size(), c.size) << c.opcode;
    }
}

TEST(SimboardRecords, DefaultsDescribeTheBoard)
{
    BoardSetup setup = TestSetup();
    setup.model = "RX300";
    setup.serialName = "SN-77";
    setup.networkType = 1;
    SimulatedBoard board(setup);

    const auto general = Get<link::TGeneralConfig>(board, 0, link::OPCODE_GENERAL_EX);
    ASSERT_TRUE(general);
    EXPECT_EQ(general->ServerName, "LANBOARD1");
    EXPECT_EQ(general->ModelName, "RX300");
    EXPECT_EQ(general->SerialName, "SN-77");
    // The MAC text is kBoardMac in upper-case hex joined by colons.
    EXPECT_EQ(general->MacAddress, "02:00:00:00:00:A1");

    const auto status = Get<link::TTcpIpConfig>(board, 0, link::OPCODE_TCPIP_STATUS);
    ASSERT_TRUE(status);
    // The status record reports the address, mask and gateway of TestSetup, since nothing was set.
    EXPECT_EQ(status->Ip, (link::Ipv4Address { 10, 0, 0, 20 }));
    EXPECT_EQ(status->SubnetMask, (link::Ipv4Address { 255, 255, 255, 0 }));
    EXPECT_EQ(status->Gateway, (link::Ipv4Address { 10, 0, 0, 254 }));

    const auto protocol = Get<link::TProtocolConfig>(board, 0, link::OPCODE_PROTOCOL_EX);
    ASSERT_TRUE(protocol);
    // With networkType 1 in the setup, the protocol record reports a wireless link.
    EXPECT_EQ(protocol->WirelessLink, 1);
    EXPECT_EQ(protocol->FtpPort, 21);
    EXPECT_EQ(protocol->SanePort, 6566);

    const auto wireless = Get<link::TWirelessConfig>(board, 0, link::OPCODE_WIRELESS);
    ASSERT_TRUE(wireless);
    EXPECT_EQ(wireless->Ssid, "veltrane-lab");
    EXPECT_GT(wireless->LinkQuality, 0);

    const auto shares = Get<link::TPrinterShareInfo>(board, 0, link::OPCODE_PRINTER_INFO);
    ASSERT_TRUE(shares);
    EXPECT_EQ(shares->Usb1ShareName, "Printer1");
    EXPECT_EQ(shares->Usb2ShareName, "Printer2");
}

TEST(SimboardRecords, ClockRunsOnFromTheSetupsTime)
{
    BoardSetup setup = TestSetup();
    setup.clock = BoardClock { 2024, 12, 31, 23, 59, 58 };
    // The board is made at 1000 ms, so the setup's clock reads 23:59:58 at that moment.
    SimulatedBoard board(setup, 1000);
    const auto at = [&](uint64_t now) {
        const auto time = Get<link::TTimeConfig>(board, now, link::OPCODE_TIME);
        return time ? time->CurrentTime : std::string("?");
    };
    EXPECT_EQ(at(1000), "2024/12/31 23:59:58");
    // 4500 ms is 3.5 s after 1000 ms. 23:59:58 plus 3.5 s is 00:00:01.5 of the next year, and it
    // shows as whole seconds.
    EXPECT_EQ(at(4500), "2025/01/01 00:00:01");
}

// Sessions.

TEST(SimboardSessions, LoginStatusesForCredentialsAndASecondClient)
{
    SimulatedBoard board(TestSetup());
    // The name is matched case-sensitively and an empty password is refused.
    EXPECT_EQ(StatusOf(board, 0, LoginRequest("admin", "wrong")), link::CONFIG_LOGIN_INCORRECT);
    EXPECT_EQ(StatusOf(board, 0, LoginRequest("Admin", "s3cret-pw")), link::CONFIG_LOGIN_INCORRECT);
    EXPECT_EQ(StatusOf(board, 0, LoginRequest("admin", "")), link::CONFIG_LOGIN_INCORRECT);
    EXPECT_EQ(StatusOf(board, 0, LoginRequest("admin", "s3cret-pw")), link::CONFIG_OK);
    // The program sends each query three times over UDP: the copies succeed too.
    EXPECT_EQ(StatusOf(board, 1, LoginRequest("admin", "s3cret-pw")), link::CONFIG_OK);
    EXPECT_EQ(board.sessionClient(1), kPcMac);

    // While pc holds the session, a second client with the right credentials is refused as already
    // logged in, but wrong credentials are still reported as incorrect.
    EXPECT_EQ(StatusOf(board, 2, LoginRequest("admin", "s3cret-pw", 0, kOtherPcMac)),
        link::CONFIG_ALREADY_LOGGED_IN);
    EXPECT_EQ(StatusOf(board, 3, LoginRequest("admin", "bad", 0, kOtherPcMac)), link::CONFIG_LOGIN_INCORRECT);
    // The other client's logout is answered OK yet leaves pc's session in place.
    EXPECT_EQ(StatusOf(board, 4, Request(link::OPCODE_LOGOUT, 0, kOtherPcMac)), link::CONFIG_OK);
    EXPECT_EQ(board.sessionClient(4), kPcMac) << "another client's logout ended the session";

    EXPECT_EQ(StatusOf(board, 5, Request(link::OPCODE_LOGOUT, 0)), link::CONFIG_OK);
    EXPECT_FALSE(board.sessionClient(5));
    // Only after pc's own logout can the other client log in.
    EXPECT_EQ(StatusOf(board, 6, LoginRequest("admin", "s3cret-pw", 0, kOtherPcMac)), link::CONFIG_OK);
}

TEST(SimboardSessions, SetsNeedTheLoginOfTheirClient)
{
    SimulatedBoard board(TestSetup());
    link::TTimeConfig time;
    time.TimeZoneCode = 90;
    // Without a login, both the set and the restart are refused and no restart begins.
    EXPECT_EQ(StatusOf(board, 0, SetRequest(link::OPCODE_TIME, time)), link::CONFIG_LOGGED_OUT);
    EXPECT_EQ(StatusOf(board, 0, Request(link::OPCODE_RESTART, 1)), link::CONFIG_LOGGED_OUT);
    EXPECT_FALSE(board.restarting());

    ASSERT_EQ(StatusOf(board, 0, LoginRequest("admin", "s3cret-pw")), 0);
    // A set from another client is refused even while pc is logged in.
    EXPECT_EQ(StatusOf(board, 0, SetRequest(link::OPCODE_TIME, time, kOtherPcMac)), link::CONFIG_LOGGED_OUT);
    EXPECT_EQ(StatusOf(board, 0, SetRequest(link::OPCODE_TIME, time)), link::CONFIG_OK);
    EXPECT_EQ(board.timeConfig(0).TimeZoneCode, 90);
}

TEST(SimboardSessions, IdleLoginEndsAndTheNextSetGets81)
{
    SimulatedBoard board(TestSetup()); // idle logout after 60 s
    ASSERT_EQ(StatusOf(board, 0, LoginRequest("admin", "s3cret-pw")), 0);
    link::TTimeConfig time;
    // Requests of the client keep the login alive.
    EXPECT_EQ(StatusOf(board, 50000, SetRequest(link::OPCODE_TIME, time)), 0);
    EXPECT_TRUE(Get<link::TGeneralConfig>(board, 100000, link::OPCODE_GENERAL_EX));
    EXPECT_EQ(StatusOf(board, 159999, SetRequest(link::OPCODE_TIME, time)), 0);

    // A get after the idle time is still answered, but does not bring the login back.
    EXPECT_TRUE(Get<link::TGeneralConfig>(board, 219999, link::OPCODE_GENERAL_EX));
    // The last renewing request was at 159999, and 219999 is exactly 60000 ms later: the login has
    // ended by then, and the get does not revive it.
    EXPECT_FALSE(board.sessionClient(219999));
    EXPECT_EQ(StatusOf(board, 220000, SetRequest(link::OPCODE_TIME, time)), link::CONFIG_LOGGED_OUT);
    link::TGeneralConfig general;
    EXPECT_EQ(StatusOf(board, 220001, SetRequest(link::OPCODE_GENERAL_EX, general)), link::CONFIG_LOGGED_OUT);
}

TEST(SimboardSessions, IdleLoginOfOneClientLetsAnotherLogIn)
{
    SimulatedBoard board(TestSetup());
    ASSERT_EQ(StatusOf(board, 0, LoginRequest("admin", "s3cret-pw")), 0);
    // The attempt at 59999 comes 1 ms before 60 s of idle and is refused with 80. By 119999 the
    // first login no longer holds.
    EXPECT_EQ(StatusOf(board, 59999, LoginRequest("admin", "s3cret-pw", 0, kOtherPcMac)), 80);
    EXPECT_EQ(StatusOf(board, 60000 + 59999, LoginRequest("admin", "s3cret-pw", 0, kOtherPcMac)), 0);
}

TEST(SimboardSessions, AccountChangeTakesTheNewNameAndPassword)
{
    SimulatedBoard board(TestSetup());
    // A third argument of 1 asks for an account change, which is refused without a login.
    EXPECT_EQ(StatusOf(board, 0, LoginRequest("root", "new-pass", 1)), link::CONFIG_LOGGED_OUT)
        << "the account changed without a login";
    ASSERT_EQ(StatusOf(board, 0, LoginRequest("admin", "s3cret-pw")), 0);
    EXPECT_EQ(StatusOf(board, 1, LoginRequest("root", "new-pass", 1)), 0);
    EXPECT_EQ(StatusOf(board, 2, LoginRequest("root", "new-pass", 0)), 0);
    EXPECT_EQ(board.adminUser(), "root");
    EXPECT_EQ(StatusOf(board, 3, Request(link::OPCODE_LOGOUT, 0)), 0);
    // After the change, the old credentials are refused with status 1, the status a wrong name
    // gets.
    EXPECT_EQ(StatusOf(board, 4, LoginRequest("admin", "s3cret-pw")), 1);
    EXPECT_EQ(StatusOf(board, 5, LoginRequest("root", "new-pass")), 0);
}

TEST(SimboardSessions, SixteenCharacterNamesFillTheirFieldsWithoutTerminator)
{
    BoardSetup setup = TestSetup();
    setup.adminUser = "administrator-16";
    setup.adminPassword = "0123456789abcdef";
    SimulatedBoard board(setup);
    EXPECT_EQ(StatusOf(board, 0, LoginRequest("administrator-16", "0123456789abcdef")), 0);
    // The 15-character prefix of the name is refused, so a full 16-byte name is compared in full
    // and not as a prefix.
    EXPECT_EQ(StatusOf(board, 1, LoginRequest("administrator-1", "0123456789abcdef")), 1);
}

// Sets.

TEST(SimboardRecords, GetAfterSetReturnsWhatWasSet)
{
    SimulatedBoard board(TestSetup());
    ASSERT_EQ(StatusOf(board, 0, LoginRequest("admin", "s3cret-pw")), 0);

    for (const uint32_t opcode : { link::OPCODE_GENERAL, link::OPCODE_GENERAL_EX }) {
        link::TGeneralConfig general;
        general.Description = "desk " + std::to_string(opcode);
        general.ServerName = "NEWNAME";
        general.Workgroup = "LAB";
        general.CodePage = 4;
        // Format follows the opcode, 0 for GENERAL and 1 for GENERAL_EX. Both sets are read back
        // through GENERAL_EX.
        general.Format = opcode == link::OPCODE_GENERAL_EX ? 1 : 0;
        EXPECT_EQ(StatusOf(board, 1, SetRequest(opcode, general)), 0);
        const auto read = Get<link::TGeneralConfig>(board, 2, link::OPCODE_GENERAL_EX);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->Description, general.Description);
        EXPECT_EQ(read->ServerName, "NEWNAME");
        EXPECT_EQ(read->Workgroup, "LAB");
        EXPECT_EQ(read->CodePage, 4);
        EXPECT_EQ(read->ModelName, "RX300") << "the model is the board's own";
    }

    for (const uint32_t opcode : { link::OPCODE_TCPIP, link::OPCODE_TCPIP_EX }) {
        link::TTcpIpConfig tcpIp;
        // The last address byte is the opcode cut to 8 bits, so each round writes a different
        // address.
        tcpIp.Ip = { 10, 0, 0, static_cast<uint8_t>(opcode) };
        tcpIp.SubnetMask = { 255, 255, 0, 0 };
        tcpIp.Gateway = { 10, 0, 0, 1 };
        tcpIp.Dns = { 10, 0, 0, 2 };
        tcpIp.ManualDns = { 10, 0, 0, 3 };
        tcpIp.ManualDnsOn = 1;
        tcpIp.Format = 1;
        EXPECT_EQ(StatusOf(board, 1, SetRequest(opcode, tcpIp)), 0);
        // Comparing the optional with the record checks that the record is present and equal field
        // for field.
        EXPECT_EQ(Get<link::TTcpIpConfig>(board, 2, link::OPCODE_TCPIP), tcpIp);
    }

    for (const uint32_t opcode : { link::OPCODE_PROTOCOL, link::OPCODE_PROTOCOL_EX }) {
        link::TProtocolConfig protocol;
        protocol.RawOn = 1;
        protocol.RawPort1 = static_cast<int32_t>(9000 + opcode);
        protocol.FtpPort = 2121;
        protocol.SanePort = 6000;
        protocol.StorageMode = link::STORAGE_TETHRA_MODE;
        protocol.PrintDataTimeout = 65535;
        EXPECT_EQ(StatusOf(board, 1, SetRequest(opcode, protocol)), 0);
        // The record set through one protocol opcode reads back the same through both, so the two
        // opcodes share one record.
        EXPECT_EQ(Get<link::TProtocolConfig>(board, 2, link::OPCODE_PROTOCOL), protocol);
        EXPECT_EQ(Get<link::TProtocolConfig>(board, 2, link::OPCODE_PROTOCOL_EX), protocol);
    }

    link::TWirelessConfig wireless;
    wireless.Region = 2;
    wireless.Ssid = "office";
    wireless.Security = 4;
    wireless.Psk = "a passphrase";
    wireless.WepKeys[2] = "0123456789";
    wireless.Encryption = 1;
    EXPECT_EQ(StatusOf(board, 1, SetRequest(link::OPCODE_WIRELESS, wireless)), 0);
    const auto readWireless = Get<link::TWirelessConfig>(board, 2, link::OPCODE_WIRELESS);
    ASSERT_TRUE(readWireless);
    EXPECT_EQ(readWireless->Ssid, "office");
    EXPECT_EQ(readWireless->Psk, "a passphrase");
    EXPECT_EQ(readWireless->WepKeys[2], "0123456789");
    EXPECT_EQ(readWireless->Security, 4);
    EXPECT_EQ(readWireless->Region, 2);

    link::TTimeConfig time;
    time.NtpServerIndex = 100;
    time.TimeZoneCode = -50;
    time.Daylight = 1;
    time.CustomNtpServer = "ntp.lab";
    EXPECT_EQ(StatusOf(board, 1, SetRequest(link::OPCODE_TIME, time)), 0);
    const auto readTime = Get<link::TTimeConfig>(board, 2, link::OPCODE_TIME);
    ASSERT_TRUE(readTime);
    EXPECT_EQ(readTime->NtpServerIndex, 100);
    EXPECT_EQ(readTime->TimeZoneCode, -50);
    EXPECT_EQ(readTime->Daylight, 1);
    EXPECT_EQ(readTime->CustomNtpServer, "ntp.lab");
    // The current time comes from the board's own clock and not from the set.
    EXPECT_FALSE(readTime->CurrentTime.empty());
}

TEST(SimboardRecords, UserAccountRequestsAddAndDelete)
{
    SimulatedBoard board(TestSetup());
    ASSERT_EQ(StatusOf(board, 0, LoginRequest("admin", "s3cret-pw")), 0);
    const auto account
        = [&](const std::string& command, const std::string& name, const std::string& password) {
              link::TUserAccountRequest request;
              request.Command = command;
              request.UserName = name;
              request.Password = password;
              request.Permission = 2;
              // Every account request is made at 1 ms with permission 2.
              return StatusOf(board, 1, SetRequest(link::OPCODE_USER_ACCOUNT, request));
          };
    EXPECT_EQ(account("Add", "alice", "pw1"), 0);
    // A duplicate name is detected without regard to case.
    EXPECT_EQ(account("Add", "ALICE", "pw2"), kStatusRefused) << "a name that exists in other case";
    EXPECT_EQ(account("Add", "", "pw"), kStatusRefused);
    EXPECT_EQ(account("Rename", "bob", "pw"), kStatusRefused);
    // A delete needs an existing name and its password.
    EXPECT_EQ(account("Delete", "alice", "wrong"), kStatusRefused);
    EXPECT_EQ(account("Delete", "nobody", "pw1"), kStatusRefused);
    const auto table = Get<link::TUserAccountTable>(board, 2, link::OPCODE_USER_ACCOUNT);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->Entries[0].UserName, "alice");
    EXPECT_EQ(table->Entries[0].Password, "pw1");
    EXPECT_EQ(table->Entries[0].Permission, 2);
    EXPECT_EQ(account("Delete", "alice", "pw1"), 0);
    // Deleting alice empties her slot 0 in the board's table.
    EXPECT_TRUE(board.userAccounts().Entries[0].UserName.empty());

    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(account("Add", "user" + std::to_string(i), "pw"), 0) << i;
    // The table takes 25 accounts; a 26th is refused.
    EXPECT_EQ(account("Add", "user25", "pw"), kStatusRefused) << "a 26th account";
}

TEST(SimboardRecords, MalformedRequestsGetABadRequestStatusAndChangeNothing)
{
    SimulatedBoard board(TestSetup());
    ASSERT_EQ(StatusOf(board, 0, LoginRequest("admin", "s3cret-pw")), 0);
    const link::TGeneralConfig before = board.general();

    // A direction the opcode does not serve.
    EXPECT_EQ(StatusOf(board, 1, Request(link::OPCODE_TCPIP_STATUS, 1)), kStatusBadRequest);
    EXPECT_EQ(StatusOf(board, 1, Request(link::OPCODE_GENERAL, 0)), kStatusBadRequest);
    EXPECT_EQ(StatusOf(board, 1, Request(link::OPCODE_LOGIN, 2)), kStatusBadRequest);
    // A set whose datagram ends before its record does.
    link::TGeneralConfig general;
    general.ServerName = "CUT";
    auto cut = SetRequest(link::OPCODE_GENERAL_EX, general);
    // Dropping the set's last byte leaves the record short by one. The board answers with bad
    // request and keeps its general record unchanged.
    cut.resize(cut.size() - 1);
    EXPECT_EQ(StatusOf(board, 1, cut), kStatusBadRequest);
    EXPECT_EQ(board.general(), before);
}

TEST(SimboardRecords, UnknownOpcodeGetsNoReplyButIsLogged)
{
    SimulatedBoard board(TestSetup());
    // Opcode 77 is unknown: there is no reply, but the log keeps the opcode with outcome Unknown.
    EXPECT_TRUE(board.receiveDatagram(0, kPc, Request(77, 0)).empty());
    ASSERT_EQ(board.requestLog().size(), 1u);
    EXPECT_EQ(board.requestLog()[0].outcome, RequestOutcome::Unknown);
    EXPECT_EQ(board.requestLog()[0].opcode, 77u);
}

// Restarts.

TEST(SimboardRestart, RestartRepliesThenStaysSilentThenAnswersAgain)
{
    SimulatedBoard board(TestSetup()); // silent for 5 s
    ASSERT_EQ(StatusOf(board, 0, LoginRequest("admin", "s3cret-pw")), 0);
    EXPECT_EQ(StatusOf(board, 1000, Request(link::OPCODE_RESTART, 1)), 0);
    EXPECT_TRUE(board.restarting());
    EXPECT_EQ(board.restartCount(), 1);
    // The restart at 1000 ms with 5 s of silence makes the next event 6000.
    EXPECT_EQ(board.nextEventMs(), 6000u);

    // The other two UDP copies of the restart, discovery, gets and connects: all silent.
    EXPECT_FALSE(StatusOf(board, 1001, Request(link::OPCODE_RESTART, 1)));
    EXPECT_TRUE(board.receiveDatagram(3000, kPc, DiscoveryRequest()).empty());
    EXPECT_FALSE(Get<link::TGeneralConfig>(board, 5999, link::OPCODE_GENERAL_EX));
    // A connection is refused with id 0 while the board is silent. Each of these requests is
    // logged as Silent.
    EXPECT_EQ(board.openConnection(5999, kPc), 0u);
    EXPECT_EQ(board.requestLog().back().outcome, RequestOutcome::Silent);

    // At 6000 the board answers again, and it has come back without the earlier login.
    EXPECT_EQ(board.receiveDatagram(6000, kPc, DiscoveryRequest()).size(), 1u);
    EXPECT_FALSE(board.restarting());
    EXPECT_FALSE(board.sessionClient(6000)) << "the login survived the restart";
    EXPECT_EQ(StatusOf(board, 6001, Request(link::OPCODE_RESTART, 1)), link::CONFIG_LOGGED_OUT);
}

TEST(SimboardRestart, RestartEndsConnections)
{
    SimulatedBoard board(TestSetup());
    const ConnectionId connection = board.openConnection(0, kPc);
    ASSERT_NE(connection, 0u);
    const auto login = LoginRequest("admin", "s3cret-pw");
    ASSERT_EQ(board.receiveStream(0, connection, login).size(), 1u);
    const auto restart = Request(link::OPCODE_RESTART, 1);
    // The restart's reply still goes out on the connection; the request behind it does not.
    auto both = restart;
    const auto get = Request(link::OPCODE_GENERAL_EX, 0);
    both.insert(both.end(), get.begin(), get.end());
    const auto sent = board.receiveStream(1, connection, both);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(link::ReplyMatchesRequest(restart, sent[0].bytes));
    EXPECT_FALSE(board.connectionOpen(connection));
}

TEST(SimboardRestart, NewAddressAndNameTakeEffectWhenTheBoardComesBack)
{
    SimulatedBoard board(TestSetup());
    ASSERT_EQ(StatusOf(board, 0, LoginRequest("admin", "s3cret-pw")), 0);
    link::TTcpIpConfig tcpIp;
    tcpIp.Ip = { 10, 0, 0, 31 };
    tcpIp.SubnetMask = { 255, 255, 255, 0 };
    tcpIp.Format = 1;
    ASSERT_EQ(StatusOf(board, 1, SetRequest(link::OPCODE_TCPIP_EX, tcpIp)), 0);
    link::TGeneralConfig general;
    general.ServerName = "RENAMED";
    general.Format = 1;
    ASSERT_EQ(StatusOf(board, 2, SetRequest(link::OPCODE_GENERAL_EX, general)), 0);
    // Until the restart the board keeps its address and name.
    EXPECT_EQ(board.address(), (link::Ipv4Address { 10, 0, 0, 20 }));
    EXPECT_EQ(Get<link::TTcpIpConfig>(board, 3, link::OPCODE_TCPIP_STATUS)->Ip,
        (link::Ipv4Address { 10, 0, 0, 20 }));

    // The restart at 4 ms with 5 s of silence ends at 5004, when the staged address and name take
    // effect.
    ASSERT_EQ(StatusOf(board, 4, Request(link::OPCODE_RESTART, 1)), 0);
    board.advanceTo(5004);
    EXPECT_FALSE(board.restarting());
    EXPECT_EQ(board.address(), (link::Ipv4Address { 10, 0, 0, 31 }));
    EXPECT_EQ(board.name(), "RENAMED");
    EXPECT_EQ(Get<link::TTcpIpConfig>(board, 5005, link::OPCODE_TCPIP_STATUS)->Ip,
        (link::Ipv4Address { 10, 0, 0, 31 }));
    const auto sent = board.receiveDatagram(5006, kPc, DiscoveryRequest());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(link::ParseDiscoveryReply(sent[0].bytes, 0, {}, 0)->nameText(), "RENAMED");
}

TEST(SimboardRestart, DhcpSettingKeepsTheAddress)
{
    SimulatedBoard board(TestSetup());
    ASSERT_EQ(StatusOf(board, 0, LoginRequest("admin", "s3cret-pw")), 0);
    link::TTcpIpConfig tcpIp;
    tcpIp.Ip = { 1, 0, 0, 0 }; // what the program sends with an empty address panel
    tcpIp.DhcpOn = 1;
    ASSERT_EQ(StatusOf(board, 1, SetRequest(link::OPCODE_TCPIP, tcpIp)), 0);
    ASSERT_EQ(StatusOf(board, 2, Request(link::OPCODE_RESTART, 1)), 0);
    board.advanceTo(10000);
    EXPECT_EQ(board.address(), (link::Ipv4Address { 10, 0, 0, 20 }));
    EXPECT_EQ(Get<link::TTcpIpConfig>(board, 10001, link::OPCODE_TCPIP_STATUS)->DhcpOn, 1);
}

TEST(SimboardRestart, ApplyingRecordsRestartsTheBoardAfterTheLastSet)
{
    BoardSetup setup = TestSetup();
    setup.restartAfterSetMs = 2000;
    SimulatedBoard board(setup);
    ASSERT_EQ(StatusOf(board, 0, LoginRequest("admin", "s3cret-pw")), 0);
    EXPECT_FALSE(board.nextEventMs());
    link::TGeneralConfig general;
    ASSERT_EQ(StatusOf(board, 100, SetRequest(link::OPCODE_GENERAL_EX, general)), 0);
    // With restartAfterSetMs 2000, the set at 100 schedules the restart for 2100 and the set at
    // 900 moves it to 2900.
    EXPECT_EQ(board.nextEventMs(), 2100u);
    link::TProtocolConfig protocol;
    ASSERT_EQ(StatusOf(board, 900, SetRequest(link::OPCODE_PROTOCOL_EX, protocol)), 0);
    EXPECT_EQ(board.nextEventMs(), 2900u) << "each set moves the restart on";
    // Clock and account records do not restart the board.
    link::TTimeConfig time;
    ASSERT_EQ(StatusOf(board, 1000, SetRequest(link::OPCODE_TIME, time)), 0);
    EXPECT_EQ(board.nextEventMs(), 2900u);

    board.advanceTo(2899);
    EXPECT_FALSE(board.restarting());
    board.advanceTo(2900);
    EXPECT_TRUE(board.restarting());
    // The restart begins at 2900 and stays silent until 2900 + 5000 = 7900.
    EXPECT_EQ(board.nextEventMs(), 7900u);
}

TEST(SimboardRestart, FactoryDefaultRestoresRecordsAccountAndAddress)
{
    SimulatedBoard board(TestSetup());
    ASSERT_EQ(StatusOf(board, 0, LoginRequest("admin", "s3cret-pw")), 0);
    link::TTcpIpConfig tcpIp;
    tcpIp.Ip = { 10, 0, 0, 40 };
    tcpIp.SubnetMask = { 255, 255, 255, 0 };
    ASSERT_EQ(StatusOf(board, 1, SetRequest(link::OPCODE_TCPIP, tcpIp)), 0);
    link::TGeneralConfig general;
    general.ServerName = "CHANGED";
    ASSERT_EQ(StatusOf(board, 1, SetRequest(link::OPCODE_GENERAL_EX, general)), 0);
    // The account changes to root/other, and the restart at 3 is over by 5003 with the new address
    // and name.
    ASSERT_EQ(StatusOf(board, 2, LoginRequest("root", "other", 1)), 0);
    ASSERT_EQ(StatusOf(board, 3, Request(link::OPCODE_RESTART, 1)), 0);
    board.advanceTo(5003);
    ASSERT_EQ(board.address(), (link::Ipv4Address { 10, 0, 0, 40 }));
    ASSERT_EQ(board.name(), "CHANGED");

    ASSERT_EQ(StatusOf(board, 6000, LoginRequest("root", "other")), 0);
    // Logged in as root at 6000, the factory default at 6001 restarts the board. It comes back at
    // 6001 + 5000 = 11001 with the setup's address, name and admin account.
    EXPECT_EQ(StatusOf(board, 6001, Request(link::OPCODE_FACTORY_DEFAULT, 1)), 0);
    EXPECT_TRUE(board.restarting());
    board.advanceTo(11001);
    EXPECT_EQ(board.address(), (link::Ipv4Address { 10, 0, 0, 20 }));
    EXPECT_EQ(board.name(), "LANBOARD1");
    EXPECT_EQ(board.general().ServerName, "LANBOARD1");
    EXPECT_EQ(board.tcpIpSettings().Ip, (link::Ipv4Address { 10, 0, 0, 20 }));
    EXPECT_EQ(StatusOf(board, 11002, LoginRequest("admin", "s3cret-pw")), 0);
}

TEST(SimboardSubnet, SendersOfOtherSubnetsAreTold)
{
    SimulatedBoard board(TestSetup());
    // sameSubnet compares a sender's address with the board's subnet: kPc is inside it and kFarPc
    // is not.
    EXPECT_TRUE(board.sameSubnet(kPc.ip));
    EXPECT_FALSE(board.sameSubnet(kFarPc.ip));
}
