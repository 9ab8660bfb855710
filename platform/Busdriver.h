#pragma once
// The virtual USB bus driver as the program sees it: the present device interfaces of
// one interface class, each a bus device opened by its path, and device I/O control
// requests on an open handle. A request passes one buffer that is both input and output:
// the driver reads the first inSize bytes, writes its reply from the start of the same
// buffer (at most outSize bytes) and reports how many bytes it returned and, on failure,
// its error code.
//
// No such driver exists on Linux: the host's layer lists no bus device and opens nothing.
// Tests and the demo install the simulated driver of tools/simbus.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace veltrane::platform {

// An interface-class identifier in the usual GUID layout.
struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4 {};

    bool operator==(const Guid&) const = default;
};

// "{5A3E7C21-9B4D-4F60-A17C-2E58930D64B7}".
std::string GuidToText(const Guid& guid);

// The class under which the bus driver registers every bus device it presents.
inline constexpr Guid BusInterfaceClass { 0x5A3E7C21, 0x9B4D, 0x4F60,
    { 0xA1, 0x7C, 0x2E, 0x58, 0x93, 0x0D, 0x64, 0xB7 } };

// An open bus device (or the bus-control device). The invalid value means none.
using BusHandle = int32_t;
inline constexpr BusHandle INVALID_BUS_HANDLE = -1;

// Error codes, with the system's numbers. A driver may also answer codes of its own,
// such as -30 (0xFFFFFFE2).
using BusError = uint32_t;
inline constexpr BusError BUS_ERROR_SUCCESS = 0;
inline constexpr BusError BUS_ERROR_INVALID_FUNCTION = 1;
inline constexpr BusError BUS_ERROR_FILE_NOT_FOUND = 2;
inline constexpr BusError BUS_ERROR_ACCESS_DENIED = 5;
inline constexpr BusError BUS_ERROR_INVALID_HANDLE = 6;
inline constexpr BusError BUS_ERROR_GEN_FAILURE = 31;
inline constexpr BusError BUS_ERROR_INVALID_PARAMETER = 87;
inline constexpr BusError BUS_ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr BusError BUS_ERROR_BUSY = 170;
inline constexpr BusError BUS_ERROR_NO_MORE_ITEMS = 259;

// One entry of a device interface list.
enum class InterfaceItem {
    Ok, // the path is given
    NoMoreItems, // past the last interface
    EnumFailed, // the interface at this index cannot be enumerated; later ones may be
    DetailFailed, // it is enumerated but its detail (the path) cannot be read
};

// The present device interfaces of one class, in enumeration order.
class DeviceInterfaceList {
public:
    virtual ~DeviceInterfaceList() = default;
    // The interface at index. On EnumFailed and DetailFailed error says why.
    virtual InterfaceItem item(std::size_t index, std::string& path, BusError& error) = 0;
};

struct BusControlResult {
    bool ok = false;
    // As the driver reports it; a faulty driver may report more than outSize.
    uint32_t bytesReturned = 0;
    // The driver's error code when the request failed.
    BusError error = BUS_ERROR_SUCCESS;
};

class BusDriverApi {
public:
    virtual ~BusDriverApi() = default;

    // The present devices of the interface class; null (error set) when the class
    // cannot be listed.
    virtual std::unique_ptr<DeviceInterfaceList> presentInterfaces(const Guid& interfaceClass, BusError& error)
        = 0;
    // Opens a device by its interface path (read access, shared for reading and
    // writing, existing devices only). INVALID_BUS_HANDLE, error set, on failure.
    virtual BusHandle open(const std::string& path, BusError& error) = 0;
    // One control request with its single in/out buffer; inSize and outSize must not
    // exceed the buffer (the request fails with BUS_ERROR_INVALID_PARAMETER otherwise).
    // Completes before it returns.
    virtual BusControlResult control(
        BusHandle handle, uint32_t code, std::span<uint8_t> buffer, std::size_t inSize, std::size_t outSize)
        = 0;
    virtual void close(BusHandle handle) = 0;
};

// The process-wide bus driver: the host's unless another is installed.
BusDriverApi& BusDriver();
// Installs a driver for the process (tests, the demo); nullptr goes back to the host's.
// The driver must outlive every use of its handles.
void InstallBusDriver(BusDriverApi* driver);

// The host's bus driver on Linux: there is none, so the class lists no device, nothing
// opens and every request fails.
class HostBusDriver : public BusDriverApi {
public:
    std::unique_ptr<DeviceInterfaceList> presentInterfaces(const Guid& interfaceClass, BusError& error) override;
    BusHandle open(const std::string& path, BusError& error) override;
    BusControlResult control(BusHandle handle, uint32_t code, std::span<uint8_t> buffer, std::size_t inSize,
        std::size_t outSize) override;
    void close(BusHandle handle) override;
};

} // namespace veltrane::platform
