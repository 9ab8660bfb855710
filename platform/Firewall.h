#pragma once
// The host firewall as the program sees it: the current profile of the firewall's
// policy, with its authorised applications and its globally open ports. Results are
// COM-style codes (0 success, negative failure), so that the link layer reports them
// as the firewall's own object model would.
//
// On Linux a desktop program does not change the host's firewall: the real
// implementation reports that no firewall service is there. Tests install a fake.

#include <cstdint>
#include <memory>
#include <string>

namespace veltrane::platform {

using FirewallResult = int32_t;

inline constexpr FirewallResult FW_OK = 0;
inline constexpr FirewallResult FW_E_FAIL = static_cast<int32_t>(0x80004005u);
inline constexpr FirewallResult FW_E_OUTOFMEMORY = static_cast<int32_t>(0x8007000Eu);
// The entry asked for is not in the collection (the system's "file not found").
inline constexpr FirewallResult FW_E_NOT_FOUND = static_cast<int32_t>(0x80070002u);
// No firewall service can be reached ("class not registered").
inline constexpr FirewallResult FW_E_NO_SERVICE = static_cast<int32_t>(0x80040154u);
inline constexpr FirewallResult FW_E_ACCESS_DENIED = static_cast<int32_t>(0x80070005u);

inline constexpr bool FirewallSucceeded(FirewallResult result)
{
    return result >= 0;
}

inline constexpr int FW_PROTOCOL_TCP = 6;
inline constexpr int FW_PROTOCOL_UDP = 17;

// The firewall policy's current profile.
class FirewallProfile {
public:
    virtual ~FirewallProfile() = default;

    // An authorised application by its program path: FW_OK with `enabled` set, or
    // FW_E_NOT_FOUND when the path has no entry.
    virtual FirewallResult findApplication(const std::string& path, bool& enabled) = 0;
    // Adds (or replaces) the enabled entry of an application.
    virtual FirewallResult addApplication(const std::string& path, const std::string& name) = 0;

    // A globally open port: FW_OK with `enabled` set, or FW_E_NOT_FOUND.
    virtual FirewallResult findOpenPort(int port, int protocol, bool& enabled) = 0;
    // Adds (or replaces) the enabled entry of a port.
    virtual FirewallResult addOpenPort(int port, int protocol, const std::string& name) = 0;
};

class FirewallApi {
public:
    virtual ~FirewallApi() = default;
    // The firewall manager's local policy and its current profile.
    virtual FirewallResult currentProfile(std::unique_ptr<FirewallProfile>& profile) = 0;
};

// The process-wide firewall: the host's unless a test installs another.
FirewallApi& Firewall();
// Installs a firewall for the process (tests); nullptr goes back to the host's.
void InstallFirewall(FirewallApi* firewall);

// The host's firewall on Linux: no service, so every request fails and nothing changes.
class HostFirewall : public FirewallApi {
public:
    FirewallResult currentProfile(std::unique_ptr<FirewallProfile>& profile) override;
};

} // namespace veltrane::platform
