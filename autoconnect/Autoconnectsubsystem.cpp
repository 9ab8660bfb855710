#include "autoconnect/Autoconnectsubsystem.h"

namespace veltrane::autoconnect {

std::vector<console::WindowClaim> AutoConnectSubsystem::Claims()
{
    const auto deleteClaim = [this](const char* name, bool isPrinter) {
        return console::WindowClaim { name,
            [this, isPrinter](console::MainWindowLink& window) {
                if (isPrinter)
                    lists_.Action_AConnectPrintDelExecute(window);
                else
                    lists_.Action_AConnectFaxDelExecute(window);
            },
            [this, isPrinter](const console::WindowSelection& selection) {
                return selection.Device && lists_.DeleteApplies(*selection.Device, isPrinter);
            } };
    };
    return {
        deleteClaim("Action_AConnectPrintDel", true),
        deleteClaim("Action_AConnectFaxDel", false),
        { "Timer_DelPrintDialog",
            [this](console::MainWindowLink& window) { lists_.Timer_DelPrintDialogTimer(window); }, {} },
    };
}

void AutoConnectSubsystem::FillDeviceRecord(
    const console::ServerIdentity& server, console::DeviceData& device)
{
    device.AutoConnectPrinterIndex = lists_.FindAutoConnectEntry(
        server.MacText, device.Identity, device.AutoConnectPrinterName, true, server.Ip);
    device.AutoConnectFaxIndex = lists_.FindAutoConnectEntry(
        server.MacText, device.Identity, device.AutoConnectFaxName, false, server.Ip);
}

void AutoConnectSubsystem::WindowClosing(console::MainWindowLink&)
{
    // Every thread ends while the devices can still be unlocked through their servers'
    // buses and the printers given back their hold state.
    lists_.StopAllThreads();
}

void InstallAutoConnect()
{
    console::InstallSubsystem(console::TheSubsystem<AutoConnectSubsystem>());
}

void RemoveAutoConnect()
{
    console::RemoveSubsystem(console::TheSubsystem<AutoConnectSubsystem>());
}

AutoConnectLists& TheAutoConnectLists()
{
    return console::TheSubsystem<AutoConnectSubsystem>().Lists();
}

} // namespace veltrane::autoconnect
