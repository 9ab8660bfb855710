/*
 * Chooses the process-wide bus driver and implements the Linux host's driver, which has no
 * devices. BusDriver returns whatever InstallBusDriver last stored, or else a function-local
 * HostBusDriver. The pointer is atomic, so installing and looking up may happen on different
 * threads. The host driver lists an empty class successfully, fails every open with
 * BUS_ERROR_FILE_NOT_FOUND, and fails every request with BUS_ERROR_INVALID_HANDLE.
 */
#include "platform/Busdriver.h"

#include <atomic>
#include <cstdio>

namespace veltrane::platform {

namespace {

    std::atomic<BusDriverApi*> g_installed { nullptr };

    class EmptyInterfaceList : public DeviceInterfaceList {
    public:
        // Answers NoMoreItems at every index, including 0, so an enumeration loop ends on its
        // first item.
        InterfaceItem item(std::size_t, std::string&, BusError& error) override
        {
            error = BUS_ERROR_NO_MORE_ITEMS;
            return InterfaceItem::NoMoreItems;
        }
    };

} // namespace

std::string GuidToText(const Guid& guid)
{
    char text[40] = {};
    // The widest output is 38 characters (36 hex digits and dashes plus two braces), which with
    // the terminator fits in 40.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
        static_cast<unsigned>(guid.data1), static_cast<unsigned>(guid.data2), static_cast<unsigned>(guid.data3),
        guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6],
        guid.data4[7]);
    return text;
}

BusDriverApi& BusDriver()
{
    static HostBusDriver host;
    BusDriverApi* installed = g_installed.load();
    // A nullptr store, the initial state included, falls back to the host driver.
    return installed ? *installed : host;
}

void InstallBusDriver(BusDriverApi* driver)
{
    g_installed.store(driver);
}

std::unique_ptr<DeviceInterfaceList> HostBusDriver::presentInterfaces(const Guid&, BusError& error)
{
    // Listing a class that no driver registered succeeds with no device in it.
    error = BUS_ERROR_SUCCESS;
    return std::make_unique<EmptyInterfaceList>();
}

BusHandle HostBusDriver::open(const std::string&, BusError& error)
{
    error = BUS_ERROR_FILE_NOT_FOUND;
    return INVALID_BUS_HANDLE;
}

BusControlResult HostBusDriver::control(BusHandle, uint32_t, std::span<uint8_t>, std::size_t, std::size_t)
{
    return BusControlResult { false, 0, BUS_ERROR_INVALID_HANDLE };
}

void HostBusDriver::close(BusHandle) { }

} // namespace veltrane::platform
