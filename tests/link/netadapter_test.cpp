// The adapter table, the local address table, the version flags and the host facts,
// over the in-memory network's adapter list.

#include "link/Netadapter.h"

#include "link/Consolelink.h"
#include "tests/support/FakeNet.h"
#include "tests/support/LinkState.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>

using namespace veltrane;
using namespace veltrane::link;
using platform::FakeCall;
using veltrane::test::LogCapture;
using platform::FakeAdapter;

namespace {

class NetadapterTest : public ::testing::Test {
protected:
    // Each test gets a fresh in-memory network installed as the process-wide one, with the link
    // tables reset on both ends.
    void SetUp() override
    {
        platform::InstallNet(&net);
        test::ResetLinkState();
    }
    void TearDown() override
    {
        test::ResetLinkState();
        platform::InstallNet(nullptr);
        // Unsetting the variable keeps a version setting made by one test from reaching the next.
        unsetenv(kWindowsVersionVariable);
    }

    // Turns a fixed-size address field into a string for comparison.
    static std::string row(const AddressText& text) { return TextOf(text); }

    platform::FakeNet net;
};

// These two hardware addresses differ only in the last byte, so a test can tell which adapter a
// row came from. The all-zero address is for adapters the filter must drop.
const std::vector<uint8_t> kMacA = { 0x02, 0, 0, 0, 0, 0x0A };
const std::vector<uint8_t> kMacB = { 0x02, 0, 0, 0, 0, 0x0B };
const std::vector<uint8_t> kZeroMac = { 0, 0, 0, 0, 0, 0 };

} // namespace

TEST(NetadapterWinVer, FlagsOfEachReportedVersion)
{
    struct Case {
        int major, minor, flags;
    };
    const Case cases[] = {
        { 4, 0, 0x4 }, // NT 4
        { 5, 0, 0xA }, // 2000: both the 2000-to-7 and the 2000-or-8 bit
        { 5, 1, 0x2 },
        { 5, 2, 0x2 },
        { 6, 0, 0x3 },
        { 6, 1, 0x3 },
        { 6, 3, 0x3 },
        { 6, 2, 0x8 }, // 8: the 2000-or-8 bit alone, so a test of 0x2 is false on it
        { 3, 51, 0 },
        { 4, 10, 0 },
        { 7, 0, 0 },
        { 10, 0, 0 },
    };
    // The table is exact, not a range test: any pair not listed, such as 3.51, 4.10, 7.0 or 10.0,
    // gives no flag at all.
    for (const auto& c : cases)
        EXPECT_EQ(WinVerFlags(c.major, c.minor), c.flags) << c.major << "." << c.minor;
}

TEST_F(NetadapterTest, WindowsVersionSettingChoosesTheFlagsAndBadSettingFallsBackTo61)
{
    struct Case {
        const char* setting; // nullptr: unset
        int flags;
        const char* logged;
    };
    // When unset, the version is taken as 6.1. Trailing text, a missing minor part, a leading
    // space or sign, and the empty string all fall back to 6.1 with flags 0x3, and each result is
    // logged.
    const Case cases[] = {
        { nullptr, 0x3, "Windows Version Major-Minor : 6-1, WinVer : 03" },
        { "6.2", 0x8, "Windows Version Major-Minor : 6-2, WinVer : 08" },
        { "5.0", 0xA, "Windows Version Major-Minor : 5-0, WinVer : 0A" },
        { "4.0", 0x4, "Windows Version Major-Minor : 4-0, WinVer : 04" },
        { "garbage", 0x3, "6-1, WinVer : 03" },
        { "6.2x", 0x3, "6-1" },
        { "6", 0x3, "6-1" },
        { " 6.2", 0x3, "6-1" },
        { "-6.2", 0x3, "6-1" },
        { "", 0x3, "6-1" },
    };
    for (const auto& c : cases) {
        if (c.setting)
            setenv(kWindowsVersionVariable, c.setting, 1);
        else
            unsetenv(kWindowsVersionVariable);
        // The capture is made after the variable is set, so it holds only this case's log.
        LogCapture log;
        int flags = -1;
        GetWindowsVersion(&flags);
        EXPECT_EQ(flags, c.flags) << (c.setting ? c.setting : "(unset)");
        EXPECT_TRUE(log.contains(c.logged)) << (c.setting ? c.setting : "(unset)");
    }
}

