#include "link/Readthread.h"

#include "link/Consolelink.h"
#include "link/Debugprint.h"
#include "link/Findtarvelthread.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "link/Stopscope.h"
#include "platform/MessagePump.h"

#include <vector>

namespace veltrane::link {

std::atomic<int> PreviousAddressCount { 0 };
std::atomic<TNotifyAddrChangeThread*> NotifyAddrChangeThread { nullptr };

namespace {

    // Lets paused discovery go on when it goes out of scope.
    class DiscoveryPause {
    public:
        DiscoveryPause()
            : thread_(FindTarvelThread.load())
        {
            if (thread_ != nullptr)
                thread_->RequestPause();
        }
        ~DiscoveryPause()
        {
            if (thread_ != nullptr)
                thread_->Resume();
        }
        DiscoveryPause(const DiscoveryPause&) = delete;
        DiscoveryPause& operator=(const DiscoveryPause&) = delete;

    private:
        TFindTarvelThread* thread_;
    };

} // namespace

TNotifyAddrChangeThread::TNotifyAddrChangeThread(
    std::unique_ptr<platform::AddressWatch> watch, AddrChangeTimings timings)
    : WorkerThread("NotifyAddrChg")
    , watch_(std::move(watch))
    , timings_(timings)
{
}

TNotifyAddrChangeThread::~TNotifyAddrChangeThread()
{
    Terminate();
    if (watch_)
        watch_->Cancel();
    WaitFor();
    TNotifyAddrChangeThread* self = this;
    NotifyAddrChangeThread.compare_exchange_strong(self, nullptr);
}

void TNotifyAddrChangeThread::CancelAddrWatch()
{
    setStatus("NotifyAddrChange cancel!");
    syncStatus();
    if (watch_)
        watch_->Cancel();
}

std::string TNotifyAddrChangeThread::AddrWatchStatus() const
{
    std::lock_guard lock(statusMutex_);
    return status_;
}

void TNotifyAddrChangeThread::setStatus(std::string status)
{
    std::lock_guard lock(statusMutex_);
    status_ = std::move(status);
}

void TNotifyAddrChangeThread::syncStatus()
{
    Synchronize([this] { SyncStatus(); });
}

bool TNotifyAddrChangeThread::leaving() const
{
    return Terminated() || Console().Closing();
}

bool TNotifyAddrChangeThread::pauseFor(int ms)
{
    return PauseUnlessThreadStopped(ms);
}

bool TNotifyAddrChangeThread::waitSteps(int steps)
{
    // Each step processes the thread's messages and sleeps; a worker thread has none to
    // process, so the steps run as one sleep, and the thread wakes once for all of them.
    if (Terminated())
        return false;
    platform::ProcessMessages();
    pauseFor(steps * timings_.stepMs);
    return !Terminated();
}

void TNotifyAddrChangeThread::Execute()
{
    struct FinallyTrace {
        ~FinallyTrace() { DebugPrint("[%d] __finally", __LINE__); }
    } finallyTrace;
    if (!watch_)
        return;
    // The terminate request also ends the pauses of the adapters' re-enumeration.
    StopScope stop(*this);

    // After a wait that timed out, the six steps and the next wait run as one sleep of
    // the watch: nothing happens between them, and the watch still reports a change that
    // comes during the steps only once they are over.
    bool stepsAhead = false;
    std::vector<const platform::WakeEvent*> stopEvents;
    StopScope::AddThreadStopEvents(stopEvents);
    while (!Terminated()) {
        const platform::AddrWaitResult result = stepsAhead
            ? watch_->WaitAfterPause(kStepsAfterChange * timings_.stepMs, timings_.waitMs, stopEvents)
            : watch_->Wait(timings_.waitMs);
        stepsAhead = false;
        if (result == platform::AddrWaitResult::Error) {
            DebugPrint("[%d] NotifyAddrChange error !", __LINE__);
            setStatus("NotifyAddrChange error ! " + IntToText(watch_->LastError()) + " : " + "10035");
            syncStatus();
            // A request that fails now will fail again at once: wait before the next
            // one instead of spinning.
            pauseFor(timings_.errorBackoffMs);
            continue;
        }
        if (result == platform::AddrWaitResult::Changed && !Terminated()) {
            DebugPrint("NotifyAddrChange : IP Address table changed..\n");
            setStatus("NotifyAddrChange : IP Address table changed..");
            syncStatus();
            if (!Reinitialise())
                break;
        }
        if (result == platform::AddrWaitResult::TimedOut && !Terminated()) {
            stepsAhead = true;
            continue;
        }
        waitSteps(kStepsAfterChange);
    }
}

bool TNotifyAddrChangeThread::takeServerList()
{
    for (;;) {
        // Closing: the main window has closed the sockets, which must stay closed.
        if (leaving())
            return false;
        if (ServerListMutex.try_lock())
            return true;
        platform::ProcessMessages();
        pauseFor(timings_.mutexRetryMs);
    }
}

void TNotifyAddrChangeThread::openSockets()
{
    for (int attempt = 1; attempt <= kOpenSocketTries; ++attempt) {
        if (leaving())
            return;
        if (OpenSocket(false)) {
            DebugPrint("[%d] OpenSocket ok.", __LINE__);
            return;
        }
        if (CheckUDPPort(kServerUdpPort)) {
            DebugPrint("Used by others. sk_max : %d \n", sk_max.load());
            InitNetwork();
            // Sockets on ports the system chooses; the tries go on regardless, and the
            // last one leaves these open when 7303 is still taken.
            OpenSocket(true);
        } else {
            DebugPrint("Maybe network is not ready \n");
            syncStatus();
        }
        if (attempt <= kRetriesWithPause) {
            DebugPrint("[%d] Retry~~~~~\n", __LINE__);
            pauseFor(timings_.retryMs);
        }
    }
}

bool TNotifyAddrChangeThread::Reinitialise()
{
    for (;;) {
        if (!takeServerList())
            return false;
        {
            std::unique_lock serverList(ServerListMutex, std::adopt_lock);
            DebugPrint("update_ip  \n");
            DebugPrint("[%d] ReadThread Do Suspend", __LINE__);
            // Discovery parks between its passes; it goes on (before the mutex is
            // released) when this scope ends, whichever way.
            DiscoveryPause pause;
            pauseFor(timings_.settleMs);
            if (leaving())
                return false;
            InitNetwork();
            CloseAllSockets();
            openSockets();
            if (Console().Closing()) {
                // The main window began to close while the sockets were being opened,
                // and may have closed them before: none may stay open.
                CloseAllSockets();
                return false;
            }
            DebugPrint("[%d]", __LINE__);
            Console().GetLocalAddresses();
            reinitialisations_.fetch_add(1);
        }

        const int count = LocalAddressCount.load();
        if (count != 0 && PreviousAddressCount.load() != 0)
            return true;
        PreviousAddressCount.store(count);
        if (!waitSteps(kStepsBeforeRepeat))
            return true;
    }
}

} // namespace veltrane::link
