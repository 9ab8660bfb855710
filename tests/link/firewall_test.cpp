// Firewall exceptions over a recording fake, and the host's firewall on Linux,
// which the program leaves alone.

#include "link/Firewall.h"

#include "tests/support/LinkState.h"
#include "tests/support/FakeFirewall.h"

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::link;
using platform::FakeFirewall;
using veltrane::test::LogCapture;

namespace {

class FirewallTest : public ::testing::Test {
protected:
    void SetUp() override { platform::InstallFirewall(&fake); }
    // Installing nullptr stops the global from pointing at this fixture's fake after the fixture
    // is destroyed.
    void TearDown() override { platform::InstallFirewall(nullptr); }

    FakeFirewall fake;
};

const std::string kPath = "/usr/bin/veltrane";

} // namespace

TEST_F(FirewallTest, FirstStartAddsBothExceptionsAndSecondStartAddsNothing)
{
    LogCapture log;
    EXPECT_TRUE(AddApp(kPath, "Veltrane"));
    EXPECT_TRUE(AddUDPPort(7303, "Veltrane UDP Port"));
    // The fake keeps applications keyed by path and open ports keyed by a (port, protocol) pair.
    // AddUDPPort files its port under protocol 17, the IP protocol number of UDP.
    ASSERT_EQ(fake.applications.count(kPath), 1u);
    EXPECT_EQ(fake.applications[kPath].name, "Veltrane");
    EXPECT_TRUE(fake.applications[kPath].enabled);
    ASSERT_EQ(fake.openPorts.count({ 7303, 17 }), 1u);
    EXPECT_EQ((fake.openPorts[{ 7303, 17 }].name), "Veltrane UDP Port");
    EXPECT_TRUE(log.contains("Authorized application /usr/bin/veltrane is now enabled in the firewall.\n"));
    EXPECT_TRUE(log.contains("Port 7303 is now open in the firewall.\n"));

    // The call record is cleared so that only the calls of the repeated start are counted. Each
    // enabled check finds its exception already on, so no addition is made, and the profile is
    // fetched once per call, two in all.
    fake.calls.clear();
    EXPECT_TRUE(AddApp(kPath, "Veltrane"));
    EXPECT_TRUE(AddUDPPort(7303, "Veltrane UDP Port"));
    EXPECT_EQ(fake.countCalls("add"), 0) << "an enabled exception was added a second time";
    EXPECT_EQ(fake.countCalls("currentProfile"), 2);
}

TEST_F(FirewallTest, DisabledExceptionsAreAddedAgain)
{
    // Entries that exist but are disabled count as missing. Each is added once more and comes out
    // enabled, with exactly one addition of each kind.
    fake.applications[kPath] = FakeFirewall::Entry { "Veltrane", false };
    fake.openPorts[{ 7303, 17 }] = FakeFirewall::Entry { "Veltrane UDP Port", false };
    EXPECT_TRUE(AddApp(kPath, "Veltrane"));
    EXPECT_TRUE(AddUDPPort(7303, "Veltrane UDP Port"));
    EXPECT_TRUE(fake.applications[kPath].enabled);
    EXPECT_TRUE((fake.openPorts[{ 7303, 17 }].enabled));
    EXPECT_EQ(fake.countCalls("addApplication"), 1);
    EXPECT_EQ(fake.countCalls("addOpenPort"), 1);
}

TEST_F(FirewallTest, OtherProtocolOrPortIsADifferentException)
{
    // A TCP entry (protocol 6) on the same port does not satisfy a UDP request. A different port
    // with the same protocol is also a separate exception, so each request makes one addOpenPort
    // of its own.
    fake.openPorts[{ 7303, 6 }] = FakeFirewall::Entry { "TCP", true };
    EXPECT_TRUE(AddFirewallPort(7303, 17, "UDP"));
    EXPECT_EQ(fake.countCalls("addOpenPort 7303/17"), 1);
    EXPECT_TRUE(AddFirewallPort(7305, 6, "TCP 7305"));
    EXPECT_EQ(fake.countCalls("addOpenPort 7305/6"), 1);
}