TEST(NetadapterIntToText, NegativeZeroAndExtremes)
{
    EXPECT_EQ(IntToText(-5), "-5");
    EXPECT_EQ(IntToText(0), "0");
    EXPECT_EQ(IntToText(7303), "7303");
    EXPECT_EQ(IntToText(INT_MAX), "2147483647");
    // INT_MIN has no positive counterpart in int, so this case checks that the text comes out
    // without negating the value.
    EXPECT_EQ(IntToText(INT_MIN), "-2147483648");
}

TEST_F(NetadapterTest, AdapterFilterEntersOnlyEthernetAdaptersWithHardwareAndAddress)
{
    using platform::IpAddrMask;
    struct Case {
        const char* fault;
        platform::AdapterInfo adapter;
        bool entered;
    };
    // An adapter of type 6 enters only with a non-zero hardware address and a first address other
    // than 0.0.0.0. Types 24, 23, 28, 15, 9 and 1 are dropped, while types outside that list, such
    // as 71 and 131, are entered as Ethernet. Each case's string is its failure message, naming
    // the wrong outcome.
    const Case cases[] = {
        { "plain Ethernet dropped", FakeAdapter("eth0", 6, kMacA, { { "10.1.0.1", "255.255.255.0" } }),
            true },
        { "unplugged adapter (first address 0.0.0.0) entered",
            FakeAdapter("eth0", 6, kMacA, { { "0.0.0.0", "0.0.0.0" }, { "10.1.0.1", "255.255.255.0" } }),
            false },
        { "adapter without address list entered", FakeAdapter("eth0", 6, kMacA, {}), false },
        { "all-zero hardware address entered",
            FakeAdapter("eth0", 6, kZeroMac, { { "10.1.0.1", "255.0.0.0" } }), false },
        { "loopback entered", FakeAdapter("lo", 24, kMacA, { { "127.0.0.1", "255.0.0.0" } }), false },
        { "PPP entered", FakeAdapter("ppp0", 23, kMacA, { { "10.1.0.1", "255.255.255.255" } }), false },
        { "serial line entered", FakeAdapter("sl0", 28, kMacA, { { "10.1.0.1", "255.0.0.0" } }), false },
        { "FDDI entered", FakeAdapter("fddi0", 15, kMacA, { { "10.1.0.1", "255.0.0.0" } }), false },
        { "token ring entered", FakeAdapter("tr0", 9, kMacA, { { "10.1.0.1", "255.0.0.0" } }), false },
        { "'other' type entered", FakeAdapter("x0", 1, kMacA, { { "10.1.0.1", "255.0.0.0" } }), false },
        { "wireless (type outside the list) not entered as Ethernet",
            FakeAdapter("wlan0", 71, kMacA, { { "10.1.0.1", "255.255.0.0" } }), true },
        { "unknown type not entered as Ethernet",
            FakeAdapter("t0", 131, kMacA, { { "10.1.0.1", "255.0.0.0" } }), true },
    };
    for (const auto& c : cases) {
        net.setAdapters({ c.adapter });
        // GetMacAddress appends to the table, so the count is zeroed for each case to make the
        // result that case's alone.
        AdapterCount = 0;
        // 0x3 is the flag set of the 6.x versions above, so this takes the adapter-list path
        // rather than the NT 4 interface table.
        EXPECT_EQ(GetMacAddress(0x3), c.entered ? 1 : 0) << c.fault;
        EXPECT_EQ(NetworkPresent.load(), c.entered) << c.fault;
        if (c.entered) {
            // An entered adapter's row holds its first address and mask, its name, and its six
            // hardware bytes.
            EXPECT_EQ(row(AdapterIp[0]), c.adapter.addresses[0].ip) << c.fault;
            EXPECT_EQ(row(AdapterMask[0]), c.adapter.addresses[0].mask) << c.fault;
            EXPECT_EQ(TextOf(AdapterName[0]), c.adapter.name) << c.fault;
            const MacBytes mac = AdapterMac[0];
            EXPECT_TRUE(std::equal(mac.begin(), mac.end(), c.adapter.mac)) << c.fault;
        }
    }
}

