// ejectDevice over a machine registry from a fixture file and the fake device manager:
// the key it opens, the instance it picks and the results its callers decide on.
#include "link/Uds_function.h"

#include "link/Debugprint.h"
#include "platform/registry_fixture.h"
#include "tests/support/FakeDeviceEject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace veltrane;
using namespace veltrane::link;

namespace {

// The USB device tree of the machine: one storage device with two instances.
constexpr const char* kDeviceTree = "[SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_04B8&PID_085C]\n"
                                    "[SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_04B8&PID_085C\\FIRST01]\n"
                                    "\"Service\"=\"USBSTOR\"\n"
                                    "[SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_04B8&PID_085C\\X3Q0001]\n"
                                    "\"Service\"=\"USBSTOR\"\n";

// Fixture with a registry built from kDeviceTree before each test, and every debug log line from
// ejectDevice collected in log_ so tests can check the exact text.
class EjectDeviceTest : public veltrane::testing::RegistryFixture {
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        writeFile(systemFile_, kDeviceTree);
        // The hook captures this, so the hook in place before the test is kept and put back in
        // TearDown; otherwise the hook would still point into a destroyed fixture.
        previousHook_ = SetDebugLogHook([this](const std::string& text) { log_.push_back(text); });
    }

    void TearDown() override
    {
        SetDebugLogHook(previousHook_);
        RegistryFixture::TearDown();
    }

    bool logged(const std::string& line) const
    {
        // Only an exact match of a whole logged line counts.
        return std::find(log_.begin(), log_.end(), line) != log_.end();
    }

    DebugLogHook previousHook_;
    std::vector<std::string> log_;
};

TEST_F(EjectDeviceTest, KeyHasLowerCaseVidAndUpperCasePidAndTheInstanceIdBothLowerCase)
{
    // The key path differs in case from the key names in kDeviceTree, yet ejectDevice is expected
    // to find the key and not return kEjectNoKey.
    EXPECT_EQ(EjectDeviceKeyPath(0x04B8, 0x085C), "SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_04b8&Pid_085C\\");
    platform::FakeDeviceEject manager;
    // The fake lists the id in upper case while the calls below use the lower-case form; the test
    // expects success anyway.
    manager.present.insert("USB\\VID_04B8&PID_085C\\X3Q0001");
    EXPECT_EQ(ejectDevice(0x04B8, 0x085C, "X3Q0001"), kEjectOk);
    EXPECT_EQ(manager.calls,
        (std::vector<std::string> { "locate USB\\Vid_04b8&Pid_085c\\X3Q0001", "eject USB\\Vid_04b8&Pid_085c\\X3Q0001" }));
    EXPECT_TRUE(logged("ejectDevice : CM_Request_Device_Eject OK : X3Q0001"));
}

// One row per result: present decides whether the fake reports both instances, veto is applied to
// each reported instance, and calls is the exact sequence the fake must record.
struct EjectCase {
    const char* name;
    int vid;
    std::string serial;
    bool present;
    platform::EjectVeto veto;
    int result;
    std::vector<std::string> calls;
};

class EjectResultTest : public EjectDeviceTest, public ::testing::WithParamInterface<EjectCase> { };

TEST_P(EjectResultTest, GivesTheResultItsCallersDecideOn)
{
    const EjectCase& c = GetParam();
    platform::FakeDeviceEject manager;
    if (c.present)
        manager.present = { "USB\\Vid_04b8&Pid_085c\\FIRST01", "USB\\Vid_04b8&Pid_085c\\X3Q0001" };
    // With present false the set is empty, so no veto is set.
    for (const auto& id : manager.present)
        manager.vetoes[id] = c.veto;
    EXPECT_EQ(ejectDevice(c.vid, 0x085C, c.serial), c.result);
    EXPECT_EQ(manager.calls, c.calls);
}

// "0" takes FIRST01, the first instance listed. "x3q0001" differs from X3Q0001 only in case and
// matches no instance, so nothing is asked and the result is still kEjectOk. Vid 0x2C3D has no
// key, so the fake is never asked.
INSTANTIATE_TEST_SUITE_P(Cases, EjectResultTest,
    ::testing::ValuesIn(std::vector<EjectCase> {
        { "SerialZeroTakesTheFirstInstance", 0x04B8, "0", true, platform::EJECT_VETO_NONE, kEjectOk,
            { "locate USB\\Vid_04b8&Pid_085c\\FIRST01", "eject USB\\Vid_04b8&Pid_085c\\FIRST01" } },
        { "SerialMatchingNoInstanceAsksNothing", 0x04B8, "x3q0001", true, platform::EJECT_VETO_NONE, kEjectOk, {} },
        { "DeviceKnownButNotPresent", 0x04B8, "X3Q0001", false, platform::EJECT_VETO_NONE, kEjectNotPresent,
            { "locate USB\\Vid_04b8&Pid_085c\\X3Q0001" } },
        { "EjectVetoedByAProgram", 0x04B8, "X3Q0001", true, platform::EJECT_VETO_OUTSTANDING_OPEN, kEjectVetoed,
            { "locate USB\\Vid_04b8&Pid_085c\\X3Q0001", "eject USB\\Vid_04b8&Pid_085c\\X3Q0001" } },
        { "NoKeyForTheDevice", 0x2C3D, "X3Q0001", true, platform::EJECT_VETO_NONE, kEjectNoKey, {} },
    }),
    [](const ::testing::TestParamInfo<EjectCase>& info) { return std::string(info.param.name); });

// No fake manager exists here, so ejectDevice reaches the host one, which finds nothing present.
TEST_F(EjectDeviceTest, HostDeviceManagerFindsNothingPresent)
{
    // On Linux nothing reaches this computer through the virtual bus.
    EXPECT_EQ(ejectDevice(0x04B8, 0x085C, "X3Q0001"), kEjectNotPresent);
    // Emptying the registry file removes the key, turning the result into kEjectNoKey and logging
    // the path that failed to open.
    writeFile(systemFile_, "");
    EXPECT_EQ(ejectDevice(0x04B8, 0x085C, "X3Q0001"), kEjectNoKey);
    EXPECT_TRUE(logged("ejectDevice : Registry->OpenKey Failed : SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_04b8&Pid_085C\\"));
}

} // namespace
