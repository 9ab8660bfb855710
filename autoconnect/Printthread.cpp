#include "autoconnect/Printthread.h"

#include "autoconnect/Printerports.h"
#include "console/Mainwindowlink.h"
#include "console/Reconst.h"
#include "console/Reconst_uds.h"
#include "link/Debugprint.h"
#include "link/Netadapter.h"
#include "link/Uds_function.h"
#include "platform/CupsScheduler.h"
#include "platform/Runidentity.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <exception>

// The thread has no message queue of its own on Linux: where the steps it follows process
// pending messages there is nothing to do.

namespace veltrane::autoconnect {

using namespace veltrane::platform;
using link::DebugPrint;

namespace {

    std::atomic<int> g_instances { 0 };

    // The date and time as the log lines carry them.
    std::string DateTimeText()
    {
        const std::time_t now = std::time(nullptr);
        std::tm local {};
        localtime_r(&now, &local);
        char text[32] = {};
        std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
        return text;
    }

    std::string Hex(uint32_t value)
    {
        char text[16] = {};
        std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
        return text;
    }

    bool Contains(const std::string& text, const char* part)
    {
        return text.find(part) != std::string::npos;
    }

    bool SameNameNoCase(const std::string& a, const std::string& b)
    {
        return a.size() == b.size() && CompareTextNoCase(a, b) == 0;
    }

    // Whether a run a mark names may still rely on its hold: it lives, or may (another
    // host's run, or one this user may not look at).
    bool MayLive(const std::string& run)
    {
        const RunState state = StateOfRun(run);
        return state == RunState::Live || state == RunState::Unknown;
    }

    // Whether a printer neither holds its jobs nor new ones.
    bool IsFree(const PrinterState& state)
    {
        return !state.offline && !state.paused && !state.holdsNewJobs;
    }

