#include "link/Reg_function.h"

#include "link/Debugprint.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace veltrane::link {

using platform::KEY_ALL_ACCESS;
using platform::KEY_ENUMERATE_SUB_KEYS;
using platform::KEY_QUERY_VALUE;
using platform::KEY_WRITE;
using platform::REG_DWORD;
using platform::REG_EXPAND_SZ;
using platform::REG_MULTI_SZ;
using platform::REG_SZ;
using platform::Registry;
using platform::RegistryKey;
using platform::RegistryValueType;
using platform::RegResult;

void WriteString(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
    const std::string& text, bool createKey, bool expandable)
{
    Registry registry(KEY_ALL_ACCESS);
    registry.setRootKey(root);
    if (registry.openKey(keyPath, createKey)) {
        // A failed write is dropped, as the caller has no use for it.
        if (expandable)
            registry.writeExpandString(valueName, text);
        else
            registry.writeString(valueName, text);
        registry.closeKey();
        return;
    }

    std::unique_ptr<RegistryKey> key;
    if (RegistryKey::open(root, keyPath, KEY_WRITE, false, key) != RegResult::Ok) {
        WriteDebugLog("OpenKey Fail in WriteString 2 : " + keyPath + " - " + valueName);
        return;
    }
    // The value is stored length-counted: the text's bytes, no terminating zero needed.
    if (key->setValue(valueName, expandable ? REG_EXPAND_SZ : REG_SZ, text) != RegResult::Ok)
        WriteDebugLog("RegSetValueEx Fail in WriteString : " + keyPath + " - " + valueName);
}

void ReadString(
    RegistryRoot root, const std::string& keyPath, const std::string& valueName, std::string& output)
{
    Registry registry(KEY_ALL_ACCESS);
    registry.setRootKey(root);
    if (registry.openKey(keyPath, false)) {
        std::string text;
        const RegResult result = registry.readString(valueName, text);
        if (result == RegResult::Ok)
            output = std::move(text);
        else if (result == RegResult::NotFound)
            output.clear();
        // A value of another type leaves the output as it was.
        registry.closeKey();
        return;
    }

    std::unique_ptr<RegistryKey> key;
    if (RegistryKey::open(root, keyPath, KEY_QUERY_VALUE, false, key) != RegResult::Ok) {
        WriteDebugLog("OpenKey Fail in ReadString 2 : " + keyPath + " - " + valueName);
        return;
    }
    std::array<uint8_t, kReadStringFallbackSize> buffer {};
    RegistryValueType type = 0;
    std::size_t size = 0;
    if (key->queryValue(valueName, type, buffer, size) != RegResult::Ok)
        return;
    // The text ends at its terminating zero, or at the bytes received when it has none:
    // never past them.
    std::size_t length = 0;
    while (length < size && buffer[length] != 0)
        ++length;
    output.assign(reinterpret_cast<const char*>(buffer.data()), length);
}

// ---- readers -------------------------------------------------------------------------------

namespace {

    const std::string kEnumRoot = "SYSTEM\\CurrentControlSet\\Enum\\";
    const std::string kPrintersKey = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\";
    const std::string kClassRoot = "SYSTEM\\CurrentControlSet\\Control\\Class\\";

    std::string valuePath(const std::string& keyPath, const std::string& valueName)
    {
        if (!keyPath.empty() && keyPath.back() == '\\')
            return keyPath + valueName;
        return keyPath + "\\" + valueName;
    }

    // Reads a value of a machine key into buffer, as the plain read does: the bytes the
    // value takes (a text with its terminating zero) come back in size, MoreData when they
    // do not fit. An empty key path names no key.
    RegResult queryMachineValue(const std::string& keyPath, const std::string& valueName,
        std::span<uint8_t> buffer, RegistryValueType& type, std::size_t& size)
    {
        if (keyPath.empty())
            return RegResult::NotFound;
        std::unique_ptr<RegistryKey> key;
        const RegResult opened = RegistryKey::open(HKEY_LOCAL_MACHINE, keyPath, KEY_QUERY_VALUE, false, key);
        if (opened != RegResult::Ok)
            return opened;
        return key->queryValue(valueName, type, buffer, size);
    }

