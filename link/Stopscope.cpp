/*
 * Implements the stop requests: a process-wide closing flag and a chain of scopes for each thread,
 * linked through a thread-local pointer to the innermost scope. Each scope makes itself the
 * innermost on construction and restores its outer scope on destruction, so scopes must end in
 * reverse order of creation. The pauses gather the events of the flag and the chain, then sleep on
 * them until the stop test holds or the deadline passes.
 */
#include "link/Stopscope.h"

#include "platform/Net.h"
#include "platform/Workerthread.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace veltrane::link {

StopFlag DiscoveryStopFlag;

void StopFlag::store(bool on)
{
    // The lock keeps two concurrent stores from leaving the event set while the flag is false, or
    // the reverse.
    std::lock_guard lock(mutex_);
    flag_.store(on);
    if (on)
        event_.Set();
    else
        event_.Reset();
}

namespace {
    // The innermost scope of this thread.
    thread_local const StopScope* t_innermost = nullptr;

    // Sleeps on `events` until `stop` holds or the pause is over, against a deadline, so
    // that a wake-up that was not a stop (an event set a moment longer) costs no time.
    bool pauseUnless(int ms, const std::vector<const platform::WakeEvent*>& events, bool (*stop)())
    {
        platform::NetApi& net = platform::Net();
        // A zero or negative ms puts the deadline at now, so the loop is skipped and only the
        // final stop test runs.
        const uint64_t deadline = net.tickMs() + static_cast<uint64_t>(std::max(ms, 0));
        for (uint64_t now = net.tickMs(); now < deadline; now = net.tickMs()) {
            if (stop())
                return false;
            // The remaining time is recomputed on each pass, so a wake at 300 ms of a 1000 ms
            // pause sleeps only the 700 ms left.
            net.sleepUnless(static_cast<int>(deadline - now), events);
        }
        // A stop that arrives during the last sleep still gives false.
        return !stop();
    }
} // namespace

StopScope::StopScope(std::function<bool()> stopRequested, const platform::WakeEvent& signal)
    : stopRequested_(std::move(stopRequested))
    , signal_(&signal)
    , outer_(t_innermost)
{
    t_innermost = this;
}

StopScope::StopScope(const platform::WorkerThread& thread)
    : StopScope([&thread] { return thread.Interrupted(); }, thread.InterruptEvent())
{
}

StopScope::~StopScope()
{
    // This restores the outer scope only when the scope being destroyed is the innermost.
    t_innermost = outer_;
}

bool StopScope::ThreadStopRequested()
{
    for (const StopScope* scope = t_innermost; scope != nullptr; scope = scope->outer_) {
        // A scope with an empty function is skipped here, though its event is still added to the
        // wait list.
        if (scope->stopRequested_ && scope->stopRequested_())
            return true;
    }
    return false;
}

void StopScope::AddThreadStopEvents(std::vector<const platform::WakeEvent*>& out)
{
    for (const StopScope* scope = t_innermost; scope != nullptr; scope = scope->outer_)
        out.push_back(scope->signal_);
}

bool StopRequested()
{
    return DiscoveryStopFlag.load() || StopScope::ThreadStopRequested();
}

std::vector<const platform::WakeEvent*> StopEvents()
{
    std::vector<const platform::WakeEvent*> events { &DiscoveryStopFlag.Event() };
    StopScope::AddThreadStopEvents(events);
    return events;
}

bool PauseUnlessStopped(int ms)
{
    return pauseUnless(ms, StopEvents(), &StopRequested);
}

bool PauseUnlessThreadStopped(int ms)
{
    std::vector<const platform::WakeEvent*> events;
    StopScope::AddThreadStopEvents(events);
    return pauseUnless(ms, events, &StopScope::ThreadStopRequested);
}

} // namespace veltrane::link
