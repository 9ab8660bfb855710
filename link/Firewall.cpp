/*
 * Registers an application path or an open port with the firewall's current profile. AddApp and
 * AddFirewallPort (AddUDPPort only fixes the protocol) each obtain the profile through
 * WindowsFirewallInitialize and then call the matching add function. That function first looks for
 * an existing entry and adds one only when none is enabled. Each failing step writes its name and
 * result code to the debug log; the helpers return that code, while the top-level functions return
 * false. The profile lives in the caller's unique_ptr and is released when that pointer goes out
 * of scope.
 */
#include "link/Firewall.h"

#include "link/Debugprint.h"

#include <cstdio>

namespace veltrane::link {

using platform::FirewallProfile;
using platform::FirewallResult;
using platform::FirewallSucceeded;

namespace {

    // "<what> failed: 0x8007000e\n": the step and its result code in hex.
    void logFailure(const char* what, FirewallResult result)
    {
        char line[128] = {};
        // The code is cast to uint32_t before widening, so a negative result prints as its 32-bit
        // pattern and never sign-extends to a wider value.
        std::snprintf(line, sizeof line, "%s failed: 0x%08lx\n", what,
            static_cast<unsigned long>(static_cast<uint32_t>(result)));
        WriteDebugLog(line);
    }

    std::string portText(int port)
    {
        return std::to_string(static_cast<long>(port));
    }

} // namespace

bool AddApp(const std::string& path, const std::string& name)
{
    // Starting and stopping COM have no counterpart here: the profile is all there is.
    std::unique_ptr<FirewallProfile> profile;
    FirewallResult result = WindowsFirewallInitialize(profile);
    // Both the code and the pointer are checked, so a null profile never reaches the add step,
    // even if a success code came with it.
    if (!FirewallSucceeded(result) || !profile) {
        logFailure("WindowsFirewallInitialize", result);
        return false;
    }
    result = WindowsFirewallAddApp(*profile, path, name);
    if (!FirewallSucceeded(result)) {
        logFailure("WindowsFirewallAddApp", result);
        return false;
    }
    return true;
}

bool AddUDPPort(int port, const std::string& name)
{
    // All the work, including the existing-entry check, happens in AddFirewallPort with the
    // platform's UDP protocol value.
    return AddFirewallPort(port, platform::FW_PROTOCOL_UDP, name);
}

bool AddFirewallPort(int port, int protocol, const std::string& name)
{
    std::unique_ptr<FirewallProfile> profile;
    FirewallResult result = WindowsFirewallInitialize(profile);
    if (!FirewallSucceeded(result) || !profile) {
        logFailure("WindowsFirewallInitialize", result);
        return false;
    }
    result = WindowsFirewallPortAdd(*profile, port, protocol, name);
    if (!FirewallSucceeded(result)) {
        logFailure("WindowsFirewallPortAdd", result);
        return false;
    }
    return true;
}

FirewallResult WindowsFirewallInitialize(std::unique_ptr<FirewallProfile>& profile)
{
    // Resetting first means that on every failure the caller holds null, whatever the pointer held
    // before the call.
    profile.reset();
    const FirewallResult result = platform::Firewall().currentProfile(profile);
    if (!FirewallSucceeded(result)) {
        logFailure("get_LocalPolicy", result);
        profile.reset();
        return result;
    }
    // A success that delivered no profile becomes FW_E_FAIL, so a succeeding result always comes
    // with a non-null profile.
    if (!profile) {
        logFailure("get_CurrentProfile", platform::FW_E_FAIL);
        return platform::FW_E_FAIL;
    }
    return result;
}

FirewallResult WindowsFirewallAppIsEnabled(FirewallProfile& profile, const std::string& path, bool& enabled)
{
    // enabled stays false on every return path except a found entry that reports itself enabled.
    enabled = false;
    bool entryEnabled = false;
    const FirewallResult result = profile.findApplication(path, entryEnabled);
    // A missing entry is not an error: the result is FW_OK with enabled false, which tells
    // WindowsFirewallAddApp to go on and add one.
    if (result == platform::FW_E_NOT_FOUND)
        return platform::FW_OK;
    if (!FirewallSucceeded(result)) {
        logFailure("AuthorizedApplications Item", result);
        return result;
    }
    enabled = entryEnabled;
    if (enabled)
        WriteDebugLog("Authorized application " + path + " is enabled in the firewall.\n");
    else
        WriteDebugLog("Authorized application " + path + " is disabled in the firewall.\n");
    return platform::FW_OK;
}

FirewallResult WindowsFirewallAddApp(
    FirewallProfile& profile, const std::string& path, const std::string& name)
{
    bool enabled = false;
    FirewallResult result = WindowsFirewallAppIsEnabled(profile, path, enabled);
    if (!FirewallSucceeded(result)) {
        logFailure("WindowsFirewallAppIsEnabled", result);
        return result;
    }
    // Only an entry that is already enabled ends the work here; a disabled or missing entry falls
    // through to addApplication.
    if (enabled)
        return platform::FW_OK;
    // The name becomes a COM string; an empty one is refused before anything is added.
    if (name.empty()) {
        logFailure("SysAllocString", platform::FW_E_OUTOFMEMORY);
        return platform::FW_E_OUTOFMEMORY;
    }
    result = profile.addApplication(path, name);
    if (!FirewallSucceeded(result)) {
        logFailure("AuthorizedApplications Add", result);
        return result;
    }
    WriteDebugLog("Authorized application " + path + " is now enabled in the firewall.\n");
    return platform::FW_OK;
}

FirewallResult WindowsFirewallPortIsEnabled(FirewallProfile& profile, int port, int protocol, bool& enabled)
{
    enabled = false;
    bool entryEnabled = false;
    const FirewallResult result = profile.findOpenPort(port, protocol, entryEnabled);
    // A port with no entry counts as closed and returns FW_OK, so WindowsFirewallPortAdd goes on
    // to open it.
    if (result == platform::FW_E_NOT_FOUND) {
        WriteDebugLog("Port " + portText(port) + " is not open in the firewall.\n");
        return platform::FW_OK;
    }
    if (!FirewallSucceeded(result)) {
        logFailure("GloballyOpenPorts Item", result);
        return result;
    }
    enabled = entryEnabled;
    WriteDebugLog("Port " + portText(port)
        + (enabled ? " is open in the firewall.\n" : " is not open in the firewall.\n"));
    return platform::FW_OK;
}

FirewallResult WindowsFirewallPortAdd(
    FirewallProfile& profile, int port, int protocol, const std::string& name)
{
    bool enabled = false;
    FirewallResult result = WindowsFirewallPortIsEnabled(profile, port, protocol, enabled);
    if (!FirewallSucceeded(result)) {
        logFailure("WindowsFirewallPortIsEnabled", result);
        return result;
    }
    if (enabled)
        return platform::FW_OK;
    // An empty name is refused with the same out-of-memory code as in WindowsFirewallAddApp,
    // before addOpenPort is called.
    if (name.empty()) {
        logFailure("SysAllocString", platform::FW_E_OUTOFMEMORY);
        return platform::FW_E_OUTOFMEMORY;
    }
    result = profile.addOpenPort(port, protocol, name);
    if (!FirewallSucceeded(result)) {
        logFailure("GloballyOpenPorts Add", result);
        return result;
    }
    WriteDebugLog("Port " + portText(port) + " is now open in the firewall.\n");
    return platform::FW_OK;
}

} // namespace veltrane::link
