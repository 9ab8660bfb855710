#include "scanner/Scannersubsystem.h"

namespace veltrane::scanner {

void InstallScanner()
{
    console::InstallSubsystem(console::TheSubsystem<ScannerSubsystem>());
}

void RemoveScanner()
{
    console::RemoveSubsystem(console::TheSubsystem<ScannerSubsystem>());
}

} // namespace veltrane::scanner
