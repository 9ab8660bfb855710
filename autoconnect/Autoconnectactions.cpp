#include "autoconnect/Autoconnectactions.h"

#include "autoconnect/Autoconnectinfo.h"
#include "autoconnect/Autoconnectlists.h"
#include "autoconnect/Autoconnectsavingform.h"
#include "autoconnect/Autoform.h"
#include "autoconnect/Autoprintapplydialog.h"
#include "autoconnect/Deviceinterfacelog.h"
#include "autoconnect/Printerautoshare.h"
#include "autoconnect/Printerlistreader.h"
#include "console/Appglobals.h"
#include "console/Devicedata.h"
#include "console/Formparts.h"
#include "console/Forms.h"
#include "console/Mainwindowlink.h"
#include "link/Debugprint.h"
#include "link/Reg_function.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QTimer>

#include <exception>
#include <optional>

namespace veltrane::autoconnect {

namespace {

    using link::WriteDebugLog;

    void CentreOn(QWidget& dialog, QWidget* window)
    {
        if (window != nullptr)
            dialog.move(window->geometry().center() - dialog.rect().center());
    }

    void SetAutoConnect(console::MainWindowLink& window, AutoConnectLists& lists, bool isPrinter)
    {
        auto* dialog = qobject_cast<TAutoShareFm*>(console::AutoShareFm);
        const std::optional<console::DeviceCopy> selected = window.SelectedDevice();
        if (dialog == nullptr || !selected)
            return;
        FillDeviceMembers(*dialog, *selected);
        const console::DeviceData& device = selected->Device;
        dialog->RecommendedQueue.clear();
        link::DeviceDriverInfo names;
        if ((link::WhatInterface(device.Vid, device.Pid, device.Serial, true, &names)
                & link::USBCLASS_PRINTER)
            != 0)
            dialog->RecommendedQueue = isPrinter ? names.PrinterQueue : names.FaxQueue;
        dialog->IsPrinter = isPrinter ? 1 : 0;
        dialog->PickOnly = 0;
        dialog->ChosenPrinter.clear();

        const AutoConnectList& list = isPrinter ? lists.ACPrinterList : lists.ACFaxList;
        const std::size_t before = list.size();
        lists.SelectedAutoConnectIndex = -1;
        lists.AutoConnectChanged = 0;
        CentreOn(*dialog, window.DialogParent());
        console::RunModal(*dialog);
        if (dialog->result() != QDialog::Accepted || lists.SelectedAutoConnectIndex < 0)
            return;

        {
            SavingNotice notice;
            const int index = lists.SelectedAutoConnectIndex;
            // The choice removed the entry (its thread ended there), or added or rebound it:
            // a rebound entry's old thread has ended before its texts changed.
            if (!list.empty() && lists.AutoConnectChanged == 1) {
                notice.Repaint();
                if (list.size() == before)
                    isPrinter ? lists.StopPrintThreads(false, index) : lists.StopFaxThreads(false, index);
                isPrinter ? lists.StartPrintThreads(false, index) : lists.StartFaxThreads(false, index);
            }
        }
        lists.SortList(isPrinter);
        window.ReapplySelection();
    }

    void ShowList(console::MainWindowLink& window, bool isPrinter)
    {
        auto* dialog = qobject_cast<TShowAutoConnectDlg*>(console::ShowAutoConnectDlg);
        if (dialog == nullptr)
            return;
        dialog->IsPrinter = isPrinter ? 1 : 0;
        CentreOn(*dialog, window.DialogParent());
        console::RunModal(*dialog);
        window.ReapplySelection();
    }

    void PopUpMenu(console::MainWindowLink& window, const char* buttonName, const char* menuName)
    {
        auto* button = qobject_cast<QAbstractButton*>(window.ClaimedComponent(buttonName));
        auto* menu = qobject_cast<QMenu*>(window.ClaimedComponent(menuName));
        QWidget* main = window.DialogParent();
        if (button == nullptr || menu == nullptr || main == nullptr)
            return;
        menu->popup(QPoint(main->x() + button->mapTo(main, QPoint(0, 0)).x() + 8, main->y() + 118));
        button->setDown(false);
    }

    bool IsPrinterType(const std::string& deviceType)
    {
        const std::string type = console::UpperType(deviceType);
        return type == "PRINTER" || type == "MFP";
    }

    // Whether the user is to be asked about the device: its record's AutoAskUser, or yes
    // when it has none.
    bool AsksAbout(const console::DeviceCopy& device)
    {
        AutoConnectInfo info
            = KeyedRecord(device.Server.MacText, device.Device.Vid, device.Device.Pid, device.Device.Serial);
        return !ReadDeviceReg(console::kSettingsKey, info) || info.AutoAskUser != 0;
    }

    // The queue and port the question offers for the device; none without a printer queue.
    std::optional<std::pair<std::string, std::string>> OfferedPrinter(const console::DeviceData& device)
    {
        LogDeviceInterfaces(device.Vid, device.Pid, device.Serial);
        link::DeviceDriverInfo names;
        const link::USBClass classes
            = link::WhatInterface(device.Vid, device.Pid, device.Serial, true, &names);
        const std::string prefix
            = "[AskUser] Vid_" + device.Vid + "&Pid_" + device.Pid + "&SNo_" + device.Serial;
        std::optional<std::pair<std::string, std::string>> offered;
        if ((classes & link::USBCLASS_PRINTER) != 0) {
            WriteDebugLog(prefix + " : Has Printer : Printer Name : "
                + (names.PrinterQueue.empty() ? std::string("No Install") : names.PrinterQueue));
            if (!names.FaxQueue.empty())
                WriteDebugLog(prefix + " : Has Fax : Fax Name : " + names.FaxQueue);
            if (!names.PrinterQueue.empty())
                offered.emplace(names.PrinterQueue, names.PrinterPort);
        }
        if ((classes & link::USBCLASS_PRINTER_SECOND) != 0)
            WriteDebugLog(prefix + " : Has Printer(2)");
        return offered;
    }

