/*
 * Reads and writes the per-device auto-connect record as string values under the current user's
 * registry, one value per field, in a key named from the server MAC and the device's USB IDs and
 * serial. A table of member pointers ties each field to the value name of the same index, and a
 * variant visitor converts texts, switches and numbers in both directions. The higher operations
 * (scanner import, switching a binding off, storing a binding) read the stored record over a keyed
 * one, change some fields and write all of them back. Fields they do not touch therefore keep
 * their stored values.
 */
#include "autoconnect/Autoconnectinfo.h"

#include "console/Uitexts.h"
#include "link/Debugprint.h"
#include "platform/Registry.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <variant>

namespace veltrane::autoconnect {

namespace {

    using TextField = std::string AutoConnectInfo::*;
    using SwitchField = uint8_t AutoConnectInfo::*;
    using NumberField = int32_t AutoConnectInfo::*;
    using Field = std::variant<TextField, SwitchField, NumberField>;

    // The record's fields in their storage order; each is stored under the value name of
    // the same index in RegValueNames.
    const std::array<Field, console::kRegValueNameCount> kFields {
        &AutoConnectInfo::ServerName,
        &AutoConnectInfo::ServerIP,
        &AutoConnectInfo::ServerMAC,
        &AutoConnectInfo::DeviceVid,
        &AutoConnectInfo::DevicePid,
        &AutoConnectInfo::DeviceSNo,
        &AutoConnectInfo::DeviceType,
        &AutoConnectInfo::DeviceManufacturer,
        &AutoConnectInfo::DeviceProduct,
        &AutoConnectInfo::PrinterEnable,
        &AutoConnectInfo::PrinterName,
        &AutoConnectInfo::PrinterPort,
        &AutoConnectInfo::FaxEnable,
        &AutoConnectInfo::FaxName,
        &AutoConnectInfo::FaxPort,
        &AutoConnectInfo::ScanIndex,
        &AutoConnectInfo::ScanNameWIA,
        &AutoConnectInfo::ScanNameTwain,
        &AutoConnectInfo::ScanToTwainEnable,
        &AutoConnectInfo::AutoAskUser,
        &AutoConnectInfo::Reserve2,
        &AutoConnectInfo::Reserve3,
    };

    // A decimal integer that fills the text, else nothing.
    std::optional<long long> DecimalOf(const std::string& text)
    {
        // Gives nothing for an empty text, for one with anything after the digits ("1 " or "1x"),
        // or for a value out of range of long long. A leading '-' is accepted and "+1" is not.
        long long value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return value;
    }

    bool IsUsbId(const std::string& text)
    {
        // Only exactly four hexadecimal digits of either case pass: "04b8" is accepted and "4B8"
        // is not.
        if (text.size() != 4)
            return false;
        for (const char c : text)
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
                return false;
        return true;
    }

    // A network text as one part of a key name: letters, digits and ":._-" as they are,
    // every other byte (the "%" too) as %HH.
    std::string KeyPart(const std::string& text)
    {
        std::string part;
        for (const char c : text) {
            const bool safe = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
                || c == ':' || c == '.' || c == '_' || c == '-';
            if (safe) {
                part += c;
            } else {
                char hex[4] = {};
                // "%HH" plus the terminator fills all four bytes. The cast to unsigned char keeps
                // bytes above 0x7F from printing sign-extended; a space becomes %20 and a
                // backslash %5C.
                std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
                part += hex;
            }
        }
        return part;
    }

