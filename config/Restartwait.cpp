#include "config/Restartwait.h"

#include <mutex>

namespace veltrane::config {

namespace {
    std::mutex gMutex;
    RestartWaitTimings gTimings;
} // namespace

void SetRestartWaitTimings(const RestartWaitTimings& timings)
{
    std::lock_guard lock(gMutex);
    gTimings = timings;
}

RestartWaitTimings CurrentRestartWaitTimings()
{
    std::lock_guard lock(gMutex);
    return gTimings;
}

} // namespace veltrane::config
