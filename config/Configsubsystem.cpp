/*
 * Maps the Configure action and the debug panel's two buttons to their handlers, and lets
 * InstallConfig and RemoveConfig add the subsystem to, or drop it from, the console registry.
 */
#include "config/Configsubsystem.h"

#include "config/Configureserver.h"
#include "config/Debugserveractions.h"

namespace veltrane::config {

std::vector<console::WindowClaim> ConfigSubsystem::Claims()
{
    // Each claim pairs a window item's name with the handler that takes it over.
    return {
        { "Action_Configure", ConfigureServer, {} },
        { "BitBtn_Use1", RestartServerFromPanel, {} },
        { "BitBtn_Use2", UpgradeFirmwareFromPanel, {} },
    };
}

void InstallConfig()
{
    console::InstallSubsystem(console::TheSubsystem<ConfigSubsystem>());
}

void RemoveConfig()
{
    console::RemoveSubsystem(console::TheSubsystem<ConfigSubsystem>());
}

} // namespace veltrane::config
