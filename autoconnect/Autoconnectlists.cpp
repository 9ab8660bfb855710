/*
 * Holds the printer and fax auto-connect lists and starts, stops and replaces each entry's print
 * thread; an entry holds at most one. A stopped thread is handed to a worker that destroys it away
 * from the window's events. While it ends, a copy of its binding stays in ending_, and a new start
 * for the same queue or device only sets StartWaits until ended() removes that copy and retries
 * the waiting entries. Each start, stop or end re-evaluates the Timer_DelPrintDialog timer, which
 * closes the status-window model's driver window by title. The delete commands stop the thread,
 * switch the stored record off and remove the entry.
 */
#include "autoconnect/Autoconnectlists.h"

#include "autoconnect/Autoconnectinfo.h"
#include "autoconnect/Autoconnectsavingform.h"
#include "autoconnect/Spoolercalls.h"
#include "console/Appglobals.h"
#include "console/Mainwindowlink.h"
#include "console/Uitexts.h"
#include "link/Debugprint.h"
#include "platform/MessageBox.h"
#include "platform/Toplevelwindows.h"
#include "platform/Workerthread.h"

#include <QTimer>

#include <algorithm>
#include <exception>
#include <optional>

namespace veltrane::autoconnect {

int VendorDriverListCount = 0;

namespace {

    using link::DebugPrint;
    using link::WriteDebugLog;

    // A print thread's notice: shown by the GUI thread once the thread's synchronised call
    // that asks for it has returned, so that the thread's watch goes on meanwhile.
    void NoticeLater(const std::string& text)
    {
        // When no GUI thread is registered, the box is shown at once on the calling thread.
        if (!platform::GuiThreadRegistered()) {
            platform::ShowMessageBox(console::ProgramName, text);
            return;
        }
        platform::Synchronize([text] {
            // The zero-delay single shot queues the box on the GUI event loop, so the synchronised
            // call returns before the box runs and the print thread is not held by it.
            QTimer::singleShot(0, [text] { platform::ShowMessageBox(console::ProgramName, text); });
        });
    }

    const char* listName(bool isPrinter)
    {
        return isPrinter ? "ACPrinterList" : "ACFaxList";
    }

    const char* threadName(bool isPrinter)
    {
        return isPrinter ? "PrintThread" : "FaxThread";
    }

    // The entries an operation covers: the whole list (all), or the one at index; none
    // when that index is outside the list.
    struct IndexRange {
        int first = 0;
        int end = 0;
    };
    std::optional<IndexRange> rangeOf(const AutoConnectList& entries, bool all, int index)
    {
        const int size = static_cast<int>(entries.size());
        if (all)
            return IndexRange { 0, size };
        // An index of -1 (not found) or one past the end gives nothing, so the start and stop
        // operations return false and change nothing.
        if (index < 0 || index >= size)
            return std::nullopt;
        return IndexRange { index, index + 1 };
    }

