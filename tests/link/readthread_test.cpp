// The address-change watcher over the in-memory network with a scripted address watch:
// the re-initialisation and its repeat rule, the any-port fallback, the back-off after a
// failed notification request, cancel, closing, the pause of discovery between its
// passes, and the stop in the main window's order with a GUI thread serving calls.
// The watcher's own waits are shortened; waits for the threads only guard against a hang.

#include "link/Readthread.h"

#include "link/Findtarvelthread.h"
#include "link/Linkshutdown.h"
#include "link/Stopscope.h"
#include "tests/support/FakeAddrwatch.h"
#include "platform/Workerthread.h"
#include "thread_console_stub.h"
#include "transport_fixture.h"
#include "tests/support/Labfiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

using namespace veltrane;
using namespace veltrane::link;
using platform::AddrWaitResult;
using platform::FakeAddressWatch;
using test::BoardOn;
using test::Eventually;

namespace {

using veltrane::test::kHangGuardMs;
constexpr int kLongMs = 10 * 60 * 1000;

AddrChangeTimings quickTimings()
{
    AddrChangeTimings t;
    t.waitMs = kLongMs; // the fake ends a wait on a change or a cancel
    t.settleMs = 1;
    t.retryMs = 1;
    t.stepMs = 1;
    t.mutexRetryMs = 1;
    t.errorBackoffMs = 1;
    return t;
}

class ReadThreadTest : public test::LinkOnFakeNet {
protected:
    void TearDown() override
    {
        platform::SetGuiWakeHook({});
        LinkOnFakeNet::TearDown();
    }

    // A watcher on a scripted watch that the test keeps a pointer to.
    std::unique_ptr<TNotifyAddrChangeThread> makeWatcher(AddrChangeTimings timings = quickTimings())
    {
        auto watch = std::make_unique<FakeAddressWatch>();
        fake = watch.get();
        return std::make_unique<TNotifyAddrChangeThread>(std::move(watch), timings);
    }

    // The watcher has gone back to waiting for the next change after `changes` changes.
    bool waitingAgainAfter(int changes)
    {
        return Eventually([&] { return fake->Waits() > changes && fake->Waiting(); });
    }

    // With a board on eth0 and an address seen before, starts discovery and the watcher
    // (both published) and signals a change; returns once both threads wait in a
    // synchronised call that this thread, the GUI thread, has not served.
    bool startBothWaitingForTheGuiThread(TFindTarvelThread& discovery, TNotifyAddrChangeThread& watcher)
    {
        openAdapters();
        addBoard("eth0", BoardOn(0, 20, 0xA1, "BOARD"));
        PreviousAddressCount = 1;
        queuedCalls = 0;
        platform::SetGuiWakeHook([this] { queuedCalls.fetch_add(1); });
        FindTarvelThread = &discovery;
        discovery.Start();
        NotifyAddrChangeThread = &watcher;
        watcher.Start();
        fake->SignalChange();
        return Eventually([&] { return queuedCalls.load() >= 2; });
    }

    static void stop(TNotifyAddrChangeThread& watcher)
    {
        watcher.Terminate();
        watcher.CancelAddrWatch();
        EXPECT_TRUE(watcher.WaitFor(kHangGuardMs));
    }

    test::RecordingConsole console;
    FakeAddressWatch* fake = nullptr;
    std::atomic<int> queuedCalls { 0 };
};

} // namespace

TEST_F(ReadThreadTest, FirstChangeReopensSocketsForTheNewAdapterSetRereadsAddressesAndRunsTwice)
{
    openAdapters();
    auto watcher = makeWatcher();
    watcher->Start();
    ASSERT_TRUE(fake->AwaitWaiting(1, kHangGuardMs));
    net.addAdapter("eth1", "10.1.0.1", "255.255.255.0", test::kPcMac1);

    fake->SignalChange();
    ASSERT_TRUE(waitingAgainAfter(1));
    EXPECT_EQ(watcher->Reinitialisations(), 2)
        << "the first change after start runs the re-initialisation twice";
    EXPECT_EQ(AdapterCount.load(), 2);
    EXPECT_TRUE(SocketsOpen.load());
    EXPECT_GT(sk_max.load(), 0);
    EXPECT_NE(net.socketOnAdapter("eth1"), platform::kNoSocket) << "no socket for the new adapter";
    ASSERT_EQ(LocalAddressCount.load(), 2);
    EXPECT_EQ(TextOf(LocalIpTable[1]), "10.1.0.1");
    EXPECT_EQ(PreviousAddressCount.load(), 2);
    EXPECT_EQ(console.count("GetLocalAddresses"), 2);
    EXPECT_EQ(watcher->AddrWatchStatus(), "NotifyAddrChange : IP Address table changed..");
    for (const char* line : { "NotifyAddrChange : IP Address table changed..", "update_ip",
             "ReadThread Do Suspend", "OpenSocket ok." })
        EXPECT_TRUE(traced(line)) << line;
    stop(*watcher);
    EXPECT_TRUE(traced("__finally"));
}

