#include "autoconnect/Autoconnectsubsystem.h"

namespace veltrane::autoconnect {

void InstallAutoConnect()
{
    console::InstallSubsystem(console::TheSubsystem<AutoConnectSubsystem>());
}

void RemoveAutoConnect()
{
    console::RemoveSubsystem(console::TheSubsystem<AutoConnectSubsystem>());
}

} // namespace veltrane::autoconnect
