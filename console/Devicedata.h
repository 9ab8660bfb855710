#pragma once
// DeviceData: the record of a device node of the server tree (the node owns it), and the
// decisions about devices that need no window: a device's caption and picture, the
// records built from the bus driver's device list, the merge of a new list into a
// server's device nodes by DeviceNo, and the rules of Connect (storage, lock time).
//
// Like server records, device records live on the GUI thread only.

#include "console/Serverdata.h"
#include "link/Uds_function.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::console {

struct DeviceData final : NodeRecord {
    std::string DeviceNo; // decimal text of the device number on the server's bus
    std::string DisplayText;
    std::string Identity; // Vid + " - " + Pid + " - " + Serial
    std::string DeviceType; // as the server sends it
    std::string Manufacturer;
    std::string Product;
    std::string Owner; // host name of the PC that holds it; empty when free
    std::string Vid; // four upper-case hexadecimal digits
    std::string Pid;
    std::string Serial;
    std::string AutoConnectPrinterName;
    int32_t AutoConnectPrinterIndex = -1;
    std::string AutoConnectFaxName;
    int32_t AutoConnectFaxIndex = -1;
    int32_t LockType = 0; // as the server reports it: 1 automatic, 2 manual
    int32_t LockCount = 0;

    static constexpr Kind kKind = Kind::Device;
    Kind kind() const override { return kKind; }
    bool operator==(const DeviceData&) const = default;
};

inline constexpr std::string_view kMassStorageType = "MASS STORAGE";
// The storage device that is never ejected before it is given back.
inline constexpr std::string_view kClipCapProduct = "KV-C400 CLIPCAP";

// Lock times of the user's Connect: three days for storage, an hour for anything else.
inline constexpr uint32_t kStorageLockSeconds = 259200;
inline constexpr uint32_t kDeviceLockSeconds = 3600;

// The ASCII letters of the text in upper case.
std::string UpperType(std::string_view deviceType);
bool IsMassStorage(std::string_view deviceType);

// The caption of a device node: the type (left out for "UNKNOWN"), manufacturer and
// product, and for a held device " [ " + label + " " + owner + " ]", the label "Manually
// Connected by" for lock type 2, else "Auto-Connected by". The labels are passed in
// (resource strings).
std::string DeviceDisplayText(
    const DeviceData& device, std::string_view manualLabel, std::string_view autoLabel);

// The picture of a device node in the server tree's image list, by the device type.
int DeviceImageIndex(std::string_view deviceType);

// A device record of the device list as a node's record, its caption made with the labels.
DeviceData DeviceDataFrom(
    const link::BusDevice& device, std::string_view manualLabel, std::string_view autoLabel);

// What a new device list does to a server's device nodes. For each existing node, in
// order, the index of the list entry with its DeviceNo, or -1 when the device is gone and
// its node goes; then the list entries that no node has, in list order, each a new node.
struct DeviceMergePlan {
    std::vector<int> NodeEntry;
    std::vector<std::size_t> Added;
    bool operator==(const DeviceMergePlan&) const = default;
};
DeviceMergePlan PlanDeviceMerge(
    const std::vector<std::string>& nodeDeviceNos, const std::vector<DeviceData>& list);

// Whether the storage rule of Connect applies to a server: configuration service type 0
// or 2, or type 1 from version "1.50" on.
bool MayHoldStorage(int32_t configdType, const std::string& configdVersion);
// Whether Connect must refuse a device: a storage device of such a server whose storage
// is in server mode.
bool StorageModeRefusesConnect(const ServerData& server, std::string_view deviceType);
uint32_t ConnectLockSeconds(std::string_view deviceType);

// Whether an eject result lets the device be given back: 0 (ejected) or -2 (not present).
bool EjectLetsGo(int result);

} // namespace veltrane::console
