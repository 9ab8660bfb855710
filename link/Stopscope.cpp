#include "link/Stopscope.h"

#include "platform/Net.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace veltrane::link {

std::atomic<bool> DiscoveryStopFlag { false };

namespace {
    // The innermost scope of this thread.
    thread_local const StopScope* t_innermost = nullptr;
} // namespace

StopScope::StopScope(std::function<bool()> stopRequested)
    : stopRequested_(std::move(stopRequested))
    , outer_(t_innermost)
{
    t_innermost = this;
}

StopScope::~StopScope()
{
    t_innermost = outer_;
}

bool StopScope::ThreadStopRequested()
{
    for (const StopScope* scope = t_innermost; scope != nullptr; scope = scope->outer_) {
        if (scope->stopRequested_ && scope->stopRequested_())
            return true;
    }
    return false;
}

bool StopRequested()
{
    return DiscoveryStopFlag.load() || StopScope::ThreadStopRequested();
}

bool PauseUnless(int ms, const std::function<bool()>& stop)
{
    platform::NetApi& net = platform::Net();
    // Against a deadline, so that the slices of a real-time pause do not add up to more.
    const uint64_t deadline = net.tickMs() + static_cast<uint64_t>(std::max(ms, 0));
    for (uint64_t now = net.tickMs(); now < deadline; now = net.tickMs()) {
        if (stop())
            return false;
        net.sleepMs(static_cast<int>(std::min<uint64_t>(deadline - now, kStopSliceMs)));
    }
    return !stop();
}

bool PauseUnlessStopped(int ms)
{
    return PauseUnless(ms, &StopRequested);
}

} // namespace veltrane::link
