#pragma once
// An event that ends the link layer's waits early: once set it stays set until it is
// reset, and every wait that includes it ends while it is set. A thread's stop and pause
// requests and the main window's closing each set one, so that a thread sleeps through
// the whole of a wait instead of waking in slices to look at its flags.
//
// On Linux it is an eventfd that the network layer polls beside the sockets; the
// in-memory network of the tests reads its flag.

#include <poll.h>

#include <atomic>
#include <mutex>
#include <span>
#include <vector>

namespace veltrane::platform {

class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // Safe from any thread, also while others wait on the event.
    void Set();
    void Reset();
    bool IsSet() const { return set_.load(); }

    // The descriptor that is readable while the event is set; -1 when none could be made
    // (the waits then look at the flag in short slices instead).
    int Handle() const { return fd_; }

private:
    std::mutex mutex_; // keeps the flag and the descriptor's count in step
    std::atomic<bool> set_ { false };
    int fd_ = -1;
};

// How long a wait on an event without a descriptor sleeps between looks at its flag.
inline constexpr int kWakeEventFallbackSliceMs = 100;

// Whether one of `events` (null entries allowed) is set.
bool AnySet(std::span<const WakeEvent* const> events);
// Appends a read entry for each event's descriptor to `fds`: true when some event has
// none (its flag must then be looked at between slices of the wait).
bool AddPollEntries(std::span<const WakeEvent* const> events, std::vector<pollfd>& fds);

// Sleeps `ms` of real time unless one of `events` is set first (or at the start): false
// when one is set at the end. For waits that run on the real clock in tests too; the
// link layer's waits on the network layer's clock use NetApi::sleepUnless.
bool SleepUnlessSet(int ms, std::span<const WakeEvent* const> events);

} // namespace veltrane::platform
