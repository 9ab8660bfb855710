#pragma once
// Worker threads and the calls they hand to the GUI thread, without Qt: the console
// plugs its event loop in through a wake hook.
//
// The GUI thread is whichever thread registered itself as such (RegisterGuiThread).
// A worker's Synchronize(fn) queues fn, calls the wake hook (the console posts an event
// to its loop, which then calls ServeSynchronizedCalls) and blocks until the GUI thread
// has run fn. On the GUI thread itself fn runs at once. While no GUI thread is
// registered (headless tools, most tests) fn runs on the calling thread under one
// process-wide lock, so synchronised calls of several workers still never overlap.
//
// A GUI-thread wait for a worker (WaitFor, RequestPause) keeps serving synchronised
// calls, so a worker blocked in one can always finish; otherwise shutdown deadlocks.
//
// There is no thread suspension. A pause is a request that the thread acknowledges at
// a point of its own choosing (PausePoint, between passes of its work): RequestPause
// returns once the thread is parked there or has ended, Resume lets it go on.

#include "platform/Wakeevent.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace veltrane::platform {

// --- The GUI thread and synchronised calls ---

// Makes the calling thread the GUI thread (replacing an earlier registration).
void RegisterGuiThread();
// Ends the registration when the calling thread is the GUI thread; calls still queued
// are run first, on the calling thread, so no worker is left waiting.
void UnregisterGuiThread();
bool IsGuiThread();
bool GuiThreadRegistered();

// Called on the queuing thread each time a synchronised call is queued for the GUI
// thread; the console makes its event loop call ServeSynchronizedCalls (Qt: post an
// event). Must be callable from any thread. An empty function removes the hook.
void SetGuiWakeHook(std::function<void()> wake);

// Runs every synchronised call queued so far. GUI thread only (elsewhere it does
// nothing and returns 0). Returns how many calls it ran.
int ServeSynchronizedCalls();

// Runs fn as described above. An exception that fn throws on the GUI thread is passed
// back to the calling worker.
void Synchronize(const std::function<void()>& fn);

// Registers the constructing thread as the GUI thread for the object's life (tests,
// small tools).
class GuiThreadScope {
public:
    GuiThreadScope() { RegisterGuiThread(); }
    ~GuiThreadScope() { UnregisterGuiThread(); }
    GuiThreadScope(const GuiThreadScope&) = delete;
    GuiThreadScope& operator=(const GuiThreadScope&) = delete;
};

// --- Worker threads ---

// Priority relative to normal, as a hint. On Linux it becomes the thread's nice value
// relative to the process's: Lower is one step nicer (+1), Higher one step less nice
// (-1). An ordinary user may not lower a nice value, so Higher is then ignored.
enum class ThreadPriority { Lower, Normal, Higher };

class WorkerThread {
public:
    // Created suspended: no thread runs until Start. The thread carries `name` (cut to
    // the 15 characters Linux keeps) so that ps, top and /proc tell the threads apart.
    explicit WorkerThread(std::string name = "worker");
    // A derived class must stop its thread in its own destructor (Terminate, WaitFor),
    // while its members still exist. This one only stops a thread that is still running
    // as a last resort.
    virtual ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts the thread, which runs Execute. Only the first call starts it; false when
    // it was started before.
    bool Start();

    // Asks the thread to end: Terminated() becomes true, and its interruptible sleeps
    // and a parked pause end at once. Any thread may call it.
    void Terminate();
    bool Terminated() const { return terminated_.load(); }

    // Waits until the thread has ended (at once when it never started); on the GUI
    // thread it serves synchronised calls meanwhile. With a time-out (ms, >= 0) it gives
    // up after that long and returns false.
    bool WaitFor(int timeoutMs = -1);

    bool Started() const { return started_.load(); }
    // Execute has returned.
    bool Finished() const { return finished_.load(); }

    void SetPriority(ThreadPriority priority);
    ThreadPriority Priority() const { return priority_.load(); }
    // The nice value the thread runs with, once it started (for tests and reports).
    int NiceValue() const { return nice_.load(); }

    // Asks the thread to park at its next pause point and waits until it is parked or
    // has ended; on the GUI thread it serves synchronised calls meanwhile, so a thread
    // waiting in one still reaches its pause point. A thread not started yet (or the
    // thread itself calling) is not waited for: it parks at its first pause point.
    // Requests count: every RequestPause needs its own Resume.
    void RequestPause();
    // Lets a parked thread go on (or withdraws a request it has not acknowledged yet).
    void Resume();
    bool PauseRequested() const { return pauseRequests_.load() > 0; }
    bool Parked() const { return parked_.load(); }

    // Terminated() or PauseRequested(): the thread is to leave what it waits for.
    bool Interrupted() const { return Terminated() || PauseRequested(); }
    // Set while Interrupted() holds, so that the thread's waits (the network layer's
    // included) sleep until it is interrupted or their time is up, and no longer.
    const WakeEvent& InterruptEvent() const { return interrupt_; }

    // Text of an exception that ended Execute, empty when none did.
    std::string FatalError() const;

protected:
    virtual void Execute() = 0;

    // Sleeps ms milliseconds unless the thread is terminated or asked to pause first;
    // true when the whole time passed.
    bool Sleep(int ms);

    // Parks the thread while a pause is requested, then returns; false when the thread
    // is terminated (also while parked), true otherwise.
    bool PausePoint();

    // Runs fn synchronised (see Synchronize above).
    static void Synchronize(const std::function<void()>& fn) { platform::Synchronize(fn); }

private:
    void threadMain();
    void applyPriority();
    // Waits until pred holds or the deadline (steady clock, ms; < 0: none) passes.
    template <typename Pred> bool waitUntil(Pred pred, int64_t deadlineMs);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
    std::mutex joinMutex_;
    std::atomic<std::thread::id> threadId_ {};
    std::atomic<bool> started_ { false };
    std::atomic<bool> finished_ { false };
    std::atomic<bool> terminated_ { false };
    std::atomic<bool> parked_ { false };
    std::atomic<int> pauseRequests_ { 0 };
    std::atomic<ThreadPriority> priority_ { ThreadPriority::Normal };
    std::atomic<int> tid_ { 0 };
    std::atomic<int> nice_ { 0 };
    WakeEvent interrupt_;
    std::string fatalError_;
    const std::string name_;
};

} // namespace veltrane::platform
