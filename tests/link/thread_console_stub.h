#pragma once
// A console for the link layer's thread tests: it records which operation ran on which
// thread, refills the local address table as the real one does, and lets a test set the
// closing flag or look at the world from inside an operation.

#include "link/Consolelink.h"
#include "link/Findtarvelthread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veltrane::test {

class RecordingConsole : public link::ConsoleLink {
public:
    struct Call {
        std::string name;
        std::thread::id thread;
    };

    RecordingConsole() { link::SetConsoleLink(this); }
    ~RecordingConsole() override { link::SetConsoleLink(nullptr); }
    RecordingConsole(const RecordingConsole&) = delete;
    RecordingConsole& operator=(const RecordingConsole&) = delete;

    void RefreshServerTree() override
    {
        record("RefreshServerTree");
        if (onRefresh)
            onRefresh();
    }
    void ShowNetworkNotReady() override { record("ShowNetworkNotReady"); }
    void HideNetworkNotReady() override { record("HideNetworkNotReady"); }
    void GetLocalAddresses() override
    {
        record("GetLocalAddresses");
        if (onGetLocalAddresses)
            onGetLocalAddresses();
        link::RefillLocalAddresses();
    }
    bool Closing() const override { return closing.load(); }
    bool NoticeSettled() const override { return noticeSettled.load(); }
    bool TreeSettled() const override { return treeSettled.load(); }
    void ServerTreeUnchanged() override { record("ServerTreeUnchanged"); }

    std::vector<Call> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& call : calls())
            out.push_back(call.name);
        return out;
    }
    int count(const std::string& name) const
    {
        int n = 0;
        for (const auto& call : calls())
            n += call.name == name ? 1 : 0;
        return n;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    std::atomic<bool> closing { false };
    // What the console reports as settled (a window would say so after its hand-overs).
    std::atomic<bool> noticeSettled { false };
    std::atomic<bool> treeSettled { false };
    // Set before the threads start; run inside the operation, on its thread.
    std::function<void()> onRefresh;
    std::function<void()> onGetLocalAddresses;

private:
    void record(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(Call { name, std::this_thread::get_id() });
    }

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// Polls until pred holds; false after timeoutMs. Only a guard against a hang.
inline bool Eventually(const std::function<bool()>& pred, int timeoutMs = 30000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Holds link::ServerListMutex on a thread of its own until released.
class MutexHolder {
public:
    MutexHolder()
        : thread_([this] {
            std::lock_guard hold(link::ServerListMutex);
            std::unique_lock lock(mutex_);
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return release_; });
        })
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    ~MutexHolder() { release(); }
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool release_ = false;
    std::thread thread_;
};

} // namespace veltrane::test
