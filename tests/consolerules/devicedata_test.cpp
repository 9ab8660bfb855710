// The device side's decisions over plain records, without a window: a device node's
// caption and picture, the records built from the driver's list, the merge by DeviceNo
// and the rules of Connect.

#include "console/Devicedata.h"

#include <gtest/gtest.h>

using namespace veltrane::console;

namespace {

// The two prefixes that DeviceDisplayText and DeviceDataFrom receive; the expected captions show
// the chosen one inside "[ ... ]" in front of the owner.
constexpr const char* kManual = "Manually Connected by";
constexpr const char* kAuto = "Auto-Connected by";

// Manufacturer and product are fixed, so captions differ only by type, owner and lock type. The
// defaults (empty owner, lock type 0) give a caption with no bracketed holder.
DeviceData Device(const std::string& type, const std::string& owner = "", int lockType = 0)
{
    DeviceData device;
    device.DeviceType = type;
    device.Manufacturer = "ORVANTE";
    device.Product = "OP-1";
    device.Owner = owner;
    device.LockType = lockType;
    return device;
}

// One table row: `name` becomes the gtest case name through the lambda at the end of the
// instantiation, `caption` is the expected DeviceDisplayText and `image` the expected
// DeviceImageIndex.
struct CaptionCase {
    const char* name;
    DeviceData device;
    const char* caption;
    int image;
};

class DeviceCaptionTest : public ::testing::TestWithParam<CaptionCase> { };

// The picture depends only on DeviceType. Per the table, PRINTER, MFP and "unknown" share picture
// 1, and any unlisted type such as CAMERA gets 6. Lock type 2 names the holder as manual, while 1
// and 9 both read as automatic.
TEST_P(DeviceCaptionTest, CaptionAndPictureFollowTheTypeAndTheHolder)
{
    const CaptionCase& c = GetParam();
    EXPECT_EQ(DeviceDisplayText(c.device, kManual, kAuto), c.caption);
    EXPECT_EQ(DeviceImageIndex(c.device.DeviceType), c.image);
}

// The name lambda makes each row's `name` the test name, so names must stay unique and be valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceCaptionTest,
    ::testing::ValuesIn(std::vector<CaptionCase> {
        { "FreePrinter", Device("PRINTER"), "PRINTER - ORVANTE - OP-1", 1 },
        { "MfpSharesThePrinterPicture", Device("MFP"), "MFP - ORVANTE - OP-1", 1 },
        { "Scanner", Device("SCANNER"), "SCANNER - ORVANTE - OP-1", 2 },
        { "StorageInLowerCaseIsStorage", Device("Mass Storage"), "Mass Storage - ORVANTE - OP-1", 3 },
        { "Audio", Device("AUDIO"), "AUDIO - ORVANTE - OP-1", 4 },
        { "Hid", Device("HID"), "HID - ORVANTE - OP-1", 5 },
        { "AnyOtherType", Device("CAMERA"), "CAMERA - ORVANTE - OP-1", 6 },
        { "UnknownInLowerCaseLeavesTheTypeOut", Device("unknown"), "ORVANTE - OP-1", 1 },
        { "ManualLockNamesTheHolderAsManual", Device("PRINTER", "PC-7", 2),
            "PRINTER - ORVANTE - OP-1 [ Manually Connected by PC-7 ]", 1 },
        { "AutomaticLock", Device("PRINTER", "PC-7", 1), "PRINTER - ORVANTE - OP-1 [ Auto-Connected by PC-7 ]", 1 },
        { "AnyOtherLockCountsAsAutomatic", Device("PRINTER", "PC-7", 9),
            "PRINTER - ORVANTE - OP-1 [ Auto-Connected by PC-7 ]", 1 },
    }),
    [](const auto& info) { return std::string(info.param.name); });

// Vid 0x04b8 becomes "04B8" and Pid 0x85c becomes "085C", each padded to four upper-case hex
// digits. Identity joins vid, pid and serial with " - ". LockKind 2 is kept as LockType and
// already selects the manual prefix in DisplayText. Both auto-connect indices start at -1.
TEST(DeviceDataTest, RecordFromTheListCarriesUpperCaseHexIdsAndNoAutoConnectEntry)
{
    veltrane::link::BusDevice found;
    found.DeviceNo = 12;
    found.Vid = 0x04b8;
    found.Pid = 0x85c;
    found.LockKind = 2;
    found.LockCount = 3;
    found.DeviceType = "PRINTER";
    found.Owner = "PC-7";
    found.Manufacturer = "ORVANTE";
    found.Product = "OP-1";
    found.Serial = "X3Q";
    const DeviceData device = DeviceDataFrom(found, kManual, kAuto);
    EXPECT_EQ(device.DeviceNo, "12");
    EXPECT_EQ(device.Vid, "04B8");
    EXPECT_EQ(device.Pid, "085C");
    EXPECT_EQ(device.Identity, "04B8 - 085C - X3Q");
    EXPECT_EQ(device.LockType, 2);
    EXPECT_EQ(device.LockCount, 3);
    EXPECT_EQ(device.AutoConnectPrinterIndex, -1);
    EXPECT_EQ(device.AutoConnectFaxIndex, -1);
    EXPECT_EQ(device.DisplayText, "PRINTER - ORVANTE - OP-1 [ Manually Connected by PC-7 ]");
}

