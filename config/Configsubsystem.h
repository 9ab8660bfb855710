#pragma once
// The server configuration as a subsystem of the main window: it takes over Configure
// Server (Action_Configure) and the debug panel's Restart Server and Upgrade Firmware
// (BitBtn_Use1, BitBtn_Use2), whose checks the window's own handlers keep.

#include "console/Mainwindowlink.h"

#include <vector>

namespace veltrane::config {

class ConfigSubsystem : public console::WindowSubsystem {
public:
    std::vector<console::WindowClaim> Claims() override;
};

// Installs the program's one ConfigSubsystem into the main window's registry (the program
// entry, before the forms are made), or removes it again (tests).
void InstallConfig();
void RemoveConfig();

} // namespace veltrane::config
