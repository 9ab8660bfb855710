#pragma once
// The main window's auto-connect commands, which the auto-connect subsystem takes over by
// name: Set Auto-Connect Printer and Fax (the printer choice on the selected device), the
// Tools menu's list windows, the two tool buttons with their pop-up menus, and
// Timer_AskUser, whose tick offers a binding for the first printer in the tree that has a
// queue on this computer that the printer choice would take, and no binding yet (the
// printers are read away from the window; the question comes when they are). The edition
// hides the commands and never starts the timer.

#include "console/Mainwindowlink.h"

namespace veltrane::autoconnect {

class AutoConnectLists;

// Bind the selected device's printer (fax) function through the printer choice, then
// start, restart or leave the entry's thread as the choice left it.
void Action_AConnectPrintSetExecute(console::MainWindowLink& window, AutoConnectLists& lists);
void Action_AConnectFaxSetExecute(console::MainWindowLink& window, AutoConnectLists& lists);
// The list windows.
void AutoConnectPrinterList1Click(console::MainWindowLink& window);
void AutoConnectFaxList1Click(console::MainWindowLink& window);
// The tool buttons: their pop-up menus below them.
void SBtn_AConnectPrintClick(console::MainWindowLink& window);
void SBtn_AConnectFaxClick(console::MainWindowLink& window);
// One tick of Timer_AskUser; none while the printers of an earlier tick are being read.
void Timer_AskUserTimer(console::MainWindowLink& window, AutoConnectLists& lists);

// Fills the members ServerName, ServerIp, ServerMac, Vid, Pid, Serial, DeviceType,
// Manufacturer and Product, which the printer choice and the question share, from a
// device node's copy.
template <class DeviceForm> void FillDeviceMembers(DeviceForm& form, const console::DeviceCopy& device)
{
    form.ServerName = device.Server.Name;
    form.ServerIp = device.Server.Ip;
    form.ServerMac = device.Server.MacText;
    form.Vid = device.Device.Vid;
    form.Pid = device.Device.Pid;
    form.Serial = device.Device.Serial;
    form.DeviceType = device.Device.DeviceType;
    form.Manufacturer = device.Device.Manufacturer;
    form.Product = device.Device.Product;
}

// The interval of Timer_AskUser after its first tick, in milliseconds.
inline constexpr int kAskUserIntervalMs = 10000;

} // namespace veltrane::autoconnect
