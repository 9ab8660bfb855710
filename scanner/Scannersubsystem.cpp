#include "scanner/Scannersubsystem.h"

#include "scanner/Netscanfm.h"
#include "scanner/Savefilefm.h"

namespace veltrane::scanner {

std::unique_ptr<QWidget> ScannerSubsystem::MakeForm(const std::string& name)
{
    if (name == "NetScanFm")
        return std::make_unique<TNetScanFm>();
    if (name == "SaveFileFm")
        return std::make_unique<TSaveFileFm>();
    return nullptr;
}

void InstallScanner()
{
    console::InstallSubsystem(console::TheSubsystem<ScannerSubsystem>());
}

void RemoveScanner()
{
    console::RemoveSubsystem(console::TheSubsystem<ScannerSubsystem>());
}

} // namespace veltrane::scanner
