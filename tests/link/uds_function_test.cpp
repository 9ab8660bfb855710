// The bus-driver requests against the simulated driver: the bus list, the bytes each
// request sends, the replies it reads back and refuses, and the claim's one message.
#include "link/Uds_function.h"

#include "link/Consolelink.h"
#include "platform/MessageBox.h"
#include "tools/simbus/SimulatedBusDriver.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace veltrane;
using namespace veltrane::link;
using simbus::BusScenario;
using simbus::SimBus;
using simbus::SimDevice;
using simbus::SimulatedBusDriver;

namespace {

using Bytes = std::vector<uint8_t>;

// Only the server address is set; every other SimBus field keeps its default until a case's setup
// changes it.
SimBus busFor(platform::Ipv4Address server)
{
    SimBus bus;
    bus.server = server;
    return bus;
}

// Every device built here shares one vid, pid, manufacturer, product and serial, so only number,
// type and owner set devices apart; an omitted owner stays empty.
SimDevice device(uint8_t number, std::string type, std::string owner = {})
{
    SimDevice d;
    d.number = number;
    d.vid = 0x04B8;
    d.pid = 0x085C;
    d.type = std::move(type);
    d.owner = std::move(owner);
    d.manufacturer = "ORVANTE";
    d.product = "OP-105";
    d.serial = "X3Q0001";
    return d;
}

// A console that names the program, for the claim's message caption.
class NamedConsole : public HeadlessConsole {
public:
    // ClaimMessageTest expects this exact text as the message caption, so the message's caption
    // must come from the installed console.
    std::string ProgramNameText() const override { return "Veltrane"; }
};

class BusDriverTest : public ::testing::Test {
protected:
    // Shown message boxes and queued answers are cleared so one test cannot see another's. The
    // console is installed before any request runs because the claim's message takes its caption
    // from it.
    void SetUp() override
    {
        platform::ClearShownMessageBoxes();
        platform::ClearNextAnswers();
        SetConsoleLink(&console_);
    }

    void TearDown() override
    {
        // The driver is uninstalled before the fixture, and with it driver_, is destroyed, so the
        // platform layer does not keep a pointer to a freed driver.
        platform::InstallBusDriver(nullptr);
        SetConsoleLink(nullptr);
        platform::ClearShownMessageBoxes();
    }

    // Each call replaces the previous driver, both in driver_ and in the platform layer, so a test
    // that calls openOneBus in a loop always talks to the newest scenario.
    SimulatedBusDriver& install(BusScenario scenario)
    {
        driver_ = std::make_unique<SimulatedBusDriver>(std::move(scenario));
        platform::InstallBusDriver(driver_.get());
        return *driver_;
    }

    // One bus for 10.42.0.11 with a printer (12) held by this PC, opened.
    BusHandle openOneBus(const std::function<void(SimBus&)>& change = {})
    {
        SimBus bus = busFor({ 10, 42, 0, 11 });
        bus.devices.push_back(device(12, "PRINTER", "VELTRANE-PC"));
        // The change runs after the default device is added, so it can edit devices[0] or push
        // more devices and faults.
        if (change)
            change(bus);
        BusScenario scenario;
        scenario.buses.push_back(bus);
        install(scenario);
        platform::BusError error = 0;
        // The bus is opened directly through the driver at path 0; the error is not checked
        // because the scenario has no open fault unless a change adds one.
        const BusHandle handle = driver_->open(SimulatedBusDriver::BusPath(0), error);
        // The open's own requests are dropped, so requests() later holds only what the code under
        // test sent.
        driver_->clearRequests();
        return handle;
    }

