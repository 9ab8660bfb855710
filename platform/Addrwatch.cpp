/*
 * Watches the kernel's IPv4 address table through a netlink route socket and reports whether an
 * address was added or removed. A wait first pauses, then polls the socket together with an
 * eventfd that Cancel writes to and with any wake events. A change seen during the pause is held
 * until the pause ends. The socket is made at the first wait and closed when poll reports an error
 * on it, so the next wait subscribes afresh. If the eventfd could not be made, every wait ends
 * Error with the errno of that creation.
 */
#include "platform/Addrwatch.h"

#include "platform/Net.h"
#include "platform/Netlinkmessages.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace veltrane::platform {

namespace {

    // Closes a descriptor at most once: it is set to -1 afterwards, so the destructor closes
    // nothing after a broken subscription already closed the socket.
    void closeFd(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

} // namespace

NetlinkAddressWatch::NetlinkAddressWatch()
{
    // A nonblocking counter: Cancel adds 1, and a wait that finds it readable reads it back to
    // zero.
    cancel_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancel_ < 0)
        createError_ = errno;
}

NetlinkAddressWatch::~NetlinkAddressWatch()
{
    closeFd(netlink_);
    closeFd(cancel_);
}

bool NetlinkAddressWatch::subscribe()
{
    // One subscription is reused across waits until a poll error closes it.
    if (netlink_ >= 0)
        return true;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        lastError_ = errno;
        return false;
    }
    sockaddr_nl local {};
    local.nl_family = AF_NETLINK;
    // Joins only the IPv4 address group, so changes to IPv6 addresses are not heard.
    local.nl_groups = RTMGRP_IPV4_IFADDR;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        lastError_ = errno;
        ::close(fd);
        return false;
    }
    netlink_ = fd;
    subscribed_.store(true);
    return true;
}

bool NetlinkAddressWatch::drain()
{
    bool changed = false;
    // Aligned for nlmsghdr so that the message headers read from it lie on their natural
    // alignment.
    alignas(nlmsghdr) uint8_t buffer[8192];
    for (;;) {
        sockaddr_nl from {};
        iovec part { buffer, sizeof buffer };
        msghdr message {};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        // Reads datagrams until the queue is empty; MSG_DONTWAIT keeps the loop from blocking once
        // it is.
        const ssize_t n = ::recvmsg(netlink_, &message, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The socket's queue overflowed: notifications were lost, so something changed.
            if (errno == ENOBUFS) {
                changed = true;
                continue;
            }
            return changed; // EAGAIN: all read
        }
        if (n == 0)
            return changed;
        // Only the kernel speaks for the address table.
        if (from.nl_pid != 0)
            continue;
        // A new or deleted address anywhere in the datagram counts as a change; other message
        // types are passed over.
        ForEachNetlinkMessage(buffer, static_cast<std::size_t>(n), [&](const nlmsghdr& header) {
            if (header.nlmsg_type == RTM_NEWADDR || header.nlmsg_type == RTM_DELADDR)
                changed = true;
            return true;
        });
        // A cut-off datagram still announced a change of its group.
        if ((message.msg_flags & MSG_TRUNC) != 0)
            changed = true;
    }
}

// Sleeps the pause through Net, ending Cancelled when a wake event is set, then waits as the
// derived watch does.
AddrWaitResult AddressWatch::WaitAfterPause(int pauseMs, int timeoutMs, std::span<const WakeEvent* const> wake)
{
    if (!Net().sleepUnless(pauseMs, wake))
        return AddrWaitResult::Cancelled;
    return Wait(timeoutMs);
}

AddrWaitResult NetlinkAddressWatch::Wait(int timeoutMs)
{
    // A plain wait is a pause of 0 with no wake events.
    return WaitAfterPause(0, timeoutMs, {});
}

