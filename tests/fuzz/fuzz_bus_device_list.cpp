// Fuzzes the bus driver's device-list reply: what the driver returned for
// IOCTL_GET_DEVICE_LIST (the whole input is the returned bytes).
#include "fuzz_require.h"
#include "link/Uds_function.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

using namespace veltrane::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> reply(data, size);
    const auto list = ParseDeviceList(reply);
    if (!list)
        return 0;
    require(size >= 8 && size <= kDeviceListSize);
    require(list->Valid == (reply[0] != 0));
    require(list->Devices.size() == reply[4]);
    // Each record takes at least its 27-byte head and the interface count.
    require(8 + 28 * list->Devices.size() <= size);
    for (const BusDevice& device : list->Devices)
        for (const std::string* text :
            { &device.DeviceType, &device.Owner, &device.Manufacturer, &device.Product, &device.Serial })
            require(text->size() <= kDeviceTextMax && text->find('\0') == std::string::npos);
    return 0;
}
