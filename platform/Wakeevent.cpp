/*
 * Backs each WakeEvent with a non-blocking eventfd whose count is 1 exactly while the flag is set,
 * and waits on a group of events by polling their descriptors until a deadline. An event without a
 * descriptor makes the wait poll in slices of kWakeEventFallbackSliceMs, so that its flag is
 * looked at between slices.
 */
#include "platform/Wakeevent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace veltrane::platform {

WakeEvent::WakeEvent()
    : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

WakeEvent::~WakeEvent()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void WakeEvent::Set()
{
    std::lock_guard lock(mutex_);
    // The exchange makes a second Set do nothing, so the count never goes above 1 and the single
    // read in Reset always empties it.
    if (set_.exchange(true) || fd_ < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void WakeEvent::Reset()
{
    std::lock_guard lock(mutex_);
    // Reading only when the flag was set keeps the descriptor readable exactly while IsSet is
    // true.
    if (!set_.exchange(false) || fd_ < 0)
        return;
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
}

bool AnySet(std::span<const WakeEvent* const> events)
{
    return std::any_of(events.begin(), events.end(), [](const WakeEvent* e) { return e != nullptr && e->IsSet(); });
}

bool AddPollEntries(std::span<const WakeEvent* const> events, std::vector<pollfd>& fds)
{
    bool sliced = false;
    for (const WakeEvent* event : events) {
        if (event == nullptr)
            continue;
        if (event->Handle() >= 0)
            fds.push_back(pollfd { event->Handle(), POLLIN, 0 });
        else
            sliced = true;
    }
    return sliced;
}

bool SleepUnlessSet(int ms, std::span<const WakeEvent* const> events)
{
    std::vector<pollfd> fds;
    const bool sliced = AddPollEntries(events, fds);
    using Clock = std::chrono::steady_clock;
    // A negative ms counts as zero: the loop then returns true at once unless an event is already
    // set.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    while (!AnySet(events)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return true;
        // One poll is capped at a day so the cast to int cannot overflow; the loop works out the
        // time left again after each wake.
        int wait = static_cast<int>(std::min<long long>(left, 24 * 60 * 60 * 1000));
        if (sliced)
            wait = std::min(wait, kWakeEventFallbackSliceMs);
        ::poll(fds.data(), fds.size(), wait);
    }
    return false;
}

} // namespace veltrane::platform