    // A value that is there but cannot be what the reader expects: read as absent, and
    // said in the trace, so that a damaged device tree is found without a crash.
    void traceMalformed(const char* reader, const std::string& keyPath, const std::string& valueName,
        RegistryValueType type, std::size_t size, const char* why)
    {
        DebugPrint("%s() : %s : %s (type %u, %zu bytes)", reader, valuePath(keyPath, valueName).c_str(), why,
            static_cast<unsigned>(type), size);
    }

    // The bytes before the first zero, never past the bytes received.
    std::size_t boundedLength(std::span<const uint8_t> bytes)
    {
        std::size_t length = 0;
        while (length < bytes.size() && bytes[length] != 0)
            ++length;
        return length;
    }

    // The read of a text or multi-string reader: false when the value is missing, of
    // another type (traced) or longer than the buffer (traced, never cut).
    bool queryTexts(const char* reader, const std::string& keyPath, const std::string& valueName,
        RegistryValueType wanted, std::span<uint8_t> buffer, std::size_t& size)
    {
        RegistryValueType type = platform::REG_NONE;
        const RegResult result = queryMachineValue(keyPath, valueName, buffer, type, size);
        if (result != RegResult::Ok && result != RegResult::MoreData)
            return false;
        const bool typeFits = type == wanted || (wanted == REG_SZ && type == REG_EXPAND_SZ);
        if (!typeFits || result == RegResult::MoreData) {
            traceMalformed(reader, keyPath, valueName, type, size,
                typeFits ? "longer than the buffer" : "of another type");
            return false;
        }
        size = std::min(size, buffer.size());
        return true;
    }

    std::string readText(const std::string& keyPath, const std::string& valueName)
    {
        std::string text;
        RegReadText(keyPath, valueName, text);
        return text;
    }

    std::vector<std::string> readMultiText(const std::string& keyPath, const std::string& valueName)
    {
        std::vector<std::string> list;
        RegReadMultiText(keyPath, valueName, list);
        return list;
    }

} // namespace

void RegReadDword(const std::string& keyPath, const std::string& valueName, uint32_t& value)
{
    value = 0;
    std::array<uint8_t, 4> buffer {};
    RegistryValueType type = platform::REG_NONE;
    std::size_t size = 0;
    const RegResult result = queryMachineValue(keyPath, valueName, buffer, type, size);
    if (result != RegResult::Ok && result != RegResult::MoreData)
        return;
    if (type != REG_DWORD || size != buffer.size()) {
        traceMalformed("RegReadDword", keyPath, valueName, type, size, "no 32-bit number");
        return;
    }
    value = static_cast<uint32_t>(buffer[0]) | static_cast<uint32_t>(buffer[1]) << 8
        | static_cast<uint32_t>(buffer[2]) << 16 | static_cast<uint32_t>(buffer[3]) << 24;
}

void RegReadText(const std::string& keyPath, const std::string& valueName, std::string& text)
{
    text.clear();
    std::array<uint8_t, kRegReadTextSize> buffer {};
    std::size_t size = 0;
    if (!queryTexts("RegReadText", keyPath, valueName, REG_SZ, buffer, size))
        return;
    const std::span<const uint8_t> received(buffer.data(), size);
    text.assign(reinterpret_cast<const char*>(received.data()), boundedLength(received));
}

void RegReadMultiText(
    const std::string& keyPath, const std::string& valueName, std::vector<std::string>& list)
{
    list.clear();
    std::array<uint8_t, kRegReadMultiTextSize> buffer {};
    std::size_t size = 0;
    if (!queryTexts("RegReadMultiText", keyPath, valueName, REG_MULTI_SZ, buffer, size))
        return;
    // Texts end at each zero; a text cut off by the end of the bytes ends there.
    const std::span<const uint8_t> received(buffer.data(), size);
    std::size_t pos = 0;
    while (pos < received.size()) {
        const std::size_t length = boundedLength(received.subspan(pos));
        list.emplace_back(reinterpret_cast<const char*>(received.data() + pos), length);
        if (length == 0)
            break; // a value that starts with its final zero: one empty text
        pos += length + 1;
        if (pos < received.size() && received[pos] == 0)
            break; // the double zero that ends the value
    }
}

