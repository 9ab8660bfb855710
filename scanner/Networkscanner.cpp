/*
 * Runs the Network Scanner action from start to end in one call on the GUI thread. It checks the
 * driver, picks WIA or TWAIN, claims and locks the device over the server's bus, waits two
 * seconds, runs the chosen windows, then selects the device again and unlocks it. RunScope keeps a
 * second run from starting while those windows pump messages. ButtonBusy shows the hourglass
 * around the blocking bus calls. A return after the claim keeps the claim but takes no lock.
 */
#include "scanner/Networkscanner.h"

#include "autoconnect/Autoconnectinfo.h"
#include "console/Appglobals.h"
#include "console/Mainwindowlink.h"
#include "console/Reconst.h"
#include "console/Reconst_uds.h"
#include "link/Debugprint.h"
#include "link/Netadapter.h"
#include "link/Reg_function.h"
#include "link/Uds_function.h"
#include "platform/MessageBox.h"
#include "platform/MessagePump.h"
#include "scanner/Datasourcedialog.h"
#include "scanner/Netscanfm.h"
#include "scanner/Netwiascan.h"
#include "scanner/Scanmessages.h"

#include <QAction>
#include <QLabel>
#include <QWidget>

#include <chrono>
#include <thread>

namespace veltrane::scanner {

// Null in normal runs, so Sleep really sleeps; a test sets it to take the place of each 200 ms
// wait.
void (*ScanActionSleepForTests)(int ms) = nullptr;

namespace {

    using link::WriteDebugLog;

    const char* const kInstallDriver = "Please install the scanner driver then use Network Scanner !";
    // 1200 s is twenty minutes; the debug log below writes the same figure.
    constexpr uint32_t kLockSeconds = 1200;

    // Set and cleared only by RunScope. The action checks it first, so a click that arrives while
    // a run's windows pump messages does nothing.
    bool gRunning = false;

    void Message(const std::string& text)
    {
        platform::ShowMessageBox(console::ApplicationTitle(), text);
    }

    // The device as the user knows it: its maker and product, else the scanner's name in
    // the device tree.
    std::string DeviceName(const console::DeviceData& device, const link::DeviceDriverInfo& names)
    {
        // Example: "Acme" and "S100" give "Acme S100", a product alone gives "S100", and only when
        // both are empty is the tree's scanner name used.
        std::string name = device.Manufacturer;
        if (!device.Product.empty())
            name += (name.empty() ? "" : " ") + device.Product;
        return name.empty() ? names.ScannerName : name;
    }