    bool running(const AutoConnectPrinter& entry)
    {
        // A retired thread has been moved out of its entry, so it never counts here, even while it
        // is still ending.
        return entry.Thread && entry.Thread->Started() && !entry.Thread->Terminated();
    }

} // namespace

AutoConnectLists::AutoConnectLists() = default;

AutoConnectLists::~AutoConnectLists()
{
    StopAllThreads();
}

int AutoConnectLists::FindAutoConnectEntry(const std::string& serverMac, const std::string& deviceIdentity,
    std::string& queueName, bool isPrinter, const std::string& serverIp) const
{
    // The queue name is cleared first, so it is empty when -1 is returned. The first matching
    // entry wins.
    queueName.clear();
    const AutoConnectList& entries = list(isPrinter);
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (BindingNamesDevice(*entries[i], serverMac, serverIp, deviceIdentity)) {
            queueName = entries[i]->WindowsQueue;
            return static_cast<int>(i);
        }
    return -1;
}

int AutoConnectLists::FindAutoConnectEntry(
    const console::DeviceCopy& device, std::string& queueName, bool isPrinter) const
{
    return FindAutoConnectEntry(device.Server.MacText,
        DeviceIdentityText(device.Device.Vid, device.Device.Pid, device.Device.Serial), queueName, isPrinter,
        device.Server.Ip);
}

AutoConnectLists::QueueBinding AutoConnectLists::BindingOfQueue(const std::string& queue) const
{
    const auto holds = [&queue](const AutoConnectList& entries) {
        return std::any_of(entries.begin(), entries.end(),
            [&queue](const auto& entry) { return SameQueueName(entry->WindowsQueue, queue); });
    };
    // The printer list is checked first, so a queue named in both lists reports Printer.
    if (holds(ACPrinterList))
        return QueueBinding::Printer;
    return holds(ACFaxList) ? QueueBinding::Fax : QueueBinding::None;
}

bool AutoConnectLists::StartPrintThreads(bool all, int index)
{
    return startThreads(true, all, index);
}

bool AutoConnectLists::StartFaxThreads(bool all, int index)
{
    return startThreads(false, all, index);
}

bool AutoConnectLists::StopPrintThreads(bool all, int index)
{
    return stopThreads(true, all, index);
}

bool AutoConnectLists::StopFaxThreads(bool all, int index)
{
    return stopThreads(false, all, index);
}

bool AutoConnectLists::startThreads(bool isPrinter, bool all, int index)
{
    AutoConnectList& entries = list(isPrinter);
    const std::optional<IndexRange> range = rangeOf(entries, all, index);
    if (!range)
        return false;
    const auto [first, end] = *range;
    for (int i = first; i < end; ++i)
        WriteDebugLog(std::string(listName(isPrinter)) + "->Items[" + std::to_string(i)
            + "] : " + entries[i]->WindowsQueue);
    // Each entry's old thread is retired before its new one starts. Restarting entry 2 puts its
    // old thread into ending_, so the restart waits until that thread has been freed.
    for (int i = first; i < end; ++i) {
        AutoConnectPrinter& entry = *entries[static_cast<std::size_t>(i)];
        // One thread per entry: one it still has ends first.
        retire(entry, threadName(isPrinter), i);
        startEntry(entry, isPrinter, i);
    }
    updateStatusWindowTimer();
    return true;
}

void AutoConnectLists::startEntry(AutoConnectPrinter& entry, bool isPrinter, int index)
{
    // When a stopped thread of the same queue or device is still ending, the entry is only marked;
    // ended() starts it later.
    entry.StartWaits = endPending(entry);
    if (entry.StartWaits) {
        WriteDebugLog(std::string(listName(isPrinter)) + "->Items[" + std::to_string(index)
            + "] : waits for the end of a stopped thread");
        return;
    }
    try {
        PrintThreadContext context;
        context.Window = console::MainWindow();
        context.Clock = clock_;
        context.Notice = NoticeLater;
        // If construction or Start throws, entry.Thread stays empty and only a debug line records
        // the failure. Nothing retries it.
        auto thread = std::make_unique<TPrintThread>(entry, std::move(context));
        thread->LockTimeout = kLockTimeoutSeconds;
        thread->UnlockTimeout = isPrinter ? kPrinterUnlockSeconds : kFaxUnlockSeconds;
        thread->SetPriority(platform::ThreadPriority::Lower);
        thread->Start();
        entry.Thread = std::move(thread);
    } catch (const std::exception& error) {
        DebugPrint(
            "[%d] %s[%d]: the thread did not start: %s", __LINE__, listName(isPrinter), index, error.what());
    }
}

void AutoConnectLists::retire(AutoConnectPrinter& entry, const char* what, int index)
{
    // A retired entry no longer waits to start, even when it has no thread.
    entry.StartWaits = false;
    if (!entry.Thread)
        return;
    // Shared with the end's work, whose copy is the last.
    std::shared_ptr<TPrintThread> thread(std::move(entry.Thread));
    thread->Stop();
    WriteDebugLog(std::string(what) + " Terminate() : " + std::to_string(index));
    const uint64_t id = ++lastEnd_;
    // The record keeps the thread's own copy of its binding, so endPending still sees what was
    // stopped after the entry itself has changed or gone.
    ending_.emplace_back(id, thread->Entry);
    if (!ends_)
        ends_ = std::make_unique<SpoolerCalls>(nullptr);
    // The thread's clean-up may wait on the print service: it ends, and is freed, on a
    // thread of its own, which serves none of the window's events.
    ends_->Run([thread = std::move(thread)]() mutable { thread.reset(); }, [this, id] { ended(id); });
}

bool AutoConnectLists::endPending(const AutoConnectBinding& binding) const
{
    const std::string identity = DeviceIdentityText(binding.DeviceVid, binding.DevicePid, binding.DeviceSNo);
    // A stopped binding blocks a start when it holds the same queue (case ignored) or the same
    // device behind the same server. So a new thread does not overlap the old one on either.
    return std::any_of(ending_.begin(), ending_.end(), [&](const auto& end) {
        const AutoConnectBinding& stopped = end.second;
        return SameQueueName(stopped.WindowsQueue, binding.WindowsQueue)
            || BindingNamesDevice(stopped, binding.ServerMAC, binding.ServerIP, identity);
    });
}

void AutoConnectLists::ended(uint64_t id)
{
    // After the id is removed, every waiting entry in both lists is tried again. startEntry checks
    // endPending once more, so an entry that still overlaps another ending thread keeps waiting.
    std::erase_if(ending_, [id](const auto& end) { return end.first == id; });
    for (const bool isPrinter : { true, false }) {
        AutoConnectList& entries = list(isPrinter);
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i]->StartWaits)
                startEntry(*entries[i], isPrinter, static_cast<int>(i));
    }
    updateStatusWindowTimer();
}

