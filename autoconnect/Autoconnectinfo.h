#pragma once
// The per-device auto-connect settings record: one per USB device behind a server, kept
// under HKEY_CURRENT_USER in a key of its own below the settings key's "\Auto-Connect",
// named after the server's MAC and the device's vendor, product and serial number, with
// one string value per field. ReadDeviceReg and WriteDeviceReg are the one way every part
// of the program reads and stores it; the scanner-import commands of the device menu only
// change it.
//
// The key's name is made from texts that come from the network (the MAC text and the
// serial number): a character outside letters, digits and ":._-" is written as %HH, so a
// serial number can never name another key (a "\" would open a sub-key). Keys of devices
// whose texts hold only those characters are named as they always were. A vendor or
// product ID must be four hexadecimal digits, or there is no key.

#include "autoconnect/Autoconnectentry.h"

#include <cstdint>
#include <optional>
#include <string>

namespace veltrane::autoconnect {

struct AutoConnectInfo {
    std::string ServerName;
    std::string ServerIP;
    std::string ServerMAC; // key field
    std::string DeviceVid; // key field, four hexadecimal digits
    std::string DevicePid; // key field, four hexadecimal digits
    std::string DeviceSNo; // key field, may be empty
    std::string DeviceType;
    std::string DeviceManufacturer;
    std::string DeviceProduct;
    uint8_t PrinterEnable = 0;
    std::string PrinterName;
    std::string PrinterPort;
    uint8_t FaxEnable = 0;
    std::string FaxName;
    std::string FaxPort;
    int32_t ScanIndex = 0; // 0 none, 1 WIA, 2 TWAIN
    std::string ScanNameWIA;
    std::string ScanNameTwain;
    uint8_t ScanToTwainEnable = 0;
    uint8_t AutoAskUser = 0;
    std::string Reserve2;
    std::string Reserve3;

    bool operator==(const AutoConnectInfo&) const = default;
};

// The device's key below HKEY_CURRENT_USER: baseKey + "\Auto-Connect\MAC_" + MAC + "&Vid_"
// + VID + "&Pid_" + PID + "&SNo_" + serial, MAC and serial encoded as above. Nothing when
// the vendor or product ID is not four hexadecimal digits.
std::optional<std::string> DeviceKeyPath(const std::string& baseKey, const AutoConnectInfo& info);

// Replaces all 22 fields with the stored values when the device has a key (true); leaves
// the record as it is and writes a log line when it has none (false). A stored switch
// that is not "0" or "1" reads as 0, a ScanIndex that is not "1" or "2" as 0.
bool ReadDeviceReg(const std::string& baseKey, AutoConnectInfo& info);
// Stores all 22 fields, making the keys as needed. False when a key could not be opened
// or a value not written (the values written before it stay).
bool WriteDeviceReg(const std::string& baseKey, const AutoConnectInfo& info);

// An empty record with the device's four key fields.
AutoConnectInfo KeyedRecord(
    const std::string& serverMac, const std::string& vid, const std::string& pid, const std::string& serial);

// Stores the record of a binding's device: a stored record is read first (its server
// texts stay), then the binding's device texts and, for its kind (isPrinter), the switch
// `enable` and the binding's queue and port; askUser, when given, becomes AutoAskUser.
// False when it could not be written.
bool StoreBindingRecord(const std::string& baseKey, const AutoConnectBinding& binding, bool isPrinter,
    uint8_t enable, std::optional<uint8_t> askUser = std::nullopt);

// Said when a device's record could not be stored.
inline constexpr const char* kDeviceSettingsNotSaved = "The settings of this device could not be saved.";

// The scanner-import commands of the device menu.
enum class ScanImport {
    FromWia, // ScanIndex 1 when there is a WIA name; imports on
    FromTwain, // ScanIndex 2 when there is a TWAIN source; imports on
    Off, // imports off; the interface and the names stay
};
void ChangeScanImport(AutoConnectInfo& info, ScanImport change);
// One command on one device: reads its record (a device without one gets one holding its
// key fields), changes it and stores it. The result of the store.
bool StoreScanImport(const std::string& baseKey, const std::string& serverMac, const std::string& vid,
    const std::string& pid, const std::string& serial, ScanImport change);

// What ending a binding does to the device's record: a stored record gets its printer
// (isPrinter) or fax switch off; a device without one gets none.
enum class SwitchOff {
    NoRecord,
    Stored,
    NotStored, // the record could not be written
};
SwitchOff SwitchOffBinding(const std::string& baseKey, const std::string& serverMac, const std::string& vid,
    const std::string& pid, const std::string& serial, bool isPrinter);

} // namespace veltrane::autoconnect
