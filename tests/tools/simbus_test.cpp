// The simulated bus driver: owners, locks and their time-outs, buses built and dropped
// on demand, and its scenario files. Driven through the link layer's requests, as the
// program drives a driver.
#include "tools/simbus/BusScenario.h"
#include "tools/simbus/SimulatedBusDriver.h"

#include "link/Uds_function.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace veltrane;
using namespace veltrane::simbus;

namespace {

// The first bus holds two devices, the second of them held and locked by OTHER-PC. The second bus
// is not present until it is built. Its faults refuse claims with -30, report 100 bytes for the ID
// string, and replace the version reply with raw hex bytes.
constexpr const char* kScenario = R"(# two servers, one bus built on demand
[simbus]
host = OFFICE-PC

[bus]
server = 10.42.0.11
version = 1.0.-1

[device]
number = 1
vid = 04B8
pid = 085C
type = PRINTER
manufacturer = ORVANTE
product = OP-105
serial = X3Q0001
interface = 07/01/02|usbprint

[device]
number = 2
vid = 2C3D
pid = 01E7
type = MASS STORAGE
owner = OTHER-PC
lock_kind = 2
lock_count = 1

[bus]
server = 10.42.1.20
present = no
refuse.CLAIM_DEVICE = -30
bytes_returned.GET_ID_STRING = 100
reply.GET_BUS_VERSION = 01 00 00 00 02
)";

// SetUp installs the driver so that link calls reach it. GetTcpBus lists only the present first
// bus, whose handle becomes bus_.
class SimulatedBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto parsed = ParseBusScenario(kScenario);
        ASSERT_TRUE(parsed.errors.empty()) << parsed.errors.front();
        driver_ = std::make_unique<SimulatedBusDriver>(parsed.scenario);
        platform::InstallBusDriver(driver_.get());
        link::TcpBusSlots slots;
        ASSERT_EQ(link::GetTcpBus(slots), 1);
        bus_ = slots.handles[0];
    }

    // The driver is uninstalled here, before the fixture destroys driver_.
    void TearDown() override { platform::InstallBusDriver(nullptr); }

    // Reads a copy of the driver's state and searches bus 0 only. A missing device records a test
    // failure and returns a default SimDevice, so the test can go on.
    SimDevice deviceState(uint8_t number)
    {
        const BusScenario state = driver_->state();
        for (const SimDevice& device : state.buses[0].devices)
            if (device.number == number)
                return device;
        ADD_FAILURE() << "no device " << int(number);
        return {};
    }

    std::unique_ptr<SimulatedBusDriver> driver_;
    link::BusHandle bus_ = link::INVALID_BUS_HANDLE;
};

TEST_F(SimulatedBusTest, ScenarioFileGivesBusesDevicesAndFaults)
{
    const BusScenario s = ParseBusScenario(kScenario).scenario;
    EXPECT_EQ(s.hostName, "OFFICE-PC");
    ASSERT_EQ(s.buses.size(), 2u);
    // The third version part is signed, so "1.0.-1" keeps -1.
    EXPECT_EQ(s.buses[0].version[2], -1);
    ASSERT_EQ(s.buses[0].devices.size(), 2u);
    EXPECT_EQ(s.buses[0].devices[0].vid, 0x04B8);
    EXPECT_EQ(s.buses[0].devices[0].interfaces.size(), 1u);
    EXPECT_EQ(s.buses[0].devices[1].type, "MASS STORAGE");
    EXPECT_EQ(s.buses[0].devices[1].owner, "OTHER-PC");
    EXPECT_FALSE(s.buses[1].present);
    // -30 is stored as a 32-bit unsigned value in two's complement: 0xFFFFFFE2.
    EXPECT_EQ(s.buses[1].faults.refuse.at(SIM_CLAIM_DEVICE), 0xFFFFFFE2u);
    EXPECT_EQ(s.buses[1].faults.bytesReturned.at(SIM_GET_ID_STRING), 100u);
    EXPECT_EQ(s.buses[1].faults.rawReply.at(SIM_GET_BUS_VERSION), (std::vector<uint8_t> { 1, 0, 0, 0, 2 }));
}

