/*
 * Implements NetApi in memory for tests of the adapter and socket tables. The adapter and listener
 * lists, the host name, its resolved address and several call results are public fields the test
 * sets. Sockets are numbers counted up from 100, whose options, bindings and queued datagrams live
 * in per-handle maps. Most socket calls fail with WSAENOTSOCK on a handle that is not open, and
 * failAt makes a chosen call of an operation fail with an error read back through lastError. The
 * clock advances by sleepMs and by every read that finds its queue empty.
 */
#pragma once
// A scripted stand-in for the network, for tests of the adapter and socket tables:
// adapter and listener lists set by the test, socket handles that are only numbers,
// failures injected at a chosen call, and a clock that only sleeps move.

#include "link/Debugprint.h"
#include "link/Discovery.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "platform/Net.h"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace veltrane::test {

using namespace veltrane::platform;

class StubNet : public NetApi {
public:
    // A datagram queued on a socket; recvFrom hands these out in arrival order.
    struct Datagram {
        std::vector<uint8_t> data;
        SockAddrIn from {};
        int error = 0; // a receive error to answer instead of data
    };
    struct Sent {
        SocketHandle socket;
        std::vector<uint8_t> data;
        SockAddrIn to {};
    };

    // Adapter and listener lists.
    std::vector<AdapterInfo> adapterList;
    // Returned by adapters only after out has been filled, so a failing result still delivers the
    // list.
    int adaptersResult = NET_OK;
    int adapterCalls = 0;
    std::vector<uint64_t> adapterCallTimes; // the clock at each call
    std::vector<uint16_t> listenerPorts;
    int listenerResult = NET_OK;
    std::string host = "pc";
    std::string resolved = "10.0.0.1";

    // Sockets.
    std::set<SocketHandle> open;
    std::map<SocketHandle, SockAddrIn> bound;
    std::map<SocketHandle, std::string> device;
    std::map<SocketHandle, int> receiveTimeout;
    std::map<SocketHandle, bool> nonBlocking;
    std::map<SocketHandle, int> lingerSeconds;
    std::map<SocketHandle, std::deque<Datagram>> incoming;
    std::vector<Sent> sent;
    bool echoBroadcasts = false; // a datagram sent to the broadcast address comes back
    bool deliverTcp = true; // what a TCP client sends reaches the accepted socket
    // Returned by waitWritable when the call itself does not fail; connectErrorResult is likewise
    // what connectError always reports.
    int waitWritableResult = 1;
    int connectErrorResult = 0;
    // Count calls so a test can check that startup and cleanup are balanced.
    int startups = 0, cleanups = 0;

    // Makes the n-th call (1-based) of an operation fail with a Winsock error; n = 0: every call.
    void failAt(const std::string& op, int n, int error) { failures_[op] = { n, error }; }

    // Clock.
    uint64_t clock = 0;
    // Every sleepMs argument, in call order.
    std::vector<int> sleeps;

    int startup() override
    {
        ++startups;
        return 0;
    }
    void cleanup() override { ++cleanups; }

    // Counts each call and records the clock, so a test can see how often and when the adapter
    // list was read.
    int adapters(std::vector<AdapterInfo>& out) override
    {
        ++adapterCalls;
        adapterCallTimes.push_back(clock);
        out = adapterList;
        return adaptersResult;
    }
    int udpListenerPorts(std::vector<uint16_t>& out) override
    {
        out = listenerPorts;
        return listenerResult;
    }
    std::string hostName() override { return host; }
    std::string resolveFirstAddress(const std::string&) override { return resolved; }

