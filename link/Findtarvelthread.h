#pragma once
// The discovery thread: it repeats passes (broadcast the discovery request, collect the
// replies, publish the servers found as ServerInfoList, have the GUI thread update the
// server tree, pause 5 s) until it is terminated, and shows or hides the main window's
// network-not-ready note.
//
// The address-change watcher pauses it while the sockets are replaced: the thread
// acknowledges the pause only between passes (before a pass begins, or during its 5-s
// pause, which then ends), never inside the list rebuild; after Resume the next pass
// begins at once. A pause requested while a pass broadcasts or collects replies ends
// that pass at once, unpublished: what it would find went through the sockets being
// replaced, and finishing it would hold the watcher for up to a pass (about 2 s per
// adapter and 3 s more).
//
// A terminate request ends the thread at once wherever it lands: the broadcasts and the
// collection of replies sleep on the thread's interrupt event (link/Stopscope.h) and the
// pass is dropped unpublished; the pause between passes ends too. Between those wake-ups
// the thread sleeps: it wakes for its sends, the replies and the end of its waits only.
//
// A pass wakes the GUI thread only for what it changes: the note and icons are handed
// over unless the console reports them settled, and the tree update unless the pass
// found the servers of the last update (in any order) and the console reports the tree
// settled since (link/Consolelink.h).

#include "link/Discoveryrecords.h"
#include "platform/Workerthread.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <type_traits>
#include <vector>

namespace veltrane::link {

// The servers of the last pass (at most kDiscoveryCapacity), each record owned by the
// list. Written by the discovery thread only while it holds ServerListMutex; read by the
// tree under the same mutex.
extern std::vector<std::unique_ptr<TDiscoveredServer>> ServerInfoList;
// Guards ServerInfoList and the server nodes of the tree. The discovery thread only
// tries it; like the system mutex it stands for, the owner may take it again.
extern std::recursive_mutex ServerListMutex;

// A list of servers without its order: what the discovery thread last handed to the tree.
class ServerSet {
public:
    // Whether `servers` holds the same records, each as often, in any order. Never true
    // for a set of two records of one name and address, whose order the tree's merge sees.
    bool Matches(std::span<const TDiscoveredServer> servers);
    void Assign(std::span<const TDiscoveredServer> servers);

private:
    static bool Before(const TDiscoveredServer& a, const TDiscoveredServer& b);

    std::vector<TDiscoveredServer> sorted_;
    std::vector<TDiscoveredServer> scratch_; // reused by every comparison
    bool mergeable_ = false; // false until the first Assign
};
// Records are compared and ordered as bytes: no padding may hide between their fields.
static_assert(std::has_unique_object_representations_v<TDiscoveredServer>);
static_assert(offsetof(TDiscoveredServer, Name) == 0 && offsetof(TDiscoveredServer, IpText) == 16);

class TFindTarvelThread : public platform::WorkerThread {
public:
    // The pause between passes: ten steps of this length.
    static constexpr int kPauseSteps = 10;
    static constexpr int kPauseStepMs = 500;
    // When a pass cannot publish because the mutex is busy and it had no network (a pass
    // that cost no time), the next one waits this long instead of spinning.
    static constexpr int kIdleRetryMs = 500;

    enum class PassResult {
        Published, // the list was rebuilt and the tree update handed over
        MutexBusy, // ServerListMutex was busy: the pass's result was dropped
        Abandoned, // the thread was asked to end during the pass: nothing published
        Interrupted, // a pause was requested during the pass: nothing published
    };

    // Created suspended; Start runs the passes. The pause step can be shortened for tests.
    explicit TFindTarvelThread(int pauseStepMs = kPauseStepMs);
    ~TFindTarvelThread() override;

    // One pass, on the calling thread: steps 1 to 4 of the loop (no pause).
    PassResult RunPass();

    // Passes begun so far, how many have ended (whatever their result), and how many
    // published. A thread parked with Passes() == EndedPasses() is between passes.
    int Passes() const { return passes_.load(); }
    int EndedPasses() const { return ended_.load(); }
    int PublishedPasses() const { return published_.load(); }
    // Published passes whose tree update was left out (nothing for the GUI thread to do).
    int TreeUpdatesLeftOut() const { return leftOut_.load(); }

protected:
    void Execute() override;

private:
    // The synchronised operations, on the GUI thread.
    static void RefreshServerTree();
    static void ShowNetworkNotReady();
    static void HideNetworkNotReady();

    const int pauseStepMs_;
    std::vector<TDiscoveredServer> found_; // the records of a pass, reused by the next
    ServerSet handedOver_; // the servers of the last tree update handed to the GUI thread
    std::atomic<int> passes_ { 0 };
    std::atomic<int> published_ { 0 };
    std::atomic<int> ended_ { 0 };
    std::atomic<int> leftOut_ { 0 };
};

// The one discovery thread, as the main window publishes it after creating it (null
// before, and again once it was stopped). The address-change watcher reads it from its
// own thread, so the object must stay alive until the watcher has ended too.
extern std::atomic<TFindTarvelThread*> FindTarvelThread;

// Takes ServerListMutex without limit. On the GUI thread it serves synchronised calls
// while it waits: the address-change watcher holds the mutex while it waits for
// discovery to reach its pause point, and discovery may be waiting for the GUI thread.
void LockServerListServingCalls();

// Copies of the servers in ServerInfoList, taken under the mutex (waits for it).
std::vector<TDiscoveredServer> ServerInfoSnapshot();

} // namespace veltrane::link
