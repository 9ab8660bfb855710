#include "config/Configsubsystem.h"

#include "config/Configureserver.h"

namespace veltrane::config {

std::vector<console::WindowClaim> ConfigSubsystem::Claims()
{
    return { { "Action_Configure", ConfigureServer, {} } };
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
