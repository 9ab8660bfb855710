#pragma once
// The debug panel's device buttons, which auto-connect takes over; the main window's
// handlers check first that a device is selected. Device Driver Info
// (Btn_DeviceDriverInfo) logs what device identification finds for the selected device
// (LogDeviceInterfaces).

#include "console/Mainwindowlink.h"

namespace veltrane::autoconnect {

void LogSelectedDeviceInterfaces(console::MainWindowLink& window);

} // namespace veltrane::autoconnect
