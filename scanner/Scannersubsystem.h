#pragma once
// The network scanner as a subsystem of the main window: the Network Scanner action and
// the scanner-import items it takes over, and the forms it brings in place of the window's
// placeholders. It brings the scan window (NetScanFm) and its wait window (SaveFileFm);
// the action that opens the scan window is still to come, so it takes over nothing yet.

#include "console/Mainwindowlink.h"

namespace veltrane::scanner {

class ScannerSubsystem : public console::WindowSubsystem {
public:
    std::unique_ptr<QWidget> MakeForm(const std::string& name) override;
};

// Installs the program's one ScannerSubsystem into the main window's registry (the
// program entry, before the forms are made), or removes it again (tests).
void InstallScanner();
void RemoveScanner();

} // namespace veltrane::scanner
