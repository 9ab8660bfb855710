/*
 * Wires auto-connect printing, fax and scanner import into the main window. Claims maps the
 * window's component names to a handler and an optional enabled test on the current selection, and
 * MakeForm builds the named forms. FillDeviceRecord looks up each refreshed device's printer and
 * fax entries, and WindowClosing stops the threads. Handlers that need the auto-connect lists
 * capture `this`, so they reach this subsystem's own lists_; the others act only through the
 * window link. The three scanner-import items share one helper that stores a single switch value
 * for the selected device.
 */
#include "autoconnect/Autoconnectsubsystem.h"

#include "autoconnect/Addprinterdialog.h"
#include "autoconnect/Debugdeviceactions.h"
#include "autoconnect/Autoconnectactions.h"
#include "autoconnect/Autoconnectsavingform.h"
#include "autoconnect/Autoconnectsettingform.h"
#include "autoconnect/Autoform.h"
#include "autoconnect/Autoprintapplydialog.h"
#include "autoconnect/Printerautoshare.h"
#include "autoconnect/Printersetup.h"
#include "autoconnect/Setprinter.h"
#include "console/Appglobals.h"
#include "console/Forms.h"
#include "platform/MessageBox.h"

namespace veltrane::autoconnect {

namespace {

    // Enabled test for the claims that act on a server: true once the selection holds a server,
    // whether or not a device is selected too.
    bool ServerSelected(const console::WindowSelection& selection)
    {
        return selection.Server.has_value();
    }

    bool DeviceSelected(const console::WindowSelection& selection)
    {
        return selection.Device.has_value();
    }

    // One scanner-import item on the selected device, a copy of its node's record.
    void ChangeSelectedDevice(console::MainWindowLink& window, ScanImport change)
    {
        // With no device selected nothing is stored and nothing is said.
        const std::optional<console::DeviceCopy> selected = window.SelectedDevice();
        if (!selected)
            return;
        const console::DeviceData& device = selected->Device;
        // The record is keyed by the server's MAC text and the device's VID, PID and serial, so
        // the same device behind another server has a record of its own; a failed store is only
        // reported, never retried.
        if (!StoreScanImport(console::kSettingsKey, selected->Server.MacText, device.Vid, device.Pid,
                device.Serial, change))
            platform::ShowMessageBox(console::ApplicationTitle(), kDeviceSettingsNotSaved);
    }

} // namespace

std::vector<console::WindowClaim> AutoConnectSubsystem::Claims()
{
    // Builds a Delete claim; isPrinter picks the printer or fax list both for the handler and for
    // the enabled test, which needs a selected device that the lists' DeleteApplies accepts for
    // that kind.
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
    // The Set claims need only a selected device, unlike Delete, which also asks the lists.
    const auto setClaim = [this](const char* name, bool isPrinter) {
        return console::WindowClaim { name,
            [this, isPrinter](console::MainWindowLink& window) {
                if (isPrinter)
                    Action_AConnectPrintSetExecute(window, lists_);
                else
                    Action_AConnectFaxSetExecute(window, lists_);
            },
            DeviceSelected };
    };
    // Entries given {} leave their handler or enabled test empty, as the two pop-up menus do with
    // both.
    return {
        { "Action_SetPrinter", Action_SetPrinterExecute, ServerSelected },
        { "MItem_AddPrinter", Action_SetPrinterExecute, ServerSelected },
        { "MItem_SetImportImageFromWIA", MItem_SetImportImageFromWIAClick, DeviceSelected },
        { "MItem_SetImportImageFromTWAIN", MItem_SetImportImageFromTWAINClick, DeviceSelected },
        { "MItem_DelImportImageFromNetworkScanner", MItem_DelImportImageFromNetworkScannerClick,
            DeviceSelected },
        deleteClaim("Action_AConnectPrintDel", true),
        deleteClaim("Action_AConnectFaxDel", false),
        { "Timer_DelPrintDialog",
            [this](console::MainWindowLink& window) { lists_.Timer_DelPrintDialogTimer(window); }, {} },
        setClaim("Action_AConnectPrintSet", true),
        setClaim("Action_AConnectFaxSet", false),
        { "AutoConnectPrinterList1", AutoConnectPrinterList1Click, {} },
        { "AutoConnectFaxList1", AutoConnectFaxList1Click, {} },
        // The tool buttons pop up the Set and Delete items of their kind.
        { "SBtn_AConnectPrint", SBtn_AConnectPrintClick, DeviceSelected },
        { "SBtn_AConnectFax", SBtn_AConnectFaxClick, DeviceSelected },
        { "PopupMenu_ForAutoConnectPrinter", {}, {} },
        { "PopupMenu_ForAutoConnectFax", {}, {} },
        { "Timer_AskUser", [this](console::MainWindowLink& window) { Timer_AskUserTimer(window, lists_); }, {} },
        { "Btn_DeviceDriverInfo", LogSelectedDeviceInterfaces, {} },
        { "Btn_Test", [this](console::MainWindowLink& window) { AutoConnectTestOfSelectedDevice(window, lists_); },
            {} },
    };
}

std::unique_ptr<QWidget> AutoConnectSubsystem::MakeForm(const std::string& name)
{
    // The printer setup form is looked up each time the lambda is called, not when this form is
    // made, so it is found even if it is made or replaced later.
    if (name == "AddPrinterForm")
        return std::make_unique<TAddPrinterForm>(
            nullptr, [] { return qobject_cast<TPrinterSetupForm*>(console::PrinterSetupForm); });
    if (name == "PrinterSetupForm")
        return std::make_unique<TPrinterSetupForm>();
    if (name == "ShowAutoConnectDlg")
        return std::make_unique<TShowAutoConnectDlg>(lists_);
    if (name == "AutoConnectSavingFm")
        return std::make_unique<TAutoConnectSavingFm>();
    if (name == "AutoShareFm")
        return std::make_unique<TAutoShareFm>(lists_);
    if (name == "AutoPrintApplyDlg")
        return std::make_unique<TAutoPrintApplyDlg>(lists_);
    if (name == "AutoConnectFm")
        return std::make_unique<TAutoConnectFm>();
    // Names that are not this subsystem's forms yield nullptr.
    return nullptr;
}

void AutoConnectSubsystem::FillDeviceRecord(
    const console::ServerIdentity& server, console::DeviceData& device)
{
    // Two separate lookups with the same server MAC, device identity and server IP; the bool picks
    // the printer list (true) or the fax list.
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

void Action_SetPrinterExecute(console::MainWindowLink& window)
{
    // Does nothing when the global AddPrinterForm is missing or is not a TAddPrinterForm.
    if (auto* form = qobject_cast<TAddPrinterForm*>(console::AddPrinterForm))
        SetPrinter(window, *form);
}

void MItem_SetImportImageFromWIAClick(console::MainWindowLink& window)
{
    ChangeSelectedDevice(window, ScanImport::FromWia);
}

void MItem_SetImportImageFromTWAINClick(console::MainWindowLink& window)
{
    ChangeSelectedDevice(window, ScanImport::FromTwain);
}

void MItem_DelImportImageFromNetworkScannerClick(console::MainWindowLink& window)
{
    ChangeSelectedDevice(window, ScanImport::Off);
}

void InstallAutoConnect()
{
    // Install, Remove and TheAutoConnectLists all go through TheSubsystem<AutoConnectSubsystem>(),
    // so the lists handed out are those of the instance installed here.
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
