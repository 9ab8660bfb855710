#include "link/Discovery.h"

#include "link/Debugprint.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "link/Stopscope.h"
#include "link/Transport.h"
#include "platform/MessagePump.h"
#include "platform/Net.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace veltrane::link {

using platform::Net;
using platform::SocketHandle;

std::atomic<uint32_t> DiscoverySequence { 0 };

namespace {

    // The local date and time from the network layer's clock, so that tests on the
    // virtual clock see the stamp they set.
    TClockStamp stampNow()
    {
        const platform::LocalDateTime t = Net().localTime();
        return MakeClockStamp(LocalDateTime { t.year, t.month, t.day, t.hour, t.minute, t.second });
    }

    int adapterSlots()
    {
        return std::clamp(AdapterCount.load(), 0, kAdapterSocketSlots);
    }

    std::atomic<int> g_runningCalls { 0 };
    thread_local int t_ownCalls = 0;

    // Counts a FindTarvelSend or FindTarvel while it runs. Taken before the call looks for
    // a stop request, so that once the main window has set DiscoveryStopFlag and seen no
    // call running, every later call sees the flag and leaves the sockets alone.
    class RunningCall {
    public:
        RunningCall()
        {
            g_runningCalls.fetch_add(1);
            ++t_ownCalls;
        }
        ~RunningCall()
        {
            --t_ownCalls;
            g_runningCalls.fetch_sub(1);
        }
        RunningCall(const RunningCall&) = delete;
        RunningCall& operator=(const RunningCall&) = delete;
    };

} // namespace

namespace {

    // The filter value under which every ConfigdType passes.
    constexpr int kAnyConfigdType = -1;

    // The six ID characters as one number, for the set of IDs stored.
    uint64_t idKey(const ServerIdChars& id)
    {
        uint64_t key = 0;
        for (const char c : id)
            key = (key << 8) | static_cast<uint8_t>(c);
        return key;
    }

    void logReceiveError(int error)
    {
        if (error == platform::WSAETIMEDOUT)
            WriteDebugLog("FindTarvel() : recvfrom : call failed! [OPCODE_DIALING_TIMEOUT] !");
        else
            WriteDebugLog(
                "FindTarvel() : recvfrom : call failed! " + IntToText(error) + " - " + WSAErrorText(error));
    }

} // namespace

int DiscoveryCallsOfOtherThreads()
{
    return g_runningCalls.load() - t_ownCalls;
}

void MakeClockStamp(std::span<uint8_t, TClockStamp::kSize> out)
{
    std::fill(out.begin(), out.end(), uint8_t { 0 });
    stampNow().pack(out);
}

void FindTarvelSend()
{
    const RunningCall running;
    if (!SocketsOpen.load() || StopRequested())
        return;
    platform::NetApi& net = Net();
    const TClockStamp stamp = stampNow();
    for (int i = 0; i < adapterSlots(); ++i) {
        const MacBytes mac = AdapterMac[i];
        for (int send = 0; send < kDiscoverySendsPerAdapter; ++send) {
            // Once the program closes or the thread is ending, nobody collects the replies.
            if (StopRequested())
                return;
            const uint32_t sequence = DiscoverySequence.fetch_add(1);
            const auto request = BuildDiscoveryRequest(mac, stamp, sequence);
            const SocketHandle s = AdapterSocket[i].load();
            int error = platform::WSAENOTSOCK;
            if (s > platform::kNoSocket) {
                if (net.sendTo(s, request.data(), static_cast<int>(request.size()), BroadcastAddr[i])
                    == static_cast<int>(request.size())) {
                    if (send + 1 < kDiscoverySendsPerAdapter)
                        PauseUnlessStopped(kDiscoverySendPauseMs);
                    continue;
                }
                error = net.lastError();
            }
            WriteDebugLog("FindTarvelSend(" + IntToText(s) + ") : sendto : call failed !" + IntToText(error)
                + " " + WSAErrorText(error));
        }
    }
}