std::string RegEnumSubKey(const std::string& keyPath, int index)
{
    if (index < 0 || keyPath.empty())
        return {};
    std::unique_ptr<RegistryKey> key;
    if (RegistryKey::open(HKEY_LOCAL_MACHINE, keyPath, KEY_ENUMERATE_SUB_KEYS, false, key) != RegResult::Ok)
        return {};
    std::string name;
    if (key->enumSubKey(static_cast<std::size_t>(index), name) != RegResult::Ok)
        return {};
    return name.substr(0, kRegSubKeyNameMax);
}

// ---- driver names --------------------------------------------------------------------------

namespace {

    char upperAscii(char c)
    {
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }

    std::string upperCased(std::string_view text)
    {
        std::string upper(text);
        for (char& c : upper)
            c = upperAscii(c);
        return upper;
    }

    bool sameText(std::string_view a, std::string_view b)
    {
        return a.size() == b.size() && upperCased(a) == upperCased(b);
    }

    // Case-sensitive; an empty needle is found nowhere.
    bool contains(std::string_view text, std::string_view needle)
    {
        return !needle.empty() && text.find(needle) != std::string_view::npos;
    }

    std::string withoutFirst(const std::string& text, std::size_t count)
    {
        return text.size() > count ? text.substr(count) : std::string();
    }

    // The sub-key names of a key, index 0 up to limit - 1, up to the first missing one:
    // what RegEnumSubKey gives for each index, read with one opening of the key instead of
    // one per index (each of which listed every name).
    std::vector<std::string> subKeyNames(const std::string& keyPath, int limit)
    {
        std::vector<std::string> names;
        std::unique_ptr<RegistryKey> key;
        if (limit <= 0 || keyPath.empty()
            || RegistryKey::open(HKEY_LOCAL_MACHINE, keyPath, KEY_ENUMERATE_SUB_KEYS, false, key) != RegResult::Ok
            || key->subKeyNames(names) != RegResult::Ok)
            return {};
        if (names.size() > static_cast<std::size_t>(limit))
            names.resize(static_cast<std::size_t>(limit));
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i].empty()) {
                names.resize(i);
                break;
            }
            names[i].resize(std::min(names[i].size(), kRegSubKeyNameMax));
        }
        return names;
    }

    struct PrinterQueueEntry {
        std::string name;
        std::string port;
        std::string driver;
        std::string deviceInstanceId;
    };

    std::vector<PrinterQueueEntry> readPrinterQueues()
    {
        std::vector<PrinterQueueEntry> queues;
        for (std::string& name : subKeyNames(kPrintersKey, 100)) {
            const std::string key = kPrintersKey + name + "\\";
            PrinterQueueEntry queue;
            queue.port = readText(key, "Port");
            queue.driver = readText(key, "Printer Driver");
            queue.deviceInstanceId = readText(key + "PnPData\\", "DeviceInstanceId");
            queue.name = std::move(name);
            queues.push_back(std::move(queue));
        }
        return queues;
    }

    // The words of a printer driver's name that a fax driver of the same model shares;
    // "Series" says nothing of the model.
    std::vector<std::string> modelWords(const std::string& driver)
    {
        std::vector<std::string> words;
        std::size_t start = 0;
        while (start <= driver.size()) {
            const std::size_t blank = std::min(driver.find(' ', start), driver.size());
            std::string word = driver.substr(start, blank - start);
            if (!word.empty() && upperCased(word).find("SERIES") == std::string::npos)
                words.push_back(std::move(word));
            start = blank + 1;
        }
        return words;
    }

} // namespace

