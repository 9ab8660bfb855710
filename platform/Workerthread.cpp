/*
 * Runs the GUI-thread registry, synchronised calls and WorkerThread. A worker's Synchronize pushes
 * a pointer to a PendingCall on its own stack into g_queue, wakes the GUI thread through g_guiWake
 * and the hook, and sleeps on g_callDone until runCall marks the call done. The GUI thread drains
 * the queue in ServeSynchronizedCalls, or inside waitServingCalls while it waits for a worker;
 * g_epoch, bumped by pokeGui, lets such a wait notice worker state changes it cannot see through
 * changed_. Each WorkerThread keeps its state in atomics changed under mutex_, and interrupt_
 * stays set while a pause is requested or the thread is terminated.
 */
#include "platform/Workerthread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <exception>
#include <utility>

namespace veltrane::platform {

namespace {

    // One synchronised call, on the stack of the worker that waits for it.
    struct PendingCall {
        // Points at the caller's function; valid only while that caller blocks in Synchronize,
        // since the PendingCall lives on its stack.
        const std::function<void()>* fn = nullptr;
        bool done = false;
        // Captures what fn threw so that Synchronize can rethrow it on the worker.
        std::exception_ptr error;
    };

    // The GUI thread's side. g_mutex guards everything here; g_guiWake wakes a GUI-thread
    // wait when a call is queued or a worker's state changes (g_epoch counts the changes),
    // g_callDone wakes the workers whose calls were run.
    std::mutex g_mutex;
    std::condition_variable g_guiWake;
    std::condition_variable g_callDone;
    std::deque<PendingCall*> g_queue;
    std::thread::id g_guiThread;
    // Atomic copy of g_guiThread, so IsGuiThread and GuiThreadRegistered read it without taking
    // g_mutex.
    std::atomic<std::thread::id> g_guiThreadSeen {};
    uint64_t g_epoch = 0;
    std::function<void()> g_wakeHook;
    // Synchronised calls without a GUI thread run under this lock (recursive, so that such
    // a call may itself make one).
    std::recursive_mutex g_headlessLock;

    int64_t nowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    std::chrono::steady_clock::time_point timePoint(int64_t ms)
    {
        // Builds a time point from milliseconds since the steady clock's epoch, so deadlines must
        // come from nowMs.
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms));
    }

    // Tells a GUI-thread wait that some worker's state changed.
    void pokeGui()
    {
        {
            std::lock_guard lock(g_mutex);
            // Bumped under g_mutex so that a waiter that took its snapshot before checking pred
            // sees the change instead of sleeping through it.
            ++g_epoch;
        }
        g_guiWake.notify_all();
    }

    void runCall(PendingCall& call)
    {
        try {
            (*call.fn)();
        } catch (...) {
            call.error = std::current_exception();
        }
        {
            std::lock_guard lock(g_mutex);
            // Set under g_mutex so the waiter cannot miss the notify; the waiter may return and
            // destroy call right after, so nothing below touches call.
            call.done = true;
        }
        g_callDone.notify_all();
    }

    // A wait of the GUI thread: serves synchronised calls until pred holds or the
    // deadline passes.
    template <typename Pred> bool waitServingCalls(Pred pred, int64_t deadlineMs)
    {
        for (;;) {
            // The snapshot is taken before pred is checked: a change arriving between the check
            // and the wait shows as a new epoch.
            uint64_t epoch = 0;
            {
                std::lock_guard lock(g_mutex);
                epoch = g_epoch;
            }
            if (pred())
                return true;
            // Serving before sleeping lets a worker blocked in a synchronised call finish it and
            // so make pred true.
            ServeSynchronizedCalls();
            std::unique_lock lock(g_mutex);
            const auto ready = [&] { return g_epoch != epoch || !g_queue.empty(); };
            if (deadlineMs < 0) {
                g_guiWake.wait(lock, ready);
            } else if (!g_guiWake.wait_until(lock, timePoint(deadlineMs), ready)) {
                lock.unlock();
                return pred();
            }
        }
    }

    int threadNice(pid_t tid)
    {
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        // getpriority may legitimately return -1, so errno tells a failure apart; a failed read
        // counts as nice 0.
        return errno == 0 ? nice : 0;
    }

} // namespace

