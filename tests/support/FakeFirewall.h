#pragma once
// A firewall for tests: holds application and port entries with their enabled
// flags, records every call, and can be told to fail a request.

#include "platform/Firewall.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace veltrane::platform {

class FakeFirewall : public FirewallApi {
public:
    struct Entry {
        std::string name;
        bool enabled = true;
    };

    FirewallResult currentProfile(std::unique_ptr<FirewallProfile>& profile) override;

    // State, visible to tests and set up by them.
    std::map<std::string, Entry> applications; // by program path
    std::map<std::pair<int, int>, Entry> openPorts; // by (port, protocol)
    std::vector<std::string> calls; // "currentProfile", "findApplication /p", ...

    // Results to answer instead of doing the request (FW_OK: do it).
    FirewallResult profileResult = FW_OK;
    FirewallResult findResult = FW_OK;
    FirewallResult addResult = FW_OK;

    // Number of calls whose text starts with `prefix`.
    int countCalls(const std::string& prefix) const;
};

} // namespace veltrane::platform
