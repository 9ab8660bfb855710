#pragma once
// Stop requests that end the link layer's long waits early. The discovery broadcasts
// (about 2 s per adapter), the collection of discovery replies (up to 3 s) and the
// re-enumeration of the adapters (up to 2 s) wait on the network layer's clock until
// their time is up or a stop is requested, whichever comes first:
// - DiscoveryStopFlag: the main window has begun to close;
// - the calling thread's own stop: a worker thread (the discovery thread, the
//   address-change watcher, the restart wait's search) holds a StopScope for the length
//   of its Execute, so that its terminate request reaches the waits it runs a few calls
//   down.
// A wait on a thread without a scope (the GUI thread) ends early only on
// DiscoveryStopFlag.
//
// Every stop request comes with an event that is set while it holds
// (platform/Wakeevent.h), and the waits sleep on those events beside their sockets: a
// waiting thread wakes when its wait is over, when data arrives or when it is stopped,
// and not in between, and a stop ends a wait at the moment it is requested.

#include "platform/Wakeevent.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace veltrane::platform {
class WorkerThread;
}

namespace veltrane::link {

// A flag whose event is set while it is: stores and loads as an atomic bool does.
class StopFlag {
public:
    bool load() const { return flag_.load(); }
    void store(bool on);
    StopFlag& operator=(bool on)
    {
        store(on);
        return *this;
    }
    const platform::WakeEvent& Event() const { return event_; }

private:
    std::mutex mutex_; // keeps the flag and its event in step
    std::atomic<bool> flag_ { false };
    platform::WakeEvent event_;
};

// Set by the main window when it begins to close: a running FindTarvelSend sends no
// more, and a running FindTarvel returns 0, as soon as it is set.
extern StopFlag DiscoveryStopFlag;

// Makes a stop request of the constructing thread for the scope's life. Scopes nest;
// each one is checked. Must be destroyed on the thread that made it.
class StopScope {
public:
    // `stopRequested` reports the request; `signal` is set whenever it holds (it may be
    // set a moment longer, never less) and must outlive the scope.
    StopScope(std::function<bool()> stopRequested, const platform::WakeEvent& signal);
    // The usual scope of a worker thread: its terminate and pause requests.
    explicit StopScope(const platform::WorkerThread& thread);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

    // Whether a scope of the calling thread reports a stop.
    static bool ThreadStopRequested();
    // Appends the events of the calling thread's scopes to `out`.
    static void AddThreadStopEvents(std::vector<const platform::WakeEvent*>& out);

private:
    std::function<bool()> stopRequested_;
    const platform::WakeEvent* signal_;
    const StopScope* outer_;
};

// True once DiscoveryStopFlag is set or a StopScope of the calling thread reports a stop.
bool StopRequested();
// The events that wake a wait ended by StopRequested: DiscoveryStopFlag's and those of
// the calling thread's scopes.
std::vector<const platform::WakeEvent*> StopEvents();

// Pauses `ms` milliseconds on the network layer's clock. Returns false as soon as
// StopRequested() holds, true when the whole pause passed without one.
bool PauseUnlessStopped(int ms);

// The same pause, ended only by the calling thread's own scopes (a terminate or pause
// request), not by the closing flag: a worker thread's own waits between its steps.
bool PauseUnlessThreadStopped(int ms);

} // namespace veltrane::link
