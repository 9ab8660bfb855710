#include "app/Subsystems.h"

#include "autoconnect/Autoconnectsubsystem.h"
#include "config/Configsubsystem.h"
#include "scanner/Scannersubsystem.h"

namespace veltrane::app {

void InstallSubsystems()
{
    config::InstallConfig();
    autoconnect::InstallAutoConnect();
    scanner::InstallScanner();
}

} // namespace veltrane::app