    void Sleep(int ms)
    {
        if (ScanActionSleepForTests)
            ScanActionSleepForTests(ms);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    // One run at a time: the action is off while its windows process messages, and back
    // as it was when the run ends, however it ends.
    class RunScope {
    public:
        // The action is found by its object name and may be missing; then gRunning alone guards
        // the run. The earlier enabled state is kept, so a run never enables an action that was
        // off.
        explicit RunScope(console::MainWindowLink& window)
            : action_(qobject_cast<QAction*>(window.ClaimedComponent("Action_AConnectScan")))
        {
            gRunning = true;
            if (action_) {
                wasEnabled_ = action_->isEnabled();
                action_->setEnabled(false);
            }
        }
        ~RunScope()
        {
            if (action_)
                action_->setEnabled(wasEnabled_);
            gRunning = false;
        }
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;

    private:
        QAction* action_;
        bool wasEnabled_ = false;
    };

    // The button's hourglass while the device is taken, and back to normal.
    void ButtonBusy(console::MainWindowLink& window, bool busy)
    {
        auto* button = qobject_cast<QWidget*>(window.ClaimedComponent("SBtn_AConnectScan"));
        if (!button)
            return;
        if (busy)
            button->setCursor(Qt::BusyCursor);
        else
            button->unsetCursor();
        // repaint draws the cursor change now rather than on a later pass of the event loop.
        button->repaint();
    }

    // The server the run took the device on is still in the tree. (A server that left it
    // and came back has another bus: a request on the old one fails harmlessly.)
    bool ServerStillListed(console::MainWindowLink& window, const console::ServerIdentity& server)
    {
        // Servers are matched by their MAC text only.
        for (const console::ServerIdentity& node : window.ServerNodes())
            if (node.MacText == server.MacText)
                return true;
        return false;
    }

} // namespace

void Action_AConnectScanExecute(console::MainWindowLink& window, const ScannerForms& forms)
{
    if (gRunning)
        return;
    // A copy: the tree may drop the node while the windows below are open.
    const std::optional<console::DeviceCopy> selected = window.SelectedDevice();
    if (!selected)
        return;
    // From here on, every return restores the action and clears gRunning through run's destructor.
    const RunScope run(window);
    const console::DeviceCopy copy = *selected;
    const console::DeviceData& device = copy.Device;
    const console::ServerIdentity& server = copy.Server;
    const std::string computerName = window.ComputerNameText();

    link::DebugPrint("Vid: %s   Pid:%s\n", device.Vid.c_str(), device.Pid.c_str());
    link::DeviceDriverInfo names;
    // WhatInterface also fills names: the scanner's name, its WIA device ID and its TWAIN source.
    // Later steps use them in the logs, in the WIA call and in the source picker.
    const link::USBClass flags = link::WhatInterface(device.Vid, device.Pid, device.Serial, true, &names);
    const std::string logDevice = "Auto-Scan >>> Vid_" + device.Vid + "&Pid_" + device.Pid;
    // Devices of kUnidentifiedScannerVendor skip both checks. For any other vendor, no flags means
    // the device is unknown, and flags without USBCLASS_SCANNER mean it is not a scanner; both get
    // the driver message.
    if (device.Vid != kUnidentifiedScannerVendor) {
        if (flags == 0) {
            WriteDebugLog(logDevice + " : Device Not Found");
            Message(kInstallDriver);
            return;
        }
        if (!(flags & link::USBCLASS_SCANNER)) {
            WriteDebugLog(logDevice + " USBClass : " + std::to_string(flags));
            Message(kInstallDriver);
            return;
        }
    }
    // These are set before the path is chosen, stay set after the run, and are read by the WIA
    // transfer for its device rules.
    ScanPid = device.Pid;
    ScanVid = device.Vid;
    WriteDebugLog(logDevice + " : Has Scanner : [WIA] : " + names.ScannerName + " " + names.ScannerDeviceId);

    autoconnect::AutoConnectInfo info;
    info.ServerName = server.Name;
    info.ServerIP = server.Ip;
    info.ServerMAC = server.MacText;
    info.DeviceVid = device.Vid;
    info.DevicePid = device.Pid;
    info.DeviceSNo = device.Serial;
    info.DeviceType = device.DeviceType;
    info.DeviceManufacturer = device.Manufacturer;
    info.DeviceProduct = device.Product;
    int storedChoice = 0;
    std::string savedTwain;
    // A stored record gives the path chosen before and the TWAIN source picked last time. Without
    // a record, storedChoice stays 0.
    if (autoconnect::ReadDeviceReg(console::kSettingsKey, info)) {
        storedChoice = info.ScanIndex;
        savedTwain = info.ScanNameTwain;
        WriteDebugLog("Auto-Scan >>> ScanIndex : " + std::to_string(storedChoice) + ", [WIA] : " + info.ScanNameWIA
            + ", [Twain] : " + info.ScanNameTwain);
    }

    int winVer = 0;
    link::GetWindowsVersion(&winVer);
    // Example: vendor 04E8 always takes TWAIN. Any other vendor takes WIA when the version has the
    // Vista/7 flag or when ScanIndex was 1, and TWAIN otherwise.
    const bool wia = device.Vid != kAlwaysTwainVendor && ((winVer & link::WINVER_VISTA_7) || storedChoice == 1);
    TNetScanFm* scanWindow = forms.NetScanFm;
    if (!wia) {
        // TWAIN is made ready once for the program's life.
        if (scanWindow && !scanWindow->TwainReady && scanWindow->Ombrel.IsTwainDriverAvailable()) {
            scanWindow->TwainReady = 1;
            scanWindow->Ombrel.InitTWAIN();
        }
        if (!scanWindow || !scanWindow->TwainReady || !forms.DataSrcDlg) {
            Message(console::LoadResourceString(console::SNo_TWAIN_Driver));
            return;
        }
    } else {
        if (names.ScannerDeviceId.empty()) {
            WriteDebugLog(logDevice + " : no WIA device ID");
            Message(kInstallDriver);
            return;
        }
        // Without the two step windows the action ends silently, before any device call.
        if (!forms.NetWIASetFm || !forms.NetWIASaveFm)
            return;
    }
    const platform::BusHandle bus = server.BusHandle;
    if (bus == console::kNoBusHandle) {
        Message(console::LoadResourceString(console::SFail_Connect));
        return;
    }

    // The claim is skipped when this PC already owns the device. The busy cursor is drawn and
    // messages are pumped before the blocking calls.
    ButtonBusy(window, true);
    platform::ProcessMessages();
    if (device.Owner != computerName && !link::ClaimDevice(bus, device.DeviceNo)) {
        ButtonBusy(window, false);
        Message(console::LoadResourceString(console::SFail_Connect));
        return;
    }
    WriteDebugLog("Auto-Scan >>> Lock Timeout : 1200");
    const bool locked = link::LockDevice(bus, device.DeviceNo, link::LOCK_KIND_AUTO, kLockSeconds);
    ButtonBusy(window, false);
    // A refused lock leaves the claim made above in place.
    if (!locked) {
        // Another PC took the device between the claim and the lock.
        Message(ScannerInUseText(DeviceName(device, names), LockRefusedText()));
        return;
    }
    // Messages are pumped between the sleeps, so the window keeps repainting during the wait.
    for (int i = 0; i < 10; ++i) {
        platform::ProcessMessages();
        Sleep(200);
    }

    bool pickerCancelled = false;
    if (wia) {
        // The log is shown only in debug mode. One manager serves every pass of the loop.
        // ShutdownWia follows whatever the passes return, since WiaScan returns -1 for done,
        // cancelled and failed alike.
        forms.NetWIASaveFm->ShowLog(window.InDebugMode());
        CreateWiaDeviceManager();
        int result = 0;
        do {
            link::DebugPrint("[%d] d=%s", 7198, names.ScannerDeviceId.c_str());
            result = WiaScan(
                names.ScannerDeviceId, *forms.NetWIASetFm, *forms.NetWIASaveFm, DeviceName(device, names));
        } while (result == 1);
        ShutdownWia();
    } else {
        TDataSrcDlg& picker = *forms.DataSrcDlg;
        picker.SetScanWindow(scanWindow);
        picker.Vid = device.Vid;
        picker.PickOnly = 0;
        picker.FillSourceList();
        WriteDebugLog("Has Scanner : [WIA] : " + names.ScannerName + " [Twain] : " + names.TwainSource);
        picker.SelectRecommendedSource(savedTwain, names.TwainSource, names.ScannerName);
        // Only an accepted picker (1) stores the chosen source and opens the scan window. A failed
        // store is only logged, and the scan goes on.
        if (picker.exec() == 1) {
            info.ScanNameTwain = picker.Result;
            if (!autoconnect::WriteDeviceReg(console::kSettingsKey, info))
                WriteDebugLog("Auto-Scan >>> the scanner source could not be stored");
            ScanHandOver handOver;
            // The scan window gets the bus, the device number and this PC's name so that it can go
            // on working with the device; its default folder is the program's folder.
            handOver.DefaultFolder = console::ProgramFolder() + "/";
            // This PC holds the device now, whatever the tree said when the run began.
            handOver.DeviceRecord = ScanDeviceRecord { computerName, device.Vid, device.Pid, device.Serial };
            handOver.BusHandle = bus;
            handOver.DeviceNo = device.DeviceNo;
            handOver.ComputerName = computerName;
            scanWindow->HandOver(handOver);
            scanWindow->exec();
        } else {
            // Cancelling the picker leaves this run's lock standing, so the unlock below takes it
            // back.
            pickerCancelled = true;
        }
    }

    ButtonBusy(window, true);
    platform::ProcessMessages();
    // The device is selected again from the copy, since the tree may have changed while the
    // windows were open.
    window.ReselectDevice(copy);
    // The lock goes back when this run's lock still stands: the scan window gives it back
    // by itself after 3 idle minutes.
    const bool stillLocked = wia || pickerCancelled || (scanWindow && scanWindow->Locked);
    // The unlock is sent only while the server is still in the tree; the claim is not given back
    // here.
    if (stillLocked && ServerStillListed(window, server))
        link::UnlockDevice(bus, device.DeviceNo, link::LOCK_KIND_AUTO, 0);
    // Locked is cleared after every TWAIN run, so the next run starts with no lock recorded,
    // whether this run unlocked the device or the scan window already had.
    if (!wia && scanWindow)
        scanWindow->Locked = 0;
    ButtonBusy(window, false);
}

} // namespace veltrane::scanner
