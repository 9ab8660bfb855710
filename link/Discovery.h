#pragma once
// Server discovery on UDP 7303: FindTarvelSend broadcasts the request five times
// through every adapter socket, FindTarvel collects the replies into server records.
// The discovery thread, the restart wait and the main window share the adapter
// sockets; a reply is seen only by the thread that reads it.

#include "link/Discoveryrecords.h"
#include "link/Stopscope.h"

#include <atomic>
#include <cstdint>
#include <span>

namespace veltrane::link {

// The sequence number of the next request datagram; every datagram built takes one,
// also when its send fails. Never reset.
extern std::atomic<uint32_t> DiscoverySequence;

inline constexpr int kDiscoverySendsPerAdapter = 5;
inline constexpr int kDiscoverySendPauseMs = 500;
inline constexpr int kFirstReplyWaitMs = 3000;
inline constexpr int kNextReplyWaitMs = 500;
inline constexpr int kDiscoveryReceiveSize = 1024;
inline constexpr int kMaxSelectSockets = 64;
// Datagrams taken from one readable socket before the next wait, and how many one
// receive call takes at most.
inline constexpr int kQueuedReadsPerVisit = 256;
inline constexpr int kDiscoveryBatch = 64;
inline constexpr int kDiscoveryEndPauseMs = 50;
// The servers one pass can hold: every distinct server a large segment answers with.
inline constexpr int kDiscoveryCapacity = 1024;
// The count past which the log calls it too many.
inline constexpr int kManyServers = 20;

// Writes the clock stamp of the current local date and time (as the network layer's
// clock tells it) into `out`, zero-filled first.
void MakeClockStamp(std::span<uint8_t, TClockStamp::kSize> out);

// Sends the discovery request five times through every adapter socket, 500 ms apart
// after each successful send. Does nothing while the sockets are not open. Stops, with
// the remaining requests unsent, once a stop is requested (StopRequested): before each
// send, and at once during a pause.
void FindTarvelSend();

// Collects discovery replies into `records` and returns how many servers it stored:
// replies must be valid (see ParseDiscoveryReply), pass `filter` and carry an Id not yet
// stored in this call. Waits 3 s for the first reply and 0.5 s once a server is stored,
// and returns after `idleWaitLimit` waits (at least 1) that brought no valid reply. Only
// a valid reply (of any ConfigdType) starts a wait anew; other datagrams are read and
// dropped and leave the wait to run out, so junk trickling in cannot hold a pass open.
// Whatever arrives, the collection ends `idleWaitLimit` x 3 s + 0.5 s after it began.
// Servers past the array's size are not stored. 0 at once while the sockets are not
// open, and 0 when a stop is requested (DiscoveryStopFlag, or the calling worker's
// StopScope): the waits sleep on the stop's events and end the moment it is requested.
int FindTarvel(std::span<TDiscoveredServer> records, int filter, int idleWaitLimit);

// How many FindTarvelSend and FindTarvel calls other threads than the calling one run now.
int DiscoveryCallsOfOtherThreads();

} // namespace veltrane::link