TEST_F(NetadapterTest, TwoAddressesGiveOneAdapterRowAndTwoLocalRows)
{
    net.setAdapters({
        FakeAdapter("lo", 24, kZeroMac, { { "127.0.0.1", "255.0.0.0" } }),
        FakeAdapter("eth0", 6, kMacA, { { "10.1.0.1", "255.255.255.0" }, { "10.2.0.1", "255.255.0.0" } }),
        FakeAdapter("eth1", 6, kMacB, { { "10.3.0.1", "255.255.255.0" } }),
    });
    EXPECT_EQ(GetMacAddress(0x3), 2);
    EXPECT_EQ(row(AdapterIp[0]), "10.1.0.1");
    EXPECT_EQ(row(AdapterIp[1]), "10.3.0.1");
    EXPECT_EQ(AdapterMac[1][5], 0x0B);

    LogCapture log;
    RefillLocalAddresses();
    ASSERT_EQ(LocalAddressCount.load(), 3);
    EXPECT_EQ(row(LocalIpTable[0]), "10.1.0.1");
    EXPECT_EQ(row(LocalMaskTable[0]), "255.255.255.0");
    EXPECT_EQ(row(LocalIpTable[1]), "10.2.0.1");
    EXPECT_EQ(row(LocalMaskTable[1]), "255.255.0.0");
    EXPECT_EQ(row(LocalIpTable[2]), "10.3.0.1");
    EXPECT_TRUE(log.contains("GetIPAddress() : ip #1"));
    EXPECT_TRUE(log.contains("IP Address   : 10.2.0.1"));
    EXPECT_TRUE(log.contains("Type : MIB_IF_TYPE_ETHERNET"));
}

TEST_F(NetadapterTest, LocalAddressesSkipUnpluggedAdapterEntirelyAndNameUnknownTypes)
{
    net.setAdapters({
        FakeAdapter("eth0", 6, kMacA, { { "0.0.0.0", "0.0.0.0" }, { "10.1.0.1", "255.255.255.0" } }),
        FakeAdapter("wlan0", 71, kMacB, { { "10.4.0.1", "255.255.255.0" } }),
    });
    LogCapture log;
    RefillLocalAddresses();
    ASSERT_EQ(LocalAddressCount.load(), 1);
    EXPECT_EQ(row(LocalIpTable[0]), "10.4.0.1");
    EXPECT_TRUE(log.contains("Type : \"\" [Windows Vista?]"));
}

TEST_F(NetadapterTest, MoreThanTenAdaptersOrAddressesNeverWritePastTheTables)
{
    std::vector<platform::AdapterInfo> list;
    // Each of the 14 adapters brings two addresses, 10.0.i.1 and 10.9.9.i. The adapter table stops
    // at kMaxAdapters, with eth9 in its tenth row. Local rows alternate between each adapter's two
    // addresses, so row 9 is the second address of the fifth adapter, 10.9.9.4.
    for (int i = 0; i < 14; ++i) {
        const std::string ip = "10.0." + std::to_string(i) + ".1";
        list.push_back(
            FakeAdapter("eth" + std::to_string(i), 6, { 0x02, 0, 0, 0, 0, static_cast<uint8_t>(i + 1) },
                { { ip, "255.255.255.0" }, { "10.9.9." + std::to_string(i), "255.0.0.0" } }));
    }
    net.setAdapters(list);
    EXPECT_EQ(GetMacAddress(0x3), kMaxAdapters);
    EXPECT_EQ(row(AdapterIp[9]), "10.0.9.1");
    // A second enumeration appends to a full table: still nothing past it.
    EXPECT_EQ(GetMacAddress(0x3), kMaxAdapters);

    RefillLocalAddresses();
    EXPECT_EQ(LocalAddressCount.load(), kMaxLocalAddresses);
    EXPECT_EQ(row(LocalIpTable[9]), "10.9.9.4");
}

