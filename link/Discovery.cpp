#include "link/Discovery.h"

#include "link/Debugprint.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "link/Stopscope.h"
#include "link/Transport.h"
#include "platform/MessagePump.h"
#include "platform/Net.h"

#include <algorithm>
#include <array>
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

    while (idleWaits < limit) {
        // Each adapter socket once; empty slots stay out of the wait.
        std::vector<SocketHandle> watched;
        std::vector<int> slotOf;
        for (int i = 0; i < adapterSlots() && static_cast<int>(watched.size()) < kMaxSelectSockets; ++i) {
            const SocketHandle s = AdapterSocket[i].load();
            if (s <= platform::kNoSocket || std::find(watched.begin(), watched.end(), s) != watched.end())
                continue;
            watched.push_back(s);
            slotOf.push_back(i);
        }
        // One wait, in slices, so that a stop request ends it within a slice; a slice
        // that brings datagrams ends the wait, as the whole wait would have.
        std::vector<SocketHandle> readable;
        const uint64_t deadline = net.tickMs() + static_cast<uint64_t>(waitMs);
        int ready = 0;
        for (;;) {
            const uint64_t now = net.tickMs();
            const uint64_t left = now < deadline ? deadline - now : 0;
            const int slice = static_cast<int>(std::min<uint64_t>(left, kStopSliceMs));
            ready = net.select(watched, slice, readable);
            platform::ProcessMessages();
            if (ready != 0)
                break;
            if (StopRequested())
                return 0;
            if (net.tickMs() >= deadline)
                break;
        }
        if (ready < 0) {
            const int error = net.lastError();
            WriteDebugLog(
                "FindTarvel() : select : call error! " + IntToText(error) + " " + WSAErrorText(error));
            ++idleWaits;
        } else if (ready == 0) {
            ++idleWaits;
        } else {
            for (std::size_t k = 0; k < watched.size(); ++k) {
                const SocketHandle s = watched[k];
                if (std::find(readable.begin(), readable.end(), s) == readable.end())
                    continue;
                // The readable socket's datagram, then those queued behind it: a large
                // segment answers with hundreds at once, and one wait for each would cost
                // more than the replies themselves.
                for (int taken = 0; taken < kQueuedReadsPerVisit; ++taken) {
                    std::array<uint8_t, kDiscoveryReceiveSize> buffer {};
                    platform::SockAddrIn from {};
                    const int n = taken == 0
                        ? net.recvFrom(s, buffer.data(), static_cast<int>(buffer.size()), &from)
                        : net.recvFromQueued(s, buffer.data(), static_cast<int>(buffer.size()), &from);
                    if (n == platform::NetApi::kNothingQueued)
                        break;
                    if (n < 0) {
                        const int error = net.lastError();
                        if (error == platform::WSAETIMEDOUT)
                            WriteDebugLog(
                                "FindTarvel() : recvfrom : call failed! [OPCODE_DIALING_TIMEOUT] !");
                        else
                            WriteDebugLog("FindTarvel() : recvfrom : call failed! " + IntToText(error) + " - "
                                + WSAErrorText(error));
                        continue;
                    }
                    const auto server = ParseDiscoveryReply(std::span<const uint8_t>(buffer.data(), n),
                        filter, Ipv4FromHostOrder(from.ip), static_cast<uint32_t>(slotOf[k]));
                    if (!server || stored >= records.size()
                        || ContainsServerId(records.first(stored), server->Id))
                        continue;
                    records[stored++] = *server;
                }
            }
        }
        if (stored > 0)
            waitMs = kNextReplyWaitMs;
        if (StopRequested())
            return 0;
    }

    net.sleepMs(kDiscoveryEndPauseMs);
    if (stored >= kManyServers)
        WriteDebugLog("FindTarvel() : server is too much ??");
    return static_cast<int>(stored);
}

} // namespace veltrane::link