    std::string AutoConnectKey(const std::string& baseKey)
    {
        // The subkey text comes from the program's UI text table. Every device key, and the parent
        // key that WriteDeviceReg opens first, hangs below this path.
        return baseKey + std::string(console::UiTexts[console::kAutoConnectSubKeyText]);
    }

} // namespace

std::optional<std::string> DeviceKeyPath(const std::string& baseKey, const AutoConnectInfo& info)
{
    if (!IsUsbId(info.DeviceVid) || !IsUsbId(info.DevicePid))
        return std::nullopt;
    // Vid and Pid go in unencoded because IsUsbId has already limited them to hex digits. An empty
    // MAC or serial leaves its part empty, as in "MAC_&Vid_".
    return AutoConnectKey(baseKey) + "\\MAC_" + KeyPart(info.ServerMAC) + "&Vid_" + info.DeviceVid + "&Pid_"
        + info.DevicePid + "&SNo_" + KeyPart(info.DeviceSNo);
}

bool ReadDeviceReg(const std::string& baseKey, AutoConnectInfo& info)
{
    const std::optional<std::string> path = DeviceKeyPath(baseKey, info);
    platform::Registry registry(platform::KEY_ALL_ACCESS);
    registry.setRootKey(platform::HKEY_CURRENT_USER);
    // A missing path (a bad VID or PID) and a key that will not open are both reported as no
    // record, and the caller's record stays untouched.
    if (!path || !registry.openKey(*path, false)) {
        // Without a path, the log still shows the key that was wanted, with the IDs encoded as
        // well, so an odd ID stays readable in the log.
        link::WriteDebugLog("ReadDeviceReg() : OpenKey Fail : "
            + path.value_or(AutoConnectKey(baseKey) + "\\MAC_" + KeyPart(info.ServerMAC) + "&Vid_"
                + KeyPart(info.DeviceVid) + "&Pid_" + KeyPart(info.DevicePid) + "&SNo_"
                + KeyPart(info.DeviceSNo)));
        return false;
    }
    // Values are read into a fresh record and copied over info only after the loop finishes. Each
    // value text starts empty before its read.
    AutoConnectInfo stored;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        std::string value;
        registry.readString(console::RegValueNames[i], value);
        std::visit(
            [&](auto field) {
                using Member = std::remove_reference_t<decltype(stored.*field)>;
                if constexpr (std::is_same_v<Member, std::string>) {
                    stored.*field = value;
                } else if constexpr (std::is_same_v<Member, uint8_t>) {
                    const auto number = DecimalOf(value);
                    // Comparing an empty optional with an int is false, so a missing, non-numeric
                    // or out-of-range switch such as "2" reads as 0.
                    stored.*field = (number == 0 || number == 1) ? static_cast<uint8_t>(*number) : 0;
                } else {
                    const auto number = DecimalOf(value);
                    // ScanIndex keeps only 1 or 2; "0", "3" or any other text becomes 0.
                    stored.*field = (number == 1 || number == 2) ? static_cast<int32_t>(*number) : 0;
                }
            },
            kFields[i]);
    }
    info = stored;
    return true;
}

bool WriteDeviceReg(const std::string& baseKey, const AutoConnectInfo& info)
{
    const std::optional<std::string> path = DeviceKeyPath(baseKey, info);
    if (!path)
        return false;
    platform::Registry registry(platform::KEY_ALL_ACCESS);
    registry.setRootKey(platform::HKEY_CURRENT_USER);
    // The parent Auto-Connect key is opened with the create flag and closed; only then is the
    // device key opened below it. Either failure returns false before any value is written.
    if (!registry.openKey(AutoConnectKey(baseKey), true))
        return false;
    registry.closeKey();
    if (!registry.openKey(*path, true))
        return false;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        const std::string text = std::visit(
            [&](auto field) -> std::string {
                using Member = std::remove_cvref_t<decltype(info.*field)>;
                // Texts are stored as they are; switches and ScanIndex are stored as decimal text,
                // so ScanIndex 2 becomes "2", which ReadDeviceReg reads back as 2.
                if constexpr (std::is_same_v<Member, std::string>)
                    return info.*field;
                else
                    return std::to_string(static_cast<int>(info.*field));
            },
            kFields[i]);
        // A failed write returns at once, so the stored record can hold new values for earlier
        // fields and old values for later ones.
        if (registry.writeString(console::RegValueNames[i], text) != platform::RegResult::Ok) {
            link::WriteDebugLog("WriteDeviceReg() : Write Fail : " + std::string(console::RegValueNames[i]));
            return false;
        }
    }
    return true;
}

