// Stop requests that end the link layer's long waits early, over the in-memory network:
// the scope that makes a thread's own stop known to its waits, the pause that a stop's
// event ends, and the re-enumeration of the adapters cut short. Every wait runs on the
// virtual clock.

#include "link/Stopscope.h"

#include "link/Discovery.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "transport_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace veltrane;
using namespace veltrane::link;

namespace {

// How a stop is requested: the closing flag, or the calling thread's own stop made
// known by a scope.
enum class Stop { Flag, OwnThread };

const struct {
    const char* name;
    Stop how;
} kStops[] = { { "closing flag", Stop::Flag }, { "the thread's own stop", Stop::OwnThread } };

class StopScopeTest : public test::LinkOnFakeNet {
protected:
    // Requests the stop when the clock reaches `atMs`; the scope (when used) is made
    // by the caller around the wait.
    void stopAt(Stop how, uint64_t atMs)
    {
        if (how == Stop::Flag)
            net.scheduleAt(atMs, [] { DiscoveryStopFlag = true; });
        else
            net.scheduleAt(atMs, [this] {
                ownStop = true;
                ownSignal.Set();
            });
    }

    void clearStops()
    {
        DiscoveryStopFlag = false;
        ownStop = false;
        ownSignal.Reset();
    }

    std::atomic<bool> ownStop { false };
    platform::WakeEvent ownSignal;
};

} // namespace

TEST_F(StopScopeTest, ScopesNestAreRestoredInOrderAndAreSeenOnlyByTheirOwnThread)
{
    bool outer = false;
    bool inner = false;
    platform::WakeEvent outerSignal;
    platform::WakeEvent innerSignal;
    EXPECT_FALSE(StopScope::ThreadStopRequested()) << "a stop without any scope";
    {
        StopScope a([&] { return outer; }, outerSignal);
        {
            StopScope b([&] { return inner; }, innerSignal);
            EXPECT_EQ(StopEvents(),
                (std::vector<const platform::WakeEvent*> { &DiscoveryStopFlag.Event(), &innerSignal, &outerSignal }))
                << "a wait would not wake on every stop of its thread";
            EXPECT_FALSE(StopRequested());
            outer = true;
            EXPECT_TRUE(StopRequested()) << "an outer scope was not looked at under an inner one";
            bool seenElsewhere = true;
            std::thread([&] { seenElsewhere = StopRequested(); }).join();
            EXPECT_FALSE(seenElsewhere) << "another thread saw this thread's stop";
            outer = false;
            inner = true;
            EXPECT_TRUE(StopRequested());
        }
        EXPECT_FALSE(StopRequested()) << "the inner scope outlived its life";
    }
    outer = true;
    EXPECT_FALSE(StopRequested()) << "the outer scope outlived its life";
    DiscoveryStopFlag = true;
    EXPECT_TRUE(StopRequested()) << "the closing flag stops every thread's waits";
}

TEST_F(StopScopeTest, PauseRunsItsWholeTimeUnlessAStopEndsItAtOnce)
{
    const uint64_t start = net.nowMs();
    EXPECT_TRUE(PauseUnlessStopped(1000));
    EXPECT_EQ(net.nowMs() - start, 1000u) << "the pause did not run its whole time";

    for (const auto& c : kStops) {
        SCOPED_TRACE(c.name);
        clearStops();
        StopScope scope([this] { return ownStop.load(); }, ownSignal);
        const uint64_t begin = net.nowMs();
        stopAt(c.how, begin + 250);
        EXPECT_FALSE(PauseUnlessStopped(1000));
        EXPECT_EQ(net.nowMs() - begin, 250u) << "the stop waited for the whole pause";
    }

    // A thread's own pause ends on its own stop only, not on the closing flag.
    clearStops();
    StopScope scope([this] { return ownStop.load(); }, ownSignal);
    uint64_t begin = net.nowMs();
    stopAt(Stop::Flag, begin + 250);
    EXPECT_TRUE(PauseUnlessThreadStopped(1000));
    EXPECT_EQ(net.nowMs() - begin, 1000u) << "the closing flag ended a thread's own pause";
    clearStops();
    begin = net.nowMs();
    stopAt(Stop::OwnThread, begin + 250);
    EXPECT_FALSE(PauseUnlessThreadStopped(1000));
    EXPECT_EQ(net.nowMs() - begin, 250u) << "the thread's stop waited for its whole pause";
}

TEST_F(StopScopeTest, AdapterReEnumerationPausesEndEarlyOnAStop)
{
    // No adapter: InitNetwork looks twice more, pausing a second after each look.
    for (const auto& c : kStops) {
        SCOPED_TRACE(c.name);
        clearStops();
        StopScope scope([this] { return ownStop.load(); }, ownSignal);
        const uint64_t start = net.nowMs();
        stopAt(c.how, start + 1250);
        const int looks = net.calls(platform::FakeCall::Adapters);
        InitNetwork();
        EXPECT_EQ(net.nowMs() - start, 1250u) << "the second pause ran out in full";
        EXPECT_EQ(net.calls(platform::FakeCall::Adapters) - looks, 3);
        EXPECT_EQ(AdapterCount.load(), 0);
        EXPECT_FALSE(NetworkPresent.load());
    }
}

TEST_F(StopScopeTest, StopRequestedBeforeTheReEnumerationSkipsItsPausesButNotItsFirstLooks)
{
    DiscoveryStopFlag = true;
    const uint64_t start = net.nowMs();
    const int looks = net.calls(platform::FakeCall::Adapters);
    InitNetwork();
    EXPECT_EQ(net.nowMs(), start);
    EXPECT_EQ(net.calls(platform::FakeCall::Adapters) - looks, 2);

    // An adapter there: one look and no pause, stop or not.
    net.addAdapter("eth0", "10.0.0.1", "255.255.255.0", test::kPcMac0);
    InitNetwork();
    EXPECT_EQ(AdapterCount.load(), 1);
    EXPECT_TRUE(NetworkPresent.load());
}
