#pragma once
// Auto-connect printing and fax as a subsystem of the main window: the components it takes
// over (the Delete Auto-Connect actions, whose menu items trigger them, and the printer
// status window's timer), the auto-connect fields of the device records that a device-list
// refresh fills, and the window's closing, which stops every print thread while the tree
// and the link layer still exist. It keeps the auto-connect lists for the program's run.

#include "autoconnect/Autoconnectlists.h"
#include "console/Mainwindowlink.h"

namespace veltrane::autoconnect {

class AutoConnectSubsystem : public console::WindowSubsystem {
public:
    std::vector<console::WindowClaim> Claims() override;
    void FillDeviceRecord(const console::ServerIdentity& server, console::DeviceData& device) override;
    void WindowClosing(console::MainWindowLink& window) override;

    AutoConnectLists& Lists() { return lists_; }

private:
    AutoConnectLists lists_;
};

// Installs the program's one AutoConnectSubsystem into the main window's registry (the
// program entry, before the forms are made), or removes it again (tests).
void InstallAutoConnect();
void RemoveAutoConnect();
// The program's auto-connect lists.
AutoConnectLists& TheAutoConnectLists();

} // namespace veltrane::autoconnect