TEST_F(ReadThreadTest, ChangeAfterAnAddressWasSeenBeforeRunsTheReinitialisationOnce)
{
    openAdapters();
    PreviousAddressCount = 1;
    auto watcher = makeWatcher();
    watcher->Start();
    fake->SignalChange();
    ASSERT_TRUE(waitingAgainAfter(1));
    EXPECT_EQ(watcher->Reinitialisations(), 1);
    EXPECT_TRUE(SocketsOpen.load());
    stop(*watcher);
}

TEST_F(ReadThreadTest, WithoutAnyAddressItRepeatsUntilAnAddressIsSeenTwiceInARow)
{
    PreviousAddressCount = 1;
    auto watcher = makeWatcher();
    watcher->Start();
    fake->SignalChange();
    ASSERT_TRUE(Eventually([&] { return watcher->Reinitialisations() >= 3; }))
        << "with no address the re-initialisation must repeat";
    EXPECT_EQ(fake->Waits(), 1) << "went back to waiting while no address was there";
    EXPECT_FALSE(SocketsOpen.load());
    EXPECT_EQ(sk_max.load(), 0);
    EXPECT_TRUE(traced("Maybe network is not ready"));

    net.addAdapter("eth0", "10.0.0.1", "255.255.255.0", test::kPcMac0);
    ASSERT_TRUE(waitingAgainAfter(1)) << "an address seen twice must end the repeats";
    EXPECT_TRUE(SocketsOpen.load());
    EXPECT_EQ(LocalAddressCount.load(), 1);
    EXPECT_EQ(PreviousAddressCount.load(), 1);
    stop(*watcher);
}

TEST_F(ReadThreadTest, PortHeldByAnotherProgramReopensTheSocketsOnPortsTheSystemChooses)
{
    openAdapters();
    PreviousAddressCount = 1;
    CloseAllSockets();
    net.holdPort(platform::SocketKind::Udp, kServerUdpPort);
    auto watcher = makeWatcher();
    watcher->Start();
    fake->SignalChange();
    ASSERT_TRUE(waitingAgainAfter(1));

    EXPECT_TRUE(SocketsOpen.load());
    EXPECT_EQ(BoundAddr[0].port, 0);
    const auto info = net.socketInfo(AdapterSocket[0].load());
    ASSERT_TRUE(info.has_value());
    EXPECT_NE(info->local.port, kServerUdpPort);
    EXPECT_EQ(BroadcastAddr[0].port, kServerUdpPort) << "requests must still go to 7303";
    EXPECT_TRUE(traced("Used by others. sk_max"));
    EXPECT_TRUE(traced("Retry~~~~~"));
    stop(*watcher);
}

TEST_F(ReadThreadTest, FailedNotificationRequestBacksOffInsteadOfRetryingAtOnce)
{
    auto timings = quickTimings();
    timings.errorBackoffMs = AddrChangeTimings {}.errorBackoffMs;
    auto watcher = makeWatcher(timings);
    fake->FailNext(EIO, 3);
    const uint64_t start = net.nowMs();
    watcher->Start();
    ASSERT_TRUE(fake->AwaitWaiting(4, kHangGuardMs));
    // Each failed request is followed by a second's back-off on the clock, not a busy retry.
    EXPECT_EQ(net.nowMs() - start, 3u * 1000u);
    EXPECT_EQ(fake->Results(AddrWaitResult::Error), 3);
    EXPECT_EQ(watcher->AddrWatchStatus(), "NotifyAddrChange error ! " + std::to_string(EIO) + " : 10035");
    EXPECT_TRUE(traced("NotifyAddrChange error !"));
    stop(*watcher);
}