TEST_F(SimulatedBusTest, BadScenarioLinesAreEachReported)
{
    // Parsing goes on after each bad line. A [device] before any [bus] is an unknown section, so
    // the number key after it lies outside a section. 256 overflows a device number, a three-digit
    // vid is refused, a two-part version is refused, and -3000000000 does not fit in 32 bits.
    const auto result = ParseBusScenario("[device]\nnumber = 1\n[bus]\nserver = 10.42.0.300\nversion = 1.2\n"
                                         "refuse.NO_SUCH = 5\n[device]\nnumber = 256\nvid = 4B8\ncolour = red\n"
                                         "[simbus]\nlist_error = -3000000000\n");
    EXPECT_EQ(result.errors,
        (std::vector<std::string> { "line 1: unknown section [device]", "line 2: key outside a section",
            "line 4: bad value for server", "line 5: bad value for version", "line 6: unknown key refuse.no_such",
            "line 8: bad value for number", "line 9: bad value for vid", "line 10: unknown key colour",
            "line 12: bad value for list_error" }));
    // A missing server is checked per bus after parsing, so that error names the bus and not a
    // line.
    EXPECT_EQ(ParseBusScenario("[bus]\nversion = 1.0.0\n").errors,
        (std::vector<std::string> { "bus 0: no server address" }));
}

TEST_F(SimulatedBusTest, DeviceHeldByAnotherPcCannotBeTakenOrGivenBack)
{
    // Device 2 is held by OTHER-PC, so claim, lock and release are all refused with access denied
    // and its owner is unchanged.
    EXPECT_FALSE(link::ClaimDevice(bus_, "2"));
    EXPECT_FALSE(link::LockDevice(bus_, "2", link::LOCK_KIND_MANUAL, 3600));
    EXPECT_FALSE(link::ReleaseDevice(bus_, "2"));
    EXPECT_EQ(driver_->requests().back().error, platform::BUS_ERROR_ACCESS_DENIED);
    EXPECT_EQ(deviceState(2).owner, "OTHER-PC");
    EXPECT_FALSE(link::ClaimDevice(bus_, "9")); // no such device
}

TEST_F(SimulatedBusTest, ManualLockRunsOutAndTheServerTakesTheDeviceBack)
{
    ASSERT_TRUE(link::ClaimDevice(bus_, "1"));
    ASSERT_TRUE(link::LockDevice(bus_, "1", link::LOCK_KIND_MANUAL, 3600));
    link::BusDeviceList list;
    ASSERT_EQ(link::ReadDeviceList(bus_, list), link::DeviceListRead::Ok);
    EXPECT_EQ(list.Devices[0].Owner, "OFFICE-PC");
    EXPECT_EQ(list.Devices[0].LockKind, link::LOCK_KIND_MANUAL);
    EXPECT_EQ(list.Devices[0].LockCount, 1);
    // advance takes milliseconds. After 3599 s the 3600 s lock still holds; the last 1000 ms
    // reaches it, and the owner and lock kind are cleared.
    driver_->advance(3599 * 1000);
    EXPECT_EQ(deviceState(1).owner, "OFFICE-PC");
    driver_->advance(1000);
    EXPECT_EQ(deviceState(1).owner, "");
    EXPECT_EQ(deviceState(1).lockKind, 0);
}

TEST_F(SimulatedBusTest, UnlockWithATimeOutKeepsTheLockThatLong)
{
    // The print thread's fax: unlocked with 180 s, the device stays held that long.
    ASSERT_TRUE(link::ClaimDevice(bus_, "1"));
    ASSERT_TRUE(link::LockDevice(bus_, "1", link::LOCK_KIND_AUTO, 1200));
    // Unlocking with 180 drops the count to 0 but keeps the kind, so the device stays held until
    // 180 s have passed.
    ASSERT_TRUE(link::UnlockDevice(bus_, "1", link::LOCK_KIND_AUTO, 180));
    EXPECT_EQ(deviceState(1).lockCount, 0);
    EXPECT_EQ(deviceState(1).lockKind, link::LOCK_KIND_AUTO);
    driver_->advance(180 * 1000);
    EXPECT_EQ(deviceState(1).owner, "");
}

TEST_F(SimulatedBusTest, UnlockAndReleaseGiveTheDeviceBackAtOnce)
{
    ASSERT_TRUE(link::ClaimDevice(bus_, "1"));
    ASSERT_TRUE(link::LockDevice(bus_, "1", link::LOCK_KIND_MANUAL, 3600));
    // An unlock with 0 clears the lock kind at once but keeps the owner. Only the release clears
    // the owner, after which unlocking is refused.
    ASSERT_TRUE(link::UnlockDevice(bus_, "1", link::LOCK_KIND_MANUAL, 0));
    EXPECT_EQ(deviceState(1).lockKind, 0);
    EXPECT_EQ(deviceState(1).owner, "OFFICE-PC");
    ASSERT_TRUE(link::ReleaseDevice(bus_, "1"));
    EXPECT_EQ(deviceState(1).owner, "");
    EXPECT_FALSE(link::UnlockDevice(bus_, "1", link::LOCK_KIND_MANUAL, 0)); // no longer the holder
}

