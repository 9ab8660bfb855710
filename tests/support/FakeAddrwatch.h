#pragma once
// A scripted address-change watch for tests: the test announces changes, makes waits
// fail, and can wait until the watcher has entered a wait. Waits run in real time (a
// condition variable), so a wait ends at once on a change or a cancel.

#include "platform/Addrwatch.h"

#include <condition_variable>
#include <mutex>

namespace veltrane::platform {

class FakeAddressWatch : public AddressWatch {
public:
    AddrWaitResult Wait(int timeoutMs) override;
    void Cancel() override;
    int LastError() const override;
    // A change signalled before any wait is kept for the first one.
    bool Subscribed() const override { return true; }

    // A change of the address table: the wait in progress (or the next one) returns
    // Changed. Several changes before a wait count as one.
    void SignalChange();
    // The next `count` waits fail at once with this error number.
    void FailNext(int error, int count = 1);
    // The next `count` waits (after any failures) time out at once.
    void TimeOutNext(int count);

    // Waits begun so far, and waits that ended with each result.
    int Waits() const;
    int Results(AddrWaitResult result) const;
    // Whether a wait is in progress now.
    bool Waiting() const;
    // Blocks until at least `count` waits have begun and one is in progress, or
    // timeoutMs passed; false on the time-out.
    bool AwaitWaiting(int count, int timeoutMs);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool change_ = false;
    bool cancel_ = false;
    int failures_ = 0;
    int failError_ = 0;
    int timeOuts_ = 0;
    int lastError_ = 0;
    int waits_ = 0;
    bool waiting_ = false;
    int results_[4] = {};
};

} // namespace veltrane::platform