    // How often a hold is made when another run writes over it as it is made.
    constexpr int kHoldAttempts = 3;

} // namespace

const int kFirstHoldWaitMs = kStartupWaitSteps * kStartupWaitStepMs + 2 * kDefaultCupsStallMs;

std::string AutoConnectHoldMessage(const std::vector<std::string>& runs)
{
    std::string message = kAutoConnectHoldMessage;
    for (const std::string& run : runs)
        message += " [" + run + "]";
    return message;
}

std::string AutoConnectHoldMessage()
{
    return AutoConnectHoldMessage(std::vector<std::string> { ThisRunId() });
}

bool IsAutoConnectHold(const std::string& message)
{
    return message.rfind(kAutoConnectHoldMessage, 0) == 0;
}

std::vector<std::string> RunsOfHold(const std::string& message)
{
    std::vector<std::string> runs;
    if (!IsAutoConnectHold(message))
        return runs;
    // Each run as " [ID]"; what follows a part that is not one (a mark cut short) names none.
    std::size_t at = std::string_view(kAutoConnectHoldMessage).size();
    while (message.compare(at, 2, " [") == 0) {
        const std::size_t close = message.find(']', at + 2);
        if (close == std::string::npos)
            break;
        if (close > at + 2)
            runs.push_back(message.substr(at + 2, close - at - 2));
        at = close + 1;
    }
    return runs;
}

std::string JoinedHold(const std::string& message)
{
    const std::string self = ThisRunId();
    std::vector<std::string> runs;
    bool named = false;
    for (std::string& run : RunsOfHold(message)) {
        if (run == self)
            named = true;
        if (run == self || MayLive(run))
            runs.push_back(std::move(run));
    }
    std::string joined = AutoConnectHoldMessage(runs);
    if (!named) {
        runs.push_back(self);
        if (std::string with = AutoConnectHoldMessage(runs); with.size() <= kStateMessageLimit)
            joined = std::move(with);
    }
    return joined;
}

std::string LeftHold(const std::string& message)
{
    const std::string self = ThisRunId();
    std::vector<std::string> others;
    for (std::string& run : RunsOfHold(message))
        if (run != self && MayLive(run))
            others.push_back(std::move(run));
    return others.empty() ? std::string() : AutoConnectHoldMessage(others);
}

PrinterState PrinterStateOf(const PrinterInfo& info)
{
    PrinterState state;
    state.offline = (info.Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0;
    state.paused = (info.Status & PRINTER_STATUS_PAUSED) != 0;
    state.holdsNewJobs = info.HoldsNewJobs;
    state.acceptsJobs = info.AcceptsJobs;
    state.message = info.StateMessage;
    return state;
}

PrinterState UserStateAfter(PrinterState user, const PrinterState& left, const PrinterState& now, bool shared)
{
    if (now == left)
        return user;
    // Whether new jobs are held: by a stop with Work Offline (on CUPS the queue's
    // "hold-new-jobs" under a stop), or while the printer runs.
    const auto holdsNew = [](const PrinterState& state) { return state.offline || state.holdsNewJobs; };
    const bool leftHeld = left.offline || left.paused;
    const bool nowHeld = now.offline || now.paused;
    const bool userStopped = user.offline || user.paused;
    const bool userHoldsNew = holdsNew(user);
    // Taking jobs is only ever the user's: the program never changes it.
    const bool acceptChanged = now.acceptsJobs != left.acceptsJobs;
    user.acceptsJobs = now.acceptsJobs;
    // Another run that holds the printer with this one freed it for its job (its resume
    // and release, with the text the resume cleared): nothing of the user's.
    if (shared && leftHeld && !nowHeld && !holdsNew(now))
        return user;
    // Another run's mark, put or joined since: a mark goes only on a printer whose user's
    // state is no stop, so a stop of the user's has been lifted meanwhile, and what looks
    // like a stop here is that run's hold.
    if (now.message != left.message && IsAutoConnectHold(now.message)) {
        user.offline = false;
        user.paused = false;
        // A reason for refusing jobs stays the user's under the mark.
        if (user.acceptsJobs)
            user.message.clear();
        return user;
    }
    // A hold that comes back with the text of the user's stop on a printer the program
    // freed (it lifted the stop for a job): another run's hold over that stop, which
    // stays as the user left it.
    if (!leftHeld && nowHeld && userStopped && now.message == user.message)
        return user;
    // A stop that came or went.
    if (now.offline != left.offline)
        user.offline = now.offline;
    if (now.paused != left.paused)
        user.paused = now.paused;
    // The hold of new jobs, only where it came or went: a resume of a printer held with Work
    // Offline leaves it behind (CUPS), the hold's remnant, not a hold of the user's.
    const bool userHoldsNewNow = holdsNew(now) != holdsNew(left) ? holdsNew(now) : userHoldsNew;
    user.holdsNewJobs = userHoldsNewNow && !user.offline;
    if (now.message != left.message) {
        if (acceptChanged) {
            // A reject's reason ("Rejecting Jobs" without one), or the text an accept
            // cleared (CUPS).
            user.message = now.message;
        } else if (leftHeld && nowHeld) {
            if (now.message.empty() && now.offline == left.offline)
                // The spooler's answer to an accept (CUPS clears the text): no stop.
                user.message.clear();
            else if (!now.acceptsJobs)
                // A new reason of a printer that refuses jobs.
                user.message = now.message;
            else {
                // A stop of the user's, with its text, on the held printer.
                user.paused = true;
                user.message = now.message;
            }
        } else if (nowHeld) {
            // The text of the user's stop.
            user.message = now.message;
        } else if (leftHeld) {
            // A resume clears the text of a stop: the user's stop's, when it was theirs.
            if (userStopped)
                user.message = now.message;
        } else if (!now.acceptsJobs) {
            // A new reason of a printer that runs and refuses jobs.
            user.message = now.message;
        }
    }
    // A printer that takes and sends its jobs has no text of its user's.
    if (!user.offline && !user.paused && user.acceptsJobs)
        user.message.clear();
    return user;
}

struct TPrintThread::Lookup {
    std::optional<console::ServerIdentity> server;
    std::optional<console::DeviceData> device;
    int serverIndex = -1;
    int deviceIndex = -1;
    // A server of the binding whose location is no number.
    bool badLocation = false;
};

TPrintThread::TPrintThread(const AutoConnectBinding& entry, PrintThreadContext context)
    : WorkerThread("PrintThread")
    , Entry(entry)
    , context_(std::move(context))
{
    if (context_.Window != nullptr)
        computerName_ = context_.Window->ComputerNameText();
    ++g_instances;
}

TPrintThread::~TPrintThread()
{
    Stop();
    WaitFor();
    --g_instances;
}

void TPrintThread::Stop()
{
    Terminate();
    spoolerStop_.Stop();
    // The watch stores its handle before it looks at the request, so either it sees the
    // request or its wait is woken here.
    if (const ChangeHandle watched = watched_.load(); watched != kNoChangeHandle)
        Spooler().WakePrinterChangeWait(watched);
}

int TPrintThread::Instances()
{
    return g_instances.load();
}

// --- Time, log and the window ---

bool TPrintThread::sleep(int ms)
{
    if (context_.Clock != nullptr)
        return context_.Clock->Sleep(ms, [this] { return Terminated(); });
    return Sleep(ms);
}

bool TPrintThread::closing() const
{
    return context_.Window != nullptr && context_.Window->IsClosing();
}

void TPrintThread::log(std::string text)
{
    LogLine = std::move(text);
    Synchronize([this] { UpdateLog(); });
}

void TPrintThread::UpdateLog()
{
    link::WriteDebugLog(LogLine);
}

bool TPrintThread::mine() const
{
    return !Owner.empty() && Owner == computerName_;
}

TPrintThread::Lookup TPrintThread::lookUp()
{
    Lookup found;
    console::MainWindowLink* window = context_.Window;
    if (window == nullptr)
        return found;
    // The tree is the GUI thread's: the look happens there and hands back copies.
    Synchronize([&] {
        const std::vector<console::ServerIdentity> servers = window->ServerRecords();
        for (std::size_t i = 0; i < servers.size(); ++i) {
            const console::ServerIdentity& server = servers[i];
            if (!BindingNamesServer(Entry, server.MacText, server.Ip))
                continue;
            int location = 0;
            try {
                location = std::stoi(server.Location);
            } catch (const std::exception&) {
                found.badLocation = true;
                return;
            }
            // A server on another subnet has no bus this computer can reach.
            if (location == 2 || location == 0)
                continue;
            found.server = server;
            found.serverIndex = static_cast<int>(i);
            break;
        }
        if (!found.server)
            return;
        int index = 0;
        for (const console::DeviceCopy& copy : window->DeviceRecords()) {
            if (copy.Server != *found.server)
                continue;
            if (copy.Device.Vid == Entry.DeviceVid && copy.Device.Pid == Entry.DevicePid
                && copy.Device.Serial == Entry.DeviceSNo) {
                found.device = copy.Device;
                found.deviceIndex = index;
                return;
            }
            ++index;
        }
    });
    return found;
}

void TPrintThread::CheckAndGetTCPBus()
{
    BusHandle = INVALID_BUS_HANDLE;
    DeviceNo = "-1";
    Owner.clear();
    for (;;) {
        // The server, waited for while a job is pending.
        Lookup found = lookUp();
        while (!found.server && !found.badLocation && !Terminated() && JobPending != 0) {
            sleep(kSearchPauseMs);
            found = lookUp();
        }
        if (found.badLocation) {
            log("[Warning] CheckAndGetTCPBus() : " + Entry.ServerIP + " : _sindex : -1 _dindex : -1\n");
            return;
        }
        if (!found.server)
            return;
        // The device, refreshing the server's list while a job wants it or a refresh is due.
        bool restart = false;
        for (;;) {
            if (Terminated() || (JobPending == 0 && ForceRefresh == 0))
                break;
            if (found.device && found.server->BusHandle != console::kNoBusHandle && ForceRefresh == 0)
                break;
            if (found.server->BusHandle == console::kNoBusHandle) {
                log("rebuild tcp bus > _dindex : " + std::to_string(found.deviceIndex) + "\n");
                if (context_.Window->ConnectServerBus(*found.server) == 0) {
                    sleep(kSearchPauseMs);
                    restart = true;
                    break;
                }
                found = lookUp();
                if (!found.server) {
                    restart = true;
                    break;
                }
            }
            context_.Window->ReadDeviceList(*found.server);
            ForceRefresh = 0;
            sleep(kSearchPauseMs);
            // The refresh may have replaced or removed the device's node: read it again.
            found = lookUp();
            if (found.badLocation || !found.server) {
                restart = true;
                break;
            }
        }
        if (restart && !Terminated())
            continue;
        if (found.server && found.device) {
            BusHandle = found.server->BusHandle;
            DeviceNo = found.device->DeviceNo;
            Owner = found.device->Owner;
        }
        return;
    }
}

// --- The printer ---

std::string TPrintThread::SetPrinterHold(PrinterHandle printer, uint8_t offline, uint8_t pause)
{
    holdError_ = SPOOL_ERROR_INVALID_HANDLE;
    holdRefused_ = false;
    holdSettled_ = true;
    if (printer == kNoPrinterHandle)
        return "0";
    PrinterInfo info;
    if (const SpoolError error = Spooler().GetPrinter(printer, info); error != SPOOL_SUCCESS) {
        holdError_ = error;
        link::WriteDebugLog("GetPrinter Error ! " + std::to_string(error));
        return "0";
    }
    holdError_ = SPOOL_SUCCESS;
    const bool own = printer == printer_;
    // What someone else changed since the thread's last look is the user's; not a printer
    // still free after a job that another run freed it for (that run holds it again).
    if (own) {
        const PrinterState now = PrinterStateOf(info);
        // Found free as this run frees it for its job: another run freed it for the same job.
        const bool freeing = offline == 0 && pause == 0 && (userStopped() || othersMayHold());
        if (!(IsFree(now) && (freedForAJob_ || freeing)))
            takeIn(now);
        freedForAJob_ = false;
    }
    const bool isOffline = (info.Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0;
    const bool isPaused = (info.Status & PRINTER_STATUS_PAUSED) != 0;
    const bool holding = offline != 0 || pause != 0;
    const std::string found = info.StateMessage;
    // A hold says whose it is: the mark of the runs that hold the printer, or, over a stop
    // of the user's (lifted for a job), the user's text, so that another run that finds it
    // takes the stop for the user's. Words someone else put on the hold (an accept clears
    // them, a reject writes its reason) give way to the hold's again. A freed printer keeps
    // no text.
    const std::string words = holding ? (own ? holdWords() : AutoConnectHoldMessage()) : std::string();
    if (!holding)
        info.StateMessage.clear();
    else if (!words.empty())
        info.StateMessage = words;
    const bool marking = holding && !isOffline && !isPaused;
    bool changed = false;
    // The text went with a change of the settings.
    bool written = false;
    const auto failed = [this](SpoolError error) {
        if (error != SPOOL_SUCCESS) {
            holdError_ = error;
            holdRefused_ = true;
        }
        return error != SPOOL_SUCCESS;
    };
    // A printer that runs but holds new jobs is neither held nor free: held, it works
    // offline; freed, it takes its jobs.
    if (isOffline != (offline != 0) || info.HoldsNewJobs) {
        info.HoldsNewJobs = false;
        if (offline != 0) {
            info.Attributes |= PRINTER_ATTRIBUTE_WORK_OFFLINE;
            link::WriteDebugLog("Set (" + info.PrinterName + ") : => OFFLINE !");
        } else {
            info.Attributes &= ~PRINTER_ATTRIBUTE_WORK_OFFLINE;
            link::WriteDebugLog("Set (" + info.PrinterName + ") : => ONLINE !");
        }
        changed = true;
        written = true;
        if (const SpoolError error = Spooler().SetPrinter(printer, info); failed(error))
            link::WriteDebugLog(
                "Set (" + info.PrinterName + ") : => SetPrinter Error ! " + std::to_string(error));
    }
    if (!holdRefused_ && isPaused != (pause != 0)) {
        const bool pausing = pause != 0;
        changed = true;
        const SpoolError error
            = Spooler().ControlPrinter(printer, pausing ? PRINTER_CONTROL_PAUSE : PRINTER_CONTROL_RESUME);
        const std::string what = pausing ? "PAUSE" : "RESUME";
        link::WriteDebugLog("Set (" + info.PrinterName + ") : => " + what
            + (error == SPOOL_SUCCESS ? " !" : " Error !" + std::to_string(error)));
        // Paused alone: the mark follows the hold (the spooler keeps a message only on a
        // printer that holds its jobs).
        if (!failed(error) && marking && offline == 0 && !words.empty()) {
            written = true;
            failed(Spooler().SetPrinter(printer, info));
        }
    }
    // Held as asked already: the words alone change (this run joins the mark, or the
    // hold's words come back).
    if (!holdRefused_ && holding && !written && info.StateMessage != found) {
        changed = true;
        if (const SpoolError error = Spooler().SetPrinter(printer, info); failed(error))
            link::WriteDebugLog(
                "Set (" + info.PrinterName + ") : => SetPrinter Error ! " + std::to_string(error));
        else
            link::WriteDebugLog("Set (" + info.PrinterName + ") : => " + info.StateMessage);
    }
    // What the change left is the program's, not the user's; read right after it, it
    // also tells whether another run wrote over the hold meanwhile.
    if (changed && own) {
        PrinterInfo after;
        if (Spooler().GetPrinter(printer, after) == SPOOL_SUCCESS) {
            left_ = PrinterStateOf(after);
            const bool held = (after.Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0
                || (after.Status & PRINTER_STATUS_PAUSED) != 0;
            holdSettled_ = !holding || (held && (words.empty() || after.StateMessage == words));
        }
    } else if (own) {
        left_ = PrinterStateOf(info);
    }
    return info.PortName;
}

bool TPrintThread::hold(uint8_t offline, uint8_t pause, std::string* port)
{
    // With use rights only the spooler refuses every change: none is asked for.
    if (AccessRights == PRINTER_ACCESS_USE)
        return false;
    // A hold that another run wrote over right after this one made it (a run that left
    // and freed the printer, or joined with a mark that misses this run) is made again.
    for (int attempt = 0; attempt < kHoldAttempts; ++attempt) {
        const std::string name = SetPrinterHold(printer_, offline, pause);
        if (port != nullptr && holdError_ == SPOOL_SUCCESS)
            *port = name;
        if (holdError_ != SPOOL_SUCCESS || holdSettled_)
            break;
        log("[ " + WindowsPrinter + " ] : the hold was changed as it was made : held again");
    }
    learnFromHold();
    return holdError_ == SPOOL_SUCCESS;
}

void TPrintThread::learnFromHold()
{
    const std::optional<QueueGuard> guard = GuardOfHold(holdError_);
    // A read that failed says nothing of the right to hold, unless the spooler is away.
    if (!guard || (holdError_ != SPOOL_SUCCESS && !holdRefused_ && *guard != QueueGuard::Unreachable))
        return;
    if (holdRefused_ && (*guard == QueueGuard::CannotHold || *guard == QueueGuard::HoldRefused)) {
        // Asked again it would be refused again: no hold is asked for any more, as with use
        // rights, and the device is still connected and locked for a job.
        AccessRights = PRINTER_ACCESS_USE;
        log("[ " + WindowsPrinter + " ] : the printer cannot be held : " + std::to_string(holdError_));
    }
    found(*guard);
}

void TPrintThread::found(QueueGuard guard)
{
    if (guardReport_->Found(guard) && context_.Notice)
        context_.Notice(QueueGuardNotice(guard, WindowsPrinter));
}

void TPrintThread::takeIn(const PrinterState& now)
{
    // The hold is shared when its mark names other live runs, and may be when it is held
    // over the user's stop, whose words name no run: the user's own resume of it leaves the
    // hold of new jobs behind (CUPS), a run frees it whole for its job.
    if (user_ && left_) {
        const bool shared = (IsAutoConnectHold(left_->message) && othersMayHold()) || userStopped();
        user_ = UserStateAfter(*user_, *left_, now, shared);
    }
    // The runs a mark names now; without a mark (the printer freed for a job, or held over
    // the user's stop), those it named last.
    if (IsAutoConnectHold(now.message)) {
        const std::string self = ThisRunId();
        otherRuns_.clear();
        for (std::string& run : RunsOfHold(now.message))
            if (run != self && MayLive(run))
                otherRuns_.push_back(std::move(run));
    }
}

std::string TPrintThread::holdWords() const
{
    if (userStopped())
        return user_->message;
    return JoinedHold(AutoConnectHoldMessage(otherRuns_));
}

bool TPrintThread::othersMayHold() const
{
    return std::any_of(otherRuns_.begin(), otherRuns_.end(), MayLive);
}

bool TPrintThread::userStopped() const
{
    return user_ && (user_->offline || user_->paused);
}

bool TPrintThread::freedByAnotherRun(const PrinterState& now) const
{
    return !Locked && IsFree(now) && othersMayHold();
}

bool TPrintThread::leftToAnotherRun()
{
    PrinterInfo info;
    if (Spooler().GetPrinter(printer_, info) != SPOOL_SUCCESS)
        return false;
    const PrinterState now = PrinterStateOf(info);
    // Freed under this run, which locks nothing: by another run that shares the hold, or,
    // over the user's stop (whose hold names no run), by whoever lifted it for the job that
    // goes out now. A hold now would stop that job as it prints, and the spooler would send
    // it again.
    // (A printer that runs sends the job in flight also when it holds new ones.)
    const bool runs = !now.offline && !now.paused;
    const bool freedForIt = othersMayHold() || (userStopped() && jobGoesOut_);
    if (!freedByAnotherRun(now) && !(runs && !Locked && jobGoesOut_ && freedForIt))
        return false;
    // Not read as the user's, but the state from which the next look reads theirs: the run
    // that freed it holds it again after its job.
    left_ = now;
    freedForAJob_ = true;
    log("[ " + WindowsPrinter + " ] : freed by another run for its job : left to it");
    return true;
}

void TPrintThread::noteUserState()
{
    if (user_ || printer_ == kNoPrinterHandle)
        return;
    PrinterInfo info;
    if (Spooler().GetPrinter(printer_, info) != SPOOL_SUCCESS)
        return;
    PrinterState state = PrinterStateOf(info);
    left_ = state;
    // A hold of auto-connect is no state of the user's: a mark goes only on a printer
    // whose user's state is no stop, whether its runs live (they share the hold with this
    // one) or ended without their clean-up (a crash).
    if (IsAutoConnectHold(state.message)) {
        const bool accepts = state.acceptsJobs;
        state = PrinterState {};
        state.acceptsJobs = accepts;
    }
    user_ = state;
}

void TPrintThread::giveBack()
{
    if (!user_ || printer_ == kNoPrinterHandle || AccessRights == PRINTER_ACCESS_USE)
        return;
    // Read just before it is given back: a run that joined meanwhile keeps the hold.
    PrinterInfo info;
    if (Spooler().GetPrinter(printer_, info) != SPOOL_SUCCESS) {
        log("[ " + WindowsPrinter + " ] : the printer's state could not be given back");
        return;
    }
    takeIn(PrinterStateOf(info));
    const PrinterState now = PrinterStateOf(info);
    const PrinterState& user = *user_;
    // A hold that other live runs share stays theirs: this run only takes its id off. Its
    // mark may be gone (an accept clears the text, a reject writes its reason over it): the
    // hold is still theirs, and the mark names them again.
    const bool sharedUnmarked = now.offline && !userStopped() && othersMayHold();
    if (IsAutoConnectHold(info.StateMessage) || sharedUnmarked) {
        const std::string mark
            = IsAutoConnectHold(info.StateMessage) ? info.StateMessage : AutoConnectHoldMessage(otherRuns_);
        if (const std::string others = LeftHold(mark); !others.empty()) {
            if (others != info.StateMessage) {
                info.StateMessage = others;
                if (const SpoolError error = Spooler().SetPrinter(printer_, info); error != SPOOL_SUCCESS)
                    log("[ " + WindowsPrinter
                        + " ] : the hold's mark could not be changed : " + std::to_string(error));
            }
            log("[ " + WindowsPrinter + " ] : held by another run : " + others);
            return;
        }
    }
    // Freed by another run that holds it with this one, for its job: that run holds it
    // again after the job, and gives it back when it closes.
    if (freedByAnotherRun(now)) {
        log("[ " + WindowsPrinter + " ] : freed by another run for a job : left to it");
        return;
    }
    if (now == user)
        return;
    // The pause first: a resume clears the printer's text, which the settings then write.
    if (((info.Status & PRINTER_STATUS_PAUSED) != 0) != user.paused) {
        Spooler().ControlPrinter(printer_, user.paused ? PRINTER_CONTROL_PAUSE : PRINTER_CONTROL_RESUME);
        if (Spooler().GetPrinter(printer_, info) != SPOOL_SUCCESS)
            return;
    }
    if (user.offline)
        info.Attributes |= PRINTER_ATTRIBUTE_WORK_OFFLINE;
    else
        info.Attributes &= ~PRINTER_ATTRIBUTE_WORK_OFFLINE;
    info.HoldsNewJobs = user.holdsNewJobs;
    info.StateMessage = user.message;
    if (const SpoolError error = Spooler().SetPrinter(printer_, info); error != SPOOL_SUCCESS)
        log("[ " + WindowsPrinter
            + " ] : the printer's state could not be given back : " + std::to_string(error));
}

void TPrintThread::resumeLocked()
{
    CheckAndGetTCPBus();
    if (mine()) {
        hold(0, 0, &PortName);
        return;
    }
    hold(1, 1, &PortName);
    Locked = false;
}

bool TPrintThread::IsUSBPrintPort(const std::string& port)
{
    std::vector<PortInfo> ports;
    if (const SpoolError error = Spooler().EnumPorts(ports); error != SPOOL_SUCCESS) {
        link::WriteDebugLog("EnumPorts 1th Error ! " + std::to_string(error));
        return false;
    }
    for (const PortInfo& each : ports) {
        if (!SameNameNoCase(each.PortName, port))
            continue;
        link::WriteDebugLog("IsUSBPrintPort() : Port Exist : " + each.Description + " - " + port);
        const std::string& description = each.Description;
        if (Contains(description, "Local Port") || Contains(description, "TCP/IP Port")
            || Contains(description, "LAN Manager") || Contains(description, "Internet Port"))
            return IsComPortName(port);
        return true;
    }
    return true;
}

// --- The thread ---

void TPrintThread::Execute()
{
    const SpoolerStop::Scope requests(spoolerStop_);
    if (context_.Clock != nullptr)
        context_.Clock->ThreadBegins();
    while (!Terminated())
        runCycle();
    guardReport_->End();
    DebugPrint("Line %d PrintThread Finished PrintDriver:%s", 999, WindowsPrinter.c_str());
    if (context_.Clock != nullptr)
        context_.Clock->ThreadEnds();
}

void TPrintThread::runCycle()
{
    printer_ = kNoPrinterHandle;
    change_ = kNoChangeHandle;
    AccessRights = PRINTER_ALL_ACCESS;
    openAttempts_ = 0;
    // A pause before each cycle: a missing printer is looked for again every 3 s.
    for (int step = 0; step < kStartupWaitSteps && !closing() && !Terminated(); ++step)
        sleep(kStartupWaitStepMs);
    WindowsPrinter = Entry.WindowsQueue;
    log("=================> Print Thread Execute : [ " + WindowsPrinter + " ]");
    openLoop();
    cleanUp();
}

void TPrintThread::openLoop()
{
    const std::string& name = WindowsPrinter;
    while (!Terminated()) {
        // A device locked before the printer is opened again is unlocked first, once the
        // printer is held (else it stays locked, and the new watch goes on from there).
        holdAndUnlock();
        closeHandles();
        idleHeld_ = false;
        if (openAttempts_ > 0)
            log("=================> Print Thread Execute Re: " + std::to_string(openAttempts_) + "th [ "
                + name + " ]");
        ++openAttempts_;
        const SpoolError error = Spooler().OpenPrinter(name, AccessRights, printer_);
        if (error == SPOOL_ERROR_INVALID_PRINTER_NAME) {
            log("[ " + name + " ] OpenPrinter Error ! " + std::to_string(error)
                + " : there is no printer installed.");
            found(QueueGuard::Unknown);
            return;
        }
        if (error == SPOOL_ERROR_ACCESS_DENIED) {
            log("[ " + name + " ] OpenPrinter Error ! " + std::to_string(error)
                + " : no access rights for a printer.");
            // All, then administer, then use; refused even for use, it waits as for any
            // other error rather than asking again at once for ever.
            if (AccessRights == PRINTER_ALL_ACCESS)
                AccessRights = PRINTER_ACCESS_ADMINISTER;
            else if (AccessRights == PRINTER_ACCESS_ADMINISTER)
                AccessRights = PRINTER_ACCESS_USE;
            else {
                found(QueueGuard::CannotHold);
                sleep(kOpenRetryMs);
            }
            continue;
        }
        if (error != SPOOL_SUCCESS) {
            log("[ " + name + " ] OpenPrinter Error ! " + std::to_string(error));
            if (error == SPOOL_RPC_S_SERVER_UNAVAILABLE)
                found(QueueGuard::Unreachable);
            sleep(kOpenRetryMs);
            continue;
        }
        log("[" + name + "] OpenPrinter OK !");
        noteUserState();
        if (AccessRights == PRINTER_ACCESS_USE) {
            // Made whatever the rights: the spooler refuses the change, and only the port
            // name counts. A device still locked from before the reopen stays locked while
            // it is this computer's.
            PortName = SetPrinterHold(printer_, 1, 1);
            found(QueueGuard::CannotHold);
            if (Locked) {
                CheckAndGetTCPBus();
                Locked = mine();
            }
        } else if (Locked) {
            // A device still locked from before the reopen keeps the printer running while
            // it is this computer's.
            resumeLocked();
        } else {
            // The first hold: its answer is the right to hold.
            hold(1, 1, &PortName);
        }
        if (const SpoolError notify
            = Spooler().FindFirstPrinterChangeNotification(printer_, kWatchedChanges, change_);
            notify == SPOOL_SUCCESS) {
            watched_.store(change_);
            while (!Terminated())
                if (!watchPass())
                    break;
        } else {
            change_ = kNoChangeHandle;
            log("FindFirstPrinterChangeNotification Error ! " + std::to_string(notify));
        }
        if (Terminated()) {
            log("=================> Print Thread WaitForSingleObject : [ " + name + " ] : 1 "
                + DateTimeText());
            return;
        }
        // The watch failed: the printer is opened again after the watch's own pause, so
        // that a lasting failure does not keep the thread busy.
        sleep(kWatchWaitMs);
    }
}

ChangeWait TPrintThread::waitForChange()
{
    // A stop request wakes the wait (Stop).
    if (Terminated())
        return ChangeWait::Timeout;
    return Spooler().WaitForPrinterChange(change_, idleHeld_ && !Locked ? kQuietWaitMs : kWatchWaitMs);
}

bool TPrintThread::watchPass()
{
    const ChangeWait wait = waitForChange();
    if (Terminated())
        return false;
    if (wait == ChangeWait::Failed) {
        // No job was read: the printer is opened again rather than acting on an old one.
        log("WaitForSingleObject Error ! [ " + WindowsPrinter + " ]");
        return false;
    }
    uint32_t changes = 0;
    if (const SpoolError error = Spooler().FindNextPrinterChangeNotification(change_, changes);
        error != SPOOL_SUCCESS) {
        log("FindNextPrinterChangeNotification Error ! " + std::to_string(error));
        return false;
    }
    // Only a pass like the last idle one keeps the watch idle (noJobStep).
    idleHeld_ = false;
    std::vector<JobInfo> jobs;
    if (const SpoolError error = Spooler().EnumJobs(printer_, 0, kJobsRead, jobs); error != SPOOL_SUCCESS) {
        log("EnumJobs Error ! " + std::to_string(error));
        return false;
    }
    if (jobs.empty()) {
        noJobStep(wait, changes);
        return true;
    }
    jobGoesOut_ = std::any_of(
        jobs.begin(), jobs.end(), [](const JobInfo& job) { return (job.Status & JOB_STATUS_PAUSED) == 0; });
    JobId = static_cast<int32_t>(jobs.front().JobId);
    DocumentName = jobs.front().DocumentName;
    log("EnumJobs (" + WindowsPrinter + ") : Job Id = " + std::to_string(JobId) + ", Name = " + DocumentName);
    jobStep();
    return true;
}

void TPrintThread::noJobStep(ChangeWait wait, uint32_t changes)
{
    JobId = -1;
    DocumentName.clear();
    JobPending = 0;
    if (wait == ChangeWait::Timeout) {
        // Idle: the printer is held whether or not the device is this computer's, so that
        // a job waits for the lock. An empty queue with the device still locked means the
        // change that emptied it went unnoticed (a spooler may drop the event of a purged
        // job): the device is unlocked now, not left locked until a later change.
        if (Locked) {
            CheckAndGetTCPBus();
            holdAndUnlock();
        } else if (!holdUnlessFreedForAJob()) {
            return;
        }
        // Nothing to do until the spooler tells of a change (or a minute has passed, in
        // case it lost one); the tree matters only for a job or a lock.
        idleHeld_ = changes == 0;
        return;
    }
    DebugPrint("[%d]", 398);
    const std::string head = "EnumJobs (" + WindowsPrinter + ") : >>>> ";
    log(head + "(" + Hex(changes) + ")");
    if (changes & PRINTER_CHANGE_ADD_JOB)
        log(head + "RINTER_CHANGE_ADD_JOB");
    if (changes & PRINTER_CHANGE_DELETE_JOB)
        log(head + "PRINTER_CHANGE_DELETE_JOB");
    if (changes & PRINTER_CHANGE_SET_JOB)
        log(head + "PRINTER_CHANGE_SET_JOB");
    if (changes & PRINTER_CHANGE_SET_PRINTER)
        log(head + "PRINTER_CHANGE_SET_PRINTER");
    if (!Locked) {
        // Someone changed the printer: its hold is looked at again (another run may have
        // given it up under this one, or the user lifted it).
        if (changes & PRINTER_CHANGE_SET_PRINTER)
            holdUnlessFreedForAJob();
        return;
    }
    CheckAndGetTCPBus();
    if (Owner.empty()) {
        log("Try Disconnect [ " + WindowsPrinter + " ] : Already Connected but no Owner !");
        JobPending = 0;
        ForceRefresh = 1;
        CheckAndGetTCPBus();
    }
    holdAndUnlock();
}

bool TPrintThread::holdUnlessFreedForAJob()
{
    // The jobs are gone: what the last look at them found no longer counts.
    jobGoesOut_ = false;
    if (!reholdAwaited_ && othersMayHold() && leftToAnotherRun()) {
        reholdAwaited_ = true;
        return false;
    }
    reholdAwaited_ = false;
    hold(1, 1);
    return true;
}

void TPrintThread::holdAndUnlock()
{
    if (!Locked)
        return;
    // A printer that could not be held may still send its jobs (its spooler cannot be
    // reached now, and sends the job in flight again when it comes back): the device
    // stays locked until it is held. With use rights nothing is ever held.
    if (!hold(1, 1) && AccessRights != PRINTER_ACCESS_USE) {
        log("Try Unlock [ " + WindowsPrinter + " ] : the printer is not held, the device stays locked");
        return;
    }
    unlockIfLocked();
}

void TPrintThread::unlockIfLocked()
{
    if (!Locked)
        return;
    if (mine()) {
        log(">>> Try Unlock [ " + WindowsPrinter + " ] : Timeout : " + std::to_string(UnlockTimeout));
        if (link::UnlockDevice(
                BusHandle, DeviceNo, link::LOCK_KIND_AUTO, static_cast<uint32_t>(UnlockTimeout)))
            log("Try Unlock [" + WindowsPrinter + "] (" + Owner + ") : OK !");
        else
            log("Try Unlock [ " + WindowsPrinter + " ] : Fail ----------------- !");
    }
    Locked = false;
}

void TPrintThread::jobStep()
{
    JobPending = 1;
    CheckAndGetTCPBus();
    if (Terminated())
        return;
    if (Locked && Owner.empty()) {
        // The server let the device go under us.
        log("Try Connect [ " + WindowsPrinter + " ] : Already Connected but no Owner !");
        hold(1, 1);
        Locked = false;
    }
    if (!Locked && !mine()) {
        if (JobRejected != 0)
            return;
        if (PortAccepted == 0) {
            if (!IsUSBPrintPort(PortName)) {
                refusePort();
                return;
            }
            PortAccepted = 1;
        }
        if (leftToAnotherRun())
            return;
        if (!claimDevice())
            return;
    }
    if (!Locked && mine())
        lockDevice();
}

void TPrintThread::refusePort()
{
    // One notice for the thread's life, shown by the GUI thread while the watch goes on.
    if (!noticeShown_ && context_.Notice) {
        noticeShown_ = true;
        context_.Notice(console::LoadResourceString(console::SAC_PortRefused));
    }
    // The job read in this pass goes, and only that one.
    int winVer = 0;
    link::GetWindowsVersion(&winVer);
    const uint32_t command = (winVer & (link::WINVER_2000_TO_7 | link::WINVER_NT4)) != 0 ? JOB_CONTROL_DELETE
                                                                                         : JOB_CONTROL_CANCEL;
    if (JobId < 0 || Spooler().SetJob(printer_, static_cast<uint32_t>(JobId), command) != SPOOL_SUCCESS) {
        log("SetJob Error ! [ " + WindowsPrinter + " ] : " + std::to_string(JobId));
        JobRejected = 1;
    }
}

bool TPrintThread::claimDevice()
{
    // Work Offline alone while the device is claimed: the jobs stay queued (on CUPS the
    // queue stays stopped) until the device is this computer's and locked.
    hold(1, 0);
    if (!link::ClaimDevice(BusHandle, DeviceNo)) {
        log("Try Connect [ " + WindowsPrinter + " ] : Fail ----------------- !");
        return false;
    }
    log("Try Connect [ " + WindowsPrinter + " ] (" + Owner + ") : OK !");
    sleep(kAfterClaimMs);
    JobPending = 0;
    // The server names this computer as the holder a little later. Its device list is read
    // at once, so that a holder the board has reported is seen at the first pass, then from
    // the 71st pass on; the first read and its pause count as the 20 passes they last, so
    // the wait lasts no longer than its 100 passes would without that read.
    constexpr int kPassesOfARead = kSearchPauseMs / kClaimWaitPassMs;
    int pass = 0;
    do {
        if (pass == 0 || pass >= kClaimWaitRefreshFrom)
            ForceRefresh = 1;
        CheckAndGetTCPBus();
        pass += pass == 0 && !mine() ? kPassesOfARead + 1 : 1;
        sleep(kClaimWaitPassMs);
    } while (!mine() && pass < kClaimWaitPasses && !Terminated());
    log("Try Connect [ " + WindowsPrinter + " ] (" + Owner + ") : OK ! c=" + std::to_string(pass));
    if (!mine()) {
        hold(1, 1);
        return false;
    }
    return true;
}

void TPrintThread::lockDevice()
{
    log(">>> Try Lock [ " + WindowsPrinter + " ] : Timeout : " + std::to_string(LockTimeout));
    if (!link::LockDevice(BusHandle, DeviceNo, link::LOCK_KIND_AUTO, static_cast<uint32_t>(LockTimeout))) {
        // Not locked, and the printer stays held. A refusal mostly means the device is no
        // longer this computer's although the tree still says so: the next job step reads
        // the device's list first (and pauses after it) before it claims or locks again.
        log("Try Lock [ " + WindowsPrinter + " ] : Fail ----------------- !");
        ForceRefresh = 1;
        return;
    }
    DebugPrint("[%d] try LockDevice:%s owner:%s OK", 868, WindowsPrinter.c_str(), Owner.c_str());
    log("Try Lock [ " + WindowsPrinter + " ] (" + Owner + ") : OK !");
    Locked = true;
    // The device is this computer's and locked: the queue may run.
    hold(0, 0);
}

void TPrintThread::closeHandles()
{
    if (change_ != kNoChangeHandle) {
        watched_.store(kNoChangeHandle);
        Spooler().FindClosePrinterChangeNotification(change_);
        change_ = kNoChangeHandle;
    }
    if (printer_ != kNoPrinterHandle) {
        Spooler().ClosePrinter(printer_);
        printer_ = kNoPrinterHandle;
    }
}

void TPrintThread::cleanUp()
{
    DebugPrint("Line %d PrintThread __finally PrintDriver:%s IP:%s", 957, WindowsPrinter.c_str(),
        Entry.ServerIP.c_str());
    JobPending = 0;
    CheckAndGetTCPBus();
    // The thread ends or opens the printer anew: a lock ends here even when the printer
    // could not be held.
    if (Locked)
        hold(1, 1);
    unlockIfLocked();
    if (Terminated())
        giveBack();
    else
        hold(1, 0);
    DebugPrint("Line %d PrintThread __finally PrintDriver:%s", 974, WindowsPrinter.c_str());
    closeHandles();
    DebugPrint("Line %d PrintThread __finally PrintDriver:%s", 987, WindowsPrinter.c_str());
    log("=================> Print Thread Terminated : [ " + WindowsPrinter
        + " ] Terminated : " + std::string(Terminated() ? "1" : "0") + " " + DateTimeText());
}

} // namespace veltrane::autoconnect