TEST_F(NetadapterTest, OverlongTextsFromTheAdapterListAreCutToTheirFields)
{
    // Name, address and mask are each longer than 15 characters. Each field keeps its first 15 and
    // holds a terminating zero at index 15.
    net.setAdapters({ FakeAdapter(
        "an-interface-name-far-too-long", 6, kMacA, { { "10.100.100.100.100", "255.255.255.255.255" } }) });
    EXPECT_EQ(GetMacAddress(0x3), 1);
    EXPECT_EQ(row(AdapterIp[0]).size(), 15u);
    EXPECT_EQ(row(AdapterMask[0]).size(), 15u);
    EXPECT_EQ(TextOf(AdapterName[0]).size(), 15u);
    EXPECT_EQ(AdapterIp[0][15], '\0');
}

TEST_F(NetadapterTest, FailedEnumerationLeavesTheTableUnchanged)
{
    net.setAdapters({ FakeAdapter("eth0", 6, kMacA, { { "10.1.0.1", "255.255.255.0" } }) });
    ASSERT_EQ(GetMacAddress(0x3), 1);

    // A failed enumeration keeps the earlier row, count and network flag. Only ERROR_NO_DATA is
    // named in the log line.
    for (int failure : { platform::ERROR_NO_DATA, platform::ERROR_NOT_SUPPORTED }) {
        net.failNext(FakeCall::Adapters, failure);
        LogCapture log;
        EXPECT_EQ(GetMacAddress(0x3), 1) << failure;
        EXPECT_TRUE(NetworkPresent.load());
        EXPECT_EQ(row(AdapterIp[0]), "10.1.0.1");
        EXPECT_EQ(log.contains("GetMacAddressFor98() : Call to GetAdaptersInfo failed. : ERROR_NO_DATA"),
            failure == platform::ERROR_NO_DATA);
    }

    // The local table behaves differently: a failed read leaves it with no rows.
    net.failNext(FakeCall::Adapters, platform::ERROR_NO_DATA);
    LogCapture log;
    RefillLocalAddresses();
    EXPECT_EQ(LocalAddressCount.load(), 0);
    EXPECT_TRUE(log.contains("GetIPAddress() : Call to GetAdaptersInfo failed. : ERROR_NO_DATA"));
}

TEST_F(NetadapterTest, InterfaceTableMethodOnNt4EntersEveryHardwareAddressWithAnyAddress)
{
    net.setAdapters({
        FakeAdapter("lo", 24, kZeroMac, { { "127.0.0.1", "255.0.0.0" } }),
        FakeAdapter("ppp0", 23, kMacA, { { "10.1.0.1", "255.255.255.255" } }),
        FakeAdapter("eth0", 6, kMacB, { { "0.0.0.0", "0.0.0.0" } }),
    });
    LogCapture log;
    EXPECT_EQ(GetMacAddress(WINVER_NT4), 2);
    EXPECT_EQ(row(AdapterIp[0]), "0.0.0.0");
    EXPECT_EQ(row(AdapterMask[0]), "0.0.0.0");
    EXPECT_EQ(TextOf(AdapterName[0]), "ppp0");
    EXPECT_EQ(TextOf(AdapterName[1]), "eth0");
    EXPECT_EQ(AdapterMac[1][5], 0x0B);
    EXPECT_TRUE(log.contains("ifTable->table[2] : eth0"));
    EXPECT_TRUE(log.contains("02:00:00:00:00:0B"));
    EXPECT_TRUE(log.contains("GetMacAddress() : macn : 2 (total # of mac)"));
}

