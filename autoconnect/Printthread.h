#pragma once
// TPrintThread: the spooler watch of one auto-connect binding. It opens the binding's
// printer (or fax queue) and watches its jobs. Unless it holds the device's lock it keeps
// the printer on hold (Work Offline and paused, or Work Offline alone while it claims), so
// that jobs stay queued and none reaches a device that is not this computer's. When a job
// is queued it finds the binding's server and device in the main window's tree, connects
// the server's bus when needed, claims the device through the virtual bus, waits until the
// server reports this computer as the device's holder, locks it (automatic kind,
// LockTimeout seconds) and only then lets the queue run. When the queue is empty again it
// holds the printer and unlocks the device with UnlockTimeout seconds; it never releases
// it. A refused lock makes it read the device's list again before it tries anew.
//
// The printer's state as its user left it (held or not, its text, whether it takes jobs,
// its reason, whether it holds new jobs) is theirs: the thread reads it before it first
// changes the printer, takes in what someone else changes while it runs, and gives it back
// exactly when it stops, also when jobs ran in between. It knows its own changes (what
// each left, read right after it) and what the spooler does in answer to a user's change
// of a printer it holds, so that only the rest is read as the user's, dimension by
// dimension (UserStateAfter): on CUPS a resume of the held printer leaves the hold's
// "hold new jobs" behind (the program's, not the user's), an accept clears the printer's
// text (no stop of the user's), a reject sets it (the reason, not a stop). A hold whose
// words someone else changed gets them back at the next look.
//
// A hold it puts on a free printer carries its state message (kAutoConnectHoldMessage)
// with the run's id (platform/Runidentity.h), and the hold is shared by every live run
// that relies on it (another user's run binding the same printer): a run that finds the
// mark adds its id (and reads the mark again right after, to add it again when a run
// that left meanwhile wrote over it), and a clean close takes only its own id off and
// gives the printer back only when no other live run is named (read just before), so the
// printer stays held while one lives. The ids go with the hold through a job: the run
// that holds the printer again after it names every run the mark named before. A change
// of the printer makes the thread look at its hold again, so that a hold another run gave
// up under it is put back at once. The ids of runs that ended without their clean-up (a
// crash) are dropped, so their hold counts as none and is freed at the next clean close;
// a run this one cannot look at (another host's, another process id namespace's) may
// live. A mark goes only on a printer whose user's state is no stop: a hold over the
// user's stop carries the user's text instead, so that another run that finds it takes the
// stop for the user's, and a run that finds a mark knows that the user's stop, if there
// was one, has been lifted. A printer another run holds with this one and frees for its
// job is that run's doing, not the user's: the job goes out under that run's lock (a hold
// now would stop it as it prints, and the spooler would send it again), and a close leaves
// the printer to that run, and names the other runs again when someone wiped the mark of a
// hold they share (an accept clears it). A hold over the user's stop, whose words name no
// run, is taken as shared too: a free of it with no hold of new jobs left is a run's for its
// job (the user's resume leaves that hold behind), and the hold that comes back after it
// with the user's text is that run's.
//
// The right to hold is learned from the hold itself (autoconnect/Queueguard.h): the
// thread's first hold is the question, and so is every later one. Where the spooler
// refuses it (on CUPS, a desktop user outside the scheduler's system group, or a policy
// that lets users change queues but not stop them), or cannot do it, the thread holds
// nothing more (as with use rights) but still claims and locks the device for a job, and
// unlocks it after; Guard() and GuardReport() say what it found, and the user is told once
// for the binding (by the window that binds the queue, or through the context's Notice).
//
// A lock is not ended before the printer is held again: while the printer cannot be held
// (its spooler cannot be reached, with a job of it in flight), the device stays locked, so
// that the job the spooler sends again when it comes back still reaches a device that is
// this computer's; only the thread's end unlocks it all the same.
//
// An idle watch costs little: while the queue is empty, the printer held and nothing
// locked, the watch waits for a change up to a minute instead of a second, and reads the
// queue and the hold again only when the wait ends.
//
// The thread reaches the window only through its interface, and only on the GUI thread:
// every lookup is a copy made there (a synchronised call), and the bus and device-list
// reads go there too, so the tree never changes under a reader. Every wait of it ends at
// a stop request (Stop), so a stop takes well under a second; the request to the print
// service it has running and those of its clean-up get one stall bound of the service in
// all from the stop (platform::SpoolerStop; a reading of the change handles' events ends at
// once), so that a service that does not answer keeps a stop no longer. When it stops it
// unlocks a device it locked and gives the printer back its user's state.
//
// Members named by the binding's design are public; after Start only the thread itself
// uses them.

