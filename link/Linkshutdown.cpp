#include "link/Linkshutdown.h"

#include "link/Discovery.h"
#include "link/Findtarvelthread.h"
#include "link/Netsocket.h"
#include "link/Readthread.h"
#include "link/Stopscope.h"
#include "platform/Workerthread.h"

#include <chrono>
#include <thread>

namespace veltrane::link {

namespace {

    constexpr int kDiscoveryDrainPollMs = 5;

    template <class Thread> void forget(std::atomic<Thread*>& published, Thread* thread)
    {
        Thread* expected = thread;
        published.compare_exchange_strong(expected, nullptr);
    }

    void notify(const std::function<void(LinkThread)>& hook, LinkThread which)
    {
        if (hook)
            hook(which);
    }

} // namespace

void ShutDownLinkLayer(
    TFindTarvelThread* discovery, TNotifyAddrChangeThread* watcher, const LinkShutdownHooks& hooks)
{
    DiscoveryStopFlag.store(true);
    if (discovery != nullptr) {
        notify(hooks.stopping, LinkThread::Discovery);
        discovery->Terminate();
        discovery->WaitFor();
        forget(FindTarvelThread, discovery);
        notify(hooks.stopped, LinkThread::Discovery);
    }
    if (watcher != nullptr) {
        notify(hooks.stopping, LinkThread::AddrChange);
        watcher->Terminate();
        watcher->CancelAddrWatch();
        watcher->WaitFor();
        forget(NotifyAddrChangeThread, watcher);
        notify(hooks.stopped, LinkThread::AddrChange);
    }
    // Other threads search too (the restart wait): their running calls end as soon as
    // they see DiscoveryStopFlag, which wakes their waits, and later ones see the flag.
    while (DiscoveryCallsOfOtherThreads() > 0) {
        platform::ServeSynchronizedCalls();
        std::this_thread::sleep_for(std::chrono::milliseconds(kDiscoveryDrainPollMs));
    }
    // No thread of the link layer uses the sockets any more.
    CloseAllSockets();
    CleanupWinsock();
}

} // namespace veltrane::link