bool AutoConnectLists::stopThreads(bool isPrinter, bool all, int index)
{
    AutoConnectList& entries = list(isPrinter);
    const std::optional<IndexRange> range = rangeOf(entries, all, index);
    if (!range)
        return false;
    for (int i = range->first; i < range->end; ++i)
        retire(*entries[static_cast<std::size_t>(i)], threadName(isPrinter), i);
    updateStatusWindowTimer();
    return true;
}

void AutoConnectLists::StopAllThreads()
{
    // No start that waits goes, even when a thread ends at once.
    for (AutoConnectList* each : { &ACPrinterList, &ACFaxList })
        for (const auto& entry : *each)
            entry->StartWaits = false;
    // Both lists are retired under one log name. The index restarts at 0 for the fax list.
    for (AutoConnectList* each : { &ACPrinterList, &ACFaxList })
        for (std::size_t i = 0; i < each->size(); ++i)
            retire(*(*each)[i], "PrintThread", static_cast<int>(i));
    // Every stopped thread ends before the window goes: the wait for the threads that free
    // them serves their synchronised calls, and each was given its bound at its stop.
    ends_.reset();
    // The record of ended threads is emptied once the worker is gone, so a later start does not
    // wait on threads that have already ended.
    ending_.clear();
    updateStatusWindowTimer();
}

int AutoConnectLists::CompareAutoConnectEntries(const AutoConnectBinding& a, const AutoConnectBinding& b)
{
    if (const int byServer = CompareTextNoCase(a.ServerIP, b.ServerIP); byServer != 0)
        return byServer;
    if (const int byMaker = CompareTextNoCase(a.DeviceManufacturer, b.DeviceManufacturer); byMaker != 0)
        return byMaker;
    return CompareTextNoCase(a.DeviceProduct, b.DeviceProduct);
}

void AutoConnectLists::SortList(bool isPrinter)
{
    AutoConnectList& entries = list(isPrinter);
    // The stable sort keeps equal entries in their previous order, so a newly added entry goes
    // after the entries equal to it.
    std::stable_sort(entries.begin(), entries.end(),
        [](const auto& a, const auto& b) { return CompareAutoConnectEntries(*a, *b) < 0; });
}

int AutoConnectLists::AddEntry(const AutoConnectBinding& binding, bool isPrinter)
{
    AutoConnectList& entries = list(isPrinter);
    auto entry = std::make_unique<AutoConnectPrinter>();
    // Only the binding part is copied. The new entry has no thread and does not wait, and the
    // caller starts it.
    static_cast<AutoConnectBinding&>(*entry) = binding;
    const AutoConnectPrinter* added = entry.get();
    entries.push_back(std::move(entry));
    SortList(isPrinter);
    // The sort moves entries, so the new one is found again by its address to return its index.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].get() == added)
            return static_cast<int>(i);
    return -1;
}

bool AutoConnectLists::RewriteEntry(int index, const AutoConnectBinding& binding, bool isPrinter)
{
    // An out-of-range index fails here and nothing is changed. The entry's thread is stopped and
    // not restarted, so the caller starts it for the new binding.
    if (!stopThreads(isPrinter, false, index))
        return false;
    static_cast<AutoConnectBinding&>(*list(isPrinter)[static_cast<std::size_t>(index)]) = binding;
    return true;
}

