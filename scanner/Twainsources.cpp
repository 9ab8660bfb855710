/*
 * Serves the settings dialog's TWAIN needs through the scan window and source picker held in
 * ScannerForms. Every method checks for a missing form and answers with failure or nothing.
 * PreparePicker must come before RunPicker: prepared_ records a successful preparation and is used
 * up by the next run, whatever that run's outcome.
 */
#include "scanner/Twainsources.h"

#include "link/Debugprint.h"
#include "scanner/Datasourcedialog.h"
#include "scanner/Netscanfm.h"
#include "scanner/Networkscanner.h"

namespace veltrane::scanner {

bool ScanWindowTwainSources::MakeTwainReady()
{
    TNetScanFm* scan = forms_.NetScanFm;
    if (scan == nullptr)
        return false;
    // TwainReady is set before InitTWAIN. The driver is only tried while the flag is 0, and
    // without a driver the flag stays 0 and this returns false.
    if (scan->TwainReady == 0 && scan->Ombrel.IsTwainDriverAvailable()) {
        scan->TwainReady = 1;
        scan->Ombrel.InitTWAIN();
    }
    return scan->TwainReady != 0;
}

uint16_t ScanWindowTwainSources::DsmIdentity(uint16_t message, platform::TW_IDENTITY& identity)
{
    TNetScanFm* scan = forms_.NetScanFm;
    // With no scan window, the registry lookup fails with TWRC_FAILURE instead of reaching the
    // component.
    return scan != nullptr ? scan->Ombrel.DsmIdentity(message, identity) : platform::TWRC_FAILURE;
}

void ScanWindowTwainSources::PreparePicker(const std::string& vid, const QPoint& topLeft)
{
    // Cleared first, so a preparation that returns early below cannot leave an older one valid.
    prepared_ = false;
    TDataSrcDlg* picker = forms_.DataSrcDlg;
    // A picker that is showing already (the Network Scanner action's) keeps its list: its
    // rows point into the table that a refill would overwrite.
    if (picker == nullptr || picker->isVisible())
        return;
    picker->SetScanWindow(forms_.NetScanFm);
    picker->Vid = vid;
    picker->PickOnly = 1;
    // Emptied so that a pick from an earlier run is not returned when this run is cancelled.
    picker->Result.clear();
    picker->move(topLeft);
    picker->FillSourceList();
    prepared_ = true;
}

std::optional<std::string> ScanWindowTwainSources::RunPicker()
{
    TDataSrcDlg* picker = forms_.DataSrcDlg;
    // The flag is copied and cleared before any check, so each preparation serves exactly one
    // RunPicker.
    const bool prepared = prepared_;
    prepared_ = false;
    if (!prepared || picker == nullptr || picker->isVisible()) {
        link::DebugPrint("[%d] scanner Change: the source picker is not ready", __LINE__);
        return std::nullopt;
    }
    // exec() returns 1 for accept. A cancel, or an accept without a chosen caption, answers
    // nothing.
    if (picker->exec() != 1 || picker->Result.empty())
        return std::nullopt;
    return picker->Result;
}

} // namespace veltrane::scanner
