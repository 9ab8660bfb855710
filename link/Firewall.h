#pragma once
// Exceptions in the host firewall for the program and for UDP port 7303, where the
// servers' discovery replies arrive. Each is added only when no enabled exception
// of its kind exists. On Linux the program leaves the host's firewall alone: every
// request reports that there is no firewall service, and both additions fail.
//
// The progress lines that these functions write go to the log sink.

#include "platform/Firewall.h"

#include <memory>
#include <string>

namespace veltrane::link {

// True when an enabled exception for the program at `path` exists afterwards.
bool AddApp(const std::string& path, const std::string& name);
// AddFirewallPort with protocol 17 (UDP).
bool AddUDPPort(int port, const std::string& name);
// True when an enabled, globally open port of that number and protocol exists afterwards.
bool AddFirewallPort(int port, int protocol, const std::string& name);

// The current profile of the firewall's local policy.
platform::FirewallResult WindowsFirewallInitialize(std::unique_ptr<platform::FirewallProfile>& profile);
// A program without an entry is not enabled, and that is no error.
platform::FirewallResult WindowsFirewallAppIsEnabled(
    platform::FirewallProfile& profile, const std::string& path, bool& enabled);
// Adds the program's exception unless it is enabled already; an empty name fails
// with FW_E_OUTOFMEMORY before anything is added.
platform::FirewallResult WindowsFirewallAddApp(
    platform::FirewallProfile& profile, const std::string& path, const std::string& name);
// A port without an entry is not enabled, and that is no error.
platform::FirewallResult WindowsFirewallPortIsEnabled(
    platform::FirewallProfile& profile, int port, int protocol, bool& enabled);
// Opens the port unless it is enabled already; an empty name fails with
// FW_E_OUTOFMEMORY before anything is added.
platform::FirewallResult WindowsFirewallPortAdd(
    platform::FirewallProfile& profile, int port, int protocol, const std::string& name);

} // namespace veltrane::link
