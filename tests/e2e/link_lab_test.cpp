// The link layer end to end on real sockets: this thread enters the lab host "pc" and
// runs discovery, the configuration operations and the firmware upload against
// simulated LAN boards that run on threads inside their own lab hosts. The boards'
// request logs hold every request byte for byte.

#include "lab_board.h"
#include "link/Configops.h"
#include "link/Debugprint.h"
#include "link/Discovery.h"
#include "link/Firmware.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "link/Transport.h"
#include "tests/support/LinkState.h"
#include "platform/DebugOutput.h"
#include "platform/MessageBox.h"
#include "platform/Net.h"
#include "tools/netlab/NetLab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

using namespace veltrane;
using namespace veltrane::link;
using veltrane::netlab::NetLab;
using veltrane::test::LabBoard;

namespace {

// Admin password of every board here and the one the program logs in with; the configuration test
// checks it never reaches the captured output.
constexpr const char* kAdminPassword = "Lab-Admin-Secret-9";

// A board at ip with a /24 mask and the admin account; other fields keep BoardSetup's defaults
// unless a test changes them.
simboard::BoardSetup Board(const std::string& name, const MacBytes& mac, const Ipv4Address& ip)
{
    simboard::BoardSetup setup;
    setup.name = name;
    setup.mac = mac;
    setup.ip = ip;
    setup.mask = { 255, 255, 255, 0 };
    setup.adminUser = "admin";
    setup.adminPassword = kAdminPassword;
    return setup;
}

// Deterministic bytes: a 32-bit linear congruential step from a fixed seed, wrapping modulo 2^32,
// with each byte taken from bits 16 to 23, so equal sizes give equal images to compare with what
// the board put together.
std::vector<uint8_t> Image(std::size_t size)
{
    std::vector<uint8_t> image(size);
    uint32_t x = 0x12345678;
    for (auto& b : image) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return image;
}

// The record's packed wire form as a vector, comparable with a log entry's raw bytes or appendable
// to a header.
template <class Record> std::vector<uint8_t> Bytes(const Record& record)
{
    const auto packed = record.packed();
    return std::vector<uint8_t>(packed.begin(), packed.end());
}

class LinkLab : public ::testing::Test {
protected:
    // Without network namespace rights the test is skipped; otherwise global link state, queued
    // answers and shown boxes are cleared, and both the platform's debug output and the link log
    // hook feed captured_ under mutex_.
    void SetUp() override
    {
        if (!NetLab::available())
            GTEST_SKIP() << "no rights to build network namespaces";
        platform::InstallNet(nullptr);
        test::ResetLinkState();
        platform::ClearNextAnswers();
        platform::ClearShownMessageBoxes();
        // The capture in place before is kept so TearDown can put it back.
        previousCapture_ = platform::SetDebugCapture([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            captured_.emplace_back(line);
        });
        SetDebugLogHook([this](const std::string& text) {
            std::lock_guard lock(mutex_);
            captured_.push_back(text);
        });
    }

    void TearDown() override
    {
        // The hooks are unset before the fixture goes, so no later output reaches a destroyed
        // captured_.
        test::ResetLinkState();
        SetDebugLogHook({});
        platform::SetDebugCapture(previousCapture_);
        platform::ClearShownMessageBoxes();
    }

    // One discovery pass of the program, as the discovery thread runs it.
    std::vector<TDiscoveredServer> discover()
    {
        std::array<TDiscoveredServer, kDiscoveryCapacity> found {};
        FindTarvelSend();
        // Only the first n entries were filled; the rest of the array is dropped.
        const int n = FindTarvel(found, 0, 1);
        return std::vector<TDiscoveredServer>(found.begin(), found.begin() + n);
    }

    // First server with that name, or nullptr; the pointer points into servers and is valid only
    // while it lives.
    static const TDiscoveredServer* named(
        const std::vector<TDiscoveredServer>& servers, const std::string& name)
    {
        const auto it = std::find_if(
            servers.begin(), servers.end(), [&](const TDiscoveredServer& s) { return s.nameText() == name; });
        return it == servers.end() ? nullptr : &*it;
    }

    // Opens the program's adapter sockets in the host the thread is in.
    static void openNetwork()
    {
        InitNetwork();
        ASSERT_TRUE(OpenSocket(false));
    }