    NamedConsole console_;
    std::unique_ptr<SimulatedBusDriver> driver_;
};

// --- GetTcpBus -------------------------------------------------------------------

TEST_F(BusDriverTest, NoBusDeviceOnTheHostLeavesEverySlotUntouched)
{
    // The host's layer on Linux: no virtual bus driver, so no bus device.
    TcpBusSlots slots;
    // Every slot is pre-filled with markers. With no driver installed, GetTcpBus must return 0 and
    // write none of them.
    slots.handles.fill(77);
    slots.ipTexts.fill("kept");
    slots.paths.fill("kept");
    EXPECT_EQ(GetTcpBus(slots), 0);
    for (std::size_t i = 0; i < kBusSlotCount; ++i) {
        EXPECT_EQ(slots.handles[i], 77);
        EXPECT_EQ(slots.ipTexts[i], "kept");
        EXPECT_EQ(slots.paths[i], "kept");
    }
}

// count is GetTcpBus's return value. ipTexts and busIndexes run in parallel: entry i gives the
// address text and the scenario bus expected in slot i.
struct BusListCase {
    const char* name;
    std::function<void(BusScenario&)> setup;
    int count;
    std::vector<std::string> ipTexts; // of the slots filled, in order
    std::vector<std::size_t> busIndexes; // the scenario's buses those slots hold
};

class BusListTest : public BusDriverTest, public ::testing::WithParamInterface<BusListCase> { };

TEST_P(BusListTest, OpensThePresentBusesInEnumerationOrder)
{
    const BusListCase& c = GetParam();
    BusScenario scenario;
    c.setup(scenario);
    SimulatedBusDriver& driver = install(scenario);
    TcpBusSlots slots;
    EXPECT_EQ(GetTcpBus(slots), c.count);
    for (std::size_t i = 0; i < c.ipTexts.size(); ++i) {
        EXPECT_NE(slots.handles[i], INVALID_BUS_HANDLE) << "slot " << i;
        EXPECT_EQ(slots.ipTexts[i], c.ipTexts[i]) << "slot " << i;
        EXPECT_EQ(slots.paths[i], SimulatedBusDriver::BusPath(c.busIndexes[i])) << "slot " << i;
    }
    // Slots past the filled ones must hold INVALID_BUS_HANDLE, so a skipped or faulty bus leaves
    // no gap and no stray handle.
    for (std::size_t i = c.ipTexts.size(); i < kBusSlotCount; ++i)
        EXPECT_EQ(slots.handles[i], INVALID_BUS_HANDLE) << "slot " << i;
    // Every returned slot must correspond to exactly one open handle. A count of -1 is clamped to
    // 0, so a failed listing must leave nothing open.
    EXPECT_EQ(driver.openHandleCount(), static_cast<std::size_t>(std::max(c.count, 0)));
}

std::vector<BusListCase> busListCases()
{
    const auto buses = [](int n) {
        return [n](BusScenario& s) {
            for (int i = 0; i < n; ++i)
                s.buses.push_back(busFor({ 10, 42, static_cast<uint8_t>(i / 200), static_cast<uint8_t>(1 + i % 200) }));
        };
    };
    std::vector<std::string> first64;
    std::vector<std::size_t> first64Indexes;
    for (int i = 0; i < 64; ++i) {
        first64.push_back("10.42.0." + std::to_string(1 + i));
        first64Indexes.push_back(static_cast<std::size_t>(i));
    }
    return {
        { "ClassThatCannotBeListedGivesMinusOne", [](BusScenario& s) { s.listError = 13; }, -1, {}, {} },
        { "NoBusDeviceGivesZero", buses(0), 0, {}, {} },
        { "MoreThan64BusesOnlyTheFirst64AreLookedAt", buses(70), 64, first64, first64Indexes },
        { "UnopenableIndex0AndOpenIndex1PutsTheOpenBusInSlot0",
            [&](BusScenario& s) {
                // The buses must exist before the fault is set, because the fault indexes s.buses.
                buses(2)(s);
                // Bus 0 refuses to open, so bus 1 moves into slot 0. Slots are filled in order of
                // successful opens, not by bus index.
                s.buses[0].faults.openError = platform::BUS_ERROR_ACCESS_DENIED;
            },
            1, { "10.42.0.2" }, { 1 } },
        { "IndexThatCannotBeEnumeratedIsSkipped",
            [&](BusScenario& s) {
                buses(3)(s);
                s.buses[0].faults.enumFails = true;
                s.buses[1].faults.detailFails = true;
            },
            1, { "10.42.0.3" }, { 2 } },
        { "BusWithoutIdentityStaysWithAnEmptyAddress",
            [&](BusScenario& s) {
                buses(2)(s);
                // A bus with no identity is still opened and counted, but its address text stays
                // empty.
                s.buses[0].identityLength = 0;
            },
            2, { "", "10.42.0.2" }, { 0, 1 } },
        { "BusAbsentUntilBuiltIsNotListed",
            [&](BusScenario& s) {
                buses(2)(s);
                // An absent bus is never listed, so bus 1 takes slot 0 and only one handle opens.
                s.buses[0].present = false;
            },
            1, { "10.42.0.2" }, { 1 } },
    };
}

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Cases, BusListTest, ::testing::ValuesIn(busListCases()),
    [](const ::testing::TestParamInfo<BusListCase>& info) { return std::string(info.param.name); });

