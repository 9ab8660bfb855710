#include "link/Findtarvelthread.h"

#include "link/Consolelink.h"
#include "link/Debugprint.h"
#include "link/Discovery.h"
#include "link/Netsocket.h"
#include "link/Stopscope.h"
#include "platform/MessagePump.h"

#include <algorithm>
#include <chrono>
#include <cstring>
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
        // The note hidden and the icons normal already: the call would change nothing.
        if (!Console().NoticeSettled())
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
    count = std::clamp(count, 0, static_cast<int>(found.size()));
    const std::span<const TDiscoveredServer> servers(found.data(), static_cast<std::size_t>(count));
    // Every field is copied, in the order FindTarvel stored the servers. The records of
    // the previous list are refilled rather than made anew.
    ServerInfoList.resize(servers.size());
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (ServerInfoList[i])
            *ServerInfoList[i] = servers[i];
        else
            ServerInfoList[i] = std::make_unique<TDiscoveredServer>(servers[i]);
    }
    lock.unlock();

    // The same servers as the list the tree last merged, only perhaps in another order
    // (the order replies arrive in), merge into the tree they made: while the console
    // reports the tree settled, the GUI thread is not woken for it.
    if (!handedOver_.Matches(servers) || !Console().TreeSettled()) {
        handedOver_.Assign(servers);
        Synchronize(&TFindTarvelThread::RefreshServerTree);
    } else {
        leftOut_.fetch_add(1);
        Console().ServerTreeUnchanged();
    }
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

bool ServerSet::Matches(std::span<const TDiscoveredServer> servers)
{
    if (servers.size() != sorted_.size() || !mergeable_)
        return false;
    scratch_.assign(servers.begin(), servers.end());
    std::sort(scratch_.begin(), scratch_.end(), Before);
    return std::equal(scratch_.begin(), scratch_.end(), sorted_.begin(), sorted_.end());
}

void ServerSet::Assign(std::span<const TDiscoveredServer> servers)
{
    sorted_.assign(servers.begin(), servers.end());
    std::sort(sorted_.begin(), sorted_.end(), Before);
    // Two records of one name and address update the same node, the later one last: their
    // order then matters, and such a list never counts as the same as another.
    mergeable_ = std::adjacent_find(sorted_.begin(), sorted_.end(), [](const auto& a, const auto& b) {
        return a.Name == b.Name && a.IpText == b.IpText;
    }) == sorted_.end();
}

bool ServerSet::Before(const TDiscoveredServer& a, const TDiscoveredServer& b)
{
    // Name and IpText lead the record, so equal names and addresses sort together.
    return std::memcmp(&a, &b, sizeof a) < 0;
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
