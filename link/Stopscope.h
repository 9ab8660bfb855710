#pragma once
// Stop requests that end the link layer's long waits early. The discovery broadcasts
// (about 2 s per adapter), the collection of discovery replies (up to 3 s) and the
// re-enumeration of the adapters (up to 2 s) wait in slices of at most kStopSliceMs on
// the network layer's clock, and give up at the next slice once a stop is requested:
// - DiscoveryStopFlag: the main window has begun to close;
// - the calling thread's own stop: a worker thread (the discovery thread, the
//   address-change watcher) holds a StopScope for the length of its Execute, so that
//   its terminate request reaches the waits it runs a few calls down.
// A wait on a thread without a scope (the GUI thread, the restart wait) ends early only
// on DiscoveryStopFlag. The slices of a wait run against its deadline and add up to the
// whole wait, so on the virtual clock a sliced wait ends when one long wait would.

#include <atomic>
#include <functional>

namespace veltrane::link {

// Set by the main window when it begins to close: a running FindTarvelSend sends no
// more, and a running FindTarvel returns 0, within one slice of their waits.
extern std::atomic<bool> DiscoveryStopFlag;

// The longest a stop request waits for a wait to notice it.
inline constexpr int kStopSliceMs = 100;

// Makes `stopRequested` a stop request of the constructing thread for the scope's life.
// Scopes nest; each one is checked. Must be destroyed on the thread that made it.
class StopScope {
public:
    explicit StopScope(std::function<bool()> stopRequested);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

    // Whether a scope of the calling thread reports a stop.
    static bool ThreadStopRequested();

private:
    std::function<bool()> stopRequested_;
    const StopScope* outer_;
};

// True once DiscoveryStopFlag is set or a StopScope of the calling thread reports a stop.
bool StopRequested();

// Pauses `ms` milliseconds on the network layer's clock, in slices of at most
// kStopSliceMs. Returns false as soon as StopRequested() holds (checked before each
// slice and at the end), true when the whole pause passed without one.
bool PauseUnlessStopped(int ms);

// The same pause, ended by `stop` alone: for a worker thread's own waits between its
// steps, which a terminate request ends but the closing flag does not.
bool PauseUnless(int ms, const std::function<bool()>& stop);

} // namespace veltrane::link
