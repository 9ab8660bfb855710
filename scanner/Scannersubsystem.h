#pragma once
// The network scanner as a subsystem of the main window: it takes over the Network
// Scanner action (its tool button and pop-up item trigger the action, so they are claimed
// only to reach them), and brings its forms in place of the window's placeholders: the
// source picker, the scan window with its wait window, and the two steps of the
// WIA-style scan.

#include "console/Mainwindowlink.h"
#include "scanner/Networkscanner.h"

#include <memory>
#include <string>
#include <vector>

namespace veltrane::scanner {

class ScannerSubsystem : public console::WindowSubsystem {
public:
    std::vector<console::WindowClaim> Claims() override;
    std::unique_ptr<QWidget> MakeForm(const std::string& name) override;

    // The forms it made (tests put their own here); they live as long as the program's form table.
    ScannerForms Forms;
};

// Installs the program's one ScannerSubsystem into the main window's registry (the
// program entry, before the forms are made), or removes it again (tests).
void InstallScanner();
void RemoveScanner();

} // namespace veltrane::scanner
