#pragma once
// Auto-connect printing and fax as a subsystem of the main window. It takes over Set
// Printer (Action_SetPrinter and its server menu item MItem_AddPrinter) and the three
// scanner-import items of the device menu, and the debug panel's Device Driver Info
// (Btn_DeviceDriverInfo), and brings the Set Printer and Printer Port Setup dialogs in
// place of the window's placeholders. The edition keeps all of them hidden (tests show
// them with tests/support/Autoconnectshown.h and tests/support/Debugmodeon.h).

#include "autoconnect/Autoconnectinfo.h"
#include "console/Mainwindowlink.h"

#include <memory>
#include <string>
#include <vector>

namespace veltrane::autoconnect {

class AutoConnectSubsystem : public console::WindowSubsystem {
public:
    std::vector<console::WindowClaim> Claims() override;
    std::unique_ptr<QWidget> MakeForm(const std::string& name) override;
};

// The handlers of the components it takes over, by the window's names.
// Set Printer on the selected server, in the program's Set Printer dialog.
void Action_SetPrinterExecute(console::MainWindowLink& window);
// The scanner-import items on the selected device: its record's import switch and
// interface (Autoconnectinfo.h); a record that cannot be stored is said.
void MItem_SetImportImageFromWIAClick(console::MainWindowLink& window);
void MItem_SetImportImageFromTWAINClick(console::MainWindowLink& window);
void MItem_DelImportImageFromNetworkScannerClick(console::MainWindowLink& window);

// Said when a device's record could not be stored.
inline constexpr const char* kDeviceSettingsNotSaved = "The settings of this device could not be saved.";

// Installs the program's one AutoConnectSubsystem into the main window's registry (the
// program entry, before the forms are made), or removes it again (tests).
void InstallAutoConnect();
void RemoveAutoConnect();

} // namespace veltrane::autoconnect