#include "autoconnect/Autoconnectentry.h"
#include "autoconnect/Queueguard.h"
#include "platform/Busdriver.h"
#include "platform/Spooler.h"
#include "platform/Workerthread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::console {
class MainWindowLink;
struct ServerIdentity;
struct DeviceData;
}

namespace veltrane::autoconnect {

// The print thread's sense of time: real time, unless a test brings a clock of its own.
class PrintClock {
public:
    virtual ~PrintClock() = default;
    // A thread that uses the clock begins (before its first sleep) and ends (after its last).
    virtual void ThreadBegins() { }
    virtual void ThreadEnds() { }
    // Sleeps ms unless stop() holds first; false when the sleep ended early.
    virtual bool Sleep(int ms, const std::function<bool()>& stop) = 0;
};

// What a print thread needs of the program around it.
struct PrintThreadContext {
    // The main window: its tree, its servers' buses, this computer's name, its closing.
    // Null: the thread finds no server.
    console::MainWindowLink* Window = nullptr;
    // Null: real time.
    PrintClock* Clock = nullptr;
    // Shows a notice to the user without waiting for it; called on the print thread.
    std::function<void(const std::string& text)> Notice;
};

// Times of the thread, in milliseconds.
inline constexpr int kStartupWaitSteps = 15;
inline constexpr int kStartupWaitStepMs = 200;
inline constexpr int kOpenRetryMs = 10000;
inline constexpr int kWatchWaitMs = 1000;
inline constexpr int kAfterClaimMs = 500;
inline constexpr int kClaimWaitPasses = 100;
inline constexpr int kClaimWaitRefreshFrom = 70;
inline constexpr int kClaimWaitPassMs = 100;
inline constexpr int kSearchPauseMs = 2000;
// The wait of an idle watch, which then looks at the queue and the hold again.
inline constexpr int kQuietWaitMs = 60000;
// The changes the watch collects: jobs added, changed and deleted, the printer changed.
inline constexpr uint32_t kWatchedChanges = platform::PRINTER_CHANGE_ADD_JOB
    | platform::PRINTER_CHANGE_SET_JOB | platform::PRINTER_CHANGE_DELETE_JOB
    | platform::PRINTER_CHANGE_SET_PRINTER;
// How many jobs a look at the queue reads.
inline constexpr uint32_t kJobsRead = 100;
// The state message of a hold the thread put on a free printer: the mark. The ids of the
// runs that hold the printer follow it, each in brackets (AutoConnectHoldMessage).
inline constexpr const char* kAutoConnectHoldMessage
    = "Auto-connect: the jobs wait until the printer's device is connected";
// The longest state message the spooler keeps whole, in bytes (CUPS keeps 1023 and cuts
// the rest): a mark never grows past it.
inline constexpr std::size_t kStateMessageLimit = 1023;

// The mark of a hold that these runs hold together, and of one this run holds alone.
std::string AutoConnectHoldMessage(const std::vector<std::string>& runs);
std::string AutoConnectHoldMessage();
// Whether a state message is the mark of an auto-connect hold (of any run).
bool IsAutoConnectHold(const std::string& message);
// The runs a mark names, in order; none when the text is no mark (or a mark that names no
// run, an earlier version's).
std::vector<std::string> RunsOfHold(const std::string& message);
// A mark as this run leaves it when it joins the hold: the runs that have ended dropped,
// this run named last, when the mark has room for it.
std::string JoinedHold(const std::string& message);
// A mark as this run leaves it when it ends: the other runs that live (or may: another
// host's) and no others; empty when none is left, and the hold is this run's to end.
std::string LeftHold(const std::string& message);

// The state of a printer that its user sees: held (Work Offline, paused), holding new jobs
// while it runs, taking jobs, and its state message.
struct PrinterState {
    bool offline = false;
    bool paused = false;
    bool holdsNewJobs = false;
    bool acceptsJobs = true;
    std::string message;