    // Handles are never reused because next_ only grows, so a closed handle stays unknown
    // afterwards.
    SocketHandle socket(SocketKind) override
    {
        if (failing("socket"))
            return kNoSocket;
        const SocketHandle s = next_++;
        open.insert(s);
        return s;
    }
    // Closing a handle twice, or one never made, fails with WSAENOTSOCK. The per-handle maps keep
    // their entries.
    int closeSocket(SocketHandle s) override
    {
        if (!open.erase(s))
            return error(WSAENOTSOCK);
        return 0;
    }
    int setBroadcast(SocketHandle s, bool) override { return simple("setBroadcast", s); }
    int setReuseAddress(SocketHandle s, bool) override { return simple("setReuseAddress", s); }
    int setDebug(SocketHandle s, bool) override { return simple("setDebug", s); }
    // The time-out is stored before the call can fail, so it is kept even when the call reports an
    // error. recvFrom charges it to the clock on each empty read.
    int setReceiveTimeout(SocketHandle s, int ms) override
    {
        receiveTimeout[s] = ms;
        return simple("setReceiveTimeout", s);
    }
    int setLinger(SocketHandle s, bool on, int seconds) override
    {
        // -1 marks linger switched off.
        lingerSeconds[s] = on ? seconds : -1;
        return simple("setLinger", s);
    }
    int setNonBlocking(SocketHandle s, bool on) override
    {
        nonBlocking[s] = on;
        return simple("setNonBlocking", s);
    }
    // The address is recorded only after the call succeeds.
    int bind(SocketHandle s, const SockAddrIn& local) override
    {
        if (simple("bind", s) != 0)
            return kSocketError;
        bound[s] = local;
        return 0;
    }
    int bindToAdapter(SocketHandle s, const std::string& ifname, const SockAddrIn& local) override
    {
        if (simple("bindToAdapter", s) != 0)
            return kSocketError;
        // Only the port is recorded, with address 0; the adapter name goes into device.
        bound[s] = SockAddrIn { 0, local.port };
        device[s] = ifname;
        return 0;
    }
    int listen(SocketHandle s, int) override { return simple("listen", s); }
    // The new handle gets a fixed peer. When deliverTcp is set, the last bytes sent with send are
    // queued on it, standing in for a client's data arriving. lastTcpSent_ is never cleared, so
    // every later accept receives those same bytes again.
    SocketHandle accept(SocketHandle s, SockAddrIn* peer) override
    {
        if (simple("accept", s) != 0)
            return kNoSocket;
        const SocketHandle accepted = next_++;
        open.insert(accepted);
        if (peer)
            *peer = SockAddrIn { 0x0A000001, 40000 };
        if (deliverTcp && !lastTcpSent_.empty())
            incoming[accepted].push_back(Datagram { lastTcpSent_, {}, 0 });
        return accepted;
    }
    // A connect never completes at once. After the handle check it reports WSAEWOULDBLOCK, as a
    // non-blocking connect in progress would, and waitWritable and connectError decide the
    // outcome.
    int connect(SocketHandle s, const SockAddrIn&) override
    {
        if (simple("connect", s) != 0)
            return kSocketError;
        return error(WSAEWOULDBLOCK);
    }
    int waitWritable(SocketHandle s, int) override
    {
        if (simple("waitWritable", s) != 0)
            return kSocketError;
        return waitWritableResult;
    }
    int connectError(SocketHandle) override { return connectErrorResult; }
    // With echoBroadcasts set, a datagram to kBroadcastIp is queued back on the sending socket as
    // if from port 7303 of a fixed host. A listener on that socket thus hears its own broadcast.
    int sendTo(SocketHandle s, const uint8_t* data, int length, const SockAddrIn& to) override
    {
        if (simple("sendTo", s) != 0)
            return kSocketError;
        sent.push_back(Sent { s, std::vector<uint8_t>(data, data + length), to });
        if (echoBroadcasts && to.ip == kBroadcastIp)
            incoming[s].push_back(Datagram { sent.back().data, SockAddrIn { 0x0A000001, 7303 }, 0 });
        return length;
    }
    int send(SocketHandle s, const uint8_t* data, int length) override
    {
        if (simple("send", s) != 0)
            return kSocketError;
        sent.push_back(Sent { s, std::vector<uint8_t>(data, data + length), {} });
        lastTcpSent_ = sent.back().data;
        return length;
    }
    // Every read counts in reads, even on a closed handle. A datagram larger than capacity is
    // still removed from the queue while WSAEMSGSIZE is reported, so the next read gets the
    // following datagram.
    int recvFrom(SocketHandle s, uint8_t* buffer, int capacity, SockAddrIn* from) override
    {
        ++reads;
        if (!open.count(s))
            return error(WSAENOTSOCK);
        auto& queue = incoming[s];
        if (queue.empty()) {
            // With a 200 ms time-out set, each empty read adds 200 ms, so a retry loop is measured
            // in time-outs. Without a time-out the clock stands still.
            clock += receiveTimeout.count(s) ? receiveTimeout[s] : 0;
            return error(WSAETIMEDOUT);
        }
        Datagram d = queue.front();
        queue.pop_front();
        if (d.error != 0)
            return error(d.error);
        if (static_cast<int>(d.data.size()) > capacity)
            return error(WSAEMSGSIZE);
        std::copy(d.data.begin(), d.data.end(), buffer);
        if (from)
            *from = d.from;
        return static_cast<int>(d.data.size());
    }
    // The sender's address is read and discarded.
    int recv(SocketHandle s, uint8_t* buffer, int capacity) override
    {
        SockAddrIn from;
        return recvFrom(s, buffer, capacity, &from);
    }
    // Never finds a socket readable and always returns 0, whatever it is given.
    int select(const std::vector<SocketHandle>&, int, std::vector<SocketHandle>& readable) override
    {
        readable.clear();
        return 0;
    }
    // peerAddress and replaceSocket always fail, each setting its own fixed error.
    int peerAddress(SocketHandle, SockAddrIn*) override
    {
        lastError_ = WSAENOTCONN;
        return kSocketError;
    }
    int replaceSocket(SocketHandle, SocketHandle) override
    {
        lastError_ = WSAENOTSOCK;
        return kSocketError;
    }
    int lastError() override { return lastError_; }

