/*
 * Serves the auto-connect settings dialog's scanner needs from the scan window in the console's
 * forms. TWAIN readiness starts lazily on the first ask. Source identity requests pass through to
 * the window's acquisition component. The picker shows nothing. InstallTwainSources hands one
 * static instance to autoconnect.
 */
#include "app/Twainsources.h"

#include "console/Forms.h"
#include "link/Debugprint.h"
#include "scanner/Netscanfm.h"

namespace veltrane::app {

namespace {

    scanner::TNetScanFm* ScanWindow()
    {
        return qobject_cast<scanner::TNetScanFm*>(console::NetScanFm);
    }

} // namespace

bool ScanWindowTwainSources::MakeTwainReady()
{
    scanner::TNetScanFm* scan = ScanWindow();
    if (scan == nullptr)
        return false;
    // TWAIN is initialised at most once, and only while its driver is available; until then every
    // call answers false.
    if (scan->TwainReady == 0 && scan->Ombrel.IsTwainDriverAvailable()) {
        scan->TwainReady = 1;
        scan->Ombrel.InitTWAIN();
    }
    return scan->TwainReady != 0;
}

uint16_t ScanWindowTwainSources::DsmIdentity(uint16_t message, platform::TW_IDENTITY& identity)
{
    scanner::TNetScanFm* scan = ScanWindow();
    // Without a scan window the request fails with TWRC_FAILURE rather than reaching a driver
    // manager.
    return scan != nullptr ? scan->Ombrel.DsmIdentity(message, identity) : platform::TWRC_FAILURE;
}

void ScanWindowTwainSources::PreparePicker(const std::string&, const QPoint&) { }

std::optional<std::string> ScanWindowTwainSources::RunPicker()
{
    link::DebugPrint("[%d] scanner Change: no source picker in this program", __LINE__);
    return std::nullopt;
}

void InstallTwainSources()
{
    static ScanWindowTwainSources sources;
    autoconnect::InstallTwainSourceAccess(&sources);
}

} // namespace veltrane::app
