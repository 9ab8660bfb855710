#pragma once
// A device manager for tests: the instance IDs of present devices, the veto each eject
// gets, and every call in order. Installs itself for its lifetime.

#include "platform/Storageeject.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace veltrane::platform {

class FakeDeviceEject : public DeviceEjectApi {
public:
    FakeDeviceEject() { InstallDeviceEject(this); }
    ~FakeDeviceEject() override { InstallDeviceEject(nullptr); }
    FakeDeviceEject(const FakeDeviceEject&) = delete;
    FakeDeviceEject& operator=(const FakeDeviceEject&) = delete;

    bool locateDevice(const std::string& instanceId) override;
    EjectVeto requestEject(const std::string& instanceId, std::string& vetoName) override;

    // Present devices by instance ID, as the device manager spells them.
    std::set<std::string> present;
    // The veto an eject gets, by instance ID; none: EJECT_VETO_NONE.
    std::map<std::string, EjectVeto> vetoes;
    // "locate ID", "eject ID".
    std::vector<std::string> calls;
};

} // namespace veltrane::platform