bool FindPrinterAndFax(const std::string& enumName, const std::string& parentPrefix,
    std::string* printerQueue, std::string* faxQueue, std::string* printerPort, std::string* faxPort)
{
    if (parentPrefix.empty() || printerQueue == nullptr || faxQueue == nullptr || printerPort == nullptr
        || faxPort == nullptr)
        return false;
    printerQueue->clear();
    faxQueue->clear();
    printerPort->clear();
    faxPort->clear();

    // The device instance: the first of the enumerator's instances, 10 per device ID,
    // that belongs to the parent and has a driver.
    const std::string enumKey = kEnumRoot + enumName + "\\";
    std::string instanceId;
    for (const std::string& deviceId : subKeyNames(enumKey, 100)) {
        const std::string deviceKey = enumKey + deviceId + "\\";
        for (const std::string& instance : subKeyNames(deviceKey, 10)) {
            if (contains(instance, parentPrefix)
                && !readText(deviceKey + instance + "\\", "Driver").empty()) {
                instanceId = enumName + "\\" + deviceId + "\\" + instance;
                break;
            }
        }
        if (!instanceId.empty())
            break;
    }
    if (instanceId.empty())
        return false;

    // The printer queue on that instance; of several, the last.
    const std::vector<PrinterQueueEntry> queues = readPrinterQueues();
    std::string printerDriver;
    for (const PrinterQueueEntry& queue : queues) {
        if (!queue.deviceInstanceId.empty() && sameText(queue.deviceInstanceId, instanceId)) {
            *printerQueue = queue.name;
            *printerPort = queue.port;
            printerDriver = queue.driver;
        }
    }
    if (printerQueue->empty())
        return false;

    // The fax queue: another driver with "FAX" in its name and a port, sharing the most
    // model words with the printer's driver; on equal scores the earlier queue.
    const std::vector<std::string> words = modelWords(printerDriver);
    std::size_t bestScore = 0;
    std::string faxDriver;
    for (const PrinterQueueEntry& queue : queues) {
        if (sameText(queue.driver, printerDriver) || upperCased(queue.driver).find("FAX") == std::string::npos
            || queue.port.empty())
            continue;
        std::size_t score = 0;
        for (const std::string& word : words) {
            if (contains(queue.driver, word))
                ++score;
        }
        if (score > 0 && score > bestScore) {
            *faxQueue = queue.name;
            *faxPort = queue.port;
            faxDriver = queue.driver;
            bestScore = score;
        }
    }
    WriteDebugLog("USBPRINT : FaxName : " + *faxQueue + " : FaxDriver : " + faxDriver
        + " maxCount : " + std::to_string(bestScore));
    // One shared word is not enough to call it the same model.
    if (bestScore == 1) {
        faxQueue->clear();
        faxPort->clear();
    }
    return true;
}

uint32_t GetScanDriver(
    const std::string& driverKey, std::string* scannerName, std::string* twainSource, std::string* deviceId)
{
    if (driverKey.empty())
        return 0;
    const std::string key = kClassRoot + driverKey + "\\";
    const std::string subClass = readText(key, "SubClass");
    if (!sameText(subClass, "StillImage")) {
        WriteDebugLog("GetScanDriver() : SubClass : " + subClass);
        return 0;
    }
    uint32_t type = 0;
    RegReadDword(key, "DeviceType", type);
    if (type == 1) {
        if (scannerName != nullptr)
            RegReadText(key, "FriendlyName", *scannerName);
        if (twainSource != nullptr)
            RegReadText(key + "DeviceData\\", "TwainDS", *twainSource);
        if (deviceId != nullptr)
            RegReadText(key, "DeviceID", *deviceId);
    }
    return type;
}

// ---- device identification -----------------------------------------------------------------

namespace {

    // Devices whose instance names begin with their serial number followed by more: the
    // instance wanted is the first whose name is not such a name.
    bool instanceNamedAfterSerial(const std::string& vid, const std::string& pid)
    {
        return (vid == "04B8" && pid == "085C") || (vid == "04E8" && pid == "3413")
            || (vid == "132B" && pid == "2058");
    }

