/*
 * Keeps one process-wide pump callback and the thread that installed it. ProcessMessages copies
 * the callback under the mutex and runs it outside the lock, counting per-thread nesting so
 * InsideMessagePump can tell that a handler is running.
 */
#include "platform/MessagePump.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace veltrane::platform {

namespace {
std::mutex g_mutex;
std::function<void()> g_pump;
std::atomic<std::thread::id> g_owner {};
thread_local int t_depth = 0;
} // namespace

void SetMessagePump(std::function<void()> pump)
{
    std::lock_guard lock(g_mutex);
    g_pump = std::move(pump);
    g_owner = g_pump ? std::this_thread::get_id() : std::thread::id {};
}

void ProcessMessages()
{
    if (g_owner.load() != std::this_thread::get_id())
        return;
    std::function<void()> pump;
    {
        std::lock_guard lock(g_mutex);
        // Calling the copy after the lock is released lets the pump itself call SetMessagePump
        // without deadlocking on g_mutex.
        pump = g_pump;
    }
    if (!pump)
        return;
    struct Depth {
        Depth() { ++t_depth; }
        ~Depth() { --t_depth; }
    } depth;
    pump();
}

bool InsideMessagePump()
{
    return t_depth > 0;
}

} // namespace veltrane::platform
