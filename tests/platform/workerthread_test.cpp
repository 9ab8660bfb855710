// Worker threads, synchronised calls and pause requests, on plain threads. Waits for
// another thread use generous bounds (seconds) and only guard against a hang; no
// assertion depends on how fast anything runs.

#include "platform/Workerthread.h"
#include "tests/support/Labfiles.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace veltrane::platform;

namespace {

using veltrane::test::kHangGuardMs;

// Polls until pred holds; false after the hang guard.
bool eventually(const std::function<bool()>& pred, int timeoutMs = kHangGuardMs)
{
    // pred is checked before the deadline, so a condition that already holds returns true at once
    // without sleeping.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// As eventually, on the GUI thread: serves synchronised calls while it polls.
bool eventuallyServing(const std::function<bool()>& pred, int timeoutMs = kHangGuardMs)
{
    return eventually(
        [&] {
            // Serving before each check lets a worker's queued call run on this thread before pred
            // reads what that call changed.
            ServeSynchronizedCalls();
            return pred();
        },
        timeoutMs);
}

// A thread whose Execute is a function of the test's.
class LambdaThread : public WorkerThread {
public:
    explicit LambdaThread(std::function<void(LambdaThread&)> body)
        : body_(std::move(body))
    {
    }
    ~LambdaThread() override
    {
        // The bodies capture the test's locals by reference, and those locals are declared before
        // the thread. Ending and joining the thread here keeps it from touching them after an
        // early ASSERT return.
        Terminate();
        WaitFor();
    }
    using WorkerThread::PausePoint;
    using WorkerThread::Sleep;

protected:
    // The body gets the thread itself, so it can call PausePoint, Sleep and Terminated, which the
    // using-declarations above make reachable.
    void Execute() override { body_(*this); }

private:
    std::function<void(LambdaThread&)> body_;
};

// Passes until terminated: a pass is "in progress" between its two flags, and the pause
// request is acknowledged only between passes.
struct PassCounter {
    std::atomic<int> passes { 0 };
    std::atomic<bool> inPass { false };
};

class SyncTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Registration and a hook that captures a test's locals would otherwise outlive the test
        // and reach the next one.
        UnregisterGuiThread();
        SetGuiWakeHook({});
    }
};

} // namespace

TEST(WorkerThreadTest, CreatedSuspendedRunsNothingUntilStartAndStartsOnlyOnce)
{
    std::atomic<int> runs { 0 };
    LambdaThread thread([&](LambdaThread&) { runs.fetch_add(1); });
    EXPECT_FALSE(thread.Started());
    // WaitFor(0) on a thread that was never started returns true without blocking.
    EXPECT_TRUE(thread.WaitFor(0)) << "waiting for a thread that never started must not block";
    EXPECT_EQ(runs.load(), 0);

    EXPECT_TRUE(thread.Start());
    EXPECT_FALSE(thread.Start()) << "a second Start must not run Execute again";
    ASSERT_TRUE(thread.WaitFor(kHangGuardMs));
    EXPECT_TRUE(thread.Finished());
    EXPECT_EQ(runs.load(), 1);
}

TEST(WorkerThreadTest, TerminateEndsALongSleepAtOnceAndTheThreadSeesIt)
{
    std::atomic<bool> sleeping { false };
    std::atomic<int> sleepResult { -1 };
    LambdaThread thread([&](LambdaThread& self) {
        // If Terminate lands between this flag and the Sleep call, Sleep must still return at
        // once, or the ten-minute sleep would outlast the hang guard.
        sleeping = true;
        sleepResult = self.Sleep(10 * 60 * 1000) ? 1 : 0;
    });
    thread.Start();
    ASSERT_TRUE(eventually([&] { return sleeping.load(); }));
    thread.Terminate();
    ASSERT_TRUE(thread.WaitFor(kHangGuardMs)) << "a terminated thread stayed in its sleep";
    EXPECT_EQ(sleepResult.load(), 0) << "Sleep must report that it ended early";
    EXPECT_TRUE(thread.Terminated());
}

TEST(WorkerThreadTest, SleepWithoutTerminateRunsItsWholeTime)
{
    std::atomic<int> result { -1 };
    LambdaThread thread([&](LambdaThread& self) { result = self.Sleep(5) ? 1 : 0; });
    thread.Start();
    ASSERT_TRUE(thread.WaitFor(kHangGuardMs));
    // A 5 ms sleep that nothing interrupts returns true, meaning it ran its whole time.
    EXPECT_EQ(result.load(), 1);
}