    bool isStillImageService(const std::string& service)
    {
        return sameText(service, "usbscan") || sameText(service, "StillCam") || sameText(service, "Dot4Scan");
    }

    USBClass stillImageFlag(uint32_t deviceType)
    {
        switch (deviceType) {
        case 1:
            return USBCLASS_SCANNER;
        case 2:
            return USBCLASS_CAMERA;
        case 3:
            return USBCLASS_VIDEO;
        default:
            return 0;
        }
    }

    std::string lastInstanceContaining(const std::string& base, const std::string& prefix)
    {
        std::string taken;
        for (const std::string& name : subKeyNames(base, 20)) {
            if (prefix == "0")
                return base + name + "\\";
            if (contains(name, prefix))
                taken = name;
        }
        return taken.empty() ? std::string() : base + taken + "\\";
    }

    void findPrinterAndFaxInto(
        const std::string& enumName, const std::string& parentPrefix, DeviceDriverInfo& names)
    {
        FindPrinterAndFax(
            enumName, parentPrefix, &names.PrinterQueue, &names.FaxQueue, &names.PrinterPort, &names.FaxPort);
    }

    uint32_t getScanDriverInto(const std::string& driverKey, DeviceDriverInfo* names)
    {
        if (names == nullptr)
            return GetScanDriver(driverKey, nullptr, nullptr, nullptr);
        return GetScanDriver(driverKey, &names->ScannerName, &names->TwainSource, &names->ScannerDeviceId);
    }

    // The second printer function of a composite device: a printer and a fax function.
    // Whichever of the two queues found is named a fax becomes the fax queue.
    void takeSecondPrinterFunction(const std::string& interfaceKey, DeviceDriverInfo& names)
    {
        DeviceDriverInfo second;
        FindPrinterAndFax("USBPRINT", readText(interfaceKey, "ParentIdPrefix"), &second.PrinterQueue,
            &second.FaxQueue, &second.PrinterPort, &second.FaxPort);
        if (upperCased(names.PrinterQueue).find("FAX") != std::string::npos) {
            names.FaxQueue = names.PrinterQueue;
            names.PrinterQueue = second.PrinterQueue;
            names.FaxPort = names.PrinterPort;
            names.PrinterPort = second.PrinterPort;
        } else if (names.FaxQueue != second.PrinterQueue) {
            names.FaxQueue = second.PrinterQueue;
            names.FaxPort = second.PrinterPort;
        }
        WriteDebugLog("WhatInterface() : USBCLASS_PRINTER_SECOND : PrinterName  : " + names.PrinterQueue
            + " - FaxName  : " + names.FaxQueue);
    }

    // The DOT4 key of a composite device's DOT4 interface: the interface itself when the
    // DOT4 driver serves it, else the DOT4USB instance made for one of its hardware IDs.
    std::string findDot4Key(const std::string& interfaceKey, bool& dot4Usb)
    {
        if (sameText(readText(interfaceKey, "Service"), "Dot4")) {
            dot4Usb = false;
            return interfaceKey;
        }
        const std::string prefix = readText(interfaceKey, "ParentIdPrefix");
        for (const std::string& hardwareId : readMultiText(interfaceKey, "HardwareID")) {
            std::string key = FindDot4UsbInstanceKey(withoutFirst(hardwareId, 4) + "&DOT4", prefix);
            if (!key.empty()) {
                dot4Usb = true;
                return key;
            }
        }
        return {};
    }

