// The address-change watch: the rtnetlink one in a network namespace of the test's
// own (ip addr add/del on its loopback), and the scripted fake the watcher's tests
// use. Waits that must end use generous time-outs that only guard against a hang.

#include "platform/Addrwatch.h"
#include "private_netns.h"
#include "tests/support/FakeAddrwatch.h"
#include "tests/support/Labfiles.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace veltrane::platform;
using veltrane::testing::inPrivateNamespace;
using veltrane::testing::ip;

namespace {

using veltrane::test::kHangGuardMs;

} // namespace

TEST(NetlinkAddressWatchTest, AddingAndRemovingAnAddressAreChangesAndQuietIsATimeOut)
{
    // inPrivateNamespace runs this body in the test's own network namespace, so ip changes only
    // this namespace's loopback and nothing else on the host.
    inPrivateNamespace([] {
        ASSERT_EQ(ip("link set lo up"), 0);
        NetlinkAddressWatch watch;
        // This first wait also subscribes, as the next test checks. A time-out of 0 returns at
        // once, so nothing may be pending yet.
        EXPECT_EQ(watch.Wait(0), AddrWaitResult::TimedOut) << "nothing changed yet";

        ASSERT_EQ(ip("addr add 10.71.0.1/24 dev lo"), 0);
        EXPECT_EQ(watch.Wait(kHangGuardMs), AddrWaitResult::Changed);
        ASSERT_EQ(ip("addr del 10.71.0.1/24 dev lo"), 0);
        EXPECT_EQ(watch.Wait(kHangGuardMs), AddrWaitResult::Changed);
        // Here a time-out is the passing result, so a short 20 ms wait keeps the test quick.
        EXPECT_EQ(watch.Wait(20), AddrWaitResult::TimedOut) << "one change reported twice";
    });
}

TEST(NetlinkAddressWatchTest, ChangesWhileNobodyWaitsAreReportedByTheNextWaitAsOne)
{
    inPrivateNamespace([] {
        ASSERT_EQ(ip("link set lo up"), 0);
        NetlinkAddressWatch watch;
        EXPECT_FALSE(watch.Subscribed()) << "only a wait subscribes";
        EXPECT_EQ(watch.Wait(0), AddrWaitResult::TimedOut);
        EXPECT_TRUE(watch.Subscribed());
        for (int i = 1; i <= 5; ++i)
            ASSERT_EQ(ip("addr add 10.72.0." + std::to_string(i) + "/24 dev lo"), 0);
        EXPECT_EQ(watch.Wait(kHangGuardMs), AddrWaitResult::Changed) << "a change between waits was lost";
        EXPECT_EQ(watch.Wait(20), AddrWaitResult::TimedOut) << "a burst of changes must count once";
    });
}

TEST(NetlinkAddressWatchTest, CancelEndsAWaitWithoutLimitAtOnce)
{
    inPrivateNamespace([] {
        NetlinkAddressWatch watch;
        // result stays -1 until the waiter stores the wait's outcome.
        std::atomic<int> result { -1 };
        std::atomic<bool> started { false };
        std::thread waiter([&] {
            started = true;
            result = static_cast<int>(watch.Wait(-1));
        });
        // started is set just before Wait is called. The sleep gives the waiter time to block, so
        // the cancel usually lands inside the wait; the next test covers a cancel that comes
        // first.
        while (!started.load())
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        watch.Cancel();
        waiter.join(); // a lost cancel hangs here, and the test run's time-out reports it
        EXPECT_EQ(result.load(), static_cast<int>(AddrWaitResult::Cancelled));
    });
}

TEST(NetlinkAddressWatchTest, CancelBeforeTheWaitIsKeptForItAndConsumedByIt)
{
    inPrivateNamespace([] {
        NetlinkAddressWatch watch;
        // No wait is running here, so the cancel must be kept until the next Wait.
        watch.Cancel();
        EXPECT_EQ(watch.Wait(kHangGuardMs), AddrWaitResult::Cancelled)
            << "a cancel just before the wait was lost";
        // The kept cancel was used up by the previous wait, so this wait runs its full 10 ms.
        EXPECT_EQ(watch.Wait(10), AddrWaitResult::TimedOut) << "one cancel must end one wait only";
    });
}

