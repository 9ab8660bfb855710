#include "scanner/Scannersubsystem.h"

#include "scanner/Datasourcedialog.h"
#include "scanner/Netscanfm.h"
#include "scanner/Netwiasaveform.h"
#include "scanner/Netwiasetform.h"

namespace veltrane::scanner {

std::vector<console::WindowClaim> ScannerSubsystem::Claims()
{
    return {
        { "Action_AConnectScan",
            [this](console::MainWindowLink& window) { Action_AConnectScanExecute(window, Forms); }, {} },
        { "SBtn_AConnectScan", {}, {} },
        { "MItem_AConnectScan", {}, {} },
    };
}

namespace {

    // The pointer is emptied when the form table frees the form.
    template <typename Form> std::unique_ptr<QWidget> Keep(std::unique_ptr<Form> form, Form*& pointer)
    {
        pointer = form.get();
        QObject::connect(form.get(), &QObject::destroyed, [&pointer] { pointer = nullptr; });
        return form;
    }

} // namespace

std::unique_ptr<QWidget> ScannerSubsystem::MakeForm(const std::string& name)
{
    if (name == "DataSrcDlg")
        return Keep(std::make_unique<TDataSrcDlg>(nullptr, Forms.NetScanFm), Forms.DataSrcDlg);
    if (name == "NetScanFm") {
        // The picker, made before it, lists and sets this window's sources.
        auto form = Keep(std::make_unique<TNetScanFm>(), Forms.NetScanFm);
        if (Forms.DataSrcDlg)
            Forms.DataSrcDlg->SetScanWindow(Forms.NetScanFm);
        return form;
    }
    if (name == "NetWIASaveFm")
        return Keep(std::make_unique<TNetWIASaveFm>(), Forms.NetWIASaveFm);
    if (name == "NetWIASetFm")
        return Keep(std::make_unique<TNetWIASetFm>(), Forms.NetWIASetFm);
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