TEST_F(NetadapterTest, CheckUdpPortFindsAHeldPortAnywhereInALongTable)
{
    // The listener table is compared whole: a held port at its very end is found.
    for (int port = 1000; port < 6000; ++port)
        net.holdPort(platform::SocketKind::Udp, static_cast<uint16_t>(port));
    net.holdPort(platform::SocketKind::Udp, 7303);
    EXPECT_TRUE(CheckUDPPort(7303));
    EXPECT_TRUE(CheckUDPPort(1000));
    EXPECT_FALSE(CheckUDPPort(7305));
    // 7303 + 65536 has the same low 16 bits as 7303, so a port cut to 16 bits would match the held
    // one. -1 lies outside the port range as well.
    EXPECT_FALSE(CheckUDPPort(7303 + 65536)) << "a port out of range must not wrap onto a held one";
    EXPECT_FALSE(CheckUDPPort(-1));
}

TEST_F(NetadapterTest, CheckUdpPortIsFalseWithItsLineOnEveryListFailure)
{
    net.holdPort(platform::SocketKind::Udp, 7303);
    struct Case {
        int result;
        const char* line;
    };
    const Case cases[] = {
        { platform::ERROR_INSUFFICIENT_BUFFER, "CheckUDPPort() : Error : ERROR_INSUFFICIENT_BUFFER ! 12 / " },
        { platform::ERROR_INVALID_PARAMETER, "CheckUDPPort() : Error : ERROR_INVALID_PARAMETER !" },
        { platform::ERROR_NOT_SUPPORTED, "CheckUDPPort() : Error : ERROR_NOT_SUPPORTED !" },
        { 31, "CheckUDPPort() : Error : Other !" },
    };
    // Port 7303 is held throughout, so each false comes from the failed listener list. A code with
    // no name of its own is logged as Other.
    for (const auto& c : cases) {
        net.failNext(FakeCall::UdpListenerPorts, c.result);
        LogCapture log;
        EXPECT_FALSE(CheckUDPPort(7303)) << c.result;
        EXPECT_TRUE(log.contains(c.line)) << c.result;
    }
}

TEST_F(NetadapterTest, NetworkConnectedOnlyWhenOwnNameResolvesOutsideLoopback)
{
    struct Case {
        std::string host, resolved;
        int connected;
    };
    const Case cases[] = {
        { "pc", "10.0.0.5", 1 }, { "pc", "127.0.0.1", 0 },
        { "pc", "127.0.1.1", 0 }, // Debian's entry for the machine's own name
        { "pc", "", 0 }, // the name does not resolve
        { "", "10.0.0.5", 0 }, // no name at all
    };
    // Only a name that resolves to neither loopback address counts as connected. An empty name, or
    // a name that resolves to nothing, gives 0.
    for (const auto& c : cases) {
        net.setHostName(c.host);
        net.setResolvedAddress(c.host, c.resolved);
        const int startups = net.startupCalls(), cleanups = net.cleanupCalls();
        EXPECT_EQ(IsNetworkConnected(), c.connected) << c.host << " -> " << c.resolved;
        // Each call starts the socket library once and releases it once, whatever the answer.
        EXPECT_EQ(net.startupCalls() - startups, 1);
        EXPECT_EQ(net.cleanupCalls() - cleanups, 1) << "the socket library started for the test must be released";
    }
}

TEST_F(NetadapterTest, HostFactsComeFromTheSystemAndTheBuild)
{
    net.setHostName("labpc");
    std::string computer = "unchanged";
    GetComputerNameText(computer);
    EXPECT_EQ(computer, "labpc");
    // An empty host name counts as a failed request.
    net.setHostName("");
    GetComputerNameText(computer);
    EXPECT_EQ(computer, "labpc") << "a failed request must leave the text unchanged";

    std::string user;
    // The user name comes from the system, so only its presence is checked.
    GetUserNameText(user);
    EXPECT_FALSE(user.empty());

    std::string version = "unchanged";
    // The version text is the build's VELTRANE_VERSION_TEXT and has three dot-separated parts.
    GetFileVersionText(version);
    EXPECT_EQ(version, VELTRANE_VERSION_TEXT);
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2);
}
