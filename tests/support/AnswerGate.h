#pragma once
// A gate that a fake service's answers wait at until the test opens it: opened by an event
// of the GUI thread, it lets an answer come only if that thread serves its events while
// the request runs.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace veltrane::testing {

class AnswerGate {
public:
    void open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void close()
    {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    // False when the gate stayed shut for the whole bound.
    bool pass()
    {
        std::unique_lock lock(mutex_);
        return opened_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

} // namespace veltrane::testing
