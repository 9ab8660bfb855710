#pragma once
// The debug panel's device buttons, which auto-connect takes over; the main window's
// handlers check first that a device is selected. Device Driver Info
// (Btn_DeviceDriverInfo) logs what device identification finds for the selected device
// (LogDeviceInterfaces). Test (Btn_Test) sets up the device's auto-connect through the
// per-device settings dialog and binds, rebinds or unbinds its printer and fax entries as
// the stored record then says, logging the entries before and after.

#include "console/Mainwindowlink.h"

namespace veltrane::autoconnect {

class AutoConnectLists;

void LogSelectedDeviceInterfaces(console::MainWindowLink& window);
void AutoConnectTestOfSelectedDevice(console::MainWindowLink& window, AutoConnectLists& lists);

} // namespace veltrane::autoconnect
