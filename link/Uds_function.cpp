/*
 * Talks to the bus driver through its control requests and turns the replies into plain values.
 * GetTcpBus enumerates the bus interfaces, opens a handle for each and asks each one for its
 * server address with GetIDStr. The other requests go either to a bus-control handle with a server
 * address or to a bus handle with a device number. The Parse functions check every length against
 * the bytes actually returned before reading them. ejectDevice is separate: it finds a USB
 * instance in the registry by VID, PID and serial and asks the device manager to eject it.
 */
#include "link/Uds_function.h"

#include "link/Consolelink.h"
#include "link/Debugprint.h"
#include "link/Wire.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "platform/Storageeject.h"

#include <charconv>
#include <cstdio>

namespace veltrane::link {

using platform::BusControlResult;
using platform::BusDriver;
using platform::BusError;

// The control codes are pinned to these values, so any change to them in the header fails to
// compile instead of sending a different request to the driver.
static_assert(IOCTL_BUILD_TCP_BUS == 0x222010 && IOCTL_ABORT == 0x222018 && IOCTL_DEL_WAN_SERVER == 0x222030);
static_assert(IOCTL_GET_ID_STRING == 0x222040 && IOCTL_GET_DEVICE_LIST == 0x222044);
static_assert(IOCTL_CLAIM_DEVICE == 0x222048 && IOCTL_RELEASE_DEVICE == 0x22204C);
static_assert(IOCTL_GET_BUS_VERSION == 0x22205C && IOCTL_LOCK_DEVICE == 0x222060);
static_assert(IOCTL_UNLOCK_DEVICE == 0x222064 && IOCTL_REQUEST_DEVICE == 0x222068);

namespace {

    // A trace line for the log sink, formatted as printf does.
    template <class... Args> void trace(const char* format, Args... args)
    {
        // Lines longer than 511 characters are cut by snprintf; the zeroed buffer keeps the text
        // terminated.
        char line[512] = {};
        std::snprintf(line, sizeof line, format, args...);
        WriteDebugLog(line);
    }

    unsigned handleText(BusHandle handle)
    {
        // Only the low 32 bits of the handle are printed, to suit the %08X traces.
        return static_cast<unsigned>(static_cast<uint32_t>(handle));
    }

    // The identity reply's head: the length byte and three unexamined bytes; the server's
    // address follows.
    constexpr std::size_t kIdentityAddressOffset = 4;
    // The length byte must cover the four-byte head and the four address bytes: at least 8.
    constexpr std::size_t kIdentityMinLength = kIdentityAddressOffset + 4;

    // Version reply: the valid byte, three unexamined bytes, then a, b and c.
    constexpr std::size_t kVersionOffset = 4;
    // The valid byte and its three followers, then a, b and c: at least 7 bytes.
    constexpr std::size_t kVersionReplyLength = kVersionOffset + 3;

    // Device list: the valid byte, three bytes, the record count, three bytes, records.
    constexpr std::size_t kListCountOffset = 4;
    constexpr std::size_t kListRecordsOffset = 8;
    // A device record's fixed part: number, VID, PID, lock kind and count, five text lengths.
    constexpr std::size_t kRecordVidOffset = 1;
    constexpr std::size_t kRecordPidOffset = 3;
    constexpr std::size_t kRecordLockKindOffset = 5;
    constexpr std::size_t kRecordLockCountOffset = 6;
    constexpr std::size_t kRecordLengthsOffset = 7;
    constexpr std::size_t kRecordTextCount = 5;
    // Each of the five text lengths takes four bytes, so the texts begin 7 + 20 = 27 bytes into a
    // record.
    constexpr std::size_t kRecordTextsOffset = kRecordLengthsOffset + 4 * kRecordTextCount; // 27

    // A per-device request: the device number checked, the buffer sent, the trace line
    // written. False without a request for a number that does not fit its byte.
    bool deviceRequest(const char* name, BusHandle bus, uint32_t code, std::span<uint8_t> buffer,
        const std::string& deviceNo, BusControlResult& result)
    {
        // Anything other than a plain decimal 0 to 255 is refused here, before the driver is
        // called.
        const auto number = DeviceNumberByte(deviceNo);
        if (!number) {
            trace("\n%s() : device number \"%s\" is not 0 to 255, nothing sent\n", name, deviceNo.c_str());
            // The caller still gets a result, with the invalid-parameter error in it, so it can
            // tell this refusal apart from a failed request.
            result = BusControlResult { false, 0, platform::BUS_ERROR_INVALID_PARAMETER };
            return false;
        }
        // The device number always goes into byte 0. For the packed lock and request records this
        // replaces the DeviceNo they were packed with.
        buffer[0] = *number;
        // The same buffer carries the request and takes the reply, so whatever the driver writes
        // back overwrites the number and the record.
        result = BusDriver().control(bus, code, buffer, buffer.size(), buffer.size());
        trace("\n%s() : _tcpBusHandle = %08X result(%d) nBytes(%d)\n", name, handleText(bus), result.ok ? 1 : 0,
            static_cast<int>(result.bytesReturned));
        return result.ok;
    }