    // Walks a composite device's interfaces MI_00 to MI_09, gathering their flags and the
    // names of the first printer, second printer and scanner function. Gives the key to
    // look for DOT4 functions under: the DOT4 key when one was found.
    std::string walkInterfaces(const std::string& vid, const std::string& pid, const std::string& deviceKey,
        USBClass& flags, DeviceDriverInfo* names, bool& dot4Usb)
    {
        const std::string prefix = readText(deviceKey, "ParentIdPrefix");
        bool printerDone = false;
        bool secondDone = false;
        bool scannerDone = false;
        std::string dot4Key;
        std::string keyPath;
        for (int n = 0; n <= 9; ++n) {
            keyPath = FindUsbInstanceKey(vid, pid, n, prefix);
            if (keyPath.empty())
                continue;
            GetUsbClassFlags(keyPath, flags);
            if (!printerDone && (flags & USBCLASS_PRINTER) != 0) {
                printerDone = true;
                if (names != nullptr)
                    findPrinterAndFaxInto("USBPRINT", readText(keyPath, "ParentIdPrefix"), *names);
            }
            if (!secondDone && (flags & USBCLASS_PRINTER_SECOND) != 0) {
                secondDone = true;
                if (names != nullptr)
                    takeSecondPrinterFunction(keyPath, *names);
            }
            if (!scannerDone && (flags & USBCLASS_SCANNER) != 0) {
                scannerDone = true;
                getScanDriverInto(readText(keyPath, "Driver"), names);
            }
            // Looked for from the first DOT4 interface on until found.
            if (dot4Key.empty() && (flags & USBCLASS_DOT4) != 0)
                dot4Key = findDot4Key(keyPath, dot4Usb);
        }
        return dot4Key.empty() ? keyPath : dot4Key;
    }

    // The functions of an IEEE 1284.4 (DOT4) device: a printer function adds the printer
    // flag and its queues, an image function its still-image flags and names.
    void identifyDot4Functions(
        const std::string& keyPath, bool dot4Usb, USBClass& flags, DeviceDriverInfo* names)
    {
        WriteDebugLog("WhatInterface() : DeviceIDStr : " + keyPath);
        const std::vector<std::string> functions
            = subKeyNames(keyPath + "Device Parameters\\Functions\\", 10);
        if (functions.empty())
            WriteDebugLog("WhatInterface() : USBClass & USBCLASS_DOT4 : FuncStrList Count = 0");
        const std::string prefix = readText(keyPath, "ParentIdPrefix");
        for (const std::string& hardwareId : readMultiText(keyPath, "HardwareID")) {
            for (const std::string& function : functions) {
                const std::string id = withoutFirst(hardwareId, dot4Usb ? 8 : 4) + "&" + function;
                const std::string key = FindDot4InstanceKey(id, prefix);
                if (key.empty())
                    continue;
                const std::string deviceClass = readText(key, "Class");
                if (sameText(deviceClass, "Dot4Print")
                    || sameText(readText(key, "ClassGUID"), "{49ce6ac8-6f86-11d2-b1e5-0080c72e74a2}")) {
                    flags |= USBCLASS_PRINTER;
                    if (names != nullptr)
                        findPrinterAndFaxInto("DOT4PRT", readText(key, "ParentIdPrefix"), *names);
                } else if (sameText(deviceClass, "Image")) {
                    if (isStillImageService(readText(key, "Service")))
                        flags |= USBCLASS_SCANNER;
                    flags |= stillImageFlag(getScanDriverInto(readText(key, "Driver"), names));
                }
            }
        }
    }

} // namespace

std::string FindUsbInstanceKey(
    const std::string& vid, const std::string& pid, int mi, const std::string& match)
{
    if (mi < -1 || mi > 9)
        return {};
    std::string base = kEnumRoot + "USB\\Vid_" + vid + "&Pid_" + pid;
    if (mi >= 0)
        base += "&MI_0" + std::to_string(mi);
    base += '\\';

    if (mi >= 0) {
        std::string taken;
        for (const std::string& name : subKeyNames(base, 20)) {
            if (contains(name, match))
                taken = name;
        }
        return taken.empty() ? std::string() : base + taken + "\\";
    }
    // The walk ends at the first missing sub-key: a missing key is never taken as the
    // device's instance.
    const bool namedAfterSerial = instanceNamedAfterSerial(vid, pid);
    for (const std::string& name : subKeyNames(base, 20)) {
        if (match == "0" || name == match || (namedAfterSerial && !name.starts_with(match)))
            return base + name + "\\";
    }
    return {};
}