AddrWaitResult NetlinkAddressWatch::WaitAfterPause(
    int pauseMs, int timeoutMs, std::span<const WakeEvent* const> wake)
{
    if (cancel_ < 0) {
        lastError_ = createError_;
        return AddrWaitResult::Error;
    }
    if (!subscribe())
        return AddrWaitResult::Error;
    // Times on the steady clock itself: a clock cut to whole milliseconds would end a
    // pause or a wait up to a millisecond before its length.
    using Clock = std::chrono::steady_clock;
    // A negative pause counts as 0, and a negative timeout means no deadline. For example, pause
    // 200 and timeout 1000 give a deadline 1200 ms from now.
    const Clock::time_point pauseEnd = Clock::now() + std::chrono::milliseconds(std::max(pauseMs, 0));
    const std::optional<Clock::time_point> deadline
        = timeoutMs < 0 ? std::nullopt : std::optional(pauseEnd + std::chrono::milliseconds(timeoutMs));
    // A change seen during the pause, reported when it is over; the socket is not
    // watched meanwhile.
    bool changed = false;
    std::vector<pollfd> fds;
    for (;;) {
        if (AnySet(wake))
            return AddrWaitResult::Cancelled;
        const Clock::time_point now = Clock::now();
        if (changed && now >= pauseEnd)
            return AddrWaitResult::Changed;
        // Unchanged, it sleeps through the pause and the wait as one.
        const std::optional<Clock::time_point> until = changed ? std::optional(pauseEnd) : deadline;
        // -1 makes poll wait without end.
        int wait = -1;
        if (until) {
            // Rounded up: poll's milliseconds must not end the wait early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now).count();
            // For example, 2.3 ms left becomes 3 ms. A time already passed gives 0, a poll that
            // returns at once.
            wait = left > 0 ? static_cast<int>(std::min<int64_t>(left, INT32_MAX)) : 0;
        }
        // While a change is held, the socket's entry is -1, which poll skips, so the rest of the
        // pause is slept without reading.
        fds.assign({ { cancel_, POLLIN, 0 }, { changed ? -1 : netlink_, POLLIN, 0 } });
        // When AddPollEntries returns true, the wait is cut to slices so that AnySet at the loop's
        // top is checked again soon.
        if (AddPollEntries(wake, fds) && (wait < 0 || wait > kWakeEventFallbackSliceMs))
            wait = kWakeEventFallbackSliceMs;
        const int ready = ::poll(fds.data(), fds.size(), wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            lastError_ = errno;
            return AddrWaitResult::Error;
        }
        // A cancel wins over a change seen in the same poll. Reading the counter empties it, so
        // the next wait does not end on the same cancel.
        if ((fds[0].revents & POLLIN) != 0) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(cancel_, &count, sizeof count);
            return AddrWaitResult::Cancelled;
        }
        // An error that comes with readable data is still drained; only an error alone drops the
        // socket.
        if ((fds[1].revents & (POLLERR | POLLNVAL)) != 0 && (fds[1].revents & POLLIN) == 0) {
            // The subscription broke: a fresh one is made at the next wait.
            lastError_ = EIO;
            subscribed_.store(false);
            closeFd(netlink_);
            return AddrWaitResult::Error;
        }
        if ((fds[1].revents & POLLIN) != 0 && drain())
            changed = true;
        // A held change keeps the wait going past the deadline until the pause ends; without one,
        // the deadline ends the wait TimedOut.
        if (!changed && deadline && Clock::now() >= *deadline)
            return AddrWaitResult::TimedOut;
    }
}

void NetlinkAddressWatch::Cancel()
{
    if (cancel_ < 0)
        return;
    const uint64_t one = 1;
    // The write's result is ignored: the counter, once above zero, wakes any wait.
    [[maybe_unused]] const ssize_t n = ::write(cancel_, &one, sizeof one);
}

int NetlinkAddressWatch::LastError() const
{
    return lastError_;
}

bool NetlinkAddressWatch::Subscribed() const
{
    return subscribed_.load();
}

std::unique_ptr<AddressWatch> MakeAddressWatch()
{
    return std::make_unique<NetlinkAddressWatch>();
}

} // namespace veltrane::platform
