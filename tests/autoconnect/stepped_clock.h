#pragma once
// A clock for the print threads' scenarios: virtual time that moves only when every
// thread that uses it sleeps, straight to the earliest wake-up. The simulated spooler's
// waits and the simulated bus driver's time (owner reports, lock time-outs) follow it.
//
// It stands still until the test lets it run: RunUntil(pred) runs it until pred holds at
// a moment when every thread sleeps (so the scenario is frozen exactly there), serving
// the GUI thread's synchronised calls and events meanwhile; Run() lets it run freely
// (a stop or a close while the threads go on). A sleep asked to stop ends at once
// without moving time, so the virtual time a stop takes is the time its thread still
// slept after the request.
//
// pred runs on a print thread (with the clock's lock held): it may read the simulated
// spooler and bus driver, never a widget.

#include "autoconnect/Printthread.h"
#include "platform/Workerthread.h"
#include "tools/simspool/SimulatedSpooler.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>

namespace veltrane::testing {

class SteppedClock : public autoconnect::PrintClock {
public:
    int64_t NowMs() const { return now_.load(); }

    void ThreadBegins() override
    {
        std::lock_guard lock(mutex_);
        ++threads_;
    }

    void ThreadEnds() override
    {
        std::lock_guard lock(mutex_);
        --threads_;
        advanceLocked();
    }

    bool Sleep(int ms, const std::function<bool()>& stop) override
    {
        std::unique_lock lock(mutex_);
        const auto stopped = [&stop] { return stop && stop(); };
        if (stopped())
            return false;
        Sleeper me { now_.load() + std::max(ms, 0), &stop };
        sleepers_.push_back(&me);
        advanceLocked();
        // A stop request comes from outside the clock: looked for every few milliseconds.
        while (now_.load() < me.wake && !stopped())
            changed_.wait_for(lock, std::chrono::milliseconds(2));
        sleepers_.remove(&me);
        return !stopped();
    }

    // The simulated spooler's waits on this clock.
    simspool::SimulatedSpooler::Sleeper SpoolSleeper()
    {
        return [this](int ms, const std::function<bool()>& wake) { Sleep(ms, wake); };
    }

    // Time moves whenever every thread sleeps.
    void Run()
    {
        std::lock_guard lock(mutex_);
        mode_ = Mode::Free;
        advanceLocked();
    }

    // Time moves until pred holds while every thread sleeps (then it stands still) or
    // realMs of real time pass (false).
    bool RunUntil(std::function<bool()> pred, int realMs = 60000)
    {
        {
            std::lock_guard lock(mutex_);
            mode_ = Mode::Until;
            until_ = std::move(pred);
            reached_ = false;
            advanceLocked();
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        for (;;) {
            platform::ServeSynchronizedCalls();
            QCoreApplication::processEvents();
            std::unique_lock lock(mutex_);
            if (!reached_ && threads_ == 0 && until_()) {
                mode_ = Mode::Frozen;
                reached_ = true;
            }
            if (reached_)
                return true;
            advanceLocked();
            changed_.wait_for(lock, std::chrono::milliseconds(1));
            if (std::chrono::steady_clock::now() > deadline) {
                mode_ = Mode::Frozen;
                return false;
            }
        }
    }

    // Runs the clock for ms of virtual time (the threads go on meanwhile).
    bool RunFor(int64_t ms)
    {
        const int64_t until = NowMs() + ms;
        return RunUntil([this, until] { return now_.load() >= until; });
    }

private:
    struct Sleeper {
        int64_t wake = 0;
        const std::function<bool()>* stop = nullptr;
    };
    enum class Mode { Frozen, Free, Until };

    void advanceLocked()
    {
        if (mode_ == Mode::Frozen || static_cast<int>(sleepers_.size()) < threads_ || sleepers_.empty())
            return;
        // A sleeper asked to stop wakes now; time moves only once every one sleeps on.
        for (const Sleeper* sleeper : sleepers_)
            if (*sleeper->stop && (*sleeper->stop)()) {
                changed_.notify_all();
                return;
            }
        if (mode_ == Mode::Until && until_()) {
            mode_ = Mode::Frozen;
            reached_ = true;
            changed_.notify_all();
            return;
        }
        int64_t next = sleepers_.front()->wake;
        for (const Sleeper* sleeper : sleepers_)
            next = std::min(next, sleeper->wake);
        now_.store(std::max(next, now_.load()));
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<int64_t> now_ { 0 };
    int threads_ = 0;
    std::list<Sleeper*> sleepers_;
    Mode mode_ = Mode::Frozen;
    std::function<bool()> until_;
    bool reached_ = false;
};

} // namespace veltrane::testing
