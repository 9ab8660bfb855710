/*
 * Hooks the network scanner into the main window's subsystem registry. Claims hands the registry
 * the Network Scanner action's handler. MakeForm builds the scanner's forms by name and records
 * each in Forms through QPointers, so the forms and the handler can reach one another. The picker
 * and the scan window may be made in either order, and each is linked to the other once both
 * exist.
 */
#include "scanner/Scannersubsystem.h"

#include "scanner/Datasourcedialog.h"
#include "scanner/Netscanfm.h"
#include "scanner/Netwiasaveform.h"
#include "scanner/Netwiasetform.h"
#include "scanner/Savefilefm.h"

namespace veltrane::scanner {

namespace {

    // The QPointer is set before ownership moves out as a QWidget. Qt clears it when the form is
    // destroyed, so later users see null rather than a dangling pointer.
    template <typename Form> std::unique_ptr<QWidget> Keep(std::unique_ptr<Form> form, QPointer<Form>& pointer)
    {
        pointer = form.get();
        return form;
    }

} // namespace

std::vector<console::WindowClaim> ScannerSubsystem::Claims()
{
    // Only the action has a handler; the tool button and the menu item are claimed with empty
    // entries.
    return {
        { "Action_AConnectScan",
            [this](console::MainWindowLink& window) { Action_AConnectScanExecute(window, Forms); }, {} },
        { "SBtn_AConnectScan", {}, {} },
        { "MItem_AConnectScan", {}, {} },
    };
}

std::unique_ptr<QWidget> ScannerSubsystem::MakeForm(const std::string& name)
{
    if (name == "DataSrcDlg")
        return Keep(std::make_unique<TDataSrcDlg>(nullptr, Forms.NetScanFm), Forms.DataSrcDlg);
    if (name == "NetScanFm") {
        auto form = Keep(std::make_unique<TNetScanFm>(), Forms.NetScanFm);
        // The picker, made before it, lists and sets this window's sources.
        if (Forms.DataSrcDlg)
            Forms.DataSrcDlg->SetScanWindow(Forms.NetScanFm);
        return form;
    }
    if (name == "NetWIASaveFm")
        return Keep(std::make_unique<TNetWIASaveFm>(), Forms.NetWIASaveFm);
    if (name == "NetWIASetFm")
        return Keep(std::make_unique<TNetWIASetFm>(), Forms.NetWIASetFm);
    // The save-file form is not recorded in Forms.
    if (name == "SaveFileFm")
        return std::make_unique<TSaveFileFm>();
    // Names this subsystem does not make get null, leaving them to the window's placeholders.
    return nullptr;
}

void InstallScanner()
{
    console::InstallSubsystem(console::TheSubsystem<ScannerSubsystem>());
}

void RemoveScanner()
{
    console::RemoveSubsystem(console::TheSubsystem<ScannerSubsystem>());
}

} // namespace veltrane::scanner
