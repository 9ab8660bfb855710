#include "platform/Storageeject.h"

#include <atomic>

namespace veltrane::platform {

namespace {
    std::atomic<DeviceEjectApi*> g_installed { nullptr };
} // namespace

DeviceEjectApi& DeviceEject()
{
    static HostDeviceEject host;
    DeviceEjectApi* installed = g_installed.load();
    return installed ? *installed : host;
}

void InstallDeviceEject(DeviceEjectApi* eject)
{
    g_installed.store(eject);
}

bool HostDeviceEject::locateDevice(const std::string&)
{
    return false;
}

EjectVeto HostDeviceEject::requestEject(const std::string&, std::string& vetoName)
{
    // Never reached: nothing is located. Nothing was ejected, so say who objected.
    vetoName.clear();
    return EJECT_VETO_UNKNOWN;
}

} // namespace veltrane::platform
