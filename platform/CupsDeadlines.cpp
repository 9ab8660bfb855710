/*
 * Cuts scheduler requests that run past their deadline. A single watcher thread shuts down each
 * overdue request's socket, so the blocked libcups read fails. Each request is tracked by ticket:
 * arm it before sending, rebind it after any call that may reconnect, and disarm it at the end,
 * which also closes the watch's duplicate descriptor. SpoolerStop marks the calling thread through
 * a thread-local scope; Stop pulls in or cuts that thread's armed requests.
 */
#include "platform/CupsDeadlines.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace veltrane::platform::cupsclient {

namespace {

    // Whether two descriptors are the same socket.
    bool SameSocket(int a, int b)
    {
        // Duplicates of one socket share device and inode, so rebind keeps its own copy while
        // libcups stays on the same connection.
        struct stat first { };
        struct stat second { };
        return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev
            && first.st_ino == second.st_ino;
    }

} // namespace

RequestDeadlines& RequestDeadlines::instance()
{
    static RequestDeadlines deadlines;
    return deadlines;
}

RequestDeadlines::~RequestDeadlines()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    for (const auto& [ticket, armed] : armed_)
        if (armed.fd >= 0)
            ::close(armed.fd);
}

uint64_t RequestDeadlines::arm(
    int fd, int64_t deadlineMs, const SpoolerStop* stop, int stallMs, bool readsEvents)
{
    // The watch's own duplicate, which stays -1 when fd is negative or the duplication fails. Such
    // a request can still be marked cut, but it has no socket to shut down.
    const int own = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    std::lock_guard lock(mutex_);
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
    Armed armed { own, deadlineMs, stop, stallMs, readsEvents };
    // Read under the lock that a stop takes: either the stop is seen here, or it sees
    // this request.
    if (stop != nullptr && stop->Stopped())
        stopLocked(armed);
    // A deadline already past only sets the flag. The caller learns of it through cut() before it
    // sends anything.
    if (armed.deadlineMs <= SteadyMs())
        armed.cut = true;
    const uint64_t ticket = ++lastTicket_;
    armed_.emplace(ticket, armed);
    wake_.notify_all();
    return ticket;
}

void RequestDeadlines::rebind(uint64_t ticket, int fd)
{
    if (fd < 0)
        return;
    std::unique_lock lock(mutex_);
    const auto found = armed_.find(ticket);
    if (found == armed_.end() || (found->second.fd >= 0 && SameSocket(found->second.fd, fd)))
        return;
    const int old = found->second.fd;
    found->second.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // A request that was cut already does not go on on another connection.
    if (found->second.cut && found->second.fd >= 0)
        ::shutdown(found->second.fd, SHUT_RDWR);
    // The old duplicate is closed after the lock is released.
    lock.unlock();
    if (old >= 0)
        ::close(old);
}

bool RequestDeadlines::cut(uint64_t ticket)
{
    std::lock_guard lock(mutex_);
    const auto found = armed_.find(ticket);
    return found != armed_.end() && found->second.cut;
}

RequestDeadlines::Watched RequestDeadlines::disarm(uint64_t ticket)
{
    Armed armed;
    {
        std::lock_guard lock(mutex_);
        const auto found = armed_.find(ticket);
        if (found == armed_.end())
            return {};
        armed = found->second;
        armed_.erase(found);
    }
    Watched watched { armed.cut, true };
    if (armed.fd >= 0) {
        // A zero time-out just samples the socket's state. POLLRDHUP reports that the peer shut
        // down its writing; no events at all gives peerClosed false.
        pollfd hangUp { armed.fd, POLLRDHUP, 0 };
        watched.peerClosed
            = ::poll(&hangUp, 1, 0) != 0 && (hangUp.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
        ::close(armed.fd);
    }
    return watched;
}

void RequestDeadlines::stopped(const SpoolerStop& stop)
{
    {
        std::lock_guard lock(mutex_);
        for (auto& [ticket, armed] : armed_)
            if (armed.stop == &stop)
                stopLocked(armed);
    }
    wake_.notify_all();
}

void RequestDeadlines::stopLocked(Armed& armed)
{
    // Event reads, or a stop whose mode is Cut, end at once. Anything else keeps the earlier of
    // its deadline and one stall bound after the stop: for example, stopped at 1000 with stallMs
    // 300 and deadline 5000 gives 1300.
    if (armed.readsEvents || armed.stop->RunningRequests() == SpoolerStop::Running::Cut)
        cutLocked(armed);
    else
        armed.deadlineMs = std::min(armed.deadlineMs, armed.stop->StoppedAtMs() + armed.stallMs);
}

void RequestDeadlines::cutLocked(Armed& armed)
{
    // Only the first cut shuts the socket down, so repeated stops are harmless.
    if (armed.cut)
        return;
    armed.cut = true;
    if (armed.fd >= 0)
        ::shutdown(armed.fd, SHUT_RDWR);
}

void RequestDeadlines::run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const int64_t now = SteadyMs();
        int64_t next = std::numeric_limits<int64_t>::max();
        for (auto& [ticket, armed] : armed_) {
            if (armed.cut)
                continue;
            if (armed.deadlineMs <= now)
                cutLocked(armed);
            else
                next = std::min(next, armed.deadlineMs);
        }
        // Sleeps until the earliest remaining deadline. arm and stopped notify so it recomputes,
        // and a spurious wake only repeats the scan.
        if (next == std::numeric_limits<int64_t>::max())
            wake_.wait(lock);
        else
            wake_.wait_for(lock, std::chrono::milliseconds(next - now));
    }
}

} // namespace veltrane::platform::cupsclient

namespace veltrane::platform {

using cupsclient::RequestDeadlines;
using cupsclient::SteadyMs;

namespace {
    thread_local SpoolerStop* t_spoolerStop = nullptr;
} // namespace

// Scopes nest: each one saves the stop it hides and restores it on exit.
SpoolerStop::Scope::Scope(SpoolerStop& stop)
    : outer_(t_spoolerStop)
{
    t_spoolerStop = &stop;
}

SpoolerStop::Scope::~Scope()
{
    t_spoolerStop = outer_;
}

SpoolerStop* SpoolerStop::OfCallingThread()
{
    return t_spoolerStop;
}

void SpoolerStop::Stop()
{
    int64_t never = -1;
    // Only the first Stop moves stoppedAtMs_ away from -1 and notifies the watch; later calls
    // change nothing.
    if (stoppedAtMs_.compare_exchange_strong(never, SteadyMs()))
        RequestDeadlines::instance().stopped(*this);
}

} // namespace veltrane::platform
