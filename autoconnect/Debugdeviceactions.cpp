/*
 * Carries out the debug panel's two device actions on the main window's selected device.
 * LogSelectedDeviceInterfaces passes the device's identity to LogDeviceInterfaces.
 * AutoConnectTestOfSelectedDevice first checks that device identification finds a usable function,
 * then fills a fresh AutoConnectInfo from the selection and runs the shared settings dialog
 * modally on it. On OK, ApplyKind brings the printer list and then the fax list in line with that
 * record. LogEntries writes both of the device's entries before (">>>") and after ("<<<").
 */
#include "autoconnect/Debugdeviceactions.h"

#include "autoconnect/Autoconnectentry.h"
#include "autoconnect/Autoconnectinfo.h"
#include "autoconnect/Autoconnectlists.h"
#include "autoconnect/Autoconnectsavingform.h"
#include "autoconnect/Autoconnectsettingform.h"
#include "autoconnect/Deviceinterfacelog.h"
#include "console/Appglobals.h"
#include "console/Formparts.h"
#include "console/Forms.h"
#include "link/Debugprint.h"
#include "link/Reg_function.h"
#include "platform/MessageBox.h"

#include <optional>
#include <string>

namespace veltrane::autoconnect {

namespace {

    // The device's printer and fax entries, as found, to the log.
    void LogEntries(const AutoConnectLists& lists, const console::DeviceCopy& device, const char* mark)
    {
        // One pass for the printer entry, one for the fax entry; an index below 0 is logged as
        // found.
        for (const bool isPrinter : { true, false }) {
            std::string queue;
            const int index = lists.FindAutoConnectEntry(device, queue, isPrinter);
            link::WriteDebugLog(std::string(mark) + (isPrinter ? " ACPIndex" : " ACFIndex") + " : Index : "
                + std::to_string(index) + " - Driver : " + queue);
        }
    }

    // The record's server and device texts under the names BindingOf reads.
    struct RecordDevice {
        // References into an AutoConnectInfo, so a RecordDevice must not outlive that record;
        // ApplyKind builds and uses one within one block.
        const std::string& ServerName;
        const std::string& ServerIp;
        const std::string& ServerMac;
        const std::string& Vid;
        const std::string& Pid;
        const std::string& Serial;
        const std::string& DeviceType;
        const std::string& Manufacturer;
        const std::string& Product;
    };

    // One kind (printer or fax) after the dialog's OK, as the stored record says.
    void ApplyKind(AutoConnectLists& lists, const AutoConnectInfo& record, const console::DeviceCopy& device,
        bool isPrinter)
    {
        const bool enabled = (isPrinter ? record.PrinterEnable : record.FaxEnable) != 0;
        const std::string& name = isPrinter ? record.PrinterName : record.FaxName;
        const std::string& port = isPrinter ? record.PrinterPort : record.FaxPort;
        std::string found;
        int index = lists.FindAutoConnectEntry(device, found, isPrinter);
        // Four cases: enabled with a queue other than the entry's adds or rewrites the entry;
        // enabled with the same queue leaves it; disabled with an entry removes it; disabled
        // without one does nothing.
        if (enabled && name != found) {
            const RecordDevice named { record.ServerName, record.ServerIP, record.ServerMAC, record.DeviceVid,
                record.DevicePid, record.DeviceSNo, record.DeviceType, record.DeviceManufacturer,
                record.DeviceProduct };
            const AutoConnectBinding binding = BindingOf(named, name, port, isPrinter);
            // The notice is a local of this block, so it stays up while the list changes and goes
            // when the block ends.
            SavingNotice notice;
            notice.Repaint();
            // A rewritten entry's thread is stopped before its texts change (RewriteEntry
            // does that); a failed rewrite adds nothing.
            if (index < 0)
                index = lists.AddEntry(binding, isPrinter);
            else if (!lists.RewriteEntry(index, binding, isPrinter))
                return;
            // The thread starts for the index just added or rewritten, before SortList can move
            // entries and change that index.
            isPrinter ? lists.StartPrintThreads(false, index) : lists.StartFaxThreads(false, index);
            lists.SortList(isPrinter);
        } else if (!enabled && index >= 0) {
            SavingNotice notice;
            notice.Repaint();
            lists.RemoveEntry(index, isPrinter);
        }
    }

} // namespace

void LogSelectedDeviceInterfaces(console::MainWindowLink& window)
{
    // With no device selected nothing is logged.
    const std::optional<console::DeviceCopy> selected = window.SelectedDevice();
    if (!selected)
        return;
    LogDeviceInterfaces(selected->Device.Vid, selected->Device.Pid, selected->Device.Serial);
}

void AutoConnectTestOfSelectedDevice(console::MainWindowLink& window, AutoConnectLists& lists)
{
    const std::optional<console::DeviceCopy> selected = window.SelectedDevice();
    if (!selected)
        return;
    const console::DeviceData& device = selected->Device;
    // Only the function flags are wanted here, so no driver names are collected.
    const link::USBClass kinds = link::WhatInterface(device.Vid, device.Pid, device.Serial, true, nullptr);
    // Refused when nothing is found, or when an unknown function is found with neither printer nor
    // scanner. Flags UNKNOWN and HID are refused; UNKNOWN and PRINTER go on.
    if (kinds == 0
        || ((kinds & link::USBCLASS_UNKNOWN) != 0 && (kinds & link::USBCLASS_PRINTER) == 0
            && (kinds & link::USBCLASS_SCANNER) == 0)) {
        const std::string title = console::ApplicationTitle();
        platform::ShowMessageBox(
            title, "Vid_" + device.Vid + " Pid_" + device.Pid + " : Can not find device in Registry EnumUSB");
        platform::ShowMessageBox(title, "Please install the device driver then set Auto-Connect again!!");
        return;
    }
    // The settings dialog is the shared console::AutoConnectFm; if it is not a TAutoConnectFm the
    // test stops silently.
    auto* dialog = qobject_cast<TAutoConnectFm*>(console::AutoConnectFm);
    if (dialog == nullptr)
        return;

    AutoConnectInfo record;
    record.ServerName = selected->Server.Name;
    record.ServerIP = selected->Server.Ip;
    record.ServerMAC = selected->Server.MacText;
    record.DeviceVid = device.Vid;
    record.DevicePid = device.Pid;
    record.DeviceSNo = device.Serial;
    record.DeviceType = device.DeviceType;
    record.DeviceManufacturer = device.Manufacturer;
    record.DeviceProduct = device.Product;
    // The dialog works on this local record and is given the bus handle, device number and owner
    // it needs for the device.
    dialog->Setting = &record;
    dialog->BusHandle = selected->Server.BusHandle;
    dialog->DeviceNo = device.DeviceNo;
    dialog->Owner = device.Owner;
    LogEntries(lists, *selected, ">>>");

    console::RunModal(*dialog);
    // Cleared right after the modal run so the dialog holds no pointer to the local record once
    // this function returns.
    dialog->Setting = nullptr;
    // Cancel changes no list; the record is applied to both kinds only on OK.
    if (dialog->result() == QDialog::Accepted) {
        ApplyKind(lists, record, *selected, true);
        ApplyKind(lists, record, *selected, false);
        // The selection is applied again so the window shows the device's new state.
        window.ReapplySelection();
    }
    LogEntries(lists, *selected, "<<<");
}

} // namespace veltrane::autoconnect
