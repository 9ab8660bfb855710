#include "platform/Firewall.h"

#include <atomic>

namespace veltrane::platform {

namespace {
    std::atomic<FirewallApi*> g_installed { nullptr };
} // namespace

FirewallApi& Firewall()
{
    static HostFirewall host;
    FirewallApi* installed = g_installed.load();
    return installed ? *installed : host;
}

void InstallFirewall(FirewallApi* firewall)
{
    g_installed.store(firewall);
}

FirewallResult HostFirewall::currentProfile(std::unique_ptr<FirewallProfile>& profile)
{
    // The host's firewall belongs to its administrator, not to a desktop program.
    profile.reset();
    return FW_E_NO_SERVICE;
}

} // namespace veltrane::platform