// The watcher's waits run their whole length on the virtual clock: 3 s to settle before
// the adapters are read again, ten steps of 0.5 s before a first change is handled a
// second time, and six before the next change is awaited.
TEST_F(ReadThreadTest, WaitsOfAFirstChangeRunTheirWholeLength)
{
    openAdapters();
    AddrChangeTimings timings;
    timings.waitMs = kLongMs;
    auto watcher = makeWatcher(timings);
    std::vector<uint64_t> rereads;
    console.onGetLocalAddresses = [&] { rereads.push_back(net.nowMs()); };
    watcher->Start();
    ASSERT_TRUE(fake->AwaitWaiting(1, kHangGuardMs));
    const uint64_t start = net.nowMs();
    fake->SignalChange();
    ASSERT_TRUE(waitingAgainAfter(1));
    EXPECT_EQ(net.nowMs() - start, 3000u + 5000u + 3000u + 3000u);
    EXPECT_EQ(rereads, (std::vector<uint64_t> { start + 3000, start + 3000 + 5000 + 3000 }));
    stop(*watcher);
}

// A wait that ends without a change is followed by the same six steps before the next
// wait, also now that the watch sleeps through both at once.
TEST_F(ReadThreadTest, WaitThatTimesOutIsFollowedBySixStepsBeforeTheNextWait)
{
    openAdapters();
    AddrChangeTimings timings;
    timings.waitMs = kLongMs;
    auto watcher = makeWatcher(timings);
    fake->TimeOutNext(2);
    const uint64_t start = net.nowMs();
    watcher->Start();
    ASSERT_TRUE(fake->AwaitWaiting(3, kHangGuardMs));
    EXPECT_EQ(net.nowMs() - start, 2u * 6u * 500u);
    EXPECT_EQ(fake->Results(AddrWaitResult::TimedOut), 2);

    // A change still ends the wait after them and is handled.
    PreviousAddressCount = 1;
    fake->SignalChange();
    ASSERT_TRUE(waitingAgainAfter(3));
    EXPECT_EQ(watcher->Reinitialisations(), 1);
    stop(*watcher);
}

TEST_F(ReadThreadTest, AfterFailedRequestsTheWatcherStillHandlesTheNextChange)
{
    openAdapters();
    PreviousAddressCount = 1;
    auto watcher = makeWatcher();
    fake->FailNext(EIO, 3);
    watcher->Start();
    ASSERT_TRUE(fake->AwaitWaiting(4, kHangGuardMs));
    fake->SignalChange();
    ASSERT_TRUE(waitingAgainAfter(4));
    EXPECT_EQ(watcher->Reinitialisations(), 1);
    stop(*watcher);
}

TEST_F(ReadThreadTest, CancelAddrWatchEndsALongWaitAtOnce)
{
    auto watcher = makeWatcher();
    watcher->Start();
    ASSERT_TRUE(fake->AwaitWaiting(1, kHangGuardMs));
    watcher->Terminate();
    watcher->CancelAddrWatch();
    EXPECT_TRUE(watcher->WaitFor(kHangGuardMs)) << "the wait did not end on cancel";
    EXPECT_EQ(fake->Results(AddrWaitResult::Cancelled), 1);
    EXPECT_EQ(watcher->AddrWatchStatus(), "NotifyAddrChange cancel!");
    EXPECT_TRUE(traced("__finally"));
}

