#pragma once
// The auto-connect printer and fax lists: one AutoConnectPrinter per binding of a queue
// of this computer to a device behind a server, each with the spooler watch that serves it
// (TPrintThread), kept in the lists' sort order. This edition makes both lists empty at
// start and binds nothing: no thread runs until something adds an entry.
//
// Everything here is for the GUI thread. An entry owns its thread until it is stopped (an
// unbinding, a rebinding, a new start): the stop asks it to end and hands it to a thread
// of its own that waits for its end and frees it (autoconnect/Spoolercalls.h), so that a
// print service that does not answer its clean-up never stalls the window. A thread for
// the same device or queue starts only once every thread stopped before on it has ended,
// so that no two of them hold the queue or lock the device at once. The window's close
// (StopAllThreads) stops the threads that run and waits for every one to end, serving
// their synchronised calls meanwhile. Rewriting an entry stops its thread first; the
// thread reads only its own copy of the texts.

#include "autoconnect/Autoconnectentry.h"
#include "autoconnect/Printthread.h"
#include "autoconnect/Vendordriverlists.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace veltrane::console {
class MainWindowLink;
struct DeviceCopy;
}

namespace veltrane::autoconnect {

class SpoolerCalls;

struct AutoConnectPrinter : AutoConnectBinding {
    // The entry's spooler watch; null until the first start and after a stop.
    std::unique_ptr<TPrintThread> Thread;
    // Started, its thread waits until the threads stopped before on its device or queue
    // have ended.
    bool StartWaits = false;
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
    AutoConnectLists();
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
    // the index is outside the list (nothing is done then). A stop returns at once; a
    // start waits for the stopped threads of the entry's device or queue to end.
    bool StartPrintThreads(bool all, int index);
    bool StartFaxThreads(bool all, int index);
    bool StopPrintThreads(bool all, int index);
    bool StopFaxThreads(bool all, int index);
    // Stops every thread of both lists and waits until each has ended, also those stopped
    // before (the window closes).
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
    // How many stopped threads have not ended yet.
    int EndingThreads() const { return static_cast<int>(ending_.size()); }

private:
    AutoConnectList& list(bool isPrinter) { return isPrinter ? ACPrinterList : ACFaxList; }
    const AutoConnectList& list(bool isPrinter) const { return isPrinter ? ACPrinterList : ACFaxList; }
    bool startThreads(bool isPrinter, bool all, int index);
    bool stopThreads(bool isPrinter, bool all, int index);
    // Starts the entry's thread, or lets it wait for the ends it must wait for.
    void startEntry(AutoConnectPrinter& entry, bool isPrinter, int index);
    // Asks the entry's thread to end and hands it over; a start that waits is dropped.
    void retire(AutoConnectPrinter& entry, const char* what, int index);
    // A thread stopped before still runs on the binding's device or queue.
    bool endPending(const AutoConnectBinding& binding) const;
    // A stopped thread has ended: the starts that waited for it go.
    void ended(uint64_t id);
    void deleteBinding(console::MainWindowLink& window, bool isPrinter);
    // Enables or disables Timer_DelPrintDialog as StatusWindowTimerNeeded says.
    void updateStatusWindowTimer();

    PrintClock* clock_ = nullptr;
    // The threads of the stopped threads' ends (made at the first stop), and the bindings
    // of those that have not ended yet, by number.
    std::unique_ptr<SpoolerCalls> ends_;
    std::vector<std::pair<uint64_t, AutoConnectBinding>> ending_;
    uint64_t lastEnd_ = 0;
};

} // namespace veltrane::autoconnect