TEST_F(FirewallTest, EmptyExceptionNameFailsBeforeAnythingIsAdded)
{
    LogCapture log;
    // An empty exception name fails before any addition reaches the fake. The wrappers log the
    // failure and return false, and the lower-level calls on a profile return FW_E_OUTOFMEMORY.
    EXPECT_FALSE(AddApp(kPath, ""));
    EXPECT_FALSE(AddUDPPort(7303, ""));
    EXPECT_EQ(fake.countCalls("add"), 0);
    EXPECT_TRUE(fake.applications.empty());
    EXPECT_TRUE(fake.openPorts.empty());
    EXPECT_TRUE(log.contains("WindowsFirewallAddApp failed: 0x8007000e\n"));
    EXPECT_TRUE(log.contains("WindowsFirewallPortAdd failed: 0x8007000e\n"));

    std::unique_ptr<platform::FirewallProfile> profile;
    ASSERT_EQ(WindowsFirewallInitialize(profile), platform::FW_OK);
    EXPECT_EQ(WindowsFirewallAddApp(*profile, kPath, ""), platform::FW_E_OUTOFMEMORY);
    EXPECT_EQ(WindowsFirewallPortAdd(*profile, 7303, 17, ""), platform::FW_E_OUTOFMEMORY);
}

TEST_F(FirewallTest, EnabledCheckTreatsAMissingEntryAsNotEnabledWithoutError)
{
    std::unique_ptr<platform::FirewallProfile> profile;
    ASSERT_EQ(WindowsFirewallInitialize(profile), platform::FW_OK);
    // enabled starts true so that the check is seen to overwrite it. A path or port the firewall
    // does not know is a successful answer of false, not an error.
    bool enabled = true;
    EXPECT_EQ(WindowsFirewallAppIsEnabled(*profile, kPath, enabled), platform::FW_OK);
    EXPECT_FALSE(enabled);
    enabled = true;
    EXPECT_EQ(WindowsFirewallPortIsEnabled(*profile, 7303, 17, enabled), platform::FW_OK);
    EXPECT_FALSE(enabled);

    // An entry added after the profile was obtained is still seen by the next check on that
    // profile.
    fake.applications[kPath] = FakeFirewall::Entry { "Veltrane", true };
    EXPECT_EQ(WindowsFirewallAppIsEnabled(*profile, kPath, enabled), platform::FW_OK);
    EXPECT_TRUE(enabled);
}

TEST_F(FirewallTest, FailuresOfTheFirewallEndInFalse)
{
    struct Case {
        const char* name;
        platform::FirewallResult profile, find, add;
        const char* line;
    };
    // Each case fails one step: getting the profile, looking up the exception, or adding it. Both
    // wrappers must then return false, nothing may be recorded, and some log line must hold the
    // given text.
    const Case cases[] = {
        { "no profile", platform::FW_E_ACCESS_DENIED, platform::FW_OK, platform::FW_OK,
            "get_LocalPolicy failed: 0x80070005" },
        { "lookup fails", platform::FW_OK, platform::FW_E_FAIL, platform::FW_OK, "failed: 0x80004005" },
        { "addition refused", platform::FW_OK, platform::FW_OK, platform::FW_E_ACCESS_DENIED,
            "failed: 0x80070005" },
    };
    for (const auto& c : cases) {
        // A fresh fake per case keeps results injected for one case out of the next.
        FakeFirewall local;
        platform::InstallFirewall(&local);
        local.profileResult = c.profile;
        local.findResult = c.find;
        local.addResult = c.add;
        LogCapture log;
        EXPECT_FALSE(AddApp(kPath, "Veltrane")) << c.name;
        EXPECT_FALSE(AddUDPPort(7303, "Veltrane UDP Port")) << c.name;
        EXPECT_TRUE(local.applications.empty()) << c.name;
        EXPECT_TRUE(local.openPorts.empty()) << c.name;
        EXPECT_TRUE(log.contains(c.line)) << c.name;
    }
    // The last case's fake is destroyed with the loop, so the fixture's fake is put back rather
    // than leaving the global pointing at a destroyed object.
    platform::InstallFirewall(&fake);
}

TEST(FirewallHost, OnLinuxBothAdditionsFailAndNoServiceIsReported)
{
    // With no fixture, installing nullptr selects the host's own firewall. On Linux initialization
    // reports FW_E_NO_SERVICE and hands back no profile, so both additions fail.
    platform::InstallFirewall(nullptr);
    LogCapture log;
    EXPECT_FALSE(AddApp(kPath, "Veltrane"));
    EXPECT_FALSE(AddUDPPort(7303, "Veltrane UDP Port"));
    std::unique_ptr<platform::FirewallProfile> profile;
    EXPECT_EQ(WindowsFirewallInitialize(profile), platform::FW_E_NO_SERVICE);
    EXPECT_EQ(profile, nullptr) << "there is nothing to change";
    EXPECT_TRUE(log.contains("WindowsFirewallInitialize failed: 0x80040154"));
}
