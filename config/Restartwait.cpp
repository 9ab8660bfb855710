/*
 * Keeps the restart wait's timings in one process-wide value behind a mutex, so any thread may
 * replace them or take a copy.
 */
#include "config/Restartwait.h"

#include <mutex>

namespace veltrane::config {

namespace {
    std::mutex g_mutex;
    RestartWaitTimings g_timings;
} // namespace

void SetRestartWaitTimings(const RestartWaitTimings& timings)
{
    std::lock_guard lock(g_mutex);
    g_timings = timings;
}

RestartWaitTimings CurrentRestartWaitTimings()
{
    std::lock_guard lock(g_mutex);
    return g_timings;
}

} // namespace veltrane::config