bool GetUsbClassFlags(const std::string& keyPath, USBClass& flags)
{
    const std::vector<std::string> compatibleIds = readMultiText(keyPath, "CompatibleIDs");
    if (compatibleIds.empty())
        return false;
    const USBClass incoming = flags;
    struct ClassId {
        const char* id;
        USBClass flag;
    };
    static constexpr ClassId kClassIds[] = {
        { "USB\\COMPOSITE", USBCLASS_COMPOSITE },
        { "USB\\Class_07&SubClass_01&Prot_03", USBCLASS_DOT4 },
        { "USB\\Class_07", USBCLASS_PRINTER },
        { "USB\\Class_08", USBCLASS_STORAGE },
        { "USB\\Class_01", USBCLASS_AUDIO },
        { "USB\\Class_03", USBCLASS_HID },
        { "USB\\Class_09", USBCLASS_HUB },
    };
    bool matched = false;
    for (const std::string& id : compatibleIds) {
        for (const ClassId& known : kClassIds) {
            if (sameText(id, known.id)) {
                // A printer function after the first is the second one of a composite device.
                USBClass flag = known.flag;
                if (flag == USBCLASS_PRINTER && (incoming & USBCLASS_PRINTER) != 0)
                    flag = USBCLASS_PRINTER_SECOND;
                flags |= flag;
                matched = true;
                break;
            }
        }
        if (matched)
            break;
    }
    if (flags == incoming) {
        if (isStillImageService(readText(keyPath, "Service")))
            flags |= USBCLASS_SCANNER;
        else
            flags |= stillImageFlag(GetScanDriver(readText(keyPath, "Driver"), nullptr, nullptr, nullptr));
    }
    if (flags == incoming)
        flags |= USBCLASS_UNKNOWN;
    return true;
}

std::string FindDot4UsbInstanceKey(const std::string& id, const std::string& prefix)
{
    return lastInstanceContaining(kEnumRoot + "DOT4USB\\" + id + "\\", prefix);
}

std::string FindDot4InstanceKey(const std::string& id, const std::string& prefix)
{
    return lastInstanceContaining(kEnumRoot + "DOT4\\" + id + "\\", prefix);
}

USBClass WhatInterface(const std::string& vid, const std::string& pid, const std::string& serial,
    bool useSerial, DeviceDriverInfo* names)
{
    USBClass flags = 0;
    std::string keyPath = FindUsbInstanceKey(vid, pid, -1, useSerial ? serial : "0");
    if (keyPath.empty())
        return 0;
    GetUsbClassFlags(keyPath, flags);
    bool dot4Usb = false;
    if ((flags & USBCLASS_PRINTER) != 0 && names != nullptr) {
        findPrinterAndFaxInto("USBPRINT", readText(keyPath, "ParentIdPrefix"), *names);
        if (!names->FaxQueue.empty())
            WriteDebugLog(
                "WhatInterface () : USBCLASS_PRINTER : only printer : but FaxName :" + names->FaxQueue);
    } else if ((flags & USBCLASS_SCANNER) != 0 && names != nullptr) {
        getScanDriverInto(readText(keyPath, "Driver"), names);
    } else if ((flags & USBCLASS_COMPOSITE) != 0) {
        keyPath = walkInterfaces(vid, pid, keyPath, flags, names, dot4Usb);
    }
    if ((flags & USBCLASS_DOT4) != 0) {
        if ((flags & USBCLASS_COMPOSITE) != 0)
            WriteDebugLog(
                "WhatInterface() : USBClass & USBCLASS_COMPOSITE & USBCLASS_DOT4 !!!!!!!!!!!!!!!!!!!!!!!!");
        identifyDot4Functions(keyPath, dot4Usb, flags, names);
    }
    // These vendors' devices are always offered the scanner paths.
    if (vid == "04E8" || vid == "132B")
        flags |= USBCLASS_SCANNER;
    return flags;
}

} // namespace veltrane::link