TEST(WorkerThreadTest, WaitForWithTimeOutGivesUpOnARunningThreadAndSucceedsLater)
{
    LambdaThread thread([](LambdaThread& self) {
        // The loop checks Terminated only between one-second sleeps, so the thread is certainly
        // still running when WaitFor(1) gives up.
        while (!self.Terminated())
            self.Sleep(1000);
    });
    thread.Start();
    EXPECT_FALSE(thread.WaitFor(1)) << "the thread is still running";
    thread.Terminate();
    EXPECT_TRUE(thread.WaitFor(kHangGuardMs));
}

TEST(WorkerThreadTest, ExceptionEscapingExecuteEndsTheThreadAndIsKept)
{
    LambdaThread thread([](LambdaThread&) { throw std::runtime_error("socket table broken"); });
    thread.Start();
    // WaitFor succeeding shows the exception ended only this thread; FatalError then returns the
    // exception's message.
    ASSERT_TRUE(thread.WaitFor(kHangGuardMs));
    EXPECT_EQ(thread.FatalError(), "socket table broken");
}

TEST(WorkerThreadTest, LowerPriorityMakesTheThreadNicerAndHigherIsAtMostOneStepLessNice)
{
    // getpriority may legitimately return -1, so errno is cleared beforehand and checked
    // afterwards to tell a failure apart from that value.
    errno = 0;
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    ASSERT_EQ(errno, 0);
    // 19 is the highest nice value, so Lower, which adds one, would have no room.
    if (base >= 19)
        GTEST_SKIP() << "the process already runs at the lowest priority";
    std::atomic<bool> seen { false };
    LambdaThread lower([&](LambdaThread& self) {
        seen = true;
        while (!self.Terminated())
            self.Sleep(1000);
    });
    lower.SetPriority(ThreadPriority::Lower);
    lower.Start();
    ASSERT_TRUE(eventually([&] { return seen.load(); }));
    // NiceValue is read while the thread is still looping, after seen shows it is running.
    EXPECT_EQ(lower.NiceValue(), base + 1);

    LambdaThread higher([](LambdaThread&) {});
    higher.SetPriority(ThreadPriority::Higher);
    higher.Start();
    ASSERT_TRUE(higher.WaitFor(kHangGuardMs));
    // An ordinary user may not lower a nice value: then the hint is dropped.
    EXPECT_TRUE(higher.NiceValue() == base - 1 || higher.NiceValue() == base) << higher.NiceValue();
}

// --- Synchronised calls ---

TEST_F(SyncTest, WithoutGuiThreadCallsRunOnTheCallerOneAtATime)
{
    std::atomic<int> inside { 0 };
    std::atomic<bool> overlapped { false };
    std::atomic<bool> wrongThread { false };
    auto worker = [&] {
        // Three threads making 200 calls each give overlapping calls plenty of chances to occur.
        // inside counts the calls in flight and must never exceed one.
        for (int i = 0; i < 200; ++i) {
            const auto caller = std::this_thread::get_id();
            Synchronize([&] {
                if (inside.fetch_add(1) != 0)
                    overlapped = true;
                if (std::this_thread::get_id() != caller)
                    wrongThread = true;
                std::this_thread::yield();
                inside.fetch_sub(1);
            });
        }
    };
    std::thread a(worker), b(worker), c(worker);
    a.join();
    b.join();
    c.join();
    EXPECT_FALSE(overlapped.load()) << "headless synchronised calls must not overlap";
    EXPECT_FALSE(wrongThread.load());
}

TEST_F(SyncTest, WorkerBlocksUntilTheGuiThreadRanItsCall)
{
    GuiThreadScope gui;
    std::atomic<int> wakes { 0 };
    SetGuiWakeHook([&] { wakes.fetch_add(1); });
    std::atomic<bool> returned { false };
    std::thread::id ranOn;
    std::thread worker([&] {
        Synchronize([&] { ranOn = std::this_thread::get_id(); });
        returned = true;
    });
    // The wake hook fires once, when the worker queues its call. The worker then stays blocked
    // until this thread serves the call.
    ASSERT_TRUE(eventually([&] { return wakes.load() == 1; })) << "the wake hook was not called";
    EXPECT_FALSE(returned.load()) << "the worker went on before the GUI thread ran its call";
    // ServeSynchronizedCalls returns the number of calls it ran: here just the worker's one.
    EXPECT_EQ(ServeSynchronizedCalls(), 1);
    worker.join();
    EXPECT_TRUE(returned.load());
    // ranOn is not atomic, but it is read only after join, which orders its write before this
    // read.
    EXPECT_EQ(ranOn, std::this_thread::get_id()) << "the call must run on the GUI thread";
}