    // Parks a TCP connection to the board in slot 10 and selects it.
    static void useTcp(const std::string& address)
    {
        const int s = OpenSocketTCPIP(address, 2);
        ASSERT_GT(s, 0) << "no connection to " << address;
        // Filling the slot and selecting it makes the following configuration calls go over this
        // TCP socket.
        AdapterSocket[kConfigSocketSlot] = s;
        ConfigSocketIndex = kConfigSocketSlot;
    }

    static void dropTcp()
    {
        // exchange takes the socket and empties the slot in one step; only a real socket is
        // closed, and index 0 is selected again.
        const auto s = AdapterSocket[kConfigSocketSlot].exchange(platform::kNoSocket);
        if (s > platform::kNoSocket)
            platform::Net().closeSocket(s);
        ConfigSocketIndex = 0;
    }

    bool capturedContains(const std::string& text)
    {
        std::lock_guard lock(mutex_);
        return std::any_of(captured_.begin(), captured_.end(),
            [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    std::size_t capturedCount()
    {
        std::lock_guard lock(mutex_);
        return captured_.size();
    }

private:
    platform::DebugCapture previousCapture_;
    std::mutex mutex_;
    std::vector<std::string> captured_;
};

// Whether the board received exactly these bytes over this transport.
bool Received(LabBoard& board, simboard::BoardTransport transport, const std::vector<uint8_t>& bytes)
{
    // Checks presence only, not order or how many times.
    const auto log = board.requests();
    return std::any_of(log.begin(), log.end(),
        [&](const simboard::RequestLogEntry& e) { return e.transport == transport && e.raw == bytes; });
}

} // namespace

TEST_F(LinkLab, ThreeBoardsOnOneSegmentAreFoundWithTheirFieldsAndAdapter)
{
    // The lab is declared first so it is destroyed last, after the boards that hold a reference to
    // it.
    NetLab lab;
    lab.addHost("pc", "10.71.0.1/24", "02:71:00:00:00:01");
    std::vector<std::unique_ptr<LabBoard>> boards;
    const char* names[] = { "ALPHA", "BRAVO", "CHARLIE" };
    for (uint8_t i = 1; i <= 3; ++i) {
        const std::string host = "b" + std::to_string(i);
        lab.addHost(host, "10.71.0." + std::to_string(20 + i) + "/24");
        auto setup = Board(names[i - 1], { 0x02, 0x71, 0, 0, 0, static_cast<uint8_t>(0xA0 + i) },
            { 10, 71, 0, static_cast<uint8_t>(20 + i) });
        // Fields differ per board so a field swapped between records would show: board 3 has no
        // model, board 2 network type 1, and each has i USB ports.
        setup.model = i == 3 ? "" : "RX300";
        setup.firmwareVersion = "3.1." + std::to_string(i);
        setup.configdVersion = "1.2" + std::to_string(i + 3);
        setup.networkType = i == 2 ? 1 : 0;
        setup.usbPortCount = i;
        boards.push_back(std::make_unique<LabBoard>(lab, host, setup));
    }
    // The test thread enters pc only after every board's constructor has returned with its sockets
    // open.
    NetLab::Enter in(lab, "pc");
    openNetwork();

    const auto servers = discover();

    ASSERT_EQ(servers.size(), 3u);
    for (uint8_t i = 1; i <= 3; ++i) {
        SCOPED_TRACE(names[i - 1]);
        const TDiscoveredServer* s = named(servers, names[i - 1]);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->ipText(), "10.71.0." + std::to_string(20 + i));
        EXPECT_EQ(s->idText(), "0000A" + std::to_string(i));
        EXPECT_EQ(s->Mac, (MacBytes { 0x02, 0x71, 0, 0, 0, static_cast<uint8_t>(0xA0 + i) }));
        // An empty model is expected back as a fixed default text rather than empty.
        EXPECT_EQ(s->modelText(), i == 3 ? "USB Multifunction Server" : "RX300");
        EXPECT_EQ(s->firmwareVersionText(), "3.1." + std::to_string(i));
        EXPECT_EQ(s->configdVersionText(), "1.2" + std::to_string(i + 3));
        EXPECT_EQ(s->NetworkType, i == 2 ? 1u : 0u);
        EXPECT_EQ(s->UsbPortCount, i);
        EXPECT_EQ(s->AdapterIndex, 0u);
    }
    // Every board heard the program's request with the adapter's MAC and a sound clock stamp.
    for (auto& board : boards) {
        // Each board's first logged request is taken as the discovery request and must unpack at
        // exactly the request size.
        const auto log = board->requests();
        ASSERT_FALSE(log.empty());
        TDiscoveryRequest request;
        ASSERT_TRUE(request.unpack(log.front().raw));
        EXPECT_EQ(log.front().raw.size(), TDiscoveryRequest::kSize);
        EXPECT_EQ(request.ClientMac, (MacBytes { 0x02, 0x71, 0, 0, 0, 0x01 }));
        const auto& c = request.ClockStamp;
        // The stamp's Sum must equal the sum of its six fields.
        EXPECT_EQ(c.Sum, uint32_t { c.Year } + c.Month + c.Day + c.Hour + c.Minute + c.Second);
    }
}

TEST_F(LinkLab, BoardOnBothAdaptersIsOneRecordAndABoardOffTheSubnetIsFoundByItsBroadcast)
{
    NetLab lab;
    // pc gets eth0 on the default segment and eth1 on other.
    lab.addSegment("other");
    lab.addHost("pc", "10.72.0.1/24", "02:72:00:00:00:01");
    lab.connect("pc", "other", "eth1", "10.72.1.1/24", "02:72:00:00:01:01");
    // One board with a leg on each segment.
    lab.addHost("dual", "10.72.0.30/24");
    lab.connect("dual", "other", "eth1", "10.72.1.30/24");
    // A board whose address lies on none of the computer's subnets.
    lab.addHost("far");
    lab.connect("far", "other", "eth0", "10.99.5.5/24");

    const MacBytes dualMac { 0x02, 0x72, 0, 0, 0, 0xD1 };
    auto onLan = Board("DUAL", dualMac, { 10, 72, 0, 30 });
    auto onOther = Board("DUAL", dualMac, { 10, 72, 1, 30 });
    onOther.interfaceName = "eth1";
    // Two boards in one host with the same MAC, one per interface; each socket is tied to its
    // interface, so both can hold the ports.
    LabBoard dualLan(lab, "dual", onLan);
    LabBoard dualOther(lab, "dual", onOther);
    // FARAWAY's subnet is none of pc's, so it answers by broadcast on other and is heard on pc's
    // eth1.
    LabBoard far(lab, "far", Board("FARAWAY", { 0x02, 0x99, 0, 0, 0, 0xF5 }, { 10, 99, 5, 5 }));
    NetLab::Enter in(lab, "pc");
    openNetwork();
    ASSERT_EQ(AdapterCount.load(), 2);

    const auto servers = discover();

    // DUAL answers on both adapters but must come back as a single record, so two in all.
    ASSERT_EQ(servers.size(), 2u);
    const TDiscoveredServer* dual = named(servers, "DUAL");
    ASSERT_NE(dual, nullptr);
    // Whichever reply was kept, its address must match the adapter it arrived on.
    const std::string adapter = TextOf(AdapterName[dual->AdapterIndex]);
    EXPECT_EQ(dual->ipText(), adapter == "eth0" ? "10.72.0.30" : "10.72.1.30")
        << "the record's address and adapter come from the same reply";
    const TDiscoveredServer* faraway = named(servers, "FARAWAY");
    ASSERT_NE(faraway, nullptr);
    EXPECT_EQ(faraway->ipText(), "10.99.5.5");
    EXPECT_EQ(TextOf(AdapterName[faraway->AdapterIndex]), "eth1");
}

TEST_F(LinkLab, EveryGetAndSetOverUdpAndOverTcpSendsExactlyTheSpecifiedBytes)
{
    NetLab lab;
    lab.addHost("pc", "10.73.0.1/24", "02:73:00:00:00:01");
    lab.addHost("board", "10.73.0.20/24");
    LabBoard board(lab, "board", Board("CONFIGME", { 0x02, 0x73, 0, 0, 0, 0xC1 }, { 10, 73, 0, 20 }));
    NetLab::Enter in(lab, "pc");
    openNetwork();
    const auto servers = discover();
    ASSERT_EQ(servers.size(), 1u);
    const ServerIdChars id = servers[0].Id;
    const MacBytes pcMac { 0x02, 0x73, 0, 0, 0, 0x01 };

    auto header = [&](uint32_t opcode, uint32_t direction) {
        TRequestHeader h = MakeRequestHeader(id, opcode, direction);
        h.ClientMac = pcMac;
        return h;
    };
    // Expected request bytes: the header for opcode and direction, then the payload directly after
    // it.
    auto request = [&](uint32_t opcode, uint32_t direction, const std::vector<uint8_t>& payload = {}) {
        std::vector<uint8_t> bytes(TRequestHeader::kSize + payload.size());
        header(opcode, direction).pack(bytes);
        std::copy(payload.begin(), payload.end(), bytes.begin() + TRequestHeader::kSize);
        return bytes;
    };

    // Two passes over one board: UDP through the adapter socket found by discovery, then TCP
    // through a parked connection.
    for (const auto transport : { simboard::BoardTransport::Udp, simboard::BoardTransport::Tcp }) {
        const bool tcp = transport == simboard::BoardTransport::Tcp;
        SCOPED_TRACE(tcp ? "tcp" : "udp");
        if (tcp)
            useTcp(servers[0].ipText());
        else
            ConfigSocketIndex = static_cast<int>(servers[0].AdapterIndex);

        ASSERT_EQ(Login(id, "admin", kAdminPassword, 0), 0);
        TRequestHeader login = header(OPCODE_LOGIN, 0);
        SetLoginParams(login, "admin", kAdminPassword);
        // The board must have received the login header with the credentials filled in.
        EXPECT_TRUE(Received(board, transport, Bytes(login)));

        // Every get: the record as the board holds it, asked for with the header alone.
        TGeneralConfig general;
        TTcpIpConfig tcpip, status;
        TProtocolConfig protocol;
        TSnmpConfig snmp;
        TEmailConfig email;
        TWirelessConfig wireless;
        TUserAccountTable accounts;
        TTimeConfig time;
        TPrinterShareInfo shares;
        EXPECT_EQ(GetGeneral(id, &general), 0);
        EXPECT_EQ(GetTcpIpConfig(id, &tcpip, false), 0);
        EXPECT_EQ(GetTcpIpConfig(id, &status, true), 0);
        EXPECT_EQ(GetProtocolConfig(id, &protocol), 0);
        EXPECT_EQ(GetSnmpConfig(id, &snmp), 0);
        EXPECT_EQ(GetEmailConfig(id, &email), 0);
        EXPECT_EQ(GetWirelessConfig(id, &wireless), 0);
        EXPECT_EQ(GetUserAccounts(id, &accounts), 0);
        EXPECT_EQ(GetTimeConfig(id, &time), 0);
        EXPECT_EQ(GetPrinterInfo(id, &shares), 0);
        // Each record read by the program must equal the board's own, read under the board's lock.
        board.with([&](simboard::SimulatedBoard& b) {
            EXPECT_EQ(general, b.general());
            EXPECT_EQ(tcpip, b.tcpIpSettings());
            EXPECT_EQ(status, b.tcpIpStatus());
            EXPECT_EQ(protocol, b.protocol());
            EXPECT_EQ(snmp, b.snmp());
            EXPECT_EQ(email, b.email());
            EXPECT_EQ(wireless, b.wireless());
            EXPECT_EQ(accounts, b.userAccounts());
            EXPECT_EQ(shares, b.printerShares());
        });
        // Time is not compared with the board, only checked to carry a current time.
        EXPECT_FALSE(time.CurrentTime.empty());
        // Each get must have reached the board as the bare header with direction 0.
        for (const auto& [opcode, what] :
            std::vector<std::pair<uint32_t, const char*>> { { OPCODE_GENERAL_EX, "general" },
                { OPCODE_TCPIP, "tcp/ip" }, { OPCODE_TCPIP_STATUS, "tcp/ip status" },
                { OPCODE_PROTOCOL_EX, "protocol" }, { OPCODE_SNMP, "snmp" }, { OPCODE_EMAIL_EX, "email" },
                { OPCODE_WIRELESS, "wireless" }, { OPCODE_USER_ACCOUNT, "accounts" }, { OPCODE_TIME, "time" },
                { OPCODE_PRINTER_INFO, "shares" } })
            EXPECT_TRUE(Received(board, transport, request(opcode, 0))) << what;

        // Every set: the header followed by the record, and the board takes it.
        const std::string suffix = tcp ? "-T" : "-U";
        // The suffix makes each pass write different values, so the TCP checks cannot pass on what
        // the UDP pass left on the board.
        general.ServerName = "RENAMED" + suffix;
        tcpip.Gateway = { 10, 73, 0, static_cast<uint8_t>(tcp ? 254 : 253) };
        protocol.FtpPort = tcp ? 2121 : 2120;
        wireless.Ssid = "lab-ssid" + suffix;
        wireless.Psk = "Lab-Psk-Secret-7";
        TUserAccountRequest add;
        add.Command = "Add";
        add.UserName = "guest" + suffix;
        add.Password = "Lab-Guest-Secret-8";
        add.Permission = 2;
        time.TimeZoneCode = tcp ? 9 : 1;
        time.CustomNtpServer = "ntp" + suffix;
        EXPECT_EQ(SetGeneral(id, general), 0);
        EXPECT_EQ(SetTcpIpConfig(id, tcpip), 0);
        EXPECT_EQ(SetProtocolConfig(id, protocol), 0);
        EXPECT_EQ(SetWirelessConfig(id, wireless), 0);
        EXPECT_EQ(SetUserAccounts(id, add), 0);
        EXPECT_EQ(SetTimeConfig(id, time), 0);
        // Each set must arrive with direction 1 and the record appended; the TCP/IP set goes out
        // under OPCODE_TCPIP_EX although its get used OPCODE_TCPIP.
        EXPECT_TRUE(Received(board, transport, request(OPCODE_GENERAL_EX, 1, Bytes(general))));
        EXPECT_TRUE(Received(board, transport, request(OPCODE_TCPIP_EX, 1, Bytes(tcpip))));
        EXPECT_TRUE(Received(board, transport, request(OPCODE_PROTOCOL_EX, 1, Bytes(protocol))));
        EXPECT_TRUE(Received(board, transport, request(OPCODE_WIRELESS, 1, Bytes(wireless))));
        EXPECT_TRUE(Received(board, transport, request(OPCODE_USER_ACCOUNT, 1, Bytes(add))));
        EXPECT_TRUE(Received(board, transport, request(OPCODE_TIME, 1, Bytes(time))));
        // The board must have applied each set, not just received it.
        board.with([&](simboard::SimulatedBoard& b) {
            EXPECT_EQ(b.general().ServerName, "RENAMED" + suffix);
            EXPECT_EQ(b.tcpIpSettings().Gateway, tcpip.Gateway);
            EXPECT_EQ(b.protocol().FtpPort, protocol.FtpPort);
            EXPECT_EQ(b.wireless().Ssid, "lab-ssid" + suffix);
            EXPECT_EQ(b.timeConfig(0).CustomNtpServer, "ntp" + suffix);
        });
        TUserAccountTable after;
        // A fresh read must list the account just added.
        EXPECT_EQ(GetUserAccounts(id, &after), 0);
        EXPECT_TRUE(std::any_of(after.Entries.begin(), after.Entries.end(),
            [&](const TUserAccountEntry& e) { return e.UserName == "guest" + suffix; }));

        EXPECT_EQ(Logout(id), 0);
        EXPECT_TRUE(Received(board, transport, request(OPCODE_LOGOUT, 0)));
        // The connection is dropped so the slot is empty and index 0 selected again after the TCP
        // pass.
        if (tcp)
            dropTcp();
    }
    EXPECT_TRUE(platform::ShownMessageBoxes().empty());
    // Captured output must not be empty, so that the secret check below tests something.
    ASSERT_GT(capturedCount(), 0u);
    for (const char* secret : { kAdminPassword, "Lab-Psk-Secret-7", "Lab-Guest-Secret-8" })
        EXPECT_FALSE(capturedContains(secret)) << secret << " reached the trace or the log";
}

TEST_F(LinkLab, LoggedOutAndNoFirmwareBufferAreShownAndReported)
{
    NetLab lab;
    lab.addHost("pc", "10.74.0.1/24", "02:74:00:00:00:01");
    lab.addHost("board", "10.74.0.20/24");
    auto setup = Board("FAULTY", { 0x02, 0x74, 0, 0, 0, 0xE1 }, { 10, 74, 0, 20 });
    // The board answers these two sets with the logged-out status and refuses the first firmware
    // chunk as if its buffer could not be allocated.
    setup.faults.statusFor[OPCODE_GENERAL_EX] = CONFIG_LOGGED_OUT;
    setup.faults.statusFor[OPCODE_TCPIP_EX] = CONFIG_LOGGED_OUT;
    setup.faults.firmwareMallocFail = true;
    LabBoard board(lab, "board", setup);
    NetLab::Enter in(lab, "pc");
    openNetwork();
    const auto servers = discover();
    ASSERT_EQ(servers.size(), 1u);
    const ServerIdChars id = servers[0].Id;
    useTcp(servers[0].ipText());
    ASSERT_EQ(Login(id, "admin", kAdminPassword, 0), 0);

    TGeneralConfig general;
    general.Format = 1;
    // SetGeneral returns the board's status while SetTcpIpConfig reports -1 for the same status;
    // each shows the same box.
    EXPECT_EQ(SetGeneral(id, general), CONFIG_LOGGED_OUT);
    TTcpIpConfig tcpip;
    tcpip.Format = 1;
    EXPECT_EQ(SetTcpIpConfig(id, tcpip), -1);
    std::vector<int> progress;
    const auto image = Image(700);
    TFirmwareBlock block;
    block.Marker = static_cast<uint32_t>(image.size());
    EXPECT_EQ(UpgradeFirmware(id, block, image, [&progress](int p) { progress.push_back(p); }), -1);
    // The failed upload reports only the starting 0.
    EXPECT_EQ(progress, (std::vector<int> { 0 }));

    const auto shown = platform::ShownMessageBoxes();
    // Three boxes in call order under one caption: two logout notices, then the buffer error.
    ASSERT_EQ(shown.size(), 3u);
    for (const auto& box : shown)
        EXPECT_EQ(box.request.caption, "Pendrake");
    EXPECT_EQ(shown[0].request.text, "Timeout and Logout!\nPlease login again.\n\n");
    EXPECT_EQ(shown[1].request.text, "Timeout and Logout!\nPlease login again.\n\n");
    EXPECT_EQ(shown[2].request.text, "ERROR_ID_UPGRADE_FIRMWARE_MALLOC_FAIL");
    const auto log = board.requests();
    // The log must hold exactly one upgrade request, the refused first chunk.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                  [](const simboard::RequestLogEntry& e) { return e.opcode == OPCODE_UPGRADE_FIRMWARE; }),
        1)
        << "nothing follows the refused first chunk";
}

TEST_F(LinkLab, FirmwareImagesArriveByteForByteWithTheirProgress)
{
    NetLab lab;
    lab.addHost("pc", "10.75.0.1/24", "02:75:00:00:00:01");
    lab.addHost("board", "10.75.0.20/24");
    LabBoard board(lab, "board", Board("FLASHME", { 0x02, 0x75, 0, 0, 0, 0xF1 }, { 10, 75, 0, 20 }));
    NetLab::Enter in(lab, "pc");
    openNetwork();
    const auto servers = discover();
    ASSERT_EQ(servers.size(), 1u);
    const ServerIdChars id = servers[0].Id;

    struct Case {
        std::size_t size;
        bool tcp;
        std::vector<int> progress; // empty: checked by shape only
    };
    // One chunk per started 512 bytes: 1 and 512 bytes make one chunk, 513 make two, and 1 MiB + 3
    // bytes, sent over TCP, make 2049 and are checked by shape.
    const Case cases[] = {
        { 1, false, { 0, 0, 100 } },
        { 512, false, { 0, 0, 100 } },
        { 513, false, { 0, 0, 99, 100 } },
        { 1024 * 1024 + 3, true, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        if (c.tcp)
            useTcp(servers[0].ipText());
        else
            ConfigSocketIndex = static_cast<int>(servers[0].AdapterIndex);
        ASSERT_EQ(Login(id, "admin", kAdminPassword, 0), 0);
        const auto image = Image(c.size);
        TFirmwareBlock block;
        block.Marker = static_cast<uint32_t>(image.size());
        std::vector<int> progress;
        ASSERT_EQ(UpgradeFirmware(id, block, image, [&progress](int p) { progress.push_back(p); }), 0);
        // The board must have assembled exactly the bytes sent.
        EXPECT_EQ(board.firmwareImage(), image) << "the image did not arrive byte for byte";
        if (!c.progress.empty()) {
            EXPECT_EQ(progress, c.progress);
        } else {
            // The shape is chunks + 2 reports, rising, ending in 99 then 100: for 1048579 bytes,
            // (1048579 + 511) / 512 = 2049 chunks and 2051 reports.
            const std::size_t chunks = (c.size + 511) / 512;
            ASSERT_EQ(progress.size(), chunks + 2);
            EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
            EXPECT_EQ(progress[progress.size() - 2], 99);
            EXPECT_EQ(progress.back(), 100);
        }
        if (c.tcp)
            dropTcp();
    }
}
