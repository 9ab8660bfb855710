#include "link/Findtarvelthread.h"

#include "link/Consolelink.h"
#include "link/Debugprint.h"
#include "link/Discovery.h"
#include "link/Netsocket.h"
#include "link/Stopscope.h"
#include "platform/MessagePump.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace veltrane::link {

std::vector<std::unique_ptr<TDiscoveredServer>> ServerInfoList;
std::recursive_mutex ServerListMutex;
std::atomic<TFindTarvelThread*> FindTarvelThread { nullptr };

namespace {
    // The filter of every pass: servers of ConfigdType 0 only.
    constexpr int kDiscoveryFilter = 0;
    constexpr int kIdleWaitLimit = 1;
} // namespace

TFindTarvelThread::TFindTarvelThread(int pauseStepMs)
    : WorkerThread("FindTarvel")
    , pauseStepMs_(std::max(pauseStepMs, 0))
{
}

TFindTarvelThread::~TFindTarvelThread()
{
    Terminate();
    WaitFor();
    TFindTarvelThread* self = this;
    FindTarvelThread.compare_exchange_strong(self, nullptr);
}

void TFindTarvelThread::RefreshServerTree()
{
    Console().RefreshServerTree();
}

void TFindTarvelThread::ShowNetworkNotReady()
{
    Console().ShowNetworkNotReady();
}

void TFindTarvelThread::HideNetworkNotReady()
{
    Console().HideNetworkNotReady();
}

TFindTarvelThread::PassResult TFindTarvelThread::RunPass()
{
    passes_.fetch_add(1);
    struct EndCount {
        std::atomic<int>& ended;
        ~EndCount() { ended.fetch_add(1); }
    } endCount { ended_ };
    // The records of a pass, kept from pass to pass: a pass holds up to kDiscoveryCapacity,
    // and making them anew each time costs more than the pass's own work on a small segment.
    std::vector<TDiscoveredServer>& found = found_;
    found.resize(kDiscoveryCapacity);
    int count = 0;
    if (sk_max.load() > 0) {
        Synchronize(&TFindTarvelThread::HideNetworkNotReady);
        FindTarvelSend();
        // Collecting would only delay the end by up to 3 s.
        if (Terminated())
            return PassResult::Abandoned;
        if (PauseRequested())
            return PassResult::Interrupted;
        count = FindTarvel(found, kDiscoveryFilter, kIdleWaitLimit);
        // A collection cut short by the thread's end found nothing worth publishing.
        if (Terminated())
            return PassResult::Abandoned;
        if (PauseRequested())
            return PassResult::Interrupted;
    } else {
        DebugPrint("[%d] network NG", __LINE__);
        Synchronize(&TFindTarvelThread::ShowNetworkNotReady);
    }

    std::unique_lock lock(ServerListMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return PassResult::MutexBusy;
    ServerInfoList.clear();
    count = std::clamp(count, 0, static_cast<int>(found.size()));
    ServerInfoList.reserve(static_cast<std::size_t>(count));
    // Every field is copied, in the order FindTarvel stored the servers.
    for (int i = 0; i < count; ++i)
        ServerInfoList.push_back(std::make_unique<TDiscoveredServer>(found[static_cast<std::size_t>(i)]));
    lock.unlock();

    Synchronize(&TFindTarvelThread::RefreshServerTree);
    published_.fetch_add(1);
    return PassResult::Published;
}

void TFindTarvelThread::Execute()
{
    DebugPrint("Line%d TFindTarvelThread Start\n", __LINE__);
    struct EndTrace {
        ~EndTrace() { DebugPrint("[%d] FindTarvelThread End", __LINE__); }
    } endTrace;
    // The terminate request, and a pause request, also end the broadcasts' and the
    // collection's waits.
    StopScope stop(*this);

    // A pause request is acknowledged here, between passes.
    while (PausePoint()) {
        const bool hadNetwork = sk_max.load() > 0;
        const PassResult result = RunPass();
        if (result == PassResult::Abandoned)
            break;
        if (result == PassResult::Interrupted)
            continue; // parks at the pause point
        if (result == PassResult::MutexBusy) {
            // The next pass follows at once; only a pass without network, which costs no
            // time at all, waits a little so that a held mutex does not make it spin.
            if (!hadNetwork)
                PauseUnlessThreadStopped(kIdleRetryMs);
            continue;
        }
        // The pause: ten steps of processing the thread's messages and sleeping. A worker
        // thread has no messages to process, so the steps run as one sleep on the network
        // layer's clock, which a terminate or pause request ends at once.
        platform::ProcessMessages();
        PauseUnlessThreadStopped(kPauseSteps * pauseStepMs_);
    }
}

void LockServerListServingCalls()
{
    constexpr auto kRetry = std::chrono::milliseconds(10);
    while (!ServerListMutex.try_lock()) {
        platform::ServeSynchronizedCalls();
        std::this_thread::sleep_for(kRetry);
    }
}

std::vector<TDiscoveredServer> ServerInfoSnapshot()
{
    std::lock_guard lock(ServerListMutex);
    std::vector<TDiscoveredServer> copy;
    copy.reserve(ServerInfoList.size());
    for (const auto& server : ServerInfoList)
        copy.push_back(*server);
    return copy;
}

} // namespace veltrane::link