TEST_F(SyncTest, CallOnTheGuiThreadItselfRunsAtOnce)
{
    GuiThreadScope gui;
    bool ran = false;
    // A call made on the GUI thread runs inline; queuing it would leave the thread waiting on
    // itself.
    Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(SyncTest, ExceptionOfTheCallReachesTheWorker)
{
    GuiThreadScope gui;
    std::atomic<bool> caught { false };
    std::atomic<bool> done { false };
    std::thread worker([&] {
        try {
            Synchronize([] { throw std::runtime_error("tree gone"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
        done = true;
    });
    // The call throws on this thread while it is being served. The exception must reach the worker
    // as a runtime_error, where it is caught.
    ASSERT_TRUE(eventuallyServing([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(caught.load());
}

TEST_F(SyncTest, ServeOnAnotherThreadThanTheGuiThreadRunsNothing)
{
    GuiThreadScope gui;
    std::atomic<bool> done { false };
    std::thread worker([&] {
        Synchronize([] {});
        done = true;
    });
    std::atomic<int> servedElsewhere { -1 };
    std::thread other([&] { servedElsewhere = ServeSynchronizedCalls(); });
    other.join();
    // Whether the worker's call is queued yet or not, serving from a non-GUI thread runs nothing
    // and returns 0. The call is left for the GUI thread.
    EXPECT_EQ(servedElsewhere.load(), 0);
    ASSERT_TRUE(eventuallyServing([&] { return done.load(); }));
    worker.join();
}

TEST_F(SyncTest, GuiThreadWaitForServesCallsSoAWorkerInACallStillEnds)
{
    GuiThreadScope gui;
    std::atomic<int> served { 0 };
    LambdaThread thread([&](LambdaThread&) {
        // The body never checks Terminated, so the thread ends only after its three calls are
        // served, which must happen inside WaitFor on this GUI thread.
        for (int i = 0; i < 3; ++i)
            Synchronize([&] { served.fetch_add(1); });
    });
    thread.Start();
    thread.Terminate();
    ASSERT_TRUE(thread.WaitFor(kHangGuardMs)) << "the GUI thread's wait did not serve the worker's calls";
    EXPECT_EQ(served.load(), 3);
}

TEST_F(SyncTest, UnregisteringRunsCallsStillQueuedSoNoWorkerIsLeftWaiting)
{
    // Registration is done directly rather than through a scope, so the test can unregister
    // partway through while the worker is still waiting.
    RegisterGuiThread();
    std::atomic<int> wakes { 0 };
    SetGuiWakeHook([&] { wakes.fetch_add(1); });
    std::atomic<bool> done { false };
    std::thread worker([&] {
        Synchronize([] {});
        done = true;
    });
    ASSERT_TRUE(eventually([&] { return wakes.load() == 1; }));
    // The worker's call is still queued at this point. Unregistering must run it, or the join
    // below would never return.
    UnregisterGuiThread();
    worker.join();
    EXPECT_TRUE(done.load());
    EXPECT_FALSE(GuiThreadRegistered());
}

// --- Pause requests ---

namespace {

// Execute of a thread that runs passes, acknowledging pauses between them.
std::function<void(LambdaThread&)> passLoop(PassCounter& counter, std::function<void()> inPass = {})
{
    // The counter is captured by reference, so it must outlive the thread; every test declares it
    // before the thread. inPass is copied into the closure because the parameter dies when
    // passLoop returns.
    return [&counter, inPass](LambdaThread& self) {
        // PausePoint blocks while a pause is requested and returns false once the thread is
        // terminated, which ends the loop.
        while (self.PausePoint()) {
            // The flag is raised before counting and lowered only after the yield, so a pause that
            // took effect mid-pass would be seen as inPass still true.
            counter.inPass = true;
            counter.passes.fetch_add(1);
            if (inPass)
                inPass();
            std::this_thread::yield();
            counter.inPass = false;
        }
    };
}

} // namespace

TEST(PauseTest, RequestPauseReturnsWithTheThreadParkedBetweenPassesUntilResume)
{
    PassCounter counter;
    LambdaThread thread(passLoop(counter));
    thread.Start();
    ASSERT_TRUE(eventually([&] { return counter.passes.load() > 3; }));

    // Twenty rounds give a race between pausing and passing many chances to show. The 2 ms wait
    // can only catch a stray pass; it never makes the test depend on speed.
    for (int round = 0; round < 20; ++round) {
        thread.RequestPause();
        EXPECT_TRUE(thread.Parked());
        EXPECT_FALSE(counter.inPass.load()) << "paused inside a pass";
        const int frozen = counter.passes.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(counter.passes.load(), frozen) << "a pass ran while the thread was paused";
        thread.Resume();
        ASSERT_TRUE(eventually([&] { return counter.passes.load() > frozen; }))
            << "Resume did not let it go on";
    }
    thread.Terminate();
    ASSERT_TRUE(thread.WaitFor(kHangGuardMs));
}

TEST(PauseTest, RequestsCountSoTheThreadGoesOnOnlyAfterTheLastResume)
{
    PassCounter counter;
    LambdaThread thread(passLoop(counter));
    thread.Start();
    thread.RequestPause();
    thread.RequestPause();
    // frozen is read after both requests have returned, so the thread is already parked and the
    // count can no longer move.
    const int frozen = counter.passes.load();
    thread.Resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(thread.Parked());
    EXPECT_EQ(counter.passes.load(), frozen);
    thread.Resume();
    ASSERT_TRUE(eventually([&] { return counter.passes.load() > frozen; }));
}

TEST(PauseTest, RequestPauseReturnsAtOnceForAThreadThatEndedOrNeverStarted)
{
    PassCounter counter;
    LambdaThread notStarted(passLoop(counter));
    notStarted.RequestPause(); // must not block
    notStarted.Start();
    // A request made before Start is kept, so the thread parks at its first PausePoint and no pass
    // runs.
    ASSERT_TRUE(eventually([&] { return notStarted.Parked(); })) << "a request made before Start is kept";
    EXPECT_EQ(counter.passes.load(), 0);
    notStarted.Resume();
    ASSERT_TRUE(eventually([&] { return counter.passes.load() > 0; }));

    LambdaThread ended([](LambdaThread&) {});
    ended.Start();
    ASSERT_TRUE(ended.WaitFor(kHangGuardMs));
    ended.RequestPause(); // must not block
    // A thread that has ended is not reported as parked after a request.
    EXPECT_FALSE(ended.Parked());
}

TEST(PauseTest, TerminateReleasesAParkedThread)
{
    PassCounter counter;
    LambdaThread thread(passLoop(counter));
    thread.Start();
    thread.RequestPause();
    ASSERT_TRUE(thread.Parked());
    // Terminate makes the parked PausePoint return false, ending the loop.
    thread.Terminate();
    EXPECT_TRUE(thread.WaitFor(kHangGuardMs)) << "a parked thread did not see Terminate";
}

TEST(PauseTest, PauseRequestEndsTheThreadsSleepBetweenPasses)
{
    std::atomic<bool> sleeping { false };
    LambdaThread thread([&](LambdaThread& self) {
        while (self.PausePoint()) {
            sleeping = true;
            self.Sleep(10 * 60 * 1000);
        }
    });
    thread.Start();
    ASSERT_TRUE(eventually([&] { return sleeping.load(); }));
    thread.RequestPause(); // returns only once parked, so the long sleep must have ended
    EXPECT_TRUE(thread.Parked());
    thread.Resume();
}

TEST_F(SyncTest, PauseRequestOnTheGuiThreadServesTheCallTheWorkerWaitsIn)
{
    GuiThreadScope gui;
    std::atomic<int> wakes { 0 };
    SetGuiWakeHook([&] { wakes.fetch_add(1); });
    PassCounter counter;
    std::atomic<int> calls { 0 };
    LambdaThread thread(passLoop(counter, [&] { Synchronize([&] { calls.fetch_add(1); }); }));
    thread.Start();
    // The first pass blocks in its synchronised call until this thread serves it.
    ASSERT_TRUE(eventually([&] { return wakes.load() == 1; }));
    // The worker is blocked in its first synchronised call. RequestPause on the GUI thread must
    // serve that call while it waits, or the two threads would wait on each other.
    thread.RequestPause();
    EXPECT_TRUE(thread.Parked());
    EXPECT_GE(calls.load(), 1);
    thread.Resume();
    thread.Terminate();
    EXPECT_TRUE(thread.WaitFor(kHangGuardMs));
}

TEST_F(SyncTest, PauseRequestFromAnotherThreadWhileTheWorkerWaitsInACallEndsOnceTheGuiServes)
{
    GuiThreadScope gui;
    PassCounter counter;
    LambdaThread thread(passLoop(counter, [] { Synchronize([] {}); }));
    thread.Start();
    ASSERT_TRUE(eventuallyServing([&] { return counter.passes.load() > 2; }));
    std::atomic<bool> paused { false };
    std::thread watcher([&] {
        // The request comes from a third thread, so only the GUI loop below can serve the call the
        // worker may be blocked in and let it reach PausePoint.
        thread.RequestPause();
        paused = true;
    });
    // The GUI thread goes on serving from its loop, as the console's event loop does.
    ASSERT_TRUE(eventuallyServing([&] { return paused.load(); })) << "the pause request deadlocked";
    watcher.join();
    EXPECT_TRUE(thread.Parked());
    // The pause took effect between passes, never while the worker was inside a synchronised call.
    EXPECT_FALSE(counter.inPass.load());
    thread.Resume();
    thread.Terminate();
    EXPECT_TRUE(thread.WaitFor(kHangGuardMs));
}
