#pragma once
// The system's device manager as the storage eject needs it: find the device node of a
// present device by its instance ID ("USB\Vid_04b8&Pid_085c\SERIAL") and ask for its
// eject, as the safe-removal action does. The answer to an eject is a veto type: 0 when
// nothing objected, else who kept the device busy, with the vetoing program's name.
//
// On Linux no device reaches this computer through the virtual bus, so the host's layer
// finds no device node. Tests install a fake (tests/support).

#include <cstdint>
#include <string>

namespace veltrane::platform {

// Veto types, with the system's numbers (0 none; a program holding the device open is
// the usual one).
using EjectVeto = uint32_t;
inline constexpr EjectVeto EJECT_VETO_NONE = 0;
inline constexpr EjectVeto EJECT_VETO_UNKNOWN = 1;
inline constexpr EjectVeto EJECT_VETO_OUTSTANDING_OPEN = 6;

class DeviceEjectApi {
public:
    virtual ~DeviceEjectApi() = default;
    // True when a present device has this instance ID (compared without regard to case).
    virtual bool locateDevice(const std::string& instanceId) = 0;
    // Asks for the eject of a located device; the veto type, and in vetoName the name
    // of whatever objected.
    virtual EjectVeto requestEject(const std::string& instanceId, std::string& vetoName) = 0;
};

// The process-wide device manager: the host's unless another is installed.
DeviceEjectApi& DeviceEject();
// Installs one for the process (tests); nullptr goes back to the host's.
void InstallDeviceEject(DeviceEjectApi* eject);

// The host's on Linux: no device is present, so nothing is located or ejected.
class HostDeviceEject : public DeviceEjectApi {
public:
    bool locateDevice(const std::string& instanceId) override;
    EjectVeto requestEject(const std::string& instanceId, std::string& vetoName) override;
};

} // namespace veltrane::platform
