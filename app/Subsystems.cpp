#include "app/Subsystems.h"

#include "autoconnect/Autoconnectsubsystem.h"
#include "autoconnect/Twainsourceaccess.h"
#include "config/Configsubsystem.h"
#include "scanner/Scannersubsystem.h"

namespace veltrane::app {

void InstallSubsystems()
{
    config::InstallConfig();
    autoconnect::InstallAutoConnect();
    scanner::InstallScanner();
    // The settings dialog of auto-connect reaches the scan window's TWAIN sources
    // and the scanner's source picker.
    autoconnect::InstallTwainSourceAccess(&console::TheSubsystem<scanner::ScannerSubsystem>().TwainSources);
}

} // namespace veltrane::app