    // The record comes by value so that deviceRequest writes the device number into this copy. It
    // only compiles while the records' kSize is 6.
    bool recordRequest(const char* name, BusHandle bus, uint32_t code, std::array<uint8_t, 6> record,
        const std::string& deviceNo)
    {
        BusControlResult result;
        return deviceRequest(name, bus, code, record, deviceNo, result);
    }

    // A request on the bus-control handle with a server's address in a 64-byte buffer.
    bool serverRequest(uint32_t code, BusHandle control, const std::string& ipText)
    {
        // Only the first four bytes, the address, are sent, but the whole zeroed buffer is offered
        // for the reply.
        std::array<uint8_t, kBusReplySize> buffer {};
        WriteIpv4(buffer, 0, BusServerAddress(ipText));
        return BusDriver().control(control, code, buffer, 4, buffer.size()).ok;
    }

} // namespace

// The layout is byte 0 the device number, bytes 1 to 4 the seconds and byte 5 the kind; the byte
// order is WireWriter's.
std::array<uint8_t, TLockRecord::kSize> TLockRecord::packed() const
{
    std::array<uint8_t, kSize> out {};
    WireWriter w(out);
    w.u8(0, DeviceNo);
    w.u32(1, Seconds);
    w.u8(5, Kind);
    return out;
}

bool TLockRecord::unpack(std::span<const uint8_t> in)
{
    // Shorter input leaves every field as it was.
    if (in.size() < kSize)
        return false;
    WireReader r(in);
    r.u8(0, DeviceNo);
    r.u32(1, Seconds);
    r.u8(5, Kind);
    return true;
}

std::array<uint8_t, TRequestRecord::kSize> TRequestRecord::packed() const
{
    std::array<uint8_t, kSize> out {};
    WireWriter w(out);
    w.u8(0, DeviceNo);
    w.u8(1, Answer);
    // The requester's address is copied as raw bytes from byte 2 onward.
    w.raw(2, Requester);
    return out;
}

bool TRequestRecord::unpack(std::span<const uint8_t> in)
{
    if (in.size() < kSize)
        return false;
    WireReader r(in);
    r.u8(0, DeviceNo);
    r.u8(1, Answer);
    r.raw(2, Requester);
    return true;
}

std::string BusVersion::text() const
{
    // For example, a = 1, b = 2 and c = 3 give "1.2.3".
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

std::optional<platform::Ipv4Address> ParseIdentityReply(std::span<const uint8_t> reply)
{
    if (reply.empty() || reply.size() > kBusReplySize)
        return std::nullopt;
    // The first byte gives the reply's length and must lie within the returned bytes. For example,
    // length 8 with 8 bytes returned passes, while length 10 with 8 returned is refused.
    const std::size_t length = reply[0];
    if (length < kIdentityMinLength || length > reply.size())
        return std::nullopt;
    return ReadIpv4(reply, kIdentityAddressOffset);
}

std::optional<BusVersion> ParseVersionReply(std::span<const uint8_t> reply)
{
    // A zero first byte marks the version as not valid, and then nothing is returned.
    if (reply.size() < kVersionReplyLength || reply.size() > kBusReplySize || reply[0] == 0)
        return std::nullopt;
    return BusVersion { static_cast<int8_t>(reply[kVersionOffset]), static_cast<int8_t>(reply[kVersionOffset + 1]),
        static_cast<int8_t>(reply[kVersionOffset + 2]) };
}

std::optional<BusDeviceList> ParseDeviceList(std::span<const uint8_t> reply)
{
    // The count is one byte, so at most 255 records are read; a reply too short for the header is
    // refused.
    if (reply.size() < kListRecordsOffset || reply.size() > kDeviceListSize)
        return std::nullopt;
    BusDeviceList list;
    list.Valid = reply[0] != 0;
    const std::size_t count = reply[kListCountOffset];
    std::size_t at = kListRecordsOffset;
    for (std::size_t n = 0; n < count; ++n) {
        // The 27-byte fixed part must lie wholly inside the reply. That is what makes the
        // dereferences of the reads below sound.
        if (!FitsIn(reply.size(), at, kRecordTextsOffset))
            return std::nullopt;
        BusDevice device;
        device.DeviceNo = reply[at];
        device.Vid = *ReadU16(reply, at + kRecordVidOffset);
        device.Pid = *ReadU16(reply, at + kRecordPidOffset);
        device.LockKind = reply[at + kRecordLockKindOffset];
        device.LockCount = reply[at + kRecordLockCountOffset];
        std::string* const texts[kRecordTextCount] = { &device.DeviceType, &device.Owner, &device.Manufacturer,
            &device.Product, &device.Serial };
        std::size_t textAt = at + kRecordTextsOffset;
        for (std::size_t t = 0; t < kRecordTextCount; ++t) {
            // Each text must be at most kDeviceTextMax bytes long and lie inside the reply. The
            // texts follow one another in the order of the pointer table.
            const uint32_t length = *ReadU32(reply, at + kRecordLengthsOffset + 4 * t);
            if (length > kDeviceTextMax || !FitsIn(reply.size(), textAt, length))
                return std::nullopt;
            *texts[t] = std::string(TextView(reply.subspan(textAt, length)));
            textAt += length;
        }
        // The interface entries: a count, then for each two lengths and their bytes.
        const auto entries = ReadU8(reply, textAt);
        // A record that ends before its entry count makes the whole list fail.
        if (!entries)
            return std::nullopt;
        // The next position is just past the count byte, where the first entry's two lengths
        // begin.
        at = textAt + 1;
        for (std::size_t e = 0; e < *entries; ++e) {
            const auto first = ReadU32(reply, at);
            const auto second = ReadU32(reply, at + 4);
            if (!first || !second)
                return std::nullopt;
            at += 8;
            // Both byte runs of an entry are bounds-checked and then skipped; nothing of them is
            // kept.
            if (!FitsIn(reply.size(), at, *first) || !FitsIn(reply.size(), at + *first, *second))
                return std::nullopt;
            at += std::size_t { *first } + *second;
        }
        // A device is added only once all of its entries have been passed. Any failure above
        // discards the whole list, not just that record.
        list.Devices.push_back(std::move(device));
    }
    return list;
}

std::optional<uint8_t> DeviceNumberByte(std::string_view deviceNo)
{
    unsigned value = 0;
    const char* end = deviceNo.data() + deviceNo.size();
    // from_chars accepts neither a sign nor leading spaces, and ptr must reach the end, so "7 "
    // and "+7" fail. "007" gives 7 and "256" fails the range check.
    const auto [ptr, ec] = std::from_chars(deviceNo.data(), end, value);
    if (deviceNo.empty() || ec != std::errc() || ptr != end || value > 255)
        return std::nullopt;
    return static_cast<uint8_t>(value);
}

platform::Ipv4Address BusServerAddress(std::string_view ipText)
{
    // Text that does not parse gives the all-ones broadcast address.
    return platform::Ipv4FromText(ipText).value_or(platform::Ipv4Address { 255, 255, 255, 255 });
}

int GetTcpBus(TcpBusSlots& buses)
{
    BusError error = platform::BUS_ERROR_SUCCESS;
    const auto list = BusDriver().presentInterfaces(platform::BusInterfaceClass, error);
    if (!list) {
        trace("GetTcpBus() : Fail to get hardwareDeviceInfo err = %08X\n", static_cast<unsigned>(error));
        return -1;
    }
    int count = 0;
    // Slots are filled in order of successful opens, not by interface index. If index 0 fails to
    // open and index 1 opens, the handle of index 1 goes into slot 0.
    for (std::size_t index = 0; index < kBusSlotCount; ++index) {
        std::string path;
        switch (list->item(index, path, error)) {
        case platform::InterfaceItem::NoMoreItems:
            return count;
        case platform::InterfaceItem::EnumFailed:
            WriteDebugLog("GetTcpBus(" + std::to_string(index)
                + ") : SetupDiEnumDeviceInterfaces failed : Failed but might have more items ?\n");
            // A failed enumeration skips only that index; the scan goes on to the next one.
            continue;
        case platform::InterfaceItem::DetailFailed:
            trace("GetTcpBus(%d) : SetupDiGetDeviceInterfaceDetail failed err = %08X\n", static_cast<int>(index),
                static_cast<unsigned>(error));
            continue;
        case platform::InterfaceItem::Ok:
            break;
        }
        const BusHandle handle = BusDriver().open(path, error);
        if (handle == INVALID_BUS_HANDLE) {
            DebugPrint("GetTcpBus CreateFile Error: %d\n", static_cast<int>(error));
            trace("GetTcpBus(%d) : Fail to CreateFile : %d, tcpBusHandle = %08X "
                  "------------------------------------------------------\n",
                static_cast<int>(index), static_cast<int>(error), handleText(handle));
            continue;
        }
        const auto slot = static_cast<std::size_t>(count);
        buses.handles[slot] = handle;
        std::string ipText;
        // ipText stays empty when the identity request fails or its reply is refused.
        GetIDStr(handle, ipText);
        buses.ipTexts[slot] = ipText;
        trace("=======> GetTcpBus() : CreateFile : tcpBusHandle = %08X(%s)", handleText(handle), ipText.c_str());
        buses.paths[slot] = path;
        ++count;
    }
    // This is reached only when all kBusSlotCount indices were scanned before the list ran out.
    return count;
}

bool BuildTcpBus(BusHandle control, const std::string& ipText)
{
    const bool ok = serverRequest(IOCTL_BUILD_TCP_BUS, control, ipText);
    if (!ok)
        trace("IOCTL_BUILD_TCP_BUS() : Build TCP Bus Fail _mBusHandle = %08X -----------------", handleText(control));
    return ok;
}

bool DelWanServer(BusHandle control, const std::string& ipText)
{
    const bool ok = serverRequest(IOCTL_DEL_WAN_SERVER, control, ipText);
    if (!ok)
        trace("IOCTL_DEL_WAN_SERVER() : Build TCP Bus Fail _mBusHandle = %08X -----------------",
            handleText(control));
    return ok;
}

void Abort(BusHandle control)
{
    std::array<uint8_t, kBusReplySize> buffer {};
    // The zeroed buffer is sent whole and also takes the reply; the result is only traced.
    const BusControlResult result = BusDriver().control(control, IOCTL_ABORT, buffer, buffer.size(), buffer.size());
    trace("\nAbort() : result(%d) nBytes(%d)\n", result.ok ? 1 : 0, static_cast<int>(result.bytesReturned));
    if (!result.ok)
        trace("Abort() : Fail _mBusHandle = %08X : Buffer = %p\n", handleText(control),
            static_cast<const void*>(buffer.data()));
}

void GetIDStr(BusHandle bus, std::string& ipText)
{
    std::array<uint8_t, kBusReplySize> buffer {};
    const BusControlResult result
        = BusDriver().control(bus, IOCTL_GET_ID_STRING, buffer, buffer.size(), buffer.size());
    if (!result.ok) {
        trace("Get ID String Fail : GetIDStr() : _tcpBusHandle = %08X\n", handleText(bus));
        return;
    }
    // A byte count larger than the buffer is taken as a bad reply and leaves ipText as it was.
    if (result.bytesReturned > buffer.size())
        return;
    if (const auto address = ParseIdentityReply(std::span(buffer).first(result.bytesReturned)))
        ipText = platform::Ipv4ToText(*address);
}

void GetBusVersion(BusHandle bus, std::string& version, std::string& lastComponent)
{
    std::array<uint8_t, kBusReplySize> buffer {};
    const BusControlResult result
        = BusDriver().control(bus, IOCTL_GET_BUS_VERSION, buffer, buffer.size(), buffer.size());
    if (!result.ok || result.bytesReturned > buffer.size())
        return;
    if (const auto parsed = ParseVersionReply(std::span(buffer).first(result.bytesReturned))) {
        version = parsed->text();
        // The third number is handed back on its own, as decimal text.
        lastComponent = std::to_string(parsed->c);
    }
}

bool ClaimDevice(BusHandle bus, const std::string& deviceNo)
{
    std::array<uint8_t, 1> buffer {};
    BusControlResult result;
    if (deviceRequest("ClaimDevice", bus, IOCTL_CLAIM_DEVICE, buffer, deviceNo, result))
        return true;
    // Only the server-mode error raises a message box; every other failure just returns false.
    if (result.error == static_cast<BusError>(kBusErrorServerMode))
        platform::ShowMessageBox(Console().ProgramNameText(), std::string(kServerModeMessage));
    return false;
}

bool ReleaseDevice(BusHandle bus, const std::string& deviceNo)
{
    std::array<uint8_t, 1> buffer {};
    BusControlResult result;
    return deviceRequest("ReleaseDevice", bus, IOCTL_RELEASE_DEVICE, buffer, deviceNo, result);
}

bool LockDevice(BusHandle bus, const std::string& deviceNo, uint8_t kind, uint32_t seconds)
{
    // The record is packed with device number 0 and the seconds and kind given; deviceRequest then
    // puts the real number in byte 0.
    return recordRequest(
        "LockDevice", bus, IOCTL_LOCK_DEVICE, TLockRecord { 0, seconds, kind }.packed(), deviceNo);
}

bool UnlockDevice(BusHandle bus, const std::string& deviceNo, uint8_t kind, uint32_t seconds)
{
    return recordRequest(
        "UnlockDevice", bus, IOCTL_UNLOCK_DEVICE, TLockRecord { 0, seconds, kind }.packed(), deviceNo);
}

bool RequestDevice(BusHandle bus, const std::string& deviceNo, uint8_t answer, const std::string& requesterIp)
{
    TRequestRecord record;
    record.Answer = answer;
    // With no requester text, the record keeps its default Requester.
    if (!requesterIp.empty())
        record.Requester = BusServerAddress(requesterIp);
    return recordRequest("RequestDevice", bus, IOCTL_REQUEST_DEVICE, record.packed(), deviceNo);
}

DeviceListRead ReadDeviceList(BusHandle bus, BusDeviceList& list)
{
    // The list is cleared first, so every failure leaves it empty.
    list = BusDeviceList {};
    std::array<uint8_t, kDeviceListSize> buffer {};
    const BusControlResult result
        = BusDriver().control(bus, IOCTL_GET_DEVICE_LIST, buffer, buffer.size(), buffer.size());
    if (!result.ok)
        return DeviceListRead::RequestFailed;
    if (result.bytesReturned > buffer.size())
        return DeviceListRead::TooLong;
    auto parsed = ParseDeviceList(std::span(buffer).first(result.bytesReturned));
    if (!parsed)
        return DeviceListRead::Refused;
    list = std::move(*parsed);
    // A list marked not valid is still handed back in full, with NotValid as the result.
    return list.Valid ? DeviceListRead::Ok : DeviceListRead::NotValid;
}

std::string EjectDeviceKeyPath(int vid, int pid)
{
    char path[128] = {};
    // The VID is printed in lower-case hex and the PID in upper case. For example, VID 0x1a2b and
    // PID 0x3c4d give "SYSTEM\CurrentControlSet\Enum\USB\Vid_1a2b&Pid_3C4D\".
    std::snprintf(path, sizeof path, "%sVid_%04x&Pid_%04X\\", "SYSTEM\\CurrentControlSet\\Enum\\USB\\",
        static_cast<unsigned>(vid), static_cast<unsigned>(pid));
    return path;
}

int ejectDevice(int vid, int pid, const std::string& serial)
{
    const std::string keyPath = EjectDeviceKeyPath(vid, pid);
    platform::Registry registry(platform::KEY_READ);
    registry.setRootKey(platform::HKEY_LOCAL_MACHINE);
    if (!registry.openKeyReadOnly(keyPath)) {
        WriteDebugLog("ejectDevice : Registry->OpenKey Failed : " + keyPath);
        return kEjectNoKey;
    }
    std::string instance;
    bool found = false;
    for (const std::string& name : registry.getKeyNames())
        if (serial == "0" || name == serial) {
            instance = name;
            found = true;
            break;
        }
    registry.closeKey();
    // When no instance matches, nothing is ejected and the result is kEjectOk.
    if (!found)
        return kEjectOk;

    char id[400] = {};
    // The instance ID prints both IDs in lower-case hex, unlike the registry path.
    std::snprintf(id, sizeof id, "USB\\Vid_%04x&Pid_%04x\\%s", static_cast<unsigned>(vid),
        static_cast<unsigned>(pid), instance.c_str());
    const std::string instanceId = id;
    WriteDebugLog("ejectDevice : " + instanceId);

    platform::DeviceEjectApi& manager = platform::DeviceEject();
    if (!manager.locateDevice(instanceId)) {
        WriteDebugLog("ejectDevice : CM_Locate_DevNode Failed : not error : Device not exist?? " + instance);
        return kEjectNotPresent;
    }
    std::string vetoName;
    // Any veto other than none is reported as kEjectVetoed. vetoName is filled by the call but not
    // used here.
    if (manager.requestEject(instanceId, vetoName) != platform::EJECT_VETO_NONE) {
        WriteDebugLog("ejectDevice : CM_Request_Device_Eject Failed : " + instance);
        return kEjectVetoed;
    }
    WriteDebugLog("ejectDevice : CM_Request_Device_Eject OK : " + instance);
    return kEjectOk;
}

} // namespace veltrane::link