TEST_F(ReadThreadTest, ClosingWindowMakesTheWatcherLeaveWithoutReopeningTheSockets)
{
    struct Case {
        const char* name;
        bool closeWhileWaitingForTheMutex; // else the window closed before the change
    };
    for (const Case c : { Case { "closed before the change", false },
             Case { "closed while the watcher waits for a busy mutex", true } }) {
        SCOPED_TRACE(c.name);
        openAdapters();
        PreviousAddressCount = 1;
        // The main window closes: the flag, then the sockets.
        const auto closeWindow = [&] {
            console.closing = true;
            CloseAllSockets();
        };
        std::optional<test::MutexHolder> holder;
        if (c.closeWhileWaitingForTheMutex)
            holder.emplace();
        else
            closeWindow();
        auto watcher = makeWatcher();
        watcher->Start();
        fake->SignalChange();
        if (c.closeWhileWaitingForTheMutex) {
            ASSERT_TRUE(Eventually([&] { return fake->Results(AddrWaitResult::Changed) == 1; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // some rounds of trying the mutex
            closeWindow();
        }
        EXPECT_TRUE(watcher->WaitFor(kHangGuardMs)) << "the watcher did not leave on its own";
        holder.reset();
        EXPECT_TRUE(net.openSockets().empty()) << "sockets were reopened while the program closes";
        EXPECT_FALSE(SocketsOpen.load());
        EXPECT_EQ(console.count("GetLocalAddresses"), 0);
        EXPECT_EQ(watcher->Reinitialisations(), 0);
        ASSERT_TRUE(ServerListMutex.try_lock()) << "the mutex was left taken";
        ServerListMutex.unlock();
        console.closing = false;
        test::ResetLinkState();
        net.setAdapters({});
    }
}

TEST_F(ReadThreadTest, ShutdownDuringTheSettlingWaitLeavesTheClosedSocketsClosed)
{
    openAdapters();
    PreviousAddressCount = 1;
    auto timings = quickTimings();
    timings.settleMs = kLongMs;
    auto watcher = makeWatcher(timings);
    // The window closes a second into the settling wait, on the watcher's own clock.
    const uint64_t closeAt = net.nowMs() + 1000;
    net.scheduleAt(closeAt, [&] {
        console.closing = true;
        CloseAllSockets();
        watcher->Terminate();
    });
    watcher->Start();
    fake->SignalChange();
    ASSERT_TRUE(watcher->WaitFor(kHangGuardMs));
    EXPECT_TRUE(traced("ReadThread Do Suspend"));
    EXPECT_EQ(net.nowMs(), closeAt) << "the settling wait ran on after the terminate";
    EXPECT_TRUE(net.openSockets().empty());
    EXPECT_EQ(console.count("GetLocalAddresses"), 0);
    ASSERT_TRUE(ServerListMutex.try_lock());
    ServerListMutex.unlock();
}

TEST_F(ReadThreadTest, DiscoveryIsParkedBetweenItsPassesWhileTheSocketsAreReplaced)
{
    openAdapters();
    addBoard("eth0", BoardOn(0, 20, 0xA1, "FOUND"));
    PreviousAddressCount = 1;
    TFindTarvelThread discovery(kLongMs);
    FindTarvelThread = &discovery;
    std::atomic<int> parkedDuringReinit { -1 };
    std::atomic<int> publishedBeforeResume { 0 };
    console.onGetLocalAddresses = [&] {
        parkedDuringReinit = discovery.Parked() && discovery.Passes() == discovery.EndedPasses() ? 1 : 0;
        publishedBeforeResume = discovery.PublishedPasses();
    };
    discovery.Start();
    ASSERT_TRUE(Eventually([&] { return discovery.PublishedPasses() >= 1; }));

    auto watcher = makeWatcher();
    watcher->Start();
    fake->SignalChange();
    ASSERT_TRUE(waitingAgainAfter(1));
    EXPECT_EQ(parkedDuringReinit.load(), 1)
        << "discovery was not parked between passes during the re-initialisation";
    // Its pauses run on the virtual clock, so passes may have followed each other before.
    ASSERT_TRUE(Eventually([&] { return discovery.PublishedPasses() > publishedBeforeResume.load(); }))
        << "discovery did not go on (at once) after the re-initialisation";
    EXPECT_FALSE(discovery.Parked());
    ASSERT_EQ(ServerInfoSnapshot().size(), 1u) << "discovery lost the board on the new sockets";

    discovery.Terminate();
    EXPECT_TRUE(discovery.WaitFor(kHangGuardMs));
    FindTarvelThread = nullptr;
    stop(*watcher);
}

TEST_F(ReadThreadTest, StopInTheWindowsOrderWithBothThreadsWaitingForTheGuiThreadDoesNotDeadlock)
{
    platform::GuiThreadScope gui;
    TFindTarvelThread discovery(kLongMs);
    auto watcher = makeWatcher();
    ASSERT_TRUE(startBothWaitingForTheGuiThread(discovery, *watcher));

    console.closing = true;
    DiscoveryStopFlag = true;
    CloseAllSockets();
    discovery.Terminate();
    EXPECT_TRUE(discovery.WaitFor(kHangGuardMs)) << "the discovery thread's stop deadlocked";
    FindTarvelThread = nullptr;
    watcher->Terminate();
    watcher->CancelAddrWatch();
    EXPECT_TRUE(watcher->WaitFor(kHangGuardMs)) << "the watcher's stop deadlocked";
    EXPECT_TRUE(net.openSockets().empty()) << "the watcher reopened sockets during the shutdown";
}

TEST_F(ReadThreadTest, TerminateDuringTheAdapterReEnumerationsPauseEndsTheWatcherAtOnce)
{
    // No adapter after the change: InitNetwork pauses a second after each of its extra
    // looks. The terminate request is made from the watcher's own wait, at a virtual
    // time, so the clock tells how long the watcher went on after it.
    PreviousAddressCount = 1;
    auto watcher = makeWatcher();
    const uint64_t start = net.nowMs();
    net.scheduleAt(start + 1300, [&watcher] { watcher->Terminate(); });
    watcher->Start();
    fake->SignalChange();
    EXPECT_TRUE(watcher->WaitFor(kHangGuardMs)) << "the watcher did not end on its own";

    EXPECT_EQ(net.nowMs() - start, 1300u) << "the pause ran on after the terminate";
    EXPECT_FALSE(traced("] OpenSocket")) << "the watcher went on opening sockets";
    EXPECT_TRUE(traced("__finally"));
}

TEST_F(ReadThreadTest, LinkShutdownStopsBothThreadsServingTheirCallsAndOnlyThenClosesTheSockets)
{
    platform::GuiThreadScope gui;
    TFindTarvelThread discovery(kLongMs);
    auto watcher = makeWatcher();
    ASSERT_TRUE(startBothWaitingForTheGuiThread(discovery, *watcher));
    const int opened = static_cast<int>(net.openSockets().size());
    const int cleanups = net.cleanupCalls();

    // What the hooks saw: which thread, and whether the adapter sockets were still open.
    std::vector<std::string> steps;
    LinkShutdownHooks hooks;
    const auto step = [&](const char* what, LinkThread which) {
        steps.push_back(std::string(what) + (which == LinkThread::Discovery ? " discovery" : " watcher")
            + (net.openSockets().size() == static_cast<std::size_t>(opened) ? ", sockets open" : ""));
    };
    hooks.stopping = [&](LinkThread which) { step("stopping", which); };
    hooks.stopped = [&](LinkThread which) {
        step("stopped", which);
        EXPECT_TRUE(which == LinkThread::Discovery ? discovery.Finished() : watcher->Finished());
    };
    console.closing = true;
    ShutDownLinkLayer(&discovery, watcher.get(), hooks);

    EXPECT_EQ(steps,
        (std::vector<std::string> { "stopping discovery, sockets open", "stopped discovery, sockets open",
            "stopping watcher, sockets open", "stopped watcher, sockets open" }))
        << "a socket was closed while a thread could still use it";
    EXPECT_TRUE(DiscoveryStopFlag.load());
    EXPECT_EQ(FindTarvelThread.load(), nullptr);
    EXPECT_EQ(NotifyAddrChangeThread.load(), nullptr);
    EXPECT_TRUE(net.openSockets().empty()) << "a socket was left open";
    EXPECT_FALSE(SocketsOpen.load());
    EXPECT_EQ(sk_max.load(), 0);
    EXPECT_EQ(watcher->Reinitialisations(), 0) << "the watcher re-initialised while the program closed";
    EXPECT_EQ(net.cleanupCalls(), cleanups + 1);
}

TEST_F(ReadThreadTest, LinkShutdownWithoutThreadsOrWithThreadsNeverStartedStillClosesTheSockets)
{
    for (const bool created : { false, true }) {
        SCOPED_TRACE(created ? "threads created, never started" : "no threads");
        openAdapters();
        const int cleanups = net.cleanupCalls();
        TFindTarvelThread discovery;
        auto watcher = makeWatcher();
        int hookCalls = 0;
        LinkShutdownHooks hooks;
        hooks.stopping = [&](LinkThread) { ++hookCalls; };
        hooks.stopped = [&](LinkThread) { ++hookCalls; };
        if (created)
            ShutDownLinkLayer(&discovery, watcher.get(), hooks);
        else
            ShutDownLinkLayer(nullptr, nullptr, hooks);
        EXPECT_EQ(hookCalls, created ? 4 : 0);
        EXPECT_TRUE(net.openSockets().empty());
        EXPECT_EQ(net.cleanupCalls(), cleanups + 1);
        test::ResetLinkState();
        net.setAdapters({});
    }
}