void ChangeScanImport(AutoConnectInfo& info, ScanImport change)
{
    switch (change) {
    case ScanImport::FromWia:
        // The interface is chosen only when its name is known, but imports are turned on either
        // way. With no WIA name, a stored ScanIndex of 2 stays TWAIN.
        if (!info.ScanNameWIA.empty())
            info.ScanIndex = 1;
        info.ScanToTwainEnable = 1;
        break;
    case ScanImport::FromTwain:
        if (!info.ScanNameTwain.empty())
            info.ScanIndex = 2;
        info.ScanToTwainEnable = 1;
        break;
    case ScanImport::Off:
        // Only the import switch changes; ScanIndex and both names keep their values for a later
        // FromWia or FromTwain.
        info.ScanToTwainEnable = 0;
        break;
    }
}

AutoConnectInfo KeyedRecord(
    const std::string& serverMac, const std::string& vid, const std::string& pid, const std::string& serial)
{
    // A default record has every switch and ScanIndex at 0 and every other text empty.
    AutoConnectInfo info;
    info.ServerMAC = serverMac;
    info.DeviceVid = vid;
    info.DevicePid = pid;
    info.DeviceSNo = serial;
    return info;
}

bool StoreScanImport(const std::string& baseKey, const std::string& serverMac, const std::string& vid,
    const std::string& pid, const std::string& serial, ScanImport change)
{
    AutoConnectInfo info = KeyedRecord(serverMac, vid, pid, serial);
    // A device without a record gets one: its key fields and the change.
    ReadDeviceReg(baseKey, info);
    ChangeScanImport(info, change);
    return WriteDeviceReg(baseKey, info);
}

SwitchOff SwitchOffBinding(const std::string& baseKey, const std::string& serverMac, const std::string& vid,
    const std::string& pid, const std::string& serial, bool isPrinter)
{
    AutoConnectInfo info = KeyedRecord(serverMac, vid, pid, serial);
    // Without a stored record nothing is written, so switching a binding off never creates a
    // record.
    if (!ReadDeviceReg(baseKey, info))
        return SwitchOff::NoRecord;
    (isPrinter ? info.PrinterEnable : info.FaxEnable) = 0;
    return WriteDeviceReg(baseKey, info) ? SwitchOff::Stored : SwitchOff::NotStored;
}

bool StoreBindingRecord(const std::string& baseKey, const AutoConnectBinding& binding, bool isPrinter,
    uint8_t enable, std::optional<uint8_t> askUser)
{
    AutoConnectInfo info
        = KeyedRecord(binding.ServerMAC, binding.DeviceVid, binding.DevicePid, binding.DeviceSNo);
    // The server texts are set before the read, so a stored record's server name and address
    // replace them. Only a new record takes the binding's.
    info.ServerName = binding.ServerName;
    info.ServerIP = binding.ServerIP;
    ReadDeviceReg(baseKey, info);
    // The device texts and the kind's fields are set after the read, so they overwrite the stored
    // ones. The other kind's switch, queue and port keep their stored values.
    info.DeviceType = binding.DeviceType;
    info.DeviceManufacturer = binding.DeviceManufacturer;
    info.DeviceProduct = binding.DeviceProduct;
    (isPrinter ? info.PrinterEnable : info.FaxEnable) = enable;
    (isPrinter ? info.PrinterName : info.FaxName) = binding.WindowsQueue;
    (isPrinter ? info.PrinterPort : info.FaxPort) = binding.Port;
    // Without askUser, the stored AutoAskUser (or 0 for a new record) is kept.
    if (askUser)
        info.AutoAskUser = *askUser;
    return WriteDeviceReg(baseKey, info);
}

} // namespace veltrane::autoconnect