bool AutoConnectLists::RemoveEntry(int index, bool isPrinter)
{
    // The thread has already been moved out by retire, so erasing the entry does not destroy a
    // running thread here.
    if (!stopThreads(isPrinter, false, index))
        return false;
    AutoConnectList& entries = list(isPrinter);
    entries.erase(entries.begin() + index);
    return true;
}

bool AutoConnectLists::DeleteApplies(const console::DeviceCopy& device, bool isPrinter) const
{
    std::string queue;
    return FindAutoConnectEntry(device, queue, isPrinter) >= 0;
}

void AutoConnectLists::Action_AConnectPrintDelExecute(console::MainWindowLink& window)
{
    deleteBinding(window, true);
}

void AutoConnectLists::Action_AConnectFaxDelExecute(console::MainWindowLink& window)
{
    deleteBinding(window, false);
}

void AutoConnectLists::deleteBinding(console::MainWindowLink& window, bool isPrinter)
{
    const std::optional<console::DeviceCopy> selected = window.SelectedDevice();
    if (!selected)
        return;
    // The entry is looked up now: the index the device node holds is the last refresh's,
    // and entries may have been added or removed since.
    std::string queue;
    const int index = FindAutoConnectEntry(*selected, queue, isPrinter);
    SelectedAutoConnectIndex = index;
    {
        // The notice's scope covers only the stop; it ends before the record is written or any box
        // is shown.
        const SavingNotice notice;
        if (index >= 0)
            stopThreads(isPrinter, false, index);
    }

    // The record is switched off even when no entry was found, so a stored binding without a list
    // entry is still disabled. A device without a record gets none and no box.
    if (SwitchOffBinding(console::kSettingsKey, selected->Server.MacText, selected->Device.Vid,
            selected->Device.Pid, selected->Device.Serial, isPrinter)
        == SwitchOff::NotStored)
        platform::ShowMessageBox(console::ProgramName, kDeviceSettingsNotSaved);
    if (index >= 0) {
        AutoConnectList& entries = list(isPrinter);
        // Stopping does not reorder the list, so the index found above still names the same entry.
        entries.erase(entries.begin() + index);
    }
    window.ReapplySelection();
}

void AutoConnectLists::Timer_DelPrintDialogTimer(console::MainWindowLink& window)
{
    if (window.IsClosing())
        return;
    std::string title;
    // With several entries of the status-window model, the last one in list order gives the title:
    // the queue and port joined by a colon and two spaces.
    for (const auto& entry : ACPrinterList)
        if (HasStatusWindow(*entry))
            title = entry->WindowsQueue + ":  " + entry->Port;
    if (!title.empty() && platform::TopLevelWindows().CloseWindowTitled(title))
        WriteDebugLog("DelPrintDialog : " + title + " Exist !");
}

bool AutoConnectLists::StatusWindowTimerNeeded() const
{
    for (const AutoConnectList* each : { &ACPrinterList, &ACFaxList })
        for (const auto& entry : *each)
            if (HasStatusWindow(*entry) && running(*entry))
                return true;
    return false;
}

int AutoConnectLists::RunningThreads() const
{
    int count = 0;
    for (const AutoConnectList* each : { &ACPrinterList, &ACFaxList })
        count += static_cast<int>(
            std::count_if(each->begin(), each->end(), [](const auto& entry) { return running(*entry); }));
    return count;
}

void AutoConnectLists::updateStatusWindowTimer()
{
    console::MainWindowLink* window = console::MainWindow();
    if (window == nullptr)
        return;
    auto* timer = qobject_cast<QTimer*>(window->ClaimedComponent("Timer_DelPrintDialog"));
    if (timer == nullptr)
        return;
    // The timer is never needed while the window is closing, even with running threads.
    const bool needed = StatusWindowTimerNeeded() && !window->IsClosing();
    // The timer is started or stopped only when its state must change, so a running timer is not
    // restarted and its interval does not begin again.
    if (needed && !timer->isActive())
        timer->start();
    else if (!needed && timer->isActive())
        timer->stop();
}

} // namespace veltrane::autoconnect
