#pragma once
// Network Scanner, the main window's action on a device node: checks that the device is a
// scanner with a driver, chooses the WIA-style path or the TWAIN path (source picker, then
// the scan window), takes the device for this PC (claim, then an automatic lock of 1200
// seconds), runs the path's windows and gives the lock back afterwards. The device stays
// claimed. Runs on the GUI thread; the device is a copy taken when the action starts, so
// a tree refresh meanwhile changes nothing of it, and the selection is found again by the
// server's MAC and bus and the device's IDs at the end.

#include "scanner/Datasourcedialog.h"
#include "scanner/Netscanfm.h"
#include "scanner/Netwiasaveform.h"
#include "scanner/Netwiasetform.h"

#include <QPointer>

#include <string>

namespace veltrane::console {
class MainWindowLink;
}

namespace veltrane::scanner {

// The windows the action runs; each pointer empties itself when its window goes.
struct ScannerForms {
    QPointer<TDataSrcDlg> DataSrcDlg;
    QPointer<TNetScanFm> NetScanFm;
    QPointer<TNetWIASetFm> NetWIASetFm;
    QPointer<TNetWIASaveFm> NetWIASaveFm;
};

// The vendor whose devices take the TWAIN path always, and the one whose devices are
// never checked against the device tree.
inline constexpr const char* kAlwaysTwainVendor = "04E8";
inline constexpr const char* kUnidentifiedScannerVendor = "08A6";

// The whole action on the window's selected device; nothing when no device node is
// selected, or while a run of it is under way (its windows process messages).
void Action_AConnectScanExecute(console::MainWindowLink& window, const ScannerForms& forms);

// The 2-second wait after the lock: ten steps of processing messages and 200 ms asleep.
// Tests put a function of their own in place of the sleep.
extern void (*ScanActionSleepForTests)(int ms);

} // namespace veltrane::scanner
