#pragma once
// The requests to the virtual USB bus driver. For every server this PC is attached to,
// the driver presents one bus device of the class platform::BusInterfaceClass; a device
// on that bus is addressed by its device number. On the bus-control handle the program
// asks the driver to build or drop a server's bus and to abort; on a bus it reads the
// server's address, the driver version and the device list, and claims, releases, locks,
// unlocks and answers requests for one device.
//
// Every function runs on its caller's thread, makes one control request (GetTcpBus: one
// per bus it opens) and returns at once. A true result means only that the driver
// accepted the request. Progress lines go to the log sink (WriteDebugLog).
//
// Replies are checked before anything is taken from them: an identity reply shorter
// than 8 bytes, a length or record that runs past what the driver returned, a device
// text longer than 63 bytes, or a driver that reports more bytes than the buffer holds
// refuse the whole reply. No reply is read past its buffer (2048 bytes at most).
//
// ejectDevice stops a mass-storage device that this PC holds through the bus before it
// is given back, as the safe-removal action does.

#include "platform/Busdriver.h"
#include "platform/Ipv4.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::link {

using platform::BusHandle;
using platform::INVALID_BUS_HANDLE;

// Control codes: device type 0x22, buffered transfer, any access.
constexpr uint32_t BusControlCode(uint32_t function)
{
    return (0x22u << 16) | (function << 2);
}

inline constexpr uint32_t IOCTL_BUILD_TCP_BUS = BusControlCode(0x804);
inline constexpr uint32_t IOCTL_ABORT = BusControlCode(0x806);
inline constexpr uint32_t IOCTL_DEL_WAN_SERVER = BusControlCode(0x80C);
inline constexpr uint32_t IOCTL_GET_ID_STRING = BusControlCode(0x810);
inline constexpr uint32_t IOCTL_GET_DEVICE_LIST = BusControlCode(0x811);
inline constexpr uint32_t IOCTL_CLAIM_DEVICE = BusControlCode(0x812);
inline constexpr uint32_t IOCTL_RELEASE_DEVICE = BusControlCode(0x813);
inline constexpr uint32_t IOCTL_GET_BUS_VERSION = BusControlCode(0x817);
inline constexpr uint32_t IOCTL_LOCK_DEVICE = BusControlCode(0x818);
inline constexpr uint32_t IOCTL_UNLOCK_DEVICE = BusControlCode(0x819);
inline constexpr uint32_t IOCTL_REQUEST_DEVICE = BusControlCode(0x81A);

// Lock kinds: automatic use (print thread, scanner) and the user's Connect.
inline constexpr uint8_t LOCK_KIND_AUTO = 1;
inline constexpr uint8_t LOCK_KIND_MANUAL = 2;
// The only answer the program gives to another PC's request for a device.
inline constexpr uint8_t REQUEST_ANSWER_REJECT = 2;

// Buffer sizes of the requests.
inline constexpr std::size_t kBusReplySize = 64; // identity, version; out size of the control requests
inline constexpr std::size_t kDeviceListSize = 2048;
// A device text fits a zeroed 64-byte buffer with its terminator.
inline constexpr std::size_t kDeviceTextMax = 63;

// The driver's answer to a claim while the server's storage is in server mode.
inline constexpr int32_t kBusErrorServerMode = -30;
inline constexpr std::string_view kServerModeMessage = "The mode is currently in Server mode, not Tethra mode.";

// The lock record of IOCTL_LOCK_DEVICE and IOCTL_UNLOCK_DEVICE, 6 bytes, packed.
struct TLockRecord {
    static constexpr std::size_t kSize = 6;

    uint8_t DeviceNo = 0; // 0
    uint32_t Seconds = 0; // 1, the time-out
    uint8_t Kind = 0; // 5, LOCK_KIND_AUTO or LOCK_KIND_MANUAL

    std::array<uint8_t, kSize> packed() const;
    bool unpack(std::span<const uint8_t> in);
};

// The request record of IOCTL_REQUEST_DEVICE, 6 bytes.
struct TRequestRecord {
    static constexpr std::size_t kSize = 6;

    uint8_t DeviceNo = 0; // 0
    uint8_t Answer = 0; // 1
    platform::Ipv4Address Requester {}; // 2, network order; zero when no address is given

    std::array<uint8_t, kSize> packed() const;
    bool unpack(std::span<const uint8_t> in);
};

// The driver version of a version reply: three signed components.
struct BusVersion {
    int8_t a = 0;
    int8_t b = 0;
    int8_t c = 0;

    // "1.0.-1".
    std::string text() const;
};

// One device record of the device-list reply.
struct BusDevice {
    uint8_t DeviceNo = 0;
    uint16_t Vid = 0;
    uint16_t Pid = 0;
    uint8_t LockKind = 0; // as the server reports it: 1 automatic, 2 manual
    uint8_t LockCount = 0;
    std::string DeviceType; // "PRINTER", "MFP", "SCANNER", "MASS STORAGE", ...
    std::string Owner; // host name of the PC that holds it; empty when free
    std::string Manufacturer;
    std::string Product;
    std::string Serial;

