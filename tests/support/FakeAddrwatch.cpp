/*
 * Stands in for the address watch with a script kept under one mutex: each Wait first uses up
 * queued failures, then queued time-outs, and only then blocks on the condition variable until a
 * change, a cancel or its bound. Every way out of Wait counts its result and notifies the same
 * condition variable that Cancel, SignalChange and AwaitWaiting use, so a test thread can block
 * until the watcher is parked.
 */
#include "tests/support/FakeAddrwatch.h"

#include <chrono>

namespace veltrane::platform {

AddrWaitResult FakeAddressWatch::Wait(int timeoutMs)
{
    std::unique_lock lock(mutex_);
    ++waits_;
    // Clears waiting_, tallies the result and unlocks before notifying, so woken threads do not
    // block at once on the mutex.
    const auto finish = [&](AddrWaitResult result) {
        waiting_ = false;
        ++results_[static_cast<int>(result)];
        lock.unlock();
        changed_.notify_all();
        return result;
    };
    if (failures_ > 0) {
        --failures_;
        // lastError_ keeps this value through later successful waits; only another failure changes
        // it.
        lastError_ = failError_;
        return finish(AddrWaitResult::Error);
    }
    if (timeOuts_ > 0) {
        --timeOuts_;
        return finish(AddrWaitResult::TimedOut);
    }
    waiting_ = true;
    changed_.notify_all();
    // A change or cancel set before this wait makes the predicate true at once, so the wait
    // returns without blocking.
    const auto ready = [this] { return cancel_ || change_; };
    // A negative bound waits with no time limit.
    if (timeoutMs < 0)
        changed_.wait(lock, ready);
    else
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    // When both are set the cancel wins, and the change stays set for the next wait.
    if (cancel_) {
        cancel_ = false;
        return finish(AddrWaitResult::Cancelled);
    }
    if (change_) {
        change_ = false;
        return finish(AddrWaitResult::Changed);
    }
    return finish(AddrWaitResult::TimedOut);
}

void FakeAddressWatch::Cancel()
{
    {
        std::lock_guard lock(mutex_);
        cancel_ = true;
    }
    changed_.notify_all();
}

int FakeAddressWatch::LastError() const
{
    std::lock_guard lock(mutex_);
    return lastError_;
}

void FakeAddressWatch::SignalChange()
{
    {
        std::lock_guard lock(mutex_);
        change_ = true;
    }
    changed_.notify_all();
}

void FakeAddressWatch::FailNext(int error, int count)
{
    std::lock_guard lock(mutex_);
    failError_ = error;
    // The count replaces any failures still queued rather than adding to them.
    failures_ = count;
}

void FakeAddressWatch::TimeOutNext(int count)
{
    std::lock_guard lock(mutex_);
    timeOuts_ = count;
}

int FakeAddressWatch::Waits() const
{
    std::lock_guard lock(mutex_);
    return waits_;
}

int FakeAddressWatch::Results(AddrWaitResult result) const
{
    std::lock_guard lock(mutex_);
    return results_[static_cast<int>(result)];
}

bool FakeAddressWatch::Waiting() const
{
    std::lock_guard lock(mutex_);
    return waiting_;
}

bool FakeAddressWatch::AwaitWaiting(int count, int timeoutMs)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, std::chrono::milliseconds(timeoutMs), [&] { return waits_ >= count && waiting_; });
}

} // namespace veltrane::platform