TEST_F(SimulatedBusTest, RejectedRequestIsRecordedWithTheRequester)
{
    ASSERT_TRUE(link::ClaimDevice(bus_, "1"));
    ASSERT_TRUE(link::RequestDevice(bus_, "1", link::REQUEST_ANSWER_REJECT, "10.42.0.7"));
    const auto answers = deviceState(1).answers;
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].answer, link::REQUEST_ANSWER_REJECT);
    EXPECT_EQ(answers[0].requester, (platform::Ipv4Address { 10, 42, 0, 7 }));
}

TEST_F(SimulatedBusTest, BusIsPresentedFromItsBuildUntilItsServerIsDropped)
{
    platform::BusError error = 0;
    // Building and dropping buses goes through a handle to the control path, not through a bus
    // handle.
    const link::BusHandle control = driver_->open(SimulatedBusDriver::kControlPath, error);
    ASSERT_NE(control, link::INVALID_BUS_HANDLE);
    EXPECT_FALSE(link::BuildTcpBus(control, "10.42.9.9")); // no such server
    ASSERT_TRUE(link::BuildTcpBus(control, "10.42.1.20"));
    link::TcpBusSlots slots;
    ASSERT_EQ(link::GetTcpBus(slots), 2);
    // The second bus reports more bytes than its buffer: its address stays unknown.
    EXPECT_EQ(slots.ipTexts[0], "10.42.0.11");
    // The bytes_returned fault reports 100 bytes, more than the buffer holds, so the link layer
    // leaves this address empty.
    EXPECT_EQ(slots.ipTexts[1], "");
    // Its claims are refused with the server-mode code.
    EXPECT_FALSE(link::ClaimDevice(slots.handles[1], "1"));
    EXPECT_EQ(driver_->requests().back().error, 0xFFFFFFE2u);
    ASSERT_TRUE(link::DelWanServer(control, "10.42.1.20"));
    link::TcpBusSlots after;
    EXPECT_EQ(link::GetTcpBus(after), 1);
    // A handle of the dropped bus fails.
    std::string ip = "kept";
    link::GetIDStr(slots.handles[1], ip);
    // The handle of the dropped bus fails, so GetIDStr leaves the string as it was.
    EXPECT_EQ(ip, "kept");
    link::Abort(control);
    EXPECT_TRUE(driver_->requests().back().ok);
}

// A server slow to report a claim: the device list names the new holder only after the
// scenario's delay; the claim itself holds at once.
TEST(SimulatedBusOwnerReport, TheHolderShowsOnlyAfterTheDelay)
{
    // owner_after makes the listed owner lag the claim by 8000 ms.
    const auto parsed
        = ParseBusScenario("[simbus]\nhost = OFFICE-PC\n[bus]\nserver = 10.42.0.11\n"
                           "[device]\nnumber = 1\nvid = 1A2B\npid = 3C01\nowner_after = 8000\n");
    ASSERT_TRUE(parsed.errors.empty()) << parsed.errors.front();
    EXPECT_EQ(parsed.scenario.buses[0].devices[0].ownerReportedAfterMs, 8000);
    SimulatedBusDriver driver(parsed.scenario);
    platform::InstallBusDriver(&driver);
    link::TcpBusSlots slots;
    ASSERT_EQ(link::GetTcpBus(slots), 1);
    // Reads a fresh device list on each call and returns the first device's owner as the server
    // reports it.
    const auto listedOwner = [&] {
        link::BusDeviceList list;
        EXPECT_EQ(link::ReadDeviceList(slots.handles[0], list), link::DeviceListRead::Ok);
        return list.Devices.at(0).Owner;
    };
    ASSERT_TRUE(link::ClaimDevice(slots.handles[0], "1"));
    // The driver's own state holds the new owner at once; only the device list lags.
    EXPECT_EQ(driver.state().buses[0].devices[0].owner, "OFFICE-PC");
    EXPECT_EQ(listedOwner(), "");
    // At 7999 ms the owner is still unlisted; the next millisecond reaches 8000 and it shows.
    driver.advance(7999);
    EXPECT_EQ(listedOwner(), "");
    driver.advance(1);
    EXPECT_EQ(listedOwner(), "OFFICE-PC");
    // A second claim by the holder reports nothing late.
    ASSERT_TRUE(link::ClaimDevice(slots.handles[0], "1"));
    EXPECT_EQ(listedOwner(), "OFFICE-PC");
    // The driver is uninstalled before the local driver goes out of scope.
    platform::InstallBusDriver(nullptr);
}


} // namespace