    uint64_t tickMs() override { return clock; }
    void sleepMs(int ms) override
    {
        sleeps.push_back(ms);
        clock += static_cast<uint64_t>(ms);
    }
    LocalDateTime localTime() override { return {}; }

    int reads = 0;

private:
    // Every call counts toward its operation's tally, whether or not a failure is set, from the
    // stub's creation onward. So if one bind was already made, failAt("bind", 2, e) fails the very
    // next bind. An n of 0 fails every call.
    bool failing(const std::string& op)
    {
        const int n = ++calls_[op];
        const auto it = failures_.find(op);
        if (it == failures_.end() || (it->second.first != 0 && it->second.first != n))
            return false;
        lastError_ = it->second.second;
        return true;
    }
    // An unknown handle fails before the call is counted, so such calls do not shift the numbering
    // that failAt uses.
    int simple(const std::string& op, SocketHandle s)
    {
        if (!open.count(s))
            return error(WSAENOTSOCK);
        return failing(op) ? kSocketError : 0;
    }
    int error(int code)
    {
        lastError_ = code;
        return kSocketError;
    }

    // Handles start at 100 and count up across socket and accept.
    SocketHandle next_ = 100;
    int lastError_ = 0;
    std::map<std::string, int> calls_;
    std::map<std::string, std::pair<int, int>> failures_;
    std::vector<uint8_t> lastTcpSent_;
};

// An adapter as the adapter list gives it.
inline AdapterInfo MakeAdapter(
    const std::string& name, uint32_t type, std::vector<uint8_t> mac, std::vector<IpAddrMask> addresses)
{
    // At most six bytes of mac are copied. The adapter comes out up, with a description made from
    // its name.
    AdapterInfo a;
    a.name = name;
    a.description = name + " adapter";
    a.type = type;
    for (std::size_t i = 0; i < mac.size() && i < 6; ++i)
        a.mac[i] = mac[i];
    a.macLength = static_cast<uint32_t>(mac.size());
    a.addresses = std::move(addresses);
    a.up = true;
    return a;
}

// Puts the link layer's process-wide tables back to their start.
inline void ResetLinkState()
{
    // The stop flag is cleared and every socket closed before the counts and tables are emptied.
    // Each test then starts with no adapters, no local addresses and no network.
    link::DiscoveryStopFlag = false;
    link::CloseAllSockets();
    link::AdapterCount = 0;
    link::NetworkPresent = false;
    link::LocalAddressCount = 0;
    link::AdapterIp.clear();
    link::AdapterMask.clear();
    link::AdapterName.clear();
    link::AdapterMac.clear();
    link::LocalIpTable.clear();
    link::LocalMaskTable.clear();
    link::BoundAddr.clear();
    link::BroadcastAddr.clear();
}

// Collects the log sink's lines for the life of the object.
class LogCapture {
public:
    LogCapture()
    {
        // The hook is process-wide, so a newer capture replaces an older one. The destructor
        // removes the hook entirely, so lines logged after any capture ends reach no capture at
        // all.
        link::SetDebugLogHook([this](const std::string& text) { lines.push_back(text); });
    }
    ~LogCapture() { link::SetDebugLogHook({}); }
    // Matches a substring within one captured line; text split across two lines is not found.
    bool contains(const std::string& part) const
    {
        for (const auto& line : lines) {
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    std::vector<std::string> lines;
};

} // namespace veltrane::test
