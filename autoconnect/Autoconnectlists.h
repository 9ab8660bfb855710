#pragma once
// The auto-connect printer and fax lists: one AutoConnectPrinter per binding of a queue
// of this computer to a device behind a server, each with the spooler watch that serves it
// (TPrintThread), kept in the lists' sort order. This edition makes both lists empty at
// start and binds nothing: no thread runs until something adds an entry.
//
// Everything here is for the GUI thread. An entry owns its thread: a start stops and
// joins a thread the entry still has before it makes the next, and a stop waits until the
// thread has ended (serving its synchronised calls meanwhile) and frees it. Rewriting an
// entry stops its thread first; the thread reads only its own copy of the texts.

#include "autoconnect/Autoconnectentry.h"
#include "autoconnect/Printthread.h"
#include "autoconnect/Spoolercalls.h"
#include "autoconnect/Vendordriverlists.h"

#include <QPointer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace veltrane::console {
class MainWindowLink;
struct DeviceCopy;
}

namespace veltrane::autoconnect {

struct AutoConnectPrinter : AutoConnectBinding {
    // The entry's spooler watch; null until the first start and after a stop.
    std::unique_ptr<TPrintThread> Thread;
    // Set by the window that binds the entry (its calls): the entry's next start has what
    // its thread finds when it first holds the queue said through them, when that keeps
    // auto-connect from guarding it (TellQueueGuard).
    QPointer<SpoolerCalls> TellFirstHold;
};

using AutoConnectList = std::vector<std::unique_ptr<AutoConnectPrinter>>;

// The number of vendors' driver-name lists (autoconnect/Vendordriverlists.h); this
// edition never fills them.
extern int VendorDriverListCount;

// The threads' lock and unlock times, in seconds.
inline constexpr int32_t kLockTimeoutSeconds = 1200;
inline constexpr int32_t kPrinterUnlockSeconds = 0;
inline constexpr int32_t kFaxUnlockSeconds = 180;

class AutoConnectLists {
public:
    AutoConnectLists() = default;
    // Stops every thread.
    ~AutoConnectLists();
    AutoConnectLists(const AutoConnectLists&) = delete;
    AutoConnectLists& operator=(const AutoConnectLists&) = delete;

    AutoConnectList ACPrinterList;
    AutoConnectList ACFaxList;
    // The entry a dialog has just added, rebound or removed, or that a delete removes; -1 none.
    int32_t SelectedAutoConnectIndex = -1;
    // Set by the adding dialog: 1 it added or rebound an entry, 0 it removed one.
    uint8_t AutoConnectChanged = 0;

    // The index of the device's entry in the printer list (isPrinter) or the fax list, and
    // that entry's queue in queueName; -1 and an empty name when it has none. The device
    // is named by its server's MAC text (a server added by hand, which has none, by its
    // address) and its identity text (vendor ID, product ID and serial joined by " - ").
    int FindAutoConnectEntry(const std::string& serverMac, const std::string& deviceIdentity,
        std::string& queueName, bool isPrinter, const std::string& serverIp = {}) const;
    // The same for a device node's copy.
    int FindAutoConnectEntry(const console::DeviceCopy& device, std::string& queueName, bool isPrinter) const;

    // Which list holds a binding of the queue (SameQueueName): one queue serves one binding,
    // or a job for it would claim two devices.
    enum class QueueBinding { None, Printer, Fax };
    QueueBinding BindingOfQueue(const std::string& queue) const;

    // Start or stop the threads of every entry (all) or of the one at index. False when
    // the index is outside the list (nothing is done then).
    bool StartPrintThreads(bool all, int index);
    bool StartFaxThreads(bool all, int index);
    bool StopPrintThreads(bool all, int index);
    bool StopFaxThreads(bool all, int index);
    // Stops every thread of both lists (the window closes).
    void StopAllThreads();

    // The lists' sort order: server address, then manufacturer, then product, each by the
    // case-insensitive text comparison.
    static int CompareAutoConnectEntries(const AutoConnectBinding& a, const AutoConnectBinding& b);
    void SortList(bool isPrinter);

    // The list operations of the dialogs. An entry is added (and the list sorted; its new
    // index returned), rewritten in place with its thread stopped first, or taken out
    // with its thread stopped. The threads are not started here.
    int AddEntry(const AutoConnectBinding& binding, bool isPrinter);
    bool RewriteEntry(int index, const AutoConnectBinding& binding, bool isPrinter);
    bool RemoveEntry(int index, bool isPrinter);

    // Delete Auto-Connect Printer and Fax on the selected device node.
    void Action_AConnectPrintDelExecute(console::MainWindowLink& window);
    void Action_AConnectFaxDelExecute(console::MainWindowLink& window);
    // Whether Delete applies to the selection: a device node with an entry.
    bool DeleteApplies(const console::DeviceCopy& device, bool isPrinter) const;

    // Timer_DelPrintDialog's tick: closes the status window of the printer model that
    // keeps one open (kStatusWindowModel), titled queue + ":  " + port of the last such
    // entry of the printer list.
    void Timer_DelPrintDialogTimer(console::MainWindowLink& window);
    // Whether the timer is to run: some entry of that model has a running thread.
    bool StatusWindowTimerNeeded() const;

    // What the threads get: the main window (console::MainWindow() when null) and, for
    // tests, a clock of their own.
    void SetThreadClock(PrintClock* clock) { clock_ = clock; }
    // How many entries have a thread that was started and not asked to stop.
    int RunningThreads() const;

private:
    AutoConnectList& list(bool isPrinter) { return isPrinter ? ACPrinterList : ACFaxList; }
    const AutoConnectList& list(bool isPrinter) const { return isPrinter ? ACPrinterList : ACFaxList; }
    bool startThreads(bool isPrinter, bool all, int index);
    bool stopThreads(bool isPrinter, bool all, int index);
    void deleteBinding(console::MainWindowLink& window, bool isPrinter);
    // Enables or disables Timer_DelPrintDialog as StatusWindowTimerNeeded says.
    void updateStatusWindowTimer();

    PrintClock* clock_ = nullptr;
};

} // namespace veltrane::autoconnect