TEST(NetlinkAddressWatchTest, WaitAfterAPauseReportsAChangeOfThePauseAtItsEndAndEndsOnAnEventOrACancel)
{
    inPrivateNamespace([] {
        ASSERT_EQ(ip("link set lo up"), 0);
        NetlinkAddressWatch watch;
        EXPECT_EQ(watch.Wait(0), AddrWaitResult::TimedOut); // subscribes
        using Clock = std::chrono::steady_clock;
        const auto msSince = [](Clock::time_point start) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        };
        // The pause is long enough that an early report of the change shows clearly in the elapsed
        // time.
        constexpr int kPauseMs = 300;

        // The change falls into the pause: a wait after the pause would find it at once.
        ASSERT_EQ(ip("addr add 10.73.0.1/24 dev lo"), 0);
        auto start = Clock::now();
        // The address was added before the call, yet Changed may only come once the 300 ms pause
        // is over.
        EXPECT_EQ(watch.WaitAfterPause(kPauseMs, kHangGuardMs, {}), AddrWaitResult::Changed);
        EXPECT_GE(msSince(start), kPauseMs) << "a change was reported before the pause was over";
        start = Clock::now();
        // Nothing changed, so the call takes the whole pause and the whole wait: 300 + 100 = 400
        // ms at least.
        EXPECT_EQ(watch.WaitAfterPause(kPauseMs, 100, {}), AddrWaitResult::TimedOut);
        EXPECT_GE(msSince(start), kPauseMs + 100) << "the pause and the wait did not pass whole";

        WakeEvent stop;
        // A set event in this list ends the wait with Cancelled, the same result a Cancel gives.
        const WakeEvent* events[] = { &stop };
        const std::vector<std::pair<const char*, std::function<void()>>> enders {
            { "a set event", [&] { stop.Set(); } },
            { "a cancel", [&] { watch.Cancel(); } },
        };
        for (const auto& [ender, end] : enders) {
            // Without the reset, the event set in the first round would stay set. It would then
            // end the cancel round at once, and Cancel would go untested.
            stop.Reset();
            // The ender may run before or during the wait. A set event and a kept cancel must both
            // end it either way.
            std::thread ending(end);
            // A lost ending shows as a time-out after the guard's minute.
            EXPECT_EQ(watch.WaitAfterPause(kHangGuardMs, kHangGuardMs, events), AddrWaitResult::Cancelled) << ender;
            ending.join();
        }
    });
}

// --- The fake ---

TEST(FakeAddressWatchTest, ScriptedChangesFailuresAndCancelsEndWaitsAsTheRealOneDoes)
{
    FakeAddressWatch watch;
    // The next two waits fail with EIO. The third wait behaves normally again and times out after
    // 1 ms.
    watch.FailNext(EIO, 2);
    EXPECT_EQ(watch.Wait(kHangGuardMs), AddrWaitResult::Error);
    EXPECT_EQ(watch.LastError(), EIO);
    EXPECT_EQ(watch.Wait(kHangGuardMs), AddrWaitResult::Error);
    EXPECT_EQ(watch.Wait(1), AddrWaitResult::TimedOut);

    watch.SignalChange();
    watch.SignalChange();
    EXPECT_EQ(watch.Wait(kHangGuardMs), AddrWaitResult::Changed);
    EXPECT_EQ(watch.Wait(1), AddrWaitResult::TimedOut) << "two changes before a wait count once";

    watch.Cancel();
    EXPECT_EQ(watch.Wait(kHangGuardMs), AddrWaitResult::Cancelled);

    std::thread waiter([&] { EXPECT_EQ(watch.Wait(-1), AddrWaitResult::Changed); });
    // The thread's wait is the seventh call in all, after the calls at 139, 141, 142, 146, 147 and
    // 150. AwaitWaiting blocks until that call is waiting.
    ASSERT_TRUE(watch.AwaitWaiting(7, kHangGuardMs));
    watch.SignalChange();
    waiter.join();
    EXPECT_EQ(watch.Waits(), 7);
    // Changed was returned at 146 and by the thread's wait. Error was returned by the two scripted
    // failures.
    EXPECT_EQ(watch.Results(AddrWaitResult::Changed), 2);
    EXPECT_EQ(watch.Results(AddrWaitResult::Error), 2);
}
