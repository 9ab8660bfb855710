/*
 * Turns the bus driver's device records into the records of device nodes and holds the device
 * rules that need no window. UpperType gives every type comparison an ASCII upper case, so
 * "Scanner" and "SCANNER" are treated alike. PlanDeviceMerge works only on device numbers; the
 * caller applies its plan to the tree. The Connect rules combine the server's configd type and
 * version, its storage mode and the device type.
 */
#include "console/Devicedata.h"

#include "link/Versiontext.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace veltrane::console {

namespace {

    // Four upper-case digits, zero-padded: 0x4b8 becomes "04B8". The 8-byte buffer easily holds
    // the four digits and the terminator.
    std::string hex4(uint16_t value)
    {
        char text[8];
        std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
        return text;
    }

} // namespace

std::string UpperType(std::string_view deviceType)
{
    std::string upper(deviceType);
    // Only ASCII a-z change, whatever the locale; every other byte is kept.
    std::transform(upper.begin(), upper.end(), upper.begin(),
        [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return upper;
}

bool IsMassStorage(std::string_view deviceType)
{
    return UpperType(deviceType) == kMassStorageType;
}

std::string DeviceDisplayText(const DeviceData& device, std::string_view manualLabel, std::string_view autoLabel)
{
    // Example: type "Printer", manufacturer "M", product "P", owner "pc1", lock type 2 gives
    // "Printer - M - P [ <manual label> pc1 ]". Any lock type other than 2 takes the automatic
    // label.
    std::string text = UpperType(device.DeviceType) == "UNKNOWN"
        ? device.Manufacturer + " - " + device.Product
        : device.DeviceType + " - " + device.Manufacturer + " - " + device.Product;
    if (!device.Owner.empty())
        text += " [ " + std::string(device.LockType == 2 ? manualLabel : autoLabel) + " " + device.Owner + " ]";
    return text;
}

int DeviceImageIndex(std::string_view deviceType)
{
    const std::string type = UpperType(deviceType);
    // Unknown devices share the printer picture; any type not listed gets picture 6.
    if (type == "PRINTER" || type == "MFP" || type == "UNKNOWN")
        return 1;
    if (type == "SCANNER")
        return 2;
    if (type == kMassStorageType)
        return 3;
    if (type == "AUDIO")
        return 4;
    if (type == "HID")
        return 5;
    return 6;
}

DeviceData DeviceDataFrom(const link::BusDevice& device, std::string_view manualLabel, std::string_view autoLabel)
{
    DeviceData data;
    data.DeviceNo = std::to_string(device.DeviceNo);
    data.Vid = hex4(device.Vid);
    data.Pid = hex4(device.Pid);
    data.DeviceType = device.DeviceType;
    data.Owner = device.Owner;
    data.Manufacturer = device.Manufacturer;
    data.Product = device.Product;
    data.Serial = device.Serial;
    data.LockType = device.LockKind;
    data.LockCount = device.LockCount;
    // Identity is built from the Vid and Pid already formatted as four hex digits.
    data.Identity = data.Vid + " - " + data.Pid + " - " + data.Serial;
    // The auto-connect fields are the lists' business: the subsystem that keeps them fills
    // them in (WindowSubsystem::FillDeviceRecord).
    data.DisplayText = DeviceDisplayText(data, manualLabel, autoLabel);
    return data;
}

DeviceMergePlan PlanDeviceMerge(const std::vector<std::string>& nodeDeviceNos, const std::vector<DeviceData>& list)
{
    // The first entry of a number wins, as a search in list order finds it.
    std::unordered_map<std::string, std::size_t> byNumber;
    for (std::size_t i = 0; i < list.size(); ++i)
        byNumber.emplace(list[i].DeviceNo, i);
    DeviceMergePlan plan;
    std::vector<bool> hasNode(list.size(), false);
    for (const std::string& number : nodeDeviceNos) {
        const auto it = byNumber.find(number);
        // Two nodes with the same number both point at the same first entry.
        plan.NodeEntry.push_back(it == byNumber.end() ? -1 : static_cast<int>(it->second));
        if (it != byNumber.end())
            hasNode[it->second] = true;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        // A number that some node has (also a later duplicate of it) adds no node.
        if (!hasNode[i] && !hasNode[byNumber.at(list[i].DeviceNo)]) {
            plan.Added.push_back(i);
            hasNode[i] = true;
        }
    }
    return plan;
}

bool MayHoldStorage(int32_t configdType, const std::string& configdVersion)
{
    // Types 0 and 2 always qualify, type 1 only from kStorageConfigdVersion on, and any other type
    // never does.
    if (configdType == 0 || configdType == 2)
        return true;
    return configdType == 1 && link::VersionAtLeast(configdVersion, kStorageConfigdVersion);
}

bool StorageModeRefusesConnect(const ServerData& server, std::string_view deviceType)
{
    // Connect is refused only when all three conditions hold.
    return MayHoldStorage(server.ConfigdType, server.ConfigdVersion) && IsMassStorage(deviceType)
        && server.StorageMode == STORAGE_SERVER_MODE;
}

uint32_t ConnectLockSeconds(std::string_view deviceType)
{
    return IsMassStorage(deviceType) ? kStorageLockSeconds : kDeviceLockSeconds;
}

bool EjectLetsGo(int result)
{
    // Any other result keeps the device, and the caller stops giving it back.
    return result == link::kEjectOk || result == link::kEjectNotPresent;
}

} // namespace veltrane::console
