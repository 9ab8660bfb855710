#pragma once
// Auto-connect printing and fax as a subsystem of the main window. It takes over Set
// Printer (Action_SetPrinter and its server menu item MItem_AddPrinter), the three
// scanner-import items of the device menu, the Set and Delete Auto-Connect actions (whose
// menu items trigger them), the Tools menu's list items, the two auto-connect tool
// buttons with their pop-up menus, the printer status window's timer and Timer_AskUser.
// It brings the Set Printer, Printer Port Setup, list, printer choice, saving notice and
// question windows in place of the window's placeholders. It fills the auto-connect
// fields of the device records that a device-list refresh reports, and the window's
// closing stops every print thread while the tree and the link layer still exist. It
// keeps the auto-connect lists for the program's run. It also does the debug panel's
// Device Driver Info and Test (Btn_DeviceDriverInfo, Btn_Test). The edition keeps its
// components hidden and never starts Timer_AskUser (tests show them with tests/support/Autoconnectshown.h and
// tests/support/Debugmodeon.h).

#include "autoconnect/Autoconnectinfo.h"
#include "autoconnect/Autoconnectlists.h"
#include "console/Mainwindowlink.h"

#include <memory>
#include <string>
#include <vector>

namespace veltrane::autoconnect {

class AutoConnectSubsystem : public console::WindowSubsystem {
public:
    std::vector<console::WindowClaim> Claims() override;
    std::unique_ptr<QWidget> MakeForm(const std::string& name) override;
    void FillDeviceRecord(const console::ServerIdentity& server, console::DeviceData& device) override;
    void WindowClosing(console::MainWindowLink& window) override;

    AutoConnectLists& Lists() { return lists_; }

private:
    AutoConnectLists lists_;
};

// The handlers of the components it takes over, by the window's names.
// Set Printer on the selected server, in the program's Set Printer dialog.
void Action_SetPrinterExecute(console::MainWindowLink& window);
// The scanner-import items on the selected device: its record's import switch and
// interface (Autoconnectinfo.h); a record that cannot be stored is said.
void MItem_SetImportImageFromWIAClick(console::MainWindowLink& window);
void MItem_SetImportImageFromTWAINClick(console::MainWindowLink& window);
void MItem_DelImportImageFromNetworkScannerClick(console::MainWindowLink& window);

// Installs the program's one AutoConnectSubsystem into the main window's registry (the
// program entry, before the forms are made), or removes it again (tests).
void InstallAutoConnect();
void RemoveAutoConnect();
// The program's auto-connect lists.
AutoConnectLists& TheAutoConnectLists();

} // namespace veltrane::autoconnect
