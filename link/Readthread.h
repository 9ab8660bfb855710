#pragma once
// The address-change watcher: waits for changes of this computer's IPv4 address table
// (20-s waits) and then rebuilds the link layer's network state: with ServerListMutex
// held and discovery paused between its passes, it re-enumerates the adapters, reopens
// the adapter sockets (falling back to ports the system chooses when another program
// holds 7303), rereads the local address table and lets discovery go on.
//
// Unlike the thread it replaces, it never stops discovery inside a pass, backs off a
// second after a failed notification request instead of retrying at once, and leaves
// as soon as the main window is closing, without touching the sockets that the window
// has closed. A terminate request ends every wait of its (the adapters' re-enumeration
// included, link/Stopscope.h) at once. Between its steps it sleeps: it wakes when a
// wait of its schedule is over, when the address table changes or when it is stopped.
// While nothing changes, the six steps after a wait and the next wait are one sleep of
// the watch, so the idle watcher wakes once every 23 s.

#include "platform/Addrwatch.h"
#include "platform/Workerthread.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace veltrane::link {

// LocalAddressCount as it was after the previous re-initialisation; 0 at start.
extern std::atomic<int> PreviousAddressCount;

// The waits of the watcher; tests shorten them.
struct AddrChangeTimings {
    int waitMs = 20000; // one wait for a change
    int settleMs = 3000; // after pausing discovery, before the adapters are read again
    int retryMs = 500; // after each of the first three failed socket tries
    int stepMs = 500; // one step of the waits after a re-initialisation (6 or 10 steps)
    int mutexRetryMs = 200; // while ServerListMutex is busy
    int errorBackoffMs = 1000; // after a failed notification request
};

class TNotifyAddrChangeThread : public platform::WorkerThread {
public:
    static constexpr int kOpenSocketTries = 5;
    static constexpr int kRetriesWithPause = 3;
    static constexpr int kStepsAfterChange = 6;
    static constexpr int kStepsBeforeRepeat = 10;

    // Created suspended; Start runs the loop. The watch is the system's unless a test
    // gives another.
    explicit TNotifyAddrChangeThread(
        std::unique_ptr<platform::AddressWatch> watch = platform::MakeAddressWatch(),
        AddrChangeTimings timings = {});
    ~TNotifyAddrChangeThread() override;

    // Called by the main window at closing, after Terminate: ends a wait in progress at
    // once (or the next one, when none is in progress).
    void CancelAddrWatch();
    // Runs synchronised after each status change; does nothing.
    void SyncStatus() { }
    // The description of the thread's last step; nothing displays it.
    std::string AddrWatchStatus() const;

    // Re-initialisations done (sockets reopened and addresses reread), for tests.
    int Reinitialisations() const { return reinitialisations_.load(); }
    // Whether the watch hears every change from now on: its first wait, on the thread,
    // subscribes it. A change made earlier may go unreported.
    bool Subscribed() const { return watch_ && watch_->Subscribed(); }

protected:
    void Execute() override;

private:
    // Steps 3 to 7, repeated while no address has been seen twice in a row; false when
    // the thread is to leave its loop (terminated, or the main window closing).
    bool Reinitialise();
    // ServerListMutex, tried every mutexRetryMs; false (not taken) when leaving.
    bool takeServerList();
    // Up to five tries of OpenSocket, with the fallback to any port.
    void openSockets();
    // Sleeps on the network layer's clock, ended early by a terminate request; false then.
    bool pauseFor(int ms);
    // `steps` times: process pending messages and sleep stepMs; false once terminated.
    bool waitSteps(int steps);
    bool leaving() const;
    void setStatus(std::string status);
    void syncStatus();

    std::unique_ptr<platform::AddressWatch> watch_;
    const AddrChangeTimings timings_;
    mutable std::mutex statusMutex_;
    std::string status_;
    std::atomic<int> reinitialisations_ { 0 };
};

// The one watcher, as the main window publishes it (null before it was started and
// again once it was stopped).
extern std::atomic<TNotifyAddrChangeThread*> NotifyAddrChangeThread;

} // namespace veltrane::link
