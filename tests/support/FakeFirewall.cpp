/*
 * Serves firewall profiles that read and write the application and port tables of a FakeFirewall.
 * currentProfile hands out a profile that holds a reference to the firewall, so the firewall must
 * outlive every profile it gave out. Each profile call is logged first. If the matching result set
 * by the test is a failure, the call returns it; otherwise the tables are looked up or changed.
 */
#include "tests/support/FakeFirewall.h"

#include <algorithm>

namespace veltrane::platform {

namespace {

    class FakeProfile : public FirewallProfile {
    public:
        explicit FakeProfile(FakeFirewall& firewall)
            : firewall_(firewall)
        {
        }

        FirewallResult findApplication(const std::string& path, bool& enabled) override
        {
            firewall_.calls.push_back("findApplication " + path);
            // findResult governs both lookups and addResult both additions, so one setting fails
            // applications and ports alike.
            if (!FirewallSucceeded(firewall_.findResult))
                return firewall_.findResult;
            const auto it = firewall_.applications.find(path);
            if (it == firewall_.applications.end())
                return FW_E_NOT_FOUND;
            enabled = it->second.enabled;
            return FW_OK;
        }

        FirewallResult addApplication(const std::string& path, const std::string& name) override
        {
            firewall_.calls.push_back("addApplication " + path + " " + name);
            if (!FirewallSucceeded(firewall_.addResult))
                return firewall_.addResult;
            // An addition overwrites any entry for the same path and always enables it, so an
            // entry the test set up as disabled becomes enabled.
            firewall_.applications[path] = FakeFirewall::Entry { name, true };
            return FW_OK;
        }

        FirewallResult findOpenPort(int port, int protocol, bool& enabled) override
        {
            firewall_.calls.push_back(
                "findOpenPort " + std::to_string(port) + "/" + std::to_string(protocol));
            if (!FirewallSucceeded(firewall_.findResult))
                return firewall_.findResult;
            const auto it = firewall_.openPorts.find({ port, protocol });
            if (it == firewall_.openPorts.end())
                return FW_E_NOT_FOUND;
            enabled = it->second.enabled;
            return FW_OK;
        }

        FirewallResult addOpenPort(int port, int protocol, const std::string& name) override
        {
            firewall_.calls.push_back(
                "addOpenPort " + std::to_string(port) + "/" + std::to_string(protocol) + " " + name);
            if (!FirewallSucceeded(firewall_.addResult))
                return firewall_.addResult;
            // Ports are keyed by the (port, protocol) pair, so the same port number with another
            // protocol is a separate entry.
            firewall_.openPorts[{ port, protocol }] = FakeFirewall::Entry { name, true };
            return FW_OK;
        }

    private:
        FakeFirewall& firewall_;
    };

} // namespace

FirewallResult FakeFirewall::currentProfile(std::unique_ptr<FirewallProfile>& profile)
{
    calls.push_back("currentProfile");
    if (!FirewallSucceeded(profileResult)) {
        profile.reset();
        return profileResult;
    }
    profile = std::make_unique<FakeProfile>(*this);
    return FW_OK;
}

int FakeFirewall::countCalls(const std::string& prefix) const
{
    // rfind from position 0 only matches at the start, so the prefix "find" counts both
    // findApplication and findOpenPort calls.
    return static_cast<int>(std::count_if(
        calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

} // namespace veltrane::platform