// --- The bytes each request sends ------------------------------------------------

struct RequestCase {
    const char* name;
    // call receives both the bus handle and the control handle, and picks the one its request
    // targets.
    std::function<bool(BusHandle bus, BusHandle control)> call; // the result is ignored here
    uint32_t code;
    Bytes input;
    std::size_t outSize;
    // When onControl is set, the request must go to the control handle rather than the bus.
    bool onControl = false;
};

class RequestBytesTest : public BusDriverTest, public ::testing::WithParamInterface<RequestCase> { };

TEST_P(RequestBytesTest, SendsTheBufferByteByByte)
{
    const RequestCase& c = GetParam();
    const BusHandle bus = openOneBus();
    platform::BusError error = 0;
    // The control handle is opened after the bus. Requests are cleared again so the single request
    // checked below is the call's own.
    const BusHandle control = driver_->open(SimulatedBusDriver::kControlPath, error);
    driver_->clearRequests();
    c.call(bus, control);
    const auto requests = driver_->requests();
    // Each call must issue exactly one driver request, with the expected code, input bytes and
    // output size.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].handle, c.onControl ? control : bus);
    EXPECT_EQ(requests[0].code, c.code);
    EXPECT_EQ(requests[0].input, c.input);
    EXPECT_EQ(requests[0].outSize, c.outSize);
}