int FindTarvel(std::span<TDiscoveredServer> records, int filter, int idleWaitLimit)
{
    const RunningCall running;
    if (!SocketsOpen.load() || StopRequested())
        return 0;
    platform::NetApi& net = Net();
    const int limit = std::max(idleWaitLimit, 1);
    std::size_t stored = 0;
    int waitMs = kFirstReplyWaitMs;
    int idleWaits = 0;
    // A stop request wakes the waits at once; nothing else but data and their end does.
    const std::vector<const platform::WakeEvent*> wake = StopEvents();
    // The datagrams of one receive, reused for every batch and every call of the thread.
    thread_local std::vector<uint8_t> buffers(static_cast<std::size_t>(kDiscoveryBatch) * kDiscoveryReceiveSize);
    thread_local std::vector<platform::NetApi::ReceivedDatagram> batch(kDiscoveryBatch);
    // The IDs stored in this call: a large segment answers each of the five requests, and
    // looking each reply up along the records stored would cost their number squared.
    thread_local std::unordered_set<uint64_t> storedIds;
    storedIds.clear();

    const uint64_t start = net.tickMs();
    // Whatever arrives, the collection ends once the waits it may take have passed.
    const uint64_t collectionEnd = start + static_cast<uint64_t>(limit) * kFirstReplyWaitMs + kNextReplyWaitMs;
    uint64_t waitEnd = start + static_cast<uint64_t>(waitMs);
    std::vector<SocketHandle> watched;
    std::vector<int> slotOf;
    std::vector<SocketHandle> readable;
    bool paused = false; // the closing pause passed with the last wait
    while (idleWaits < limit) {
        const uint64_t now = net.tickMs();
        if (now >= collectionEnd) {
            DebugPrint("[%d] FindTarvel: replies still came when the collection's time was up", __LINE__);
            break;
        }
        // A wait ends idle when its time passes without a valid reply, whatever else came.
        if (now >= waitEnd) {
            ++idleWaits;
            waitEnd = now + static_cast<uint64_t>(waitMs);
            continue;
        }
        // Each adapter socket once; empty slots stay out of the wait.
        watched.clear();
        slotOf.clear();
        for (int i = 0; i < adapterSlots() && static_cast<int>(watched.size()) < kMaxSelectSockets; ++i) {
            const SocketHandle s = AdapterSocket[i].load();
            if (s <= platform::kNoSocket || std::find(watched.begin(), watched.end(), s) != watched.end())
                continue;
            watched.push_back(s);
            slotOf.push_back(i);
        }
        const uint64_t until = std::min(waitEnd, collectionEnd);
        // The wait that ends the collection unless a valid reply comes in time is followed
        // by the closing pause with nothing between: the thread sleeps through both at once.
        // What wakes it after the wait's end is left for the next collection, and the rest
        // of the pause passes as it would have.
        const bool lastWait = idleWaits + 1 >= limit && until == waitEnd;
        const int ready = net.selectOrWake(
            watched, static_cast<int>(until - now) + (lastWait ? kDiscoveryEndPauseMs : 0), readable, wake);
        platform::ProcessMessages();
        if (lastWait && ready >= 0) {
            const uint64_t after = net.tickMs();
            if (after > waitEnd) {
                const uint64_t pauseEnd = waitEnd + static_cast<uint64_t>(kDiscoveryEndPauseMs);
                if (after < pauseEnd)
                    net.sleepMs(static_cast<int>(pauseEnd - after));
                paused = true;
                break;
            }
        }
        if (StopRequested())
            return 0;
        if (ready < 0) {
            const int error = net.lastError();
            WriteDebugLog(
                "FindTarvel() : select : call error! " + IntToText(error) + " " + WSAErrorText(error));
            ++idleWaits;
            waitEnd = net.tickMs() + static_cast<uint64_t>(waitMs);
            continue;
        }
        bool answered = false;
        for (std::size_t k = 0; k < watched.size() && ready > 0; ++k) {
            const SocketHandle s = watched[k];
            if (std::find(readable.begin(), readable.end(), s) == readable.end())
                continue;
            // Everything queued on the socket, in batches: a large segment answers with
            // hundreds of datagrams at once, and one wait or one call for each would cost
            // more than the replies themselves.
            for (int taken = 0; taken < kQueuedReadsPerVisit;) {
                const int n = net.recvFromQueuedBatch(s, buffers.data(), kDiscoveryReceiveSize,
                    std::span(batch).first(static_cast<std::size_t>(std::min(kDiscoveryBatch, kQueuedReadsPerVisit - taken))));
                if (n < 0) {
                    logReceiveError(net.lastError());
                    break;
                }
                for (int i = 0; i < n; ++i) {
                    const platform::NetApi::ReceivedDatagram& datagram = batch[static_cast<std::size_t>(i)];
                    if (datagram.length < 0) {
                        logReceiveError(datagram.error);
                        continue;
                    }
                    const std::span<const uint8_t> bytes(
                        buffers.data() + static_cast<std::ptrdiff_t>(i) * kDiscoveryReceiveSize,
                        static_cast<std::size_t>(datagram.length));
                    // Any valid reply is a server answering; only those the filter keeps
                    // are stored.
                    const auto server = ParseDiscoveryReply(bytes, kAnyConfigdType,
                        Ipv4FromHostOrder(datagram.from.ip), static_cast<uint32_t>(slotOf[k]));
                    if (!server)
                        continue;
                    answered = true;
                    if (!ConfigdTypePassesFilter(server->ConfigdType, filter) || stored >= records.size()
                        || !storedIds.insert(idKey(server->Id)).second)
                        continue;
                    records[stored++] = *server;
                }
                taken += n;
                if (n < kDiscoveryBatch)
                    break;
            }
        }
        if (stored > 0)
            waitMs = kNextReplyWaitMs;
        // Only a valid reply starts the wait anew: junk, requests of other programs and
        // cut datagrams leave it to run out.
        if (answered)
            waitEnd = net.tickMs() + static_cast<uint64_t>(waitMs);
        if (StopRequested())
            return 0;
    }

    if (!paused)
        net.sleepMs(kDiscoveryEndPauseMs);
    if (stored >= kManyServers)
        WriteDebugLog("FindTarvel() : server is too much ??");
    return static_cast<int>(stored);
}

} // namespace veltrane::link