    // The question stays on top: over a modal window it would hide that window, whose
    // owner takes no clicks meanwhile. It waits until no modal window is open.
    bool QuestionMayShow(const console::MainWindowLink& window)
    {
        return !window.IsClosing() && !AutoPrintApplyShowing && QApplication::activeModalWidget() == nullptr;
    }

    // A device the question may offer, with its queue and port.
    struct Offer {
        console::DeviceCopy device;
        std::string queue;
        std::string port;
    };

    // Whether the device is still to be offered its queue: it has no binding, and no other
    // binding serves the queue (one job would claim both devices).
    bool StillOffered(const AutoConnectLists& lists, const Offer& offer)
    {
        std::string bound;
        if (lists.FindAutoConnectEntry(offer.device, bound, true) >= 0)
            return false;
        if (lists.BindingOfQueue(offer.queue) != AutoConnectLists::QueueBinding::None) {
            WriteDebugLog("[AskUser] " + offer.queue + " : already bound");
            return false;
        }
        return true;
    }

    // Asks about the first device whose queue the printer choice would take among the
    // printers read.
    void AskAboutFirst(
        const std::vector<Offer>& offers, const PrinterListing& listing, AutoConnectLists& lists)
    {
        console::MainWindowLink* window = console::MainWindow();
        auto* question = qobject_cast<TAutoPrintApplyDlg*>(console::AutoPrintApplyDlg);
        if (window == nullptr || question == nullptr || !QuestionMayShow(*window))
            return;
        if (!listing.Listed) {
            WriteDebugLog("[AskUser] the printers cannot be listed");
            return;
        }
        for (const Offer& offer : offers) {
            if (!StillOffered(lists, offer))
                continue;
            // A queue that the printer choice would refuse is not offered: its first job
            // would be refused at its port.
            if (!QueueChoosable(listing.Printers, offer.queue, offer.device.Device.Vid)) {
                WriteDebugLog(
                    "[AskUser] " + offer.queue + " : not listed, or its port cannot be auto-connected");
                continue;
            }
            FillDeviceMembers(*question, offer.device);
            question->PrinterQueue = offer.queue;
            question->QueuePort = offer.port;
            window->SetServerTreeEnabled(false);
            window->SetToolBarsEnabled(false);
            CentreOn(*question, window->DialogParent());
            question->show();
            return;
        }
    }

} // namespace

void Action_AConnectPrintSetExecute(console::MainWindowLink& window, AutoConnectLists& lists)
{
    SetAutoConnect(window, lists, true);
}

void Action_AConnectFaxSetExecute(console::MainWindowLink& window, AutoConnectLists& lists)
{
    SetAutoConnect(window, lists, false);
}

void AutoConnectPrinterList1Click(console::MainWindowLink& window)
{
    ShowList(window, true);
}

void AutoConnectFaxList1Click(console::MainWindowLink& window)
{
    ShowList(window, false);
}

void SBtn_AConnectPrintClick(console::MainWindowLink& window)
{
    PopUpMenu(window, "SBtn_AConnectPrint", "PopupMenu_ForAutoConnectPrinter");
}

void SBtn_AConnectFaxClick(console::MainWindowLink& window)
{
    PopUpMenu(window, "SBtn_AConnectFax", "PopupMenu_ForAutoConnectFax");
}

void Timer_AskUserTimer(console::MainWindowLink& window, AutoConnectLists& lists)
{
    if (window.IsClosing())
        return;
    if (auto* timer = qobject_cast<QTimer*>(window.ClaimedComponent("Timer_AskUser"));
        timer != nullptr && timer->interval() < kAskUserIntervalMs)
        timer->setInterval(kAskUserIntervalMs);
    auto* question = qobject_cast<TAutoPrintApplyDlg*>(console::AutoPrintApplyDlg);
    // A tick whose check of the queues still runs is followed by none.
    if (question == nullptr || !QuestionMayShow(window) || question->QueueCheck().Reading())
        return;
    WriteDebugLog("Timer_AskUserTimer ~~~~~~~~~~~~~");
    std::vector<Offer> offers;
    try {
        for (const console::DeviceCopy& device : window.DeviceRecords()) {
            // A server without a bus has no device list.
            if (device.Server.BusHandle == console::kNoBusHandle || !IsPrinterType(device.Device.DeviceType))
                continue;
            std::string bound;
            if (lists.FindAutoConnectEntry(device, bound, true) >= 0 || !AsksAbout(device))
                continue;
            const auto offered = OfferedPrinter(device.Device);
            if (offered && StillOffered(lists, { device, offered->first, offered->second }))
                offers.push_back({ device, offered->first, offered->second });
        }
    } catch (const std::exception& error) {
        link::DebugPrint("[%d] Timer_AskUserTimer: %s", __LINE__, error.what());
        return;
    }
    if (offers.empty())
        return;
    // Which queues the printer choice would take is read away from the window; the first
    // device in tree order whose queue it takes is asked about then.
    question->QueueCheck().Read([offers = std::move(offers), &lists](const PrinterListing& listing) {
        AskAboutFirst(offers, listing, lists);
    });
}

} // namespace veltrane::autoconnect