void RegisterGuiThread()
{
    std::lock_guard lock(g_mutex);
    g_guiThread = std::this_thread::get_id();
    g_guiThreadSeen.store(g_guiThread);
}

void UnregisterGuiThread()
{
    std::deque<PendingCall*> left;
    {
        std::lock_guard lock(g_mutex);
        if (g_guiThread != std::this_thread::get_id())
            return;
        g_guiThread = std::thread::id {};
        g_guiThreadSeen.store(g_guiThread);
        // Queued calls are taken out under the lock and run outside it; with g_guiThread cleared,
        // new Synchronize calls no longer queue.
        left.swap(g_queue);
    }
    for (PendingCall* call : left)
        runCall(*call);
}

bool IsGuiThread()
{
    return g_guiThreadSeen.load() == std::this_thread::get_id();
}

bool GuiThreadRegistered()
{
    return g_guiThreadSeen.load() != std::thread::id {};
}

void SetGuiWakeHook(std::function<void()> wake)
{
    std::lock_guard lock(g_mutex);
    g_wakeHook = std::move(wake);
}

int ServeSynchronizedCalls()
{
    if (!IsGuiThread())
        return 0;
    int served = 0;
    for (;;) {
        PendingCall* call = nullptr;
        {
            std::lock_guard lock(g_mutex);
            if (g_queue.empty())
                return served;
            call = g_queue.front();
            g_queue.pop_front();
        }
        runCall(*call);
        ++served;
    }
}

void Synchronize(const std::function<void()>& fn)
{
    std::unique_lock lock(g_mutex);
    // g_mutex is released before fn runs so that fn may itself call Synchronize or other functions
    // taking g_mutex.
    if (g_guiThread == std::thread::id {}) {
        lock.unlock();
        std::lock_guard headless(g_headlessLock);
        fn();
        return;
    }
    if (g_guiThread == std::this_thread::get_id()) {
        lock.unlock();
        fn();
        return;
    }
    PendingCall call;
    call.fn = &fn;
    g_queue.push_back(&call);
    // The hook is copied under the lock and called outside it, so SetGuiWakeHook on another thread
    // cannot change it mid-call.
    const std::function<void()> wake = g_wakeHook;
    lock.unlock();
    g_guiWake.notify_all();
    if (wake)
        wake();
    lock.lock();
    g_callDone.wait(lock, [&] { return call.done; });
    lock.unlock();
    if (call.error)
        std::rethrow_exception(call.error);
}

// --- WorkerThread ---

WorkerThread::WorkerThread(std::string name)
    : name_(std::move(name))
{
}

WorkerThread::~WorkerThread()
{
    // Last resort: a derived class should already have stopped its thread.
    if (started_.load() && !finished_.load()) {
        Terminate();
        WaitFor();
    }
    std::lock_guard join(joinMutex_);
    if (thread_.joinable())
        thread_.join();
}

bool WorkerThread::Start()
{
    std::lock_guard lock(mutex_);
    if (started_.load())
        return false;
    {
        std::lock_guard join(joinMutex_);
        // Assigned under joinMutex_ so a concurrent join in WaitFor or the destructor never sees
        // thread_ half-assigned.
        thread_ = std::thread(&WorkerThread::threadMain, this);
        // Stored here and again in threadMain, so WaitFor's self-check works whichever runs first.
        threadId_.store(thread_.get_id());
    }
    started_.store(true);
    return true;
}

void WorkerThread::threadMain()
{
    threadId_.store(std::this_thread::get_id());
    // The kernel thread ID, which setpriority needs to change this thread alone.
    tid_.store(static_cast<int>(gettid()));
    // Linux keeps 15 characters and a terminating zero; a longer name is refused whole.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    applyPriority();
    try {
        Execute();
    } catch (const std::exception& e) {
        std::lock_guard lock(mutex_);
        fatalError_ = e.what();
    } catch (...) {
        std::lock_guard lock(mutex_);
        fatalError_ = "unknown exception";
    }
    {
        std::lock_guard lock(mutex_);
        // Both change under mutex_ so waiters on changed_ see them together; pokeGui wakes
        // GUI-thread waits, which do not use changed_.
        parked_.store(false);
        finished_.store(true);
    }
    changed_.notify_all();
    pokeGui();
}

