// The configuration operations against a simulated LAN board (and, where the bytes of
// a reply matter, a scripted server) on the in-memory network: opcodes, directions,
// fallbacks, results, normalisation only after Status 0, the login's Params, and the
// rule that no secret reaches the trace or the log.

#include "link/Configops.h"

#include "transport_fixture.h"

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::link;
using test::BoardOn;
using test::BytesOf;
using test::IdOf;
using test::ReplyTo;
using test::ScriptedReply;

namespace {

// Address handed to scriptUdpServer and to useTcp in the tests below, so scripted replies and the
// switch to TCP both concern this one server.
constexpr uint32_t kBoardIp = 0x0A000014u; // 10.0.0.20
constexpr const char* kPassword = "Board-Pw-77";

// Fixture on the in-memory network. board() keeps the setup it adds so that id() derives the
// server id of that same board; call board() before id(), or id() reads a default-constructed
// setup.
class ConfigopsTest : public test::LinkOnFakeNet {
protected:
    simboard::SimulatedBoard& board(simboard::BoardSetup setup = BoardOn(0, 20, 0xC7))
    {
        // Copied before the move below, because addBoard consumes the setup and id() still needs
        // it afterwards.
        setup_ = setup;
        return addBoard("eth0", std::move(setup));
    }
    ServerIdChars id() const { return IdOf(setup_); }

    // Opcode and direction of every configuration request sent, in order.
    std::vector<std::pair<uint32_t, uint32_t>> requests()
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        // configSends() holds only the configuration traffic since the last net.clearSent(), so
        // each test clears it just before the call whose requests it checks.
        for (const auto& s : configSends()) {
            const auto h = headerOf(s);
            out.emplace_back(h.Opcode, h.Direction);
        }
        return out;
    }

    // Expected list of n identical requests. For example, times(OPCODE_PROTOCOL_EX, 0, 9) is nine
    // gets of that opcode: three attempts, each sent as three copies, as the unanswered gets below
    // show.
    static std::vector<std::pair<uint32_t, uint32_t>> times(uint32_t opcode, uint32_t direction, int n)
    {
        return std::vector<std::pair<uint32_t, uint32_t>>(static_cast<std::size_t>(n), { opcode, direction });
    }

    // Last setup given to board(); id() reads it.
    simboard::BoardSetup setup_;
};

} // namespace