    bool operator==(const PrinterState&) const = default;
};
PrinterState PrinterStateOf(const platform::PrinterInfo& info);
// The user's state after a look at the printer (`now`), from what the program's own last
// look or change left (`left`): what changed is someone else's doing, less what the
// program did and what the spooler does in answer. Per dimension: a stop (Work Offline,
// paused) that came or went is the user's, and so is the hold of new jobs, except one a
// resume of the program's hold leaves behind; taking jobs is always the user's, and the
// text goes with the change it came with (a reject's reason, a stop's text, an accept
// that clears it); a text on a printer that takes and sends its jobs is the spooler's own
// and nobody's to give back, nor is the program's mark (a reject's reason stays the
// user's under it). `shared`: the hold the program left is shared with other live runs (or
// may be: a hold over the user's stop), and a printer freed under it is one of them
// freeing it for its job, no change of the user's; a hold that comes back with the text of
// the user's stop on a printer the program freed is such a run's too.
PrinterState UserStateAfter(
    PrinterState user, const PrinterState& left, const PrinterState& now, bool shared = false);

class TPrintThread : public platform::WorkerThread {
public:
    // Created suspended, with a copy of the binding; the creator sets LockTimeout,
    // UnlockTimeout and the priority, then starts it.
    TPrintThread(const AutoConnectBinding& entry, PrintThreadContext context);
    // Stops the thread when it still runs and waits for it.
    ~TPrintThread() override;

    // Asks the thread to end, ends the wait it is in and bounds its requests to the
    // spooler from now on. Any thread.
    void Stop();

    // A job is queued and the device is wanted: CheckAndGetTCPBus waits for the server
    // and the device.
    uint8_t JobPending = 0;
    // CheckAndGetTCPBus reads the server's device list once even when the device is known.
    uint8_t ForceRefresh = 0;
    // The printer's port passed IsUSBPrintPort; not tested again.
    uint8_t PortAccepted = 0;
    // Cancelling a job on a refused port failed: the device is never claimed again.
    uint8_t JobRejected = 0;
    // The binding this thread serves, as it was when the thread was made.
    const AutoConnectBinding Entry;
    // The printer, taken from Entry at the start of each cycle, and its port.
    std::string WindowsPrinter;
    std::string PortName;
    // The first queued job; -1 none.
    int32_t JobId = -1;
    std::string DocumentName;
    // The device as the tree last showed it: its server's bus, its number, its holder.
    platform::BusHandle BusHandle = platform::INVALID_BUS_HANDLE;
    std::string DeviceNo = "-1";
    std::string Owner;
    // The last log text.
    std::string LogLine;
    // Seconds handed to the server: 0 for a printer binding, 180 for fax; 1200.
    int32_t UnlockTimeout = 0;
    int32_t LockTimeout = 0;
    // The rights the printer is opened with: all, then administer, then use.
    uint32_t AccessRights = platform::PRINTER_ALL_ACCESS;
    // This thread locked the device and has not unlocked it.
    bool Locked = false;

    // Hands LogLine to the log sink; runs on the GUI thread.
    void UpdateLog();
    // Finds the binding's server and device in the tree (waiting for them while a job is
    // pending), connecting the server's bus and reading its device list when needed, and
    // sets BusHandle, DeviceNo and Owner.
    void CheckAndGetTCPBus();
    // Whether the port may be auto-connected: not a Local, TCP/IP, LAN Manager or
    // Internet port, unless it is a COM port.
    bool IsUSBPrintPort(const std::string& port);
    // Sets Work Offline and pause as asked and returns the printer's port ("0" when the
    // printer's settings cannot be read, and then nothing is changed). A hold carries the
    // mark, naming this run and the other live runs the mark named (over a stop of the
    // user's, lifted for a job, it carries the user's text instead), and gets its words
    // back when someone changed them; a freed printer holds no new jobs and keeps no text
    // (the user's comes back when the thread stops).
    std::string SetPrinterHold(platform::PrinterHandle printer, uint8_t offline, uint8_t pause);

    // What the thread found it can do with the printer, at its last open or hold; and the
    // report of it that the windows wait on. Any thread.
    QueueGuard Guard() const { return guardReport_->Guard(); }
    std::shared_ptr<QueueGuardReport> GuardReport() const { return guardReport_; }

