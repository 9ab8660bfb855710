#include "app/Subsystems.h"

#include "app/Twainsources.h"

#include "autoconnect/Autoconnectsubsystem.h"
#include "config/Configsubsystem.h"
#include "scanner/Scannersubsystem.h"

namespace veltrane::app {

void InstallSubsystems()
{
    config::InstallConfig();
    autoconnect::InstallAutoConnect();
    scanner::InstallScanner();
    // The settings dialog of auto-connect reaches the scan window's TWAIN sources.
    InstallTwainSources();
}

} // namespace veltrane::app