std::vector<RequestCase> requestCases()
{
    std::string version, last, ip;
    // Lock and unlock records are the device byte, then the seconds as four little-endian bytes,
    // then the kind byte. For example, 3600 = 0x0E10 gives 10 0E 00 00, and 180 = 0xB4 gives B4 00
    // 00 00. Request records carry the device byte, the answer byte and the requester's address in
    // network order; an empty requester gives four zeros. A build target that is not an IPv4 text
    // is sent as 255.255.255.255.
    return {
        { "ClaimSendsTheDeviceNumberAsOneByte", [](BusHandle b, BusHandle) { return ClaimDevice(b, "12"); },
            IOCTL_CLAIM_DEVICE, { 0x0C }, 1 },
        { "ReleaseSendsTheDeviceNumberAsOneByte", [](BusHandle b, BusHandle) { return ReleaseDevice(b, "12"); },
            IOCTL_RELEASE_DEVICE, { 0x0C }, 1 },
        { "LockRecordOfManualConnectFor3600Seconds",
            [](BusHandle b, BusHandle) { return LockDevice(b, "12", LOCK_KIND_MANUAL, 3600); }, IOCTL_LOCK_DEVICE,
            { 0x0C, 0x10, 0x0E, 0x00, 0x00, 0x02 }, 6 },
        { "UnlockRecordOfAFaxWith180Seconds",
            [](BusHandle b, BusHandle) { return UnlockDevice(b, "12", LOCK_KIND_AUTO, 180); }, IOCTL_UNLOCK_DEVICE,
            { 0x0C, 0xB4, 0x00, 0x00, 0x00, 0x01 }, 6 },
        { "RequestWithEmptyRequesterSendsZeroAddress",
            [](BusHandle b, BusHandle) { return RequestDevice(b, "12", REQUEST_ANSWER_REJECT, ""); },
            IOCTL_REQUEST_DEVICE, { 0x0C, 0x02, 0, 0, 0, 0 }, 6 },
        { "RequestCarriesTheRequesterInNetworkOrder",
            [](BusHandle b, BusHandle) { return RequestDevice(b, "12", REQUEST_ANSWER_REJECT, "10.42.0.7"); },
            IOCTL_REQUEST_DEVICE, { 0x0C, 0x02, 10, 42, 0, 7 }, 6 },
        { "BuildSendsTheServerAddressInNetworkOrder",
            [](BusHandle, BusHandle c) { return BuildTcpBus(c, "10.42.0.11"); }, IOCTL_BUILD_TCP_BUS,
            { 10, 42, 0, 11 }, 64, true },
        { "BuildWithTextThatIsNoAddressSendsAllOnes",
            [](BusHandle, BusHandle c) { return BuildTcpBus(c, "server.example"); }, IOCTL_BUILD_TCP_BUS,
            { 255, 255, 255, 255 }, 64, true },
        { "DelWanServerSendsTheServerAddress", [](BusHandle, BusHandle c) { return DelWanServer(c, "10.42.0.11"); },
            IOCTL_DEL_WAN_SERVER, { 10, 42, 0, 11 }, 64, true },
        { "AbortSends64ZeroBytes",
            [](BusHandle, BusHandle c) {
                // Abort gives no result here, so the lambda returns true only to fit the call
                // type.
                Abort(c);
                return true;
            },
            IOCTL_ABORT, Bytes(64, 0), 64, true },
        { "IdentityRequestSends64ZeroBytes",
            [](BusHandle b, BusHandle) {
                // The read-back text is discarded; only the sent request is checked.
                std::string ip;
                GetIDStr(b, ip);
                return true;
            },
            IOCTL_GET_ID_STRING, Bytes(64, 0), 64 },
        { "VersionRequestSends64ZeroBytes",
            [](BusHandle b, BusHandle) {
                std::string v, l;
                GetBusVersion(b, v, l);
                return true;
            },
            IOCTL_GET_BUS_VERSION, Bytes(64, 0), 64 },
        { "DeviceListRequestSends2048ZeroBytes",
            [](BusHandle b, BusHandle) {
                // The device-list request sends a 2048-byte zero buffer and asks for 2048 bytes
                // back, unlike the 64-byte requests.
                BusDeviceList list;
                ReadDeviceList(b, list);
                return true;
            },
            IOCTL_GET_DEVICE_LIST, Bytes(2048, 0), 2048 },
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestBytesTest, ::testing::ValuesIn(requestCases()),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// A device number is text until it is sent; text that does not fit one byte would
// otherwise address another device (256 -> 0).
TEST_F(BusDriverTest, DeviceNumberThatDoesNotFitOneByteSendsNothing)
{
    const BusHandle bus = openOneBus();
    // Each text must be refused before sending. "268" matters because 268 mod 256 is 12, the
    // printer on this bus. Also refused are a sign, an empty text, a trailing letter, a leading
    // space, hex notation, and a number beyond 32 bits.
    for (const char* text : { "256", "268", "-1", "", "12a", " 12", "0x0C", "99999999999" }) {
        EXPECT_FALSE(ClaimDevice(bus, text)) << text;
        EXPECT_FALSE(ReleaseDevice(bus, text)) << text;
        EXPECT_FALSE(LockDevice(bus, text, LOCK_KIND_MANUAL, 3600)) << text;
        EXPECT_FALSE(UnlockDevice(bus, text, LOCK_KIND_MANUAL, 0)) << text;
        EXPECT_FALSE(RequestDevice(bus, text, REQUEST_ANSWER_REJECT, "")) << text;
    }
    // Refused numbers send no request and show no message.
    EXPECT_TRUE(driver_->requests().empty());
    EXPECT_TRUE(platform::ShownMessageBoxes().empty());
    // The byte's bounds 0 and 255 are accepted.
    EXPECT_EQ(DeviceNumberByte("0"), uint8_t { 0 });
    EXPECT_EQ(DeviceNumberByte("255"), uint8_t { 255 });
}

// --- Replies read back -----------------------------------------------------------

struct VersionCase {
    const char* name;
    std::function<void(SimBus&)> setup;
    std::string version; // "unchanged" when both outputs stay as they were
    std::string last;
};

class VersionReplyTest : public BusDriverTest, public ::testing::WithParamInterface<VersionCase> { };

TEST_P(VersionReplyTest, GivesTheVersionTextOrLeavesBothOutputs)
{
    const VersionCase& c = GetParam();
    const BusHandle bus = openOneBus(c.setup);
    // Both outputs start as "unchanged", so any write by a failing read shows up as a mismatch.
    std::string version = "unchanged", last = "unchanged";
    GetBusVersion(bus, version, last);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(last, c.last);
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionReplyTest,
    ::testing::ValuesIn(std::vector<VersionCase> {
        { "ComponentsAreSignedSo255IsMinusOne",
            [](SimBus& b) {
                // The components are signed, so -1 prints as "1.0.-1", and last takes the third
                // component.
                b.version[0] = 1;
                b.version[1] = 0;
                b.version[2] = -1;
            },
            "1.0.-1", "-1" },
        { "PlainVersion",
            [](SimBus& b) {
                b.version[0] = 2;
                b.version[1] = 5;
                b.version[2] = 17;
            },
            "2.5.17", "17" },
        { "NotValidLeavesBoth", [](SimBus& b) { b.versionValid = false; }, "unchanged", "unchanged" },
        { "RefusedRequestLeavesBoth",
            [](SimBus& b) { b.faults.refuse[IOCTL_GET_BUS_VERSION] = platform::BUS_ERROR_GEN_FAILURE; },
            "unchanged", "unchanged" },
        { "ShortReplyLeavesBoth", [](SimBus& b) { b.faults.rawReply[IOCTL_GET_BUS_VERSION] = { 1, 0, 0, 0, 1, 2 }; },
            "unchanged", "unchanged" },
        { "MoreThan64BytesReportedLeavesBoth",
            [](SimBus& b) { b.faults.bytesReturned[IOCTL_GET_BUS_VERSION] = 65; }, "unchanged", "unchanged" },
    }),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

struct IdentityCase {
    const char* name;
    std::function<void(SimBus&)> setup;
    std::string ipText; // "unchanged" when the output stays
};

class IdentityReplyTest : public BusDriverTest, public ::testing::WithParamInterface<IdentityCase> { };

TEST_P(IdentityReplyTest, GivesTheServerAddressOrLeavesTheText)
{
    const IdentityCase& c = GetParam();
    const BusHandle bus = openOneBus(c.setup);
    // The text starts as "unchanged" to show that a refused reply writes nothing.
    std::string ip = "unchanged";
    GetIDStr(bus, ip);
    EXPECT_EQ(ip, c.ipText);
}

INSTANTIATE_TEST_SUITE_P(Cases, IdentityReplyTest,
    ::testing::ValuesIn(std::vector<IdentityCase> {
        { "EightByteReplyGivesTheAddress", [](SimBus&) {}, "10.42.0.11" },
        { "LongerIdentityGivesItsFirstFourBytes", [](SimBus& b) { b.identityLength = 40; }, "10.42.0.11" },
        { "NoIdentityLeavesTheText", [](SimBus& b) { b.identityLength = 0; }, "unchanged" },
        { "ReplyShorterThan8BytesIsRefused", [](SimBus& b) { b.identityLength = 7; }, "unchanged" },
        { "LengthPastTheBufferIsRefused", [](SimBus& b) { b.identityLength = 65; }, "unchanged" },
        { "LengthPastWhatArrivedIsRefused",
            [](SimBus& b) { b.faults.rawReply[IOCTL_GET_ID_STRING] = { 8, 0, 0, 0, 10, 42 }; }, "unchanged" },
        { "MoreThan64BytesReportedLeavesTheText",
            [](SimBus& b) { b.faults.bytesReturned[IOCTL_GET_ID_STRING] = 100; }, "unchanged" },
        { "RefusedRequestLeavesTheText",
            [](SimBus& b) { b.faults.refuse[IOCTL_GET_ID_STRING] = platform::BUS_ERROR_GEN_FAILURE; },
            "unchanged" },
    }),
    [](const ::testing::TestParamInfo<IdentityCase>& info) { return std::string(info.param.name); });

// --- The claim's message -----------------------------------------------------------

struct ClaimCase {
    const char* name;
    // nullopt means the driver accepts the claim.
    std::optional<platform::BusError> refusal;
    bool result;
    bool message;
};

class ClaimMessageTest : public BusDriverTest, public ::testing::WithParamInterface<ClaimCase> { };

TEST_P(ClaimMessageTest, OnlyTheServerModeRefusalShowsItsMessage)
{
    const ClaimCase& c = GetParam();
    // The lambda captures c by reference, which holds because openOneBus calls it before
    // returning.
    const BusHandle bus = openOneBus([&](SimBus& b) {
        if (c.refusal)
            b.faults.refuse[IOCTL_CLAIM_DEVICE] = *c.refusal;
    });
    EXPECT_EQ(ClaimDevice(bus, "12"), c.result);
    const auto shown = platform::ShownMessageBoxes();
    if (!c.message) {
        EXPECT_TRUE(shown.empty());
        return;
    }
    ASSERT_EQ(shown.size(), 1u);
    // The message's text, caption and buttons are checked against the one box shown.
    EXPECT_EQ(shown[0].request.text, "The mode is currently in Server mode, not Tethra mode.");
    EXPECT_EQ(shown[0].request.caption, "Veltrane");
    EXPECT_EQ(shown[0].request.buttons, platform::MessageButtons::Ok);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClaimMessageTest,
    ::testing::ValuesIn(std::vector<ClaimCase> {
        { "AcceptedClaimShowsNothing", std::nullopt, true, false },
        { "ServerModeRefusalMinus30ShowsTheMessage", static_cast<platform::BusError>(-30), false, true },
        { "MinusTwentyNineShowsNothing", static_cast<platform::BusError>(-29), false, false },
        { "BusyShowsNothing", platform::BUS_ERROR_BUSY, false, false },
        { "PositiveThirtyShowsNothing", 30u, false, false },
    }),
    [](const ::testing::TestParamInfo<ClaimCase>& info) { return std::string(info.param.name); });

// --- The device list ---------------------------------------------------------------

TEST_F(BusDriverTest, DeviceListReadsEveryRecordAndSkipsTheInterfaceEntries)
{
    const BusHandle bus = openOneBus([](SimBus& b) {
        // Interface entries belong to device 12 and must not become devices of their own, so the
        // list still has two entries.
        b.devices[0].interfaces = { { "07/01/02", "usbprint" }, { "", "x" } };
        SimDevice storage = device(3, "MASS STORAGE", "OTHER-PC");
        storage.vid = 0x2C3D;
        storage.pid = 0x01E7;
        // lockKind and lockCount come back as the fourth and fifth BusDevice fields (2 and 1),
        // next to the printer's 0 and 0.
        storage.lockKind = 2;
        storage.lockCount = 1;
        // A 63-byte serial is read back whole, while a 64-byte product in DeviceListReadStates
        // refuses the whole reply.
        storage.serial = std::string(63, 'S');
        b.devices.push_back(storage);
    });
    BusDeviceList list;
    ASSERT_EQ(ReadDeviceList(bus, list), DeviceListRead::Ok);
    ASSERT_EQ(list.Devices.size(), 2u);
    EXPECT_EQ(list.Devices[0],
        (BusDevice { 12, 0x04B8, 0x085C, 0, 0, "PRINTER", "VELTRANE-PC", "ORVANTE", "OP-105", "X3Q0001" }));
    EXPECT_EQ(list.Devices[1],
        (BusDevice { 3, 0x2C3D, 0x01E7, 2, 1, "MASS STORAGE", "OTHER-PC", "ORVANTE", "OP-105", std::string(63, 'S') }));
}

// Each case calls openOneBus, which installs a fresh driver, so faults from one case never reach
// the next.
TEST_F(BusDriverTest, DeviceListReadStates)
{
    struct Case {
        const char* name;
        std::function<void(SimBus&)> setup;
        DeviceListRead status;
        std::size_t devices;
    };
    const Case cases[] = {
        { "RefusedRequestGivesAnEmptyList",
            [](SimBus& b) { b.faults.refuse[IOCTL_GET_DEVICE_LIST] = platform::BUS_ERROR_GEN_FAILURE; },
            DeviceListRead::RequestFailed, 0 },
        { "NotValidStillCarriesItsRecords", [](SimBus& b) { b.listValid = false; }, DeviceListRead::NotValid, 1 },
        { "MoreThan2048BytesReportedIsTooLong", [](SimBus& b) { b.faults.bytesReturned[IOCTL_GET_DEVICE_LIST] = 2049; },
            DeviceListRead::TooLong, 0 },
        { "TextOf64BytesRefusesTheWholeReply", [](SimBus& b) { b.devices[0].product = std::string(64, 'P'); },
            DeviceListRead::Refused, 0 },
        { "EmptyListIsValid", [](SimBus& b) { b.devices.clear(); }, DeviceListRead::Ok, 0 },
    };
    for (const Case& c : cases) {
        const BusHandle bus = openOneBus(c.setup);
        BusDeviceList list;
        EXPECT_EQ(ReadDeviceList(bus, list), c.status) << c.name;
        EXPECT_EQ(list.Devices.size(), c.devices) << c.name;
    }
}

} // namespace