    bool operator==(const BusDevice&) const = default;
};

struct BusDeviceList {
    bool Valid = false; // byte 0 of the reply
    std::vector<BusDevice> Devices;

    bool operator==(const BusDeviceList&) const = default;
};

// The parsers of the driver's replies. Each takes what the driver returned (the first
// bytesReturned bytes of the buffer) and gives nothing for a reply it refuses.
//
// Identity: the server's address. Nothing when byte 0 (the length L) is 0 (no
// identity), L is under 8, or L runs past the reply or past 64 bytes.
std::optional<platform::Ipv4Address> ParseIdentityReply(std::span<const uint8_t> reply);
// Version: nothing when byte 0 is 0, the reply is shorter than 7 bytes or longer than 64.
std::optional<BusVersion> ParseVersionReply(std::span<const uint8_t> reply);
// Device list: the records, whatever byte 0 says (Valid tells). Nothing when the reply is
// shorter than its 8-byte head or longer than 2048 bytes, when a record, a text or an
// interface entry runs past it, or when a text is longer than 63 bytes. Texts end at
// their length or their first zero byte.
std::optional<BusDeviceList> ParseDeviceList(std::span<const uint8_t> reply);

// A device number held as decimal text, as it travels: one byte. Nothing for a text that
// is no decimal number from 0 to 255.
std::optional<uint8_t> DeviceNumberByte(std::string_view deviceNo);

// The address of a server as the requests carry it (network order); text that is no
// IPv4 address gives the all-ones address, as the system's conversion does.
platform::Ipv4Address BusServerAddress(std::string_view ipText);

// The bus list of GetTcpBus: three parallel arrays of 64 slots.
inline constexpr std::size_t kBusSlotCount = 64;
struct TcpBusSlots {
    std::array<BusHandle, kBusSlotCount> handles;
    std::array<std::string, kBusSlotCount> ipTexts;
    std::array<std::string, kBusSlotCount> paths;

    TcpBusSlots() { handles.fill(INVALID_BUS_HANDLE); }
};

// Opens every present bus device (enumeration indexes 0 to 63) and reads each one's
// server address. Returns the number of buses opened, which fill the first slots in
// enumeration order, or -1 when the bus class cannot be listed. A bus device that cannot
// be enumerated, described or opened is skipped; a bus whose address cannot be read keeps
// an empty address text. The caller owns the handles and closes those it does not keep.
int GetTcpBus(TcpBusSlots& buses);

// On the bus-control handle.
bool BuildTcpBus(BusHandle control, const std::string& ipText);
bool DelWanServer(BusHandle control, const std::string& ipText);
void Abort(BusHandle control);

// On a bus. Both leave their outputs as they were when the request fails, the driver
// reports more than 64 bytes, or the reply is refused.
void GetIDStr(BusHandle bus, std::string& ipText);
void GetBusVersion(BusHandle bus, std::string& version, std::string& lastComponent);

// A failed claim with the driver's error -30 shows kServerModeMessage (OK button,
// the program name as caption); other failures show nothing. Every per-device request
// fails without reaching the driver when the device number is not 0 to 255.
bool ClaimDevice(BusHandle bus, const std::string& deviceNo);
bool ReleaseDevice(BusHandle bus, const std::string& deviceNo);
bool LockDevice(BusHandle bus, const std::string& deviceNo, uint8_t kind, uint32_t seconds);
bool UnlockDevice(BusHandle bus, const std::string& deviceNo, uint8_t kind, uint32_t seconds);
// requesterIp may be empty: the address goes as zero.
bool RequestDevice(BusHandle bus, const std::string& deviceNo, uint8_t answer, const std::string& requesterIp);

// The device list of a bus, as the device tree reads it.
enum class DeviceListRead {
    Ok,
    RequestFailed, // the list is empty
    NotValid, // byte 0 was 0; the list holds whatever records the reply carried
    TooLong, // the driver reported more than 2048 bytes; the list is empty
    Refused, // a malformed reply (ParseDeviceList); the list is empty
};
DeviceListRead ReadDeviceList(BusHandle bus, BusDeviceList& list);

// ejectDevice results.
inline constexpr int kEjectOk = 0; // ejected, or no instance matches the serial
inline constexpr int kEjectNoKey = -1; // the device's key is not in the USB device tree
inline constexpr int kEjectNotPresent = -2; // the device is not present
inline constexpr int kEjectVetoed = -3; // a program or the system keeps it busy

// The key of a device under HKEY_LOCAL_MACHINE, with its trailing backslash:
// "SYSTEM\CurrentControlSet\Enum\USB\Vid_04b8&Pid_085C\".
std::string EjectDeviceKeyPath(int vid, int pid);

// Finds the device's instance in the machine's USB device tree by vendor ID, product ID
// and serial ("0": the first instance) and asks the device manager to eject it.
int ejectDevice(int vid, int pid, const std::string& serial);

} // namespace veltrane::link