TEST_F(ConfigopsTest, EveryGetReadsItsRecordWithItsOpcode)
{
    openAdapters();
    auto& b = board();
    // Each case runs one getter and names the opcode its first request must carry. sameAsBoard
    // compares the filled record with the board's own copy, so a 0 result without the data would
    // still fail.
    struct Case {
        const char* name;
        std::function<int()> run;
        uint32_t opcode;
        std::function<bool()> sameAsBoard;
    };
    TGeneralConfig general;
    TTcpIpConfig tcpip, status;
    TProtocolConfig protocol;
    TSnmpConfig snmp;
    TEmailConfig email;
    TWirelessConfig wireless;
    TUserAccountTable accounts;
    TTimeConfig time;
    TPrinterShareInfo shares;
    // The time case compares only CurrentTime, which the board computes for the current simulated
    // time net.nowMs(); other fields are left unchecked.
    const Case cases[] = {
        { "general", [&] { return GetGeneral(id(), &general); }, OPCODE_GENERAL_EX,
            [&] { return general == b.general(); } },
        { "tcp/ip settings", [&] { return GetTcpIpConfig(id(), &tcpip, false); }, OPCODE_TCPIP,
            [&] { return tcpip == b.tcpIpSettings(); } },
        { "tcp/ip status", [&] { return GetTcpIpConfig(id(), &status, true); }, OPCODE_TCPIP_STATUS,
            [&] { return status == b.tcpIpStatus(); } },
        { "protocol", [&] { return GetProtocolConfig(id(), &protocol); }, OPCODE_PROTOCOL_EX,
            [&] { return protocol == b.protocol(); } },
        { "snmp", [&] { return GetSnmpConfig(id(), &snmp); }, OPCODE_SNMP, [&] { return snmp == b.snmp(); } },
        { "email", [&] { return GetEmailConfig(id(), &email); }, OPCODE_EMAIL_EX,
            [&] { return email == b.email(); } },
        { "wireless", [&] { return GetWirelessConfig(id(), &wireless); }, OPCODE_WIRELESS,
            [&] { return wireless == b.wireless(); } },
        { "accounts", [&] { return GetUserAccounts(id(), &accounts); }, OPCODE_USER_ACCOUNT,
            [&] { return accounts == b.userAccounts(); } },
        { "time", [&] { return GetTimeConfig(id(), &time); }, OPCODE_TIME,
            [&] { return time.CurrentTime == b.timeConfig(net.nowMs()).CurrentTime; } },
        { "printer shares", [&] { return GetPrinterInfo(id(), &shares); }, OPCODE_PRINTER_INFO,
            [&] { return shares == b.printerShares(); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing before each case makes front() the first request of this getter, not a leftover
        // from the previous case.
        net.clearSent();
        EXPECT_EQ(c.run(), 0);
        EXPECT_TRUE(c.sameAsBoard());
        // ASSERT rather than EXPECT, because front() on an empty vector would be undefined.
        ASSERT_FALSE(requests().empty());
        // Only the first request is checked, and it must be a get; any repeats that follow are
        // left to the fallback tests.
        EXPECT_EQ(requests().front(), std::make_pair(c.opcode, kDirectionGet));
    }
}

TEST_F(ConfigopsTest, EverySetReachesTheBoardWithItsOpcode)
{
    openAdapters();
    auto& b = board();
    // Every set below runs inside this one login session with the board's password.
    ASSERT_EQ(Login(id(), "admin", kPassword, 0), 0);

    TGeneralConfig general = b.general();
    general.ServerName = "RENAMED";
    // Format 1 makes SetGeneral use OPCODE_GENERAL_EX, as RecordFormatChoosesTheOpcodeOfTheSet
    // checks.
    general.Format = 1;
    TTcpIpConfig tcpip = b.tcpIpSettings();
    tcpip.Gateway = { 10, 0, 0, 1 };
    // Format 0 makes SetTcpIpConfig use the plain OPCODE_TCPIP, which is the opcode this case
    // expects.
    tcpip.Format = 0;
    TProtocolConfig protocol = b.protocol();
    protocol.FtpPort = 2121;
    TWirelessConfig wireless = b.wireless();
    wireless.Ssid = "new-ssid";
    TUserAccountRequest account;
    account.Command = "Add";
    account.UserName = "guest";
    account.Password = "guest-pw";
    account.Permission = 1;
    TTimeConfig time;
    time.TimeZoneCode = 9;
    time.CustomNtpServer = "ntp.lab";

    struct Case {
        const char* name;
        std::function<int()> run;
        uint32_t opcode;
        // applied reads the value back from the board, so a set that returns 0 without changing
        // the board still fails.
        std::function<bool()> applied;
    };
    const Case cases[] = {
        { "general", [&] { return SetGeneral(id(), general); }, OPCODE_GENERAL_EX,
            [&] { return b.general().ServerName == "RENAMED"; } },
        { "tcp/ip", [&] { return SetTcpIpConfig(id(), tcpip); }, OPCODE_TCPIP,
            [&] { return b.tcpIpSettings().Gateway == tcpip.Gateway; } },
        { "protocol", [&] { return SetProtocolConfig(id(), protocol); }, OPCODE_PROTOCOL_EX,
            [&] { return b.protocol().FtpPort == 2121; } },
        { "wireless", [&] { return SetWirelessConfig(id(), wireless); }, OPCODE_WIRELESS,
            [&] { return b.wireless().Ssid == "new-ssid"; } },
        { "accounts", [&] { return SetUserAccounts(id(), account); }, OPCODE_USER_ACCOUNT,
            [&] { return b.userAccounts().Entries[0].UserName == "guest"; } },
        { "time", [&] { return SetTimeConfig(id(), time); }, OPCODE_TIME,
            [&] { return b.timeConfig(0).CustomNtpServer == "ntp.lab"; } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net.clearSent();
        EXPECT_EQ(c.run(), 0);
        EXPECT_TRUE(c.applied());
        // Each of these sets must go out exactly once, as a single set request with no repeat and
        // no fallback opcode.
        EXPECT_EQ(requests(), times(c.opcode, kDirectionSet, 1));
    }
}

TEST_F(ConfigopsTest, RecordFormatChoosesTheOpcodeOfTheSet)
{
    openAdapters();
    // The scripted server answers every request with status 0 and no payload, so only the choice
    // of opcode is under test.
    scriptUdpServer(kBoardIp,
        [](const TRequestHeader& h, auto&) { return std::vector<ScriptedReply> { { ReplyTo(h, 0) } }; });
    // No board is added here, so id() has no setup to read; the server id is spelled out instead.
    const ServerIdChars sid { '0', '0', '0', '0', 'C', '7' };
    struct Case {
        int32_t format;
        uint32_t general;
        uint32_t tcpip;
    };
    // Format 1 selects the _EX opcodes. Format 0 and any other value, such as 7, select the plain
    // ones.
    for (const Case& c : { Case { 1, OPCODE_GENERAL_EX, OPCODE_TCPIP_EX },
             Case { 0, OPCODE_GENERAL, OPCODE_TCPIP }, Case { 7, OPCODE_GENERAL, OPCODE_TCPIP } }) {
        SCOPED_TRACE(c.format);
        TGeneralConfig general;
        general.Format = c.format;
        TTcpIpConfig tcpip;
        tcpip.Format = c.format;
        net.clearSent();
        EXPECT_EQ(SetGeneral(sid, general), 0);
        EXPECT_EQ(SetTcpIpConfig(sid, tcpip), 0);
        EXPECT_EQ(
            requests(), (std::vector<std::pair<uint32_t, uint32_t>> { { c.general, 1 }, { c.tcpip, 1 } }));
    }
}

TEST_F(ConfigopsTest, LoginCarriesNameAndPasswordInParamsAndItsModeAsDirection)
{
    openAdapters();
    scriptUdpServer(kBoardIp,
        [](const TRequestHeader& h, auto&) { return std::vector<ScriptedReply> { { ReplyTo(h, 0) } }; });
    const ServerIdChars sid { '0', '0', '0', '0', 'C', '7' };
    for (const auto& [mode, direction] :
        std::vector<std::pair<int, uint32_t>> { { 0, 0 }, { 1, 1 }, { 2, 0 }, { -1, 0 } }) {
        SCOPED_TRACE(mode);
        net.clearSent();
        // A 16-character user name fills its field: no terminator, the password follows at once.
        EXPECT_EQ(Login(sid, "administrator-16", "pw", mode), 0);
        const auto sends = configSends();
        ASSERT_FALSE(sends.empty());
        const auto& bytes = sends[0].bytes;
        EXPECT_EQ(headerOf(sends[0]).Opcode, OPCODE_LOGIN);
        EXPECT_EQ(headerOf(sends[0]).Direction, direction);
        // The request header fills bytes 0 to 19, so Params begins at byte 20: the name takes
        // bytes 20 to 35 and the password bytes 36 to 51.
        EXPECT_EQ(std::string(bytes.begin() + 20, bytes.begin() + 36), "administrator-16");
        EXPECT_EQ(
            std::string(bytes.begin() + 36, bytes.begin() + 52), std::string("pw") + std::string(14, '\0'));
    }
    net.clearSent();
    // Both texts are longer than 16 characters. Each is cut to its 16 bytes, so the request stays
    // 52 bytes: the 20-byte header plus the 32 bytes of Params.
    Login(sid, "a-user-name-longer-than-16", "a-password-longer-than-16", 0);
    const std::vector<uint8_t> bytes = configSends().at(0).bytes;
    EXPECT_EQ(bytes.size(), 52u) << "a long name must not spill past Params";
    EXPECT_EQ(std::string(bytes.begin() + 20, bytes.begin() + 36), "a-user-name-long");
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 52), "a-password-longe");
}

TEST_F(ConfigopsTest, LoginResultIsTheBoardsStatus)
{
    // Over UDP the board answers each of the three copies of a query: the answers left
    // unread must not be taken for the next login's (a right password after a wrong one
    // would read "incorrect" again).
    for (const bool tcp : { false, true }) {
        SCOPED_TRACE(tcp ? "tcp" : "udp");
        // Each pass opens the adapters and builds a fresh board. The end of the loop clears the
        // boards, the link state and the adapters, so the TCP pass starts with nothing left over
        // from UDP.
        openAdapters();
        auto& b = board();
        if (tcp)
            useTcp(kBoardIp);
        EXPECT_EQ(Login(id(), "admin", "wrong", 0), CONFIG_LOGIN_INCORRECT);
        EXPECT_EQ(Login(id(), "admin", kPassword, 0), CONFIG_OK) << "an earlier answer was taken";
        EXPECT_EQ(Logout(id()), CONFIG_OK);
        // Another computer holds the login.
        const MacBytes otherPc { 0x02, 0x99, 0, 0, 0, 1 };
        // Built by hand and given to the board with receiveDatagram, bypassing the link, so the
        // link under test never sees this session.
        TRequestHeader other = MakeRequestHeader(id(), OPCODE_LOGIN, 0);
        other.ClientMac = otherPc;
        SetLoginParams(other, "admin", kPassword);
        b.receiveDatagram(net.nowMs(), platform::SockAddrIn { 0x0A000063u, 7303 }, BytesOf(other));
        // The board refuses while the other client holds the session, and the link passes that
        // status through unchanged.
        EXPECT_EQ(Login(id(), "admin", kPassword, 0), CONFIG_ALREADY_LOGGED_IN);
        // The other client logs out the same way, and this frees the session for the login that
        // follows.
        b.receiveDatagram(net.nowMs(), platform::SockAddrIn { 0x0A000063u, 7303 }, BytesOf([&] {
            TRequestHeader out = MakeRequestHeader(id(), OPCODE_LOGOUT, 0);
            out.ClientMac = otherPc;
            return out;
        }()));
        EXPECT_EQ(Login(id(), "admin", kPassword, 0), CONFIG_OK) << "an earlier answer was taken";
        // The session now belongs to test::kPcMac0, the MAC of the PC the link runs on, and Logout
        // clears it.
        EXPECT_EQ(b.sessionClient(net.nowMs()), std::optional<MacBytes>(test::kPcMac0));
        EXPECT_EQ(Logout(id()), CONFIG_OK);
        EXPECT_EQ(b.sessionClient(net.nowMs()), std::nullopt);
        boards.clear();
        test::ResetLinkState();
        net.setAdapters({});
    }
}

TEST_F(ConfigopsTest, RestartAndFactoryDefaultAreQueriesWithDirectionOne)
{
    openAdapters();
    auto setup = BoardOn(0, 20, 0xC7);
    // The setup is kept local so that restartSilenceMs can be read after board() has consumed its
    // copy.
    auto& b = board(setup);
    ASSERT_EQ(Login(id(), "admin", kPassword, 0), 0);
    net.clearSent();
    EXPECT_EQ(RestartServer(id()), 0);
    EXPECT_EQ(requests().front(), std::make_pair(OPCODE_RESTART, 1u));
    EXPECT_EQ(b.restartCount(), 1);
    // Waits out the board's silence after the restart, plus 100 ms, so that the next login is
    // answered.
    net.advanceMs(setup.restartSilenceMs + 100);
    ASSERT_EQ(Login(id(), "admin", kPassword, 0), 0);
    net.clearSent();
    EXPECT_EQ(FactoryDefault(id()), 0);
    EXPECT_EQ(requests().front(), std::make_pair(OPCODE_FACTORY_DEFAULT, 1u));
    // A factory default also restarts the board, which brings the count to two.
    EXPECT_EQ(b.restartCount(), 2);
}

TEST_F(ConfigopsTest, ServerWithoutExOpcodesIsReadAndWrittenWithThePlainOnes)
{
    openAdapters();
    auto setup = BoardOn(0, 20, 0xC7);
    // With exUnknown set, the board leaves _EX opcodes unanswered, as the nine repeated requests
    // below show.
    setup.faults.exUnknown = true;
    auto& b = board(setup);
    ASSERT_EQ(Login(id(), "admin", kPassword, 0), 0);

    TProtocolConfig protocol;
    net.clearSent();
    EXPECT_EQ(GetProtocolConfig(id(), &protocol), 0);
    EXPECT_EQ(protocol, b.protocol());
    // Nine unanswered _EX gets (three attempts of three copies), then one attempt with the plain
    // opcode, sent as three copies even though the board answers it.
    auto expected = times(OPCODE_PROTOCOL_EX, 0, 9);
    expected.push_back({ OPCODE_PROTOCOL, 0 });
    expected.push_back({ OPCODE_PROTOCOL, 0 });
    expected.push_back({ OPCODE_PROTOCOL, 0 });
    EXPECT_EQ(requests(), expected);

    TEmailConfig email;
    net.clearSent();
    EXPECT_EQ(GetEmailConfig(id(), &email), 0);
    // Only the ends of the email sequence are checked: it starts with the _EX opcode and falls
    // back to the plain one.
    EXPECT_EQ(requests().front(), std::make_pair(OPCODE_EMAIL_EX, 0u));
    EXPECT_EQ(requests().back(), std::make_pair(OPCODE_EMAIL, 0u));

    protocol.FtpPort = 2100;
    net.clearSent();
    EXPECT_EQ(SetProtocolConfig(id(), protocol), 0);
    // The protocol set sends seven _EX requests before one plain request, unlike the get's nine
    // and three.
    expected = times(OPCODE_PROTOCOL_EX, 1, 7);
    expected.push_back({ OPCODE_PROTOCOL, 1 });
    EXPECT_EQ(requests(), expected);
    EXPECT_EQ(b.protocol().FtpPort, 2100);

    // The general record has no older opcode to fall back on.
    TGeneralConfig general;
    // Filled first, to show that the failed get clears the record rather than leaving the old
    // text.
    general.ServerName = "left over";
    net.clearSent();
    EXPECT_EQ(GetGeneral(id(), &general), -1);
    EXPECT_EQ(requests(), times(OPCODE_GENERAL_EX, 0, 9));
    EXPECT_EQ(general, TGeneralConfig {}) << "a failed get leaves the record cleared";
}

TEST_F(ConfigopsTest, FallbackFollowsOnlyNoReplyForGetsButAnyFailureForTheProtocolSet)
{
    openAdapters();
    auto setup = BoardOn(0, 20, 0xC7);
    // statusFor makes the board answer these opcodes with the given status instead of 0.
    setup.faults.statusFor[OPCODE_PROTOCOL_EX] = 3;
    setup.faults.statusFor[OPCODE_EMAIL_EX] = 4;
    auto& b = board(setup);
    ASSERT_EQ(Login(id(), "admin", kPassword, 0), 0);

    TProtocolConfig protocol;
    net.clearSent();
    // An answered get returns the board's status as it is, and any answer, even a failing one,
    // stops the fallback.
    EXPECT_EQ(GetProtocolConfig(id(), &protocol), 3);
    EXPECT_EQ(requests(), times(OPCODE_PROTOCOL_EX, 0, 3)) << "three copies of one attempt, no fallback";
    TEmailConfig email;
    EXPECT_EQ(GetEmailConfig(id(), &email), 4);

    // The _EX set answered 81 (the box is shown) still goes on with the plain opcode.
    b.faults().statusFor[OPCODE_PROTOCOL_EX] = CONFIG_LOGGED_OUT;
    net.clearSent();
    EXPECT_EQ(SetProtocolConfig(id(), protocol), 0);
    // One _EX set answered with 81, then the plain set, which the board answers with 0; the 81
    // shows one message box.
    EXPECT_EQ(requests(),
        (std::vector<std::pair<uint32_t, uint32_t>> { { OPCODE_PROTOCOL_EX, 1 }, { OPCODE_PROTOCOL, 1 } }));
    EXPECT_EQ(platform::ShownMessageBoxes().size(), 1u);
}

TEST_F(ConfigopsTest, SetsReportLoggedOutOnlyThroughSetGeneral)
{
    openAdapters();
    scriptUdpServer(kBoardIp, [](const TRequestHeader& h, auto&) {
        return std::vector<ScriptedReply> { { ReplyTo(h, CONFIG_LOGGED_OUT) } };
    });
    const ServerIdChars sid { '0', '0', '0', '0', 'C', '7' };
    // Only SetGeneral passes the 81 through. Every other set turns it into -1.
    EXPECT_EQ(SetGeneral(sid, {}), CONFIG_LOGGED_OUT);
    EXPECT_EQ(SetTcpIpConfig(sid, {}), -1);
    EXPECT_EQ(SetWirelessConfig(sid, {}), -1);
    EXPECT_EQ(SetUserAccounts(sid, {}), -1);
    EXPECT_EQ(SetTimeConfig(sid, {}), -1);
    EXPECT_EQ(SetProtocolConfig(sid, {}), -1);
    // Every 81 showed its box: SetProtocolConfig met it twice.
    EXPECT_EQ(platform::ShownMessageBoxes().size(), 7u);
}

TEST_F(ConfigopsTest, RecordsAreCleanedUpOnlyAfterStatusZero)
{
    openAdapters();
    int32_t status = 0;
    // For the three record opcodes the reply carries out-of-range values; the status sent with
    // them comes from the loop below.
    scriptUdpServer(kBoardIp, [&status](const TRequestHeader& h, auto&) {
        std::vector<uint8_t> payload;
        if (h.Opcode == OPCODE_PROTOCOL_EX) {
            TProtocolConfig p;
            p.IppOn = 2;
            p.FtpPort = 0;
            p.SanePort = 0;
            payload = BytesOf(p);
        } else if (h.Opcode == OPCODE_WIRELESS) {
            TWirelessConfig w;
            w.Security = 5;
            w.LinkQuality = 101;
            payload = BytesOf(w);
        } else if (h.Opcode == OPCODE_TIME) {
            payload = BytesOf(TTimeConfig {});
        }
        return std::vector<ScriptedReply> { { ReplyTo(h, status, payload) } };
    });
    const ServerIdChars sid { '0', '0', '0', '0', 'C', '7' };
    // The same payloads are sent with status 0 and then with status 3. Only status 0 leads to
    // normalisation.
    for (int32_t s : { 0, 3 }) {
        SCOPED_TRACE(s);
        status = s;
        const bool cleaned = s == 0;
        TProtocolConfig protocol;
        EXPECT_EQ(GetProtocolConfig(sid, &protocol), s);
        // After status 0, FtpPort 0 becomes 21, SanePort 0 becomes 6566 and IppOn 2 becomes 0.
        // After status 3, the raw values stay.
        EXPECT_EQ(protocol.FtpPort, cleaned ? 21 : 0);
        EXPECT_EQ(protocol.SanePort, cleaned ? 6566 : 0);
        EXPECT_EQ(protocol.IppOn, cleaned ? 0 : 2);
        TWirelessConfig wireless;
        EXPECT_EQ(GetWirelessConfig(sid, &wireless), s);
        // After status 0, Security 5 and LinkQuality 101 both become 0.
        EXPECT_EQ(wireless.Security, cleaned ? 0 : 5);
        EXPECT_EQ(wireless.LinkQuality, cleaned ? 0 : 101);
        TTimeConfig time;
        EXPECT_EQ(GetTimeConfig(sid, &time), s);
        // After status 0, an empty CurrentTime is replaced by the text shown; after status 3, it
        // stays empty.
        EXPECT_EQ(time.CurrentTime, cleaned ? "Can't connect to server!" : "");
    }
}

TEST_F(ConfigopsTest, GetWithoutRecordIsRefusedWithoutSending)
{
    openAdapters();
    const ServerIdChars sid { '0', '0', '0', '0', 'C', '7' };
    EXPECT_EQ(GetGeneral(sid, nullptr), -1);
    EXPECT_EQ(GetTcpIpConfig(sid, nullptr, true), -1);
    EXPECT_EQ(GetPrinterInfo(sid, nullptr), -1);
    // A null record is refused before anything is sent, so no configuration traffic appears.
    EXPECT_TRUE(configSends().empty());
}

TEST_F(ConfigopsTest, SetGeneralAndSetTcpIpTraceTheirFieldsWithTheNameCutToItsWidth)
{
    openAdapters();
    TGeneralConfig general;
    // The name is longer than its 16-character field. The trace shows the cut form
    // "A-NAME-LONGER-TH".
    general.ServerName = "A-NAME-LONGER-THAN-SIXTEEN";
    TTcpIpConfig tcpip;
    tcpip.Format = 1;
    tcpip.Ip = { 10, 0, 0, 99 };
    const ServerIdChars sid { '0', '0', '0', '0', 'C', '7' };
    // No server answers here, and the results are ignored; only the trace lines matter.
    SetGeneral(sid, general);
    SetTcpIpConfig(sid, tcpip);
    int hostnames = 0;
    for (const auto& line : traces())
        hostnames += line == "VL:SetGeneral(): hostname:A-NAME-LONGER-TH";
    // The hostname line appears three times, and every time in its cut form.
    EXPECT_EQ(hostnames, 3);
    EXPECT_TRUE(traced("VL:id 51 1 \n"));
    // Each address byte is traced with its index: 10, 0, 0 and 99 for indexes 0 to 3.
    for (const char* part : { "VL:i=0 10 ", "VL:i=1 0 ", "VL:i=2 0 ", "VL:i=3 99 " })
        EXPECT_TRUE(traced(part)) << part;
}

TEST_F(ConfigopsTest, NoSecretReachesTheTraceOrTheLog)
{
    // Every operation that carries a secret, answered and unanswered, over UDP and TCP.
    openAdapters();
    auto setup = BoardOn(0, 20, 0xC7);
    setup.adminPassword = "ADMIN-SECRET-1";
    auto& b = board(setup);
    // These are the admin password, the new password given at the mode-1 login, the guest
    // password, the PSK and the first WEP key.
    const std::vector<std::string> secrets { "ADMIN-SECRET-1", "NEW-ADMIN-PW-2", "GUEST-SECRET-3",
        "PSK-SECRET-4", "WEPKEY-SECRET-5" };
    // One pass of every operation that carries or returns a secret, ending with a logout so that
    // the next pass can log in again.
    auto exercise = [&] {
        Login(id(), "admin", "ADMIN-SECRET-1", 0);
        TUserAccountRequest add;
        add.Command = "Add";
        add.UserName = "guest";
        add.Password = "GUEST-SECRET-3";
        SetUserAccounts(id(), add);
        TUserAccountTable table;
        GetUserAccounts(id(), &table);
        TWirelessConfig wireless = b.wireless();
        wireless.Psk = "PSK-SECRET-4";
        wireless.WepKeys[0] = "WEPKEY-SECRET-5";
        SetWirelessConfig(id(), wireless);
        GetWirelessConfig(id(), &wireless);
        TSnmpConfig snmp;
        GetSnmpConfig(id(), &snmp);
        TEmailConfig email;
        GetEmailConfig(id(), &email);
        Login(id(), "admin", "NEW-ADMIN-PW-2", 1);
        Logout(id());
    };
    exercise();
    useTcp(kBoardIp);
    exercise();
    // 1000 dropped requests leave every request of the third pass unanswered, which exercises the
    // retry and failure paths.
    b.faults().dropFirst = 1000; // and once more with every request unanswered
    exercise();

    // Both are checked as non-empty first, so the absence checks below cannot pass merely because
    // nothing was written.
    ASSERT_FALSE(traces().empty());
    ASSERT_FALSE(logs().empty());
    for (const auto& secret : secrets)
        EXPECT_FALSE(anywhereInTraceOrLog(secret)) << secret;
}