// Builds records that carry only DeviceNo, the one field the merge compares.
std::vector<DeviceData> Numbers(const std::vector<std::string>& numbers)
{
    std::vector<DeviceData> list;
    for (const std::string& number : numbers) {
        list.emplace_back();
        list.back().DeviceNo = number;
    }
    return list;
}

// `nodes` are the DeviceNo texts of the existing nodes in tree order, and `list` the numbers from
// the driver's list.
struct MergeCase {
    const char* name;
    std::vector<std::string> nodes;
    std::vector<std::string> list;
    DeviceMergePlan plan;
};

class DeviceMergeTest : public ::testing::TestWithParam<MergeCase> { };

TEST_P(DeviceMergeTest, NodesMatchTheListByDeviceNo)
{
    const MergeCase& c = GetParam();
    // Reading the expected plans: the first part gives, for each node, the index of its matching
    // list entry, or -1 when the node goes. The second part gives the list indices to add. For
    // example, nodes 1,2,3,4 against list 4,1 yield {1,-1,-1,0}, with nothing new. "7" listed
    // twice adds only index 0, and "01" does not match "1".
    EXPECT_EQ(PlanDeviceMerge(c.nodes, Numbers(c.list)), c.plan);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceMergeTest,
    ::testing::ValuesIn(std::vector<MergeCase> {
        { "EmptyListRemovesEveryNode", { "1", "2" }, {}, { { -1, -1 }, {} } },
        { "TwoNeighboursGoneBothGo", { "1", "2", "3", "4" }, { "4", "1" }, { { 1, -1, -1, 0 }, {} } },
        { "NewDevicesAddInListOrder", { "2" }, { "5", "2", "3" }, { { 1 }, { 0, 2 } } },
        { "NumbersCompareAsTextExactly", { "01" }, { "1" }, { { -1 }, { 0 } } },
        { "ANumberListedTwiceMakesOneNode", {}, { "7", "7" }, { {}, { 0 } } },
    }),
    [](const auto& info) { return std::string(info.param.name); });

// Server fields the storage rule reads, the device type at Connect, and whether Connect must be
// refused.
struct StorageCase {
    const char* name;
    int32_t configdType;
    const char* version;
    int32_t storageMode;
    const char* type;
    bool refused;
};

class StorageRuleTest : public ::testing::TestWithParam<StorageCase> { };

TEST_P(StorageRuleTest, ConnectRefusesStorageOnlyOfAServerInServerMode)
{
    const StorageCase& c = GetParam();
    ServerData server;
    server.ConfigdType = c.configdType;
    server.ConfigdVersion = c.version;
    server.StorageMode = c.storageMode;
    EXPECT_EQ(StorageModeRefusesConnect(server, c.type), c.refused);
}

INSTANTIATE_TEST_SUITE_P(Cases, StorageRuleTest,
    ::testing::ValuesIn(std::vector<StorageCase> {
        { "Type0ServerMode", 0, "1.00", STORAGE_SERVER_MODE, "MASS STORAGE", true },
        { "Type2ServerMode", 2, "1.00", STORAGE_SERVER_MODE, "mass storage", true },
        { "Type0TethraMode", 0, "1.00", STORAGE_TETHRA_MODE, "MASS STORAGE", false },
        { "Type1BeforeStorageVersionSkipsTheRule", 1, "1.24", STORAGE_SERVER_MODE, "MASS STORAGE", false },
        { "Type1FromStorageVersion", 1, "1.50", STORAGE_SERVER_MODE, "MASS STORAGE", true },
        { "OtherTypeSkipsTheRule", 3, "9.99", STORAGE_SERVER_MODE, "MASS STORAGE", false },
        { "NoStorageDevice", 0, "1.00", STORAGE_SERVER_MODE, "PRINTER", false },
    }),
    [](const auto& info) { return std::string(info.param.name); });

// 259200 s is 3 × 24 × 3600, three days; 3600 s is one hour. "Mass Storage" and "MASS STORAGE"
// both get the storage time.
TEST(ConnectRulesTest, StorageIsLockedThreeDaysAnythingElseAnHour)
{
    EXPECT_EQ(ConnectLockSeconds("MASS STORAGE"), 259200u);
    EXPECT_EQ(ConnectLockSeconds("Mass Storage"), 259200u);
    EXPECT_EQ(ConnectLockSeconds("PRINTER"), 3600u);
}

// Of the codes tried, only 0 and -2 release the device; -1 and -3 keep it.
TEST(ConnectRulesTest, OnlyEjectedOrAbsentDevicesAreGivenBack)
{
    EXPECT_TRUE(EjectLetsGo(0));
    EXPECT_TRUE(EjectLetsGo(-2));
    EXPECT_FALSE(EjectLetsGo(-1));
    EXPECT_FALSE(EjectLetsGo(-3));
}

} // namespace
