#pragma once
// Notification of changes to this computer's IPv4 address table: a wait with a time-out
// that another thread can cancel. On Linux it listens to rtnetlink's IPv4 address group
// (RTMGRP_IPV4_IFADDR), polled together with an eventfd that Cancel writes to.
//
// The first Wait subscribes; from then on the subscription stays, so a change that
// happens while nobody waits is reported by the next Wait instead of being lost. All
// notifications that have arrived when a wait ends are taken together as one change.

#include "platform/Wakeevent.h"

#include <atomic>
#include <memory>
#include <span>

namespace veltrane::platform {

enum class AddrWaitResult {
    Changed, // an address was added or removed
    TimedOut, // nothing changed within the time-out
    Cancelled, // Cancel was called (during this wait or since the previous one)
    Error, // the notification could not be requested; see LastError
};

class AddressWatch {
public:
    virtual ~AddressWatch() = default;

    // Waits at most timeoutMs (< 0: without limit). One thread waits at a time.
    virtual AddrWaitResult Wait(int timeoutMs) = 0;
    // A pause of pauseMs, then Wait(timeoutMs): a change that comes during the pause is
    // reported once the pause is over, as the wait after it would find it. A set event of
    // `wake` ends the pause at once (Cancelled). This one pauses on the network layer's
    // clock (platform/Net.h) and then waits; the system's watch sleeps through both at
    // once, so that a watcher that pauses between its waits wakes once for the two.
    virtual AddrWaitResult WaitAfterPause(int pauseMs, int timeoutMs, std::span<const WakeEvent* const> wake);
    // Ends a wait in progress at once; when none is in progress, the next one returns
    // Cancelled at once. Safe from any thread.
    virtual void Cancel() = 0;
    // The system error number (errno) behind the last Error result.
    virtual int LastError() const = 0;
    // Whether every change from now on will be reported (a wait has subscribed, and the
    // subscription holds). Safe from any thread, so that another thread can wait for it
    // before it makes a change.
    virtual bool Subscribed() const = 0;
};

// The system's watch (rtnetlink), in the network namespace of the thread that makes
// its first Wait.
class NetlinkAddressWatch : public AddressWatch {
public:
    NetlinkAddressWatch();
    ~NetlinkAddressWatch() override;
    NetlinkAddressWatch(const NetlinkAddressWatch&) = delete;
    NetlinkAddressWatch& operator=(const NetlinkAddressWatch&) = delete;

    AddrWaitResult Wait(int timeoutMs) override;
    AddrWaitResult WaitAfterPause(int pauseMs, int timeoutMs, std::span<const WakeEvent* const> wake) override;
    void Cancel() override;
    int LastError() const override;
    bool Subscribed() const override;

private:
    bool subscribe();
    // Reads every notification that has arrived; true when one of them is an address change.
    bool drain();

    int netlink_ = -1;
    int cancel_ = -1; // eventfd
    int createError_ = 0;
    std::atomic<int> lastError_ { 0 };
    std::atomic<bool> subscribed_ { false };
};

std::unique_ptr<AddressWatch> MakeAddressWatch();

} // namespace veltrane::platform