    // How many print threads exist in the process.
    static int Instances();

protected:
    void Execute() override;

private:
    // What a look at the tree found: copies made on the GUI thread.
    struct Lookup;
    Lookup lookUp();
    void runCycle();
    // The open loop: false when it ended for a missing printer.
    void openLoop();
    // One watch pass; false when the printer must be opened again.
    bool watchPass();
    platform::ChangeWait waitForChange();
    void noJobStep(platform::ChangeWait wait, uint32_t changes);
    void jobStep();
    // Claims the device and waits until it is this computer's; false when it is not.
    bool claimDevice();
    void lockDevice();
    // Unlocks the device this thread locked, when it is still this computer's.
    void unlockIfLocked();
    // Holds the printer, then unlocks the device this thread locked: no job goes out while
    // the lock ends.
    void holdAndUnlock();
    // Holds the printer, unless another run that shares the hold freed it for a job and has
    // not held it again yet: that run holds it again after its job, with the words of the
    // user's state as it knows it (this run may have missed a change of the user's between);
    // the next look that still finds it free holds it. Whether it held it.
    bool holdUnlessFreedForAJob();
    // Stops claiming for a refused port: one notice, the job read in this pass cancelled.
    void refusePort();
    void closeHandles();
    void cleanUp();
    bool mine() const;
    // SetPrinterHold when the rights allow a change (again when someone changed the hold
    // meanwhile), and what its answer says of the right to hold; whether the printer is
    // now held (or freed) as asked. The printer's port goes to port when given.
    bool hold(uint8_t offline, uint8_t pause, std::string* port = nullptr);
    // What the spooler's answer to the last hold says: a refusal ends the holds (use
    // rights), and the guard is found.
    void learnFromHold();
    // The guard found; the user told when it is theirs to hear and nobody else says it.
    void found(QueueGuard guard);
    // Takes in a look at the printer: the user's state and the runs its mark names.
    void takeIn(const PrinterState& now);
    // The words a hold of the printer carries now: the user's text over a stop of theirs,
    // else the mark; empty to leave the words as they are.
    std::string holdWords() const;
    // Whether the other runs a mark named may still rely on the hold.
    bool othersMayHold() const;
    // Whether the user's state of the printer is a stop.
    bool userStopped() const;
    // Whether the printer, free (`now`) while this run has nothing locked, was freed by
    // another run that shares its hold, for a job that goes out under that run's lock.
    bool freedByAnotherRun(const PrinterState& now) const;
    // A look at the printer before a claim: whether the job is left to another run that
    // freed the printer for it (a hold now would stop the job as it prints, and the spooler
    // would send it again).
    bool leftToAnotherRun();
    // Reads the user's state before the first change; a hold of auto-connect counts as
    // none.
    void noteUserState();
    // Gives the printer back the user's state, unless other live runs share its hold:
    // then it only takes this run off the mark.
    void giveBack();
    // After a reopen with the device still locked: the printer runs while the device is
    // this computer's, else it is held and the lock forgotten.
    void resumeLocked();
    bool sleep(int ms);
    bool closing() const;
    void log(std::string text);

    PrintThreadContext context_;
    std::string computerName_;
    platform::PrinterHandle printer_ = platform::kNoPrinterHandle;
    platform::ChangeHandle change_ = platform::kNoChangeHandle;
    // The handle the watch waits on, for Stop to wake.
    std::atomic<platform::ChangeHandle> watched_ { platform::kNoChangeHandle };
    // Bounds the thread's requests to the spooler from Stop on.
    platform::SpoolerStop spoolerStop_;
    // The user's state of the printer, and what the program's last change left.
    std::optional<PrinterState> user_;
    std::optional<PrinterState> left_;
    // How the last SetPrinterHold went: the error of its read or of the change the spooler
    // refused (holdRefused_), and whether a look right after its change found the hold
    // as it was made.
    platform::SpoolError holdError_ = platform::SPOOL_SUCCESS;
    bool holdRefused_ = false;
    bool holdSettled_ = true;
    // The other runs the printer's mark last named (this run's own id left out): they go
    // with the hold through a job.
    std::vector<std::string> otherRuns_;
    std::shared_ptr<QueueGuardReport> guardReport_ = std::make_shared<QueueGuardReport>();
    int openAttempts_ = 0;
    bool noticeShown_ = false;
    // The last pass ended a wait without a change, found the queue empty and nothing
    // locked, and held the printer: the watch is idle.
    bool idleHeld_ = false;
    // The last look at the jobs found one that goes out when the printer is free (one not
    // held).
    bool jobGoesOut_ = false;
    // A job was left to the run that freed the printer for it: a printer still free at the
    // next hold is that run's doing, not the user's.
    bool freedForAJob_ = false;
    // The last look left the printer freed by another run to that run, and waits for its
    // hold for one pass.
    bool reholdAwaited_ = false;
};

} // namespace veltrane::autoconnect
