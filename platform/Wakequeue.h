#pragma once
// Items handed from worker threads to one reader thread: a post queues the item under a
// lock and wakes an eventfd that the reader's event loop watches (a socket notifier on the
// GUI thread); the reader takes everything that arrived at once. The lock is a plain mutex
// so that ThreadSanitizer sees the hand-off, which Qt's cross-thread posting hides.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace veltrane::platform {

template <typename T>
class WakeQueue {
public:
    WakeQueue()
        : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }
    ~WakeQueue()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    WakeQueue(const WakeQueue&) = delete;
    WakeQueue& operator=(const WakeQueue&) = delete;

    // The descriptor that becomes readable when items wait; -1 when none could be made.
    int Fd() const { return fd_; }

    // Any thread: queues the item and wakes the reader.
    void Post(T item)
    {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
    }

    // The reader: everything posted so far, in order; the descriptor is quiet again.
    std::vector<T> Take()
    {
        uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(fd_, &count, sizeof count);
        std::vector<T> items;
        std::lock_guard lock(mutex_);
        items.swap(items_);
        return items;
    }

private:
    const int fd_;
    std::mutex mutex_;
    std::vector<T> items_;
};

} // namespace veltrane::platform