void WorkerThread::Terminate()
{
    {
        std::lock_guard lock(mutex_);
        terminated_.store(true);
        interrupt_.Set();
    }
    changed_.notify_all();
    pokeGui();
}

template <typename Pred> bool WorkerThread::waitUntil(Pred pred, int64_t deadlineMs)
{
    // The GUI thread evaluates pred without mutex_, relying on the atomics and on pokeGui for
    // wake-ups.
    if (IsGuiThread())
        return waitServingCalls(pred, deadlineMs);
    std::unique_lock lock(mutex_);
    if (deadlineMs < 0) {
        changed_.wait(lock, pred);
        return true;
    }
    return changed_.wait_until(lock, timePoint(deadlineMs), pred);
}

bool WorkerThread::WaitFor(int timeoutMs)
{
    if (!started_.load())
        return true;
    // A thread waiting for its own end would never return.
    if (threadId_.load() == std::this_thread::get_id())
        return false;
    // With timeoutMs 500 at nowMs 10000 the deadline is 10500; a negative time-out means no
    // deadline.
    const int64_t deadline = timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
    if (!waitUntil([this] { return finished_.load(); }, deadline))
        return false;
    std::lock_guard join(joinMutex_);
    if (thread_.joinable())
        thread_.join();
    return true;
}

void WorkerThread::SetPriority(ThreadPriority priority)
{
    priority_.store(priority);
    if (tid_.load() != 0 && !finished_.load())
        applyPriority();
}

void WorkerThread::applyPriority()
{
    const int tid = tid_.load();
    if (tid == 0)
        return;
    // Relative to the process's main thread, whose nice value is the process's.
    const int base = threadNice(getpid());
    int delta = 0;
    switch (priority_.load()) {
    case ThreadPriority::Lower:
        delta = 1;
        break;
    case ThreadPriority::Normal:
        delta = 0;
        break;
    case ThreadPriority::Higher:
        delta = -1;
        break;
    }
    // With base 0, Lower gives 1; with base 19, Lower stays 19 after clamping.
    const int wanted = std::clamp(base + delta, -20, 19);
    // Refused (EACCES) when an ordinary user asks for less niceness: the hint is dropped.
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), wanted);
    // Records the nice value the thread actually has, so a refused Higher still shows base.
    nice_.store(threadNice(tid));
}

void WorkerThread::RequestPause()
{
    {
        std::lock_guard lock(mutex_);
        pauseRequests_.fetch_add(1);
        interrupt_.Set();
    }
    changed_.notify_all();
    if (!started_.load() || threadId_.load() == std::this_thread::get_id())
        return;
    waitUntil([this] { return parked_.load() || finished_.load(); }, -1);
}

void WorkerThread::Resume()
{
    {
        std::lock_guard lock(mutex_);
        if (pauseRequests_.load() > 0)
            pauseRequests_.fetch_sub(1);
        // interrupt_ is kept set once terminated, so a termination's wake-up is never withdrawn.
        if (pauseRequests_.load() == 0 && !terminated_.load())
            interrupt_.Reset();
    }
    changed_.notify_all();
}

std::string WorkerThread::FatalError() const
{
    std::lock_guard lock(mutex_);
    return fatalError_;
}

bool WorkerThread::Sleep(int ms)
{
    std::unique_lock lock(mutex_);
    const auto interrupted = [this] { return terminated_.load() || pauseRequests_.load() > 0; };
    // No wait at all: only reports whether the thread is already interrupted.
    if (ms <= 0)
        return !interrupted();
    // wait_for returns true when interrupted, so the negation is true only when the whole time
    // passed.
    return !changed_.wait_for(lock, std::chrono::milliseconds(ms), interrupted);
}

bool WorkerThread::PausePoint()
{
    std::unique_lock lock(mutex_);
    // A terminated thread never parks.
    if (pauseRequests_.load() > 0 && !terminated_.load()) {
        parked_.store(true);
        // mutex_ is released while waking, so RequestPause's waiter can take it and see parked_.
        lock.unlock();
        changed_.notify_all();
        pokeGui();
        lock.lock();
        // Ends when the last request is withdrawn or Terminate is called.
        changed_.wait(lock, [this] { return pauseRequests_.load() == 0 || terminated_.load(); });
        parked_.store(false);
    }
    // False after termination, including when the wait above ended because of it.
    return !terminated_.load();
}

} // namespace veltrane::platform
