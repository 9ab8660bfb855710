/*
 * Simulates the host's sockets, adapters and clock in memory, on a virtual millisecond clock. Each
 * public call takes the mutex and works on one State, where sockets are keyed by serial and
 * reached by handle through a separate map. A handle can therefore move to another socket, and an
 * accepted socket can exist before it has a handle. Time moves only when a call waits: waitFor
 * fires scheduled events and jumps the clock to the next one. Peer replies, connect outcomes and
 * scripted TCP chunks therefore happen inside the program's blocking calls.
 */
#include "tests/support/FakeNet.h"

#include "platform/Wakeevent.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <thread>
#include <utility>

namespace veltrane::platform {

namespace {

    // Handles are handed out lowest first from here; with at most kMaxOpenSockets open, they stay
    // within 3 to 1026.
    constexpr SocketHandle kFirstHandle = 3; // 0 to 2 are the standard streams on Linux
    constexpr int kMaxOpenSockets = 1024;
    // Binds to port 0 draw from this inclusive range of 28232 ports, wrapping from the last back
    // to the first.
    constexpr uint16_t kFirstEphemeralPort = 32768;
    constexpr uint16_t kLastEphemeralPort = 60999;
    // Longer datagrams fail with WSAEMSGSIZE before any other check of the send.
    constexpr int kMaxDatagram = 65507;
    constexpr uint64_t kBlockingConnectLimitMs = 127000;

    bool IsLoopback(uint32_t ip)
    {
        // Only the first octet counts, so any address whose top byte is 127 is loopback.
        return (ip >> 24) == 127;
    }

    // The deadline of a wait: none for a negative (or, for socket time-outs, zero) limit.
    std::optional<uint64_t> Deadline(uint64_t now, int timeoutMs, bool zeroMeansForever)
    {
        // A receive time-out of 0 waits forever, while select or waitWritable with 0 polls once,
        // because the deadline is then now itself.
        if (timeoutMs < 0 || (timeoutMs == 0 && zeroMeansForever))
            return std::nullopt;
        return now + static_cast<uint64_t>(timeoutMs);
    }

} // namespace

SockAddrIn FakeAddress(const std::string& ip, uint16_t port)
{
    // Text that doesn't parse gives address 0, the wildcard, rather than an error.
    return SockAddrIn { ParseIpv4(ip).value_or(0), port };
}

AdapterInfo FakeAdapter(
    const std::string& name, uint32_t type, const std::vector<uint8_t>& mac, std::vector<IpAddrMask> addresses)
{
    AdapterInfo a;
    a.name = name;
    a.description = name;
    a.type = type;
    // A MAC longer than the field is cut to its size, and macLength reports how many bytes were
    // kept.
    const std::size_t length = std::min<std::size_t>(mac.size(), sizeof a.mac);
    std::copy_n(mac.begin(), length, a.mac);
    a.macLength = static_cast<uint32_t>(length);
    a.addresses = std::move(addresses);
    a.up = true;
    return a;
}

// Holds all simulated state. It is touched only while a public FakeNet method holds mutex_, and
// scheduled actions and scripted handlers run inside that hold.
struct FakeNet::State {
    enum class TcpState { Idle, Connecting, Connected, Failed, Listening };

    struct Datagram {
        std::vector<uint8_t> bytes;
        SockAddrIn from;
    };

    struct Chunk {
        std::vector<uint8_t> bytes;
        // Counts how many bytes of the chunk receives have already taken, so a chunk larger than
        // the buffer is read over several receives.
        size_t offset = 0;
    };

    struct Script {
        SockAddrIn at;
        FakeConnectMode mode = FakeConnectMode::Accept;
        FakeTcpHandler handler;
        int connectDelayMs = 0;
    };

    struct Socket {
        uint64_t serial = 0;
        SocketHandle handle = kNoSocket; // kNoSocket while an accepted socket waits in a backlog
        SocketKind kind = SocketKind::Udp;
        bool bound = false;
        SockAddrIn local;
        std::string device;
        // Rises with each bind; among equally good UDP matches, the socket bound last gets a
        // unicast datagram.
        uint64_t bindOrder = 0;
        bool accepted = false;
        bool broadcast = false, reuse = false, debug = false, nonBlocking = false, linger = false;
        int lingerSeconds = 0;
        int receiveTimeoutMs = 0;
        std::deque<Datagram> inbox;
        TcpState state = TcpState::Idle;
        int connectError = 0;
        SockAddrIn source; // the local address the connection uses
        SockAddrIn remote;
        std::string route; // the segment of the connection; empty for the loopback
        std::deque<Chunk> stream;
        bool endOfStream = false;
        bool reset = false;
        uint64_t partner = 0; // the program socket at the other end
        std::shared_ptr<Script> script; // or the scripted listener
        // Serials of connected sockets waiting for accept, oldest first.
        std::deque<uint64_t> backlog;
        // Set by failNextSend. This many sends fail with failSendError before any injected Send
        // failure is considered.
        int failSends = 0;
        int failSendError = 0;
    };

    struct UdpPeer {
        std::string adapter;
        uint32_t ip = 0;
        uint16_t port = 0;
        FakeUdpHandler handler;
    };

    struct PortHolder {
        SocketKind kind = SocketKind::Udp;
        uint32_t ip = 0;
        uint16_t port = 0;
        bool reuse = false;
    };

    struct Failure {
        int error = 0;
        int count = 0;
        int after = 0; // calls that succeed first
    };

    uint64_t now = 0;
    uint64_t nextSequence = 0;
    // Keyed by (due time, sequence), so events due in the same millisecond fire in the order they
    // were scheduled.
    std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> events;
    // Owns every socket, including accepted ones that have no handle yet.
    std::map<uint64_t, std::unique_ptr<Socket>> sockets;
    std::map<SocketHandle, uint64_t> handles;
    uint64_t nextSerial = 1;
    uint64_t nextBindOrder = 1;
    uint16_t nextEphemeral = kFirstEphemeralPort;
    std::vector<AdapterInfo> adapterList;
    std::string host = "fakehost";
    std::map<std::string, std::string> resolved;
    std::map<int, std::shared_ptr<UdpPeer>> udpPeers;
    std::map<int, std::shared_ptr<Script>> tcpListeners;
    std::map<int, PortHolder> holders;
    int nextId = 1;
    std::map<FakeCall, Failure> failures;
    // Counts every call checked for injection, whether or not it then failed.
    std::map<FakeCall, int> callCounts;
    std::vector<FakeSend> sendLog;
    std::vector<FakeConnectAttempt> connectLog;
    // Errors are kept per thread: fail stores the error for the calling thread, and lastError
    // reads it back.
    std::map<std::thread::id, int> lastErrors;
    // Counts waits without a deadline that ran out of events, so tests can spot calls that would
    // have blocked forever.
    int stalled = 0;
    int startups = 0;
    int cleanups = 0;
    LocalDateTime timeBase { 2024, 1, 1, 0, 0, 0 };
    // The virtual time at which timeBase was set; localTimeNow adds the whole seconds elapsed
    // since then.
    uint64_t timeBaseAt = 0;

    // --- Errors and failures ---

    int fail(int error)
    {
        lastErrors[std::this_thread::get_id()] = error;
        // Always returns kSocketError, so callers can return fail's result directly.
        return kSocketError;
    }

    bool injected(FakeCall call, int& error)
    {
        // The counter rises before the check, so calls that fail by injection still show in
        // calls().
        ++callCounts[call];
        auto it = failures.find(call);
        if (it == failures.end() || it->second.count <= 0)
            return false;
        // Example: failNext(Send, e, 2, 1) lets the first send through, fails the next two, and
        // then removes the entry.
        if (it->second.after > 0) {
            --it->second.after;
            return false;
        }
        error = it->second.error;
        if (--it->second.count == 0)
            failures.erase(it);
        return true;
    }

    Socket* find(SocketHandle h)
    {
        auto it = handles.find(h);
        return it == handles.end() ? nullptr : bySerial(it->second);
    }

    // A socket option: the socket must exist, an injected failure comes first.
    int setOption(SocketHandle h, FakeCall call, const std::function<void(Socket&)>& apply)
    {
        Socket* s = find(h);
        int error = 0;
        if (!s)
            return fail(WSAENOTSOCK);
        if (injected(call, error))
            return fail(error);
        apply(*s);
        return 0;
    }

    // As file descriptors are given out: the lowest number not in use.
    SocketHandle lowestFreeHandle() const
    {
        SocketHandle h = kFirstHandle;
        // handles is sorted, so the scan stops at the first gap; with 3, 4 and 6 in use it returns
        // 5.
        for (const auto& [used, serial] : handles) {
            if (used != h)
                break;
            ++h;
        }
        return h;
    }

    Socket* bySerial(uint64_t serial)
    {
        auto it = sockets.find(serial);
        return it == sockets.end() ? nullptr : it->second.get();
    }

    // --- The clock ---

    void schedule(uint64_t at, std::function<void()> action)
    {
        // Times in the past are moved up to now, so no event is ever due before the clock.
        events.emplace(std::make_pair(std::max(at, now), nextSequence++), std::move(action));
    }

    void fireDue()
    {
        while (!events.empty() && events.begin()->first.first <= now) {
            // The action is taken out before it runs, so it can schedule more events; any of those
            // due now fire in the same loop.
            auto action = std::move(events.begin()->second);
            events.erase(events.begin());
            action();
        }
    }

    // Runs the clock until `ready` holds or the deadline passes (the clock then stands at
    // the deadline). Without a deadline it stops when nothing is left to happen.
    bool waitFor(std::optional<uint64_t> deadline, const std::function<bool()>& ready)
    {
        for (;;) {
            fireDue();
            if (ready())
                return true;
            // Stops when nothing is left or when the next event lies beyond the deadline, so the
            // clock never passes the deadline.
            if (events.empty() || (deadline && events.begin()->first.first > *deadline)) {
                if (deadline)
                    now = std::max(now, *deadline);
                else
                    ++stalled;
                return false;
            }
            // Jumps straight to the next event's time rather than stepping a millisecond at a
            // time.
            now = events.begin()->first.first;
        }
    }

    // --- Adapters and routing ---

    std::vector<std::pair<uint32_t, uint32_t>> addressesOf(const AdapterInfo& adapter) const
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const auto& a : adapter.addresses) {
            // Addresses that don't parse, or are 0, are left out, so an adapter can end up with no
            // usable address.
            uint32_t ip = ParseIpv4(a.ip).value_or(0);
            if (ip != 0)
                out.emplace_back(ip, ParseIpv4(a.mask).value_or(0));
        }
        return out;
    }

    const AdapterInfo* adapterNamed(const std::string& name) const
    {
        for (const auto& a : adapterList)
            if (a.name == name)
                return &a;
        return nullptr;
    }

    uint32_t primaryIp(const std::string& adapter) const
    {
        const AdapterInfo* a = adapterNamed(adapter);
        if (!a)
            return 0;
        auto addresses = addressesOf(*a);
        // The adapter's first usable address is the source for sends and connects through it; 0
        // when it has none.
        return addresses.empty() ? 0 : addresses.front().first;
    }

    bool isOwnIp(uint32_t ip) const
    {
        if (IsLoopback(ip))
            return true;
        for (const auto& a : adapterList)
            for (const auto& [own, mask] : addressesOf(a))
                if (own == ip)
                    return true;
        return false;
    }

    bool isBroadcastOn(const std::string& adapter, uint32_t ip) const
    {
        if (ip == kBroadcastIp)
            return true;
        const AdapterInfo* a = adapterNamed(adapter);
        if (!a)
            return false;
        for (const auto& [own, mask] : addressesOf(*a))
            if (mask != 0 && mask != kBroadcastIp && ip == (own | ~mask))
                return true;
        return false;
    }

    // The segment a packet to `to` leaves by.
    std::string outgoingAdapter(const Socket& s, uint32_t to) const
    {
        // The choice runs in this order: the adapter the socket is tied to, then the adapter
        // owning its bound address, then the first whose subnet or directed broadcast holds the
        // destination, then the first with any address.
        if (!s.device.empty())
            return s.device;
        if (s.local.ip != 0 && !IsLoopback(s.local.ip)) {
            for (const auto& a : adapterList)
                for (const auto& [own, mask] : addressesOf(a))
                    if (own == s.local.ip)
                        return a.name;
        }
        for (const auto& a : adapterList)
            for (const auto& [own, mask] : addressesOf(a))
                if (mask != 0 && (to == (own | ~mask) || (to & mask) == (own & mask)))
                    return a.name;
        for (const auto& a : adapterList)
            if (!addressesOf(a).empty())
                return a.name;
        return {};
    }

    // --- Ports ---

    static bool clash(SocketKind kind, uint32_t ip, uint16_t port, const std::string& device, bool reuse,
        bool listening, SocketKind otherKind, uint32_t otherIp, uint16_t otherPort,
        const std::string& otherDevice, bool otherReuse, bool otherListening)
    {
        // Two bindings collide only with the same kind and port, overlapping addresses (0 overlaps
        // all) and overlapping adapters (empty overlaps all). Reuse on both sides lifts the clash
        // for UDP always, but for TCP only when neither side listens.
        if (kind != otherKind || port != otherPort)
            return false;
        if (ip != 0 && otherIp != 0 && ip != otherIp)
            return false;
        if (!device.empty() && !otherDevice.empty() && device != otherDevice)
            return false;
        if (reuse && otherReuse && (kind == SocketKind::Udp || (!listening && !otherListening)))
            return false;
        return true;
    }

    bool inUse(
        const Socket& self, uint32_t ip, uint16_t port, const std::string& device, bool listening) const
    {
        for (const auto& [serial, other] : sockets) {
            // Accepted sockets share their listener's port, so they are never counted as holding
            // it.
            if (other.get() == &self || !other->bound || other->accepted)
                continue;
            if (clash(self.kind, ip, port, device, self.reuse, listening, other->kind, other->local.ip,
                    other->local.port, other->device, other->reuse, other->state == TcpState::Listening))
                return true;
        }
        // Held ports have no adapter, and a held TCP port counts as listening, so it clashes even
        // when both sides set reuse.
        for (const auto& [id, h] : holders)
            if (clash(self.kind, ip, port, device, self.reuse, listening, h.kind, h.ip, h.port, {}, h.reuse,
                    h.kind == SocketKind::Tcp))
                return true;
        return false;
    }

    uint16_t ephemeralPort(const Socket& s, uint32_t ip, const std::string& device)
    {
        const int range = kLastEphemeralPort - kFirstEphemeralPort + 1;
        // Tries each port of the range once, starting after the last one handed out; returns 0
        // when all are taken.
        for (int i = 0; i < range; ++i) {
            uint16_t port = nextEphemeral;
            nextEphemeral
                = port == kLastEphemeralPort ? kFirstEphemeralPort : static_cast<uint16_t>(port + 1);
            if (!inUse(s, ip, port, device, false))
                return port;
        }
        return 0;
    }

    int bindSocket(Socket& s, const SockAddrIn& local, const std::string& device)
    {
        // A second bind fails. So does an address that is neither loopback nor owned by an
        // adapter.
        if (s.bound)
            return fail(WSAEINVAL);
        if (local.ip != 0 && !isOwnIp(local.ip))
            return fail(WSAEADDRNOTAVAIL);
        uint16_t port = local.port;
        if (port == 0) {
            port = ephemeralPort(s, local.ip, device);
            if (port == 0)
                return fail(WSAEADDRINUSE);
        } else if (inUse(s, local.ip, port, device, false)) {
            return fail(WSAEADDRINUSE);
        }
        s.bound = true;
        s.local = SockAddrIn { local.ip, port };
        // The device is stored even when empty; an empty device means the socket is not tied to an
        // adapter.
        s.device = device;
        s.bindOrder = nextBindOrder++;
        return 0;
    }

    bool autoBind(Socket& s)
    {
        if (s.bound)
            return true;
        // send, listen and connect use this on an unbound socket, which gets the wildcard address
        // and an ephemeral port.
        return bindSocket(s, SockAddrIn {}, {}) == 0;
    }

    // --- Datagrams ---

    // Puts a datagram into the program sockets it reaches. `adapter` is the segment it
    // arrived on, empty for the loopback.
    void deliverToSockets(const std::string& adapter, bool broadcast, const SockAddrIn& from,
        const SockAddrIn& to, const std::vector<uint8_t>& bytes)
    {
        // A broadcast goes to every matching socket bound to the wildcard address. A unicast goes
        // to one socket only: +2 for an exact address, +1 for an adapter tie, and ties go to the
        // later bind. A wildcard socket scores 0 and an exact-address one 2, so the latter wins.
        Socket* best = nullptr;
        int bestScore = -1;
        for (auto& [serial, sp] : sockets) {
            Socket& s = *sp;
            if (s.kind != SocketKind::Udp || !s.bound || s.local.port != to.port)
                continue;
            // A socket tied to an adapter hears only that segment, and loopback traffic has an
            // empty adapter, so tied sockets never hear it.
            if (!s.device.empty() && s.device != adapter)
                continue;
            if (broadcast) {
                if (s.local.ip == 0)
                    s.inbox.push_back(Datagram { bytes, from });
                continue;
            }
            if (s.local.ip != 0 && s.local.ip != to.ip)
                continue;
            int score = (s.local.ip == to.ip ? 2 : 0) + (s.device.empty() ? 0 : 1);
            if (score > bestScore || (score == bestScore && s.bindOrder > best->bindOrder)) {
                best = &s;
                bestScore = score;
            }
        }
        if (best)
            best->inbox.push_back(Datagram { bytes, from });
    }

    void deliverFromPeer(const std::string& adapter, const SockAddrIn& from, const SockAddrIn& to,
        const std::vector<uint8_t>& bytes)
    {
        // Peer packets to a loopback address, or to an address no adapter owns, are dropped.
        if (isBroadcastOn(adapter, to.ip))
            deliverToSockets(adapter, true, from, to, bytes);
        else if (!IsLoopback(to.ip) && isOwnIp(to.ip))
            deliverToSockets(adapter, false, from, to, bytes);
    }

    void deliverToPeers(const std::string& adapter, bool broadcast, const SockAddrIn& from,
        const SockAddrIn& to, const std::vector<uint8_t>& bytes)
    {
        std::vector<std::shared_ptr<UdpPeer>> hearing;
        // A peer hears a datagram on its own adapter when it is a broadcast or is sent to the
        // peer's address; a peer with port 0 hears every port.
        for (const auto& [id, peer] : udpPeers)
            if (peer->adapter == adapter && (broadcast || peer->ip == to.ip)
                && (peer->port == 0 || peer->port == to.port))
                hearing.push_back(peer);
        for (const auto& peer : hearing) {
            if (!peer->handler)
                continue;
            std::vector<FakeReply> replies = peer->handler(FakeDatagram { bytes, from, to, adapter, now });
            // Replies come from the peer's port, or from the port the datagram was sent to when
            // the peer has port 0. Each goes back to the sender unless it names a destination, and
            // arrives after its delay on the virtual clock.
            SockAddrIn replyFrom { peer->ip, peer->port != 0 ? peer->port : to.port };
            for (auto& reply : replies) {
                SockAddrIn dest = reply.to.value_or(from);
                schedule(now + static_cast<uint64_t>(std::max(reply.delayMs, 0)),
                    [this, adapter, replyFrom, dest, bytes = std::move(reply.bytes)] {
                        deliverFromPeer(adapter, replyFrom, dest, bytes);
                    });
            }
        }
    }

    // --- TCP ---

    void pushChunk(uint64_t serial, std::vector<uint8_t> bytes, FakeChunk::Then then)
    {
        Socket* s = bySerial(serial);
        // A chunk that falls due after the connection was reset, closed or removed is dropped.
        if (!s || s->state != TcpState::Connected || s->reset || s->endOfStream)
            return;
        if (!bytes.empty())
            s->stream.push_back(Chunk { std::move(bytes), 0 });
        if (then == FakeChunk::Then::Close)
            s->endOfStream = true;
        else if (then == FakeChunk::Then::Reset)
            s->reset = true;
    }

    // Ends this side's part in a connection between two program sockets.
    void hangUp(Socket& s)
    {
        // A zero-second linger resets the other end; any other close gives it end of stream. Both
        // links are cleared, so later sends from the other end are only logged.
        Socket* other = s.partner ? bySerial(s.partner) : nullptr;
        if (other) {
            if (s.linger && s.lingerSeconds == 0)
                other->reset = true;
            else
                other->endOfStream = true;
            other->partner = 0;
        }
        s.partner = 0;
    }

    bool readable(const Socket& s) const
    {
        if (s.kind == SocketKind::Udp)
            return !s.inbox.empty();
        switch (s.state) {
        case TcpState::Listening:
            return !s.backlog.empty();
        case TcpState::Connected:
            return !s.stream.empty() || s.endOfStream || s.reset;
        // A failed connect counts as readable, so select reports it instead of waiting on it.
        case TcpState::Failed:
            return true;
        default:
            return false;
        }
    }

    // --- Receives ---

    int receiveDatagram(Socket& s, uint8_t* buffer, int capacity, SockAddrIn* from)
    {
        uint64_t serial = s.serial;
        if (!waitForSocket(s, [this, serial] {
                Socket* x = bySerial(serial);
                return !x || !x->inbox.empty();
            }))
            return kSocketError;
        // The socket is looked up again after the wait, because actions fired during the wait may
        // have closed it.
        Socket* x = bySerial(serial);
        if (!x)
            return fail(WSAENOTSOCK);
        Datagram d = std::move(x->inbox.front());
        x->inbox.pop_front();
        if (from)
            *from = d.from;
        const int size = static_cast<int>(d.bytes.size());
        // A datagram longer than the buffer is cut to fit and still removed. For example, 100
        // bytes into 64 copies 64, loses 36 and fails with WSAEMSGSIZE.
        std::memcpy(buffer, d.bytes.data(), static_cast<size_t>(std::min(size, capacity)));
        if (size > capacity)
            return fail(WSAEMSGSIZE);
        return size;
    }

    int receiveStream(Socket& s, uint8_t* buffer, int capacity, SockAddrIn* from)
    {
        if (s.state != TcpState::Connected)
            return fail(WSAENOTCONN);
        uint64_t serial = s.serial;
        if (!waitForSocket(s, [this, serial] {
                Socket* x = bySerial(serial);
                return !x || readable(*x);
            }))
            return kSocketError;
        Socket* x = bySerial(serial);
        if (!x)
            return fail(WSAENOTSOCK);
        if (from)
            *from = x->remote;
        if (!x->stream.empty()) {
            Chunk& c = x->stream.front();
            // A receive returns at most one chunk, so data from two sends arrives in at least two
            // receives.
            size_t n = std::min(static_cast<size_t>(capacity), c.bytes.size() - c.offset);
            std::memcpy(buffer, c.bytes.data() + c.offset, n);
            c.offset += n;
            if (c.offset == c.bytes.size())
                x->stream.pop_front();
            return static_cast<int>(n);
        }
        // All queued data is delivered before a reset or end of stream is reported.
        if (x->reset)
            return fail(WSAECONNRESET);
        return 0; // end of stream
    }

    // The wait of a receive or accept: none when non-blocking, else up to the receive
    // time-out. Sets the error when nothing came.
    bool waitForSocket(const Socket& s, const std::function<bool()>& ready)
    {
        // A non-blocking socket only fires events already due; its wait never moves the clock.
        if (s.nonBlocking) {
            fireDue();
            if (ready())
                return true;
            fail(WSAEWOULDBLOCK);
            return false;
        }
        // With a receive time-out of 0 there is no deadline, so a blocking receive with nothing
        // scheduled fails with WSAETIMEDOUT and adds to stalledWaits.
        if (waitFor(Deadline(now, s.receiveTimeoutMs, true), ready))
            return true;
        fail(WSAETIMEDOUT);
        return false;
    }

    // --- Sends ---

    void record(const Socket& s, const SockAddrIn& from, const SockAddrIn& to, const std::string& adapter,
        const uint8_t* data, int length)
    {
        sendLog.push_back(
            FakeSend { s.handle, s.kind, from, to, adapter, std::vector<uint8_t>(data, data + length), now });
    }

    int sendStream(Socket& s, const uint8_t* data, int length)
    {
        if (s.state != TcpState::Connected)
            return fail(WSAENOTCONN);
        if (s.reset)
            return fail(WSAECONNRESET);
        // Every send that gets this far is logged, even an empty one or one to a partner that has
        // hung up.
        record(s, s.source, s.remote, s.route, data, length);
        std::vector<uint8_t> bytes(data, data + length);
        if (s.partner) {
            if (Socket* other = bySerial(s.partner); other && !bytes.empty())
                other->stream.push_back(Chunk { std::move(bytes), 0 });
        } else if (s.script && s.script->handler) {
            auto script = s.script; // keeps the handler alive while it runs
            // The handler gets the bytes and the local source address. Its chunks arrive after
            // their delays, each pushed only if the connection is still open then.
            std::vector<FakeChunk> chunks = script->handler(bytes, s.source);
            for (auto& c : chunks) {
                schedule(now + static_cast<uint64_t>(std::max(c.delayMs, 0)),
                    [this, serial = s.serial, b = std::move(c.bytes), then = c.then]() mutable {
                        pushChunk(serial, std::move(b), then);
                    });
            }
        }
        return length;
    }

    int sendDatagram(Socket& s, const uint8_t* data, int length, const SockAddrIn& to)
    {
        if (length > kMaxDatagram)
            return fail(WSAEMSGSIZE);
        if (to.ip == 0 || to.port == 0)
            return fail(WSAEADDRNOTAVAIL);
        // A send to an own address stays local only for a socket not tied to an adapter; a tied
        // socket sends it out through its adapter.
        const bool local = isOwnIp(to.ip) && s.device.empty();
        const std::string adapter = local ? std::string() : outgoingAdapter(s, to.ip);
        if (!local && adapter.empty())
            return fail(WSAENETUNREACH);
        const bool broadcast = !local && isBroadcastOn(adapter, to.ip);
        // Broadcasting requires setBroadcast to have been turned on first.
        if (broadcast && !s.broadcast)
            return fail(WSAEACCES);
        // Binding comes after the address checks, so a refused send leaves the socket unbound.
        if (!autoBind(s))
            return kSocketError;
        uint32_t sourceIp = s.local.ip;
        if (sourceIp == 0)
            sourceIp = local ? (IsLoopback(to.ip) ? 0x7F000001u : to.ip) : primaryIp(adapter);
        const SockAddrIn from { sourceIp, s.local.port };
        record(s, from, to, adapter, data, length);
        std::vector<uint8_t> bytes(data, data + length);
        if (local) {
            deliverToSockets({}, false, from, to, bytes);
        } else {
            // A broadcast also reaches the program's own wildcard sockets on that adapter,
            // including the sender when it is bound to that port.
            if (broadcast)
                deliverToSockets(adapter, true, from, to, bytes);
            deliverToPeers(adapter, broadcast, from, to, bytes);
        }
        return length;
    }

    // The checks every send makes: a known socket, a sane buffer, no injected failure.
    // Returns the socket, or null with `refused` set to the failed call's result.
    Socket* sendableSocket(SocketHandle handle, const uint8_t* data, int length, int& refused)
    {
        // The checks run in this order: handle, buffer, then failures.
        Socket* sock = find(handle);
        int error = 0;
        if (!sock)
            error = WSAENOTSOCK;
        else if (length < 0 || (!data && length > 0))
            error = WSAEFAULT;
        else if (!sendFailure(*sock, error))
            return sock;
        refused = fail(error);
        return nullptr;
    }

    bool sendFailure(Socket& s, int& error)
    {
        // Per-socket failures are used up before the Send injection is even counted.
        if (s.failSends > 0) {
            --s.failSends;
            error = s.failSendError;
            return true;
        }
        return injected(FakeCall::Send, error);
    }

    // --- Local time ---

    LocalDateTime localTimeNow() const
    {
        using namespace std::chrono;
        const year_month_day date { year { timeBase.year }, month { static_cast<unsigned>(timeBase.month) },
            day { static_cast<unsigned>(timeBase.day) } };
        // A date that isn't valid, such as February 30, keeps local time fixed at the base.
        if (!date.ok())
            return timeBase;
        // Only whole seconds count, so 1999 ms after setLocalTime still shows the same second.
        const auto elapsed = seconds { static_cast<long long>((now - timeBaseAt) / 1000) };
        const auto t = sys_days { date } + hours { timeBase.hour } + minutes { timeBase.minute }
            + seconds { timeBase.second } + elapsed;
        const auto dayStart = floor<days>(t);
        const year_month_day ymd { dayStart };
        const hh_mm_ss hms { t - dayStart };
        return LocalDateTime { static_cast<int>(ymd.year()),
            static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(hms.hours().count()),
            static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()) };
    }
};

FakeNet::FakeNet()
    : state_(std::make_unique<State>())
{
}

FakeNet::~FakeNet() = default;

// --- The test's side ---

uint64_t FakeNet::nowMs()
{
    std::lock_guard lock(mutex_);
    return state_->now;
}

void FakeNet::advanceMs(uint64_t ms)
{
    std::lock_guard lock(mutex_);
    // A ready check that never holds makes the clock run to the deadline, firing everything due on
    // the way.
    state_->waitFor(state_->now + ms, [] { return false; });
}

void FakeNet::scheduleAt(uint64_t atMs, std::function<void()> action)
{
    std::lock_guard lock(mutex_);
    state_->schedule(atMs, std::move(action));
}

void FakeNet::setLocalTime(const LocalDateTime& at)
{
    std::lock_guard lock(mutex_);
    state_->timeBase = at;
    // Local time counts from this moment, so later clock advances move it on.
    state_->timeBaseAt = state_->now;
}

void FakeNet::setAdapters(std::vector<AdapterInfo> adapters)
{
    std::lock_guard lock(mutex_);
    state_->adapterList = std::move(adapters);
}

void FakeNet::addAdapter(const std::string& name, const std::string& ip, const std::string& mask,
    const std::array<uint8_t, 6>& mac)
{
    AdapterInfo a;
    a.name = name;
    a.description = name;
    a.type = IF_TYPE_ETHERNET;
    std::copy(mac.begin(), mac.end(), a.mac);
    a.macLength = 6;
    a.addresses.push_back(IpAddrMask { ip, mask });
    a.up = true;
    std::lock_guard lock(mutex_);
    state_->adapterList.push_back(std::move(a));
}

void FakeNet::setHostName(const std::string& name)
{
    std::lock_guard lock(mutex_);
    state_->host = name;
}

void FakeNet::setResolvedAddress(const std::string& host, const std::string& ip)
{
    std::lock_guard lock(mutex_);
    state_->resolved[host] = ip;
}

int FakeNet::holdPort(SocketKind kind, uint16_t port, uint32_t ip, bool reuseAddress)
{
    std::lock_guard lock(mutex_);
    // Holders, peers and listeners draw ids from one counter, so an id never repeats across kinds.
    int id = state_->nextId++;
    state_->holders[id] = State::PortHolder { kind, ip, port, reuseAddress };
    return id;
}

void FakeNet::releasePort(int id)
{
    std::lock_guard lock(mutex_);
    state_->holders.erase(id);
}

FakePeerId FakeNet::addUdpPeer(const std::string& adapter, uint32_t ip, uint16_t port, FakeUdpHandler handler)
{
    std::lock_guard lock(mutex_);
    int id = state_->nextId++;
    state_->udpPeers[id]
        = std::make_shared<State::UdpPeer>(State::UdpPeer { adapter, ip, port, std::move(handler) });
    return id;
}

void FakeNet::removeUdpPeer(FakePeerId id)
{
    std::lock_guard lock(mutex_);
    state_->udpPeers.erase(id);
}

void FakeNet::peerSendAt(FakePeerId id, uint64_t atMs, std::vector<uint8_t> bytes, const SockAddrIn& to)
{
    std::lock_guard lock(mutex_);
    State* st = state_.get();
    // The peer is looked up only when the event fires, so a peer removed before then sends
    // nothing.
    st->schedule(atMs, [st, id, to, bytes = std::move(bytes)] {
        auto it = st->udpPeers.find(id);
        if (it == st->udpPeers.end())
            return;
        const State::UdpPeer& peer = *it->second;
        st->deliverFromPeer(
            peer.adapter, SockAddrIn { peer.ip, peer.port != 0 ? peer.port : to.port }, to, bytes);
    });
}

FakePeerId FakeNet::addTcpListener(
    const SockAddrIn& at, FakeConnectMode mode, FakeTcpHandler handler, int connectDelayMs)
{
    std::lock_guard lock(mutex_);
    int id = state_->nextId++;
    state_->tcpListeners[id] = std::make_shared<State::Script>(
        State::Script { at, mode, std::move(handler), std::max(connectDelayMs, 0) });
    return id;
}

void FakeNet::setTcpListenerMode(FakePeerId id, FakeConnectMode mode)
{
    std::lock_guard lock(mutex_);
    // Only later connects see the new mode; an outcome already scheduled stands.
    if (auto it = state_->tcpListeners.find(id); it != state_->tcpListeners.end())
        it->second->mode = mode;
}

void FakeNet::removeTcpListener(FakePeerId id)
{
    std::lock_guard lock(mutex_);
    state_->tcpListeners.erase(id);
}

void FakeNet::failNext(FakeCall call, int error, int count, int after)
{
    std::lock_guard lock(mutex_);
    // A count of 0 or less clears the failure set for that call.
    if (count <= 0)
        state_->failures.erase(call);
    else
        state_->failures[call] = State::Failure { error, count, std::max(after, 0) };
}

int FakeNet::calls(FakeCall call)
{
    std::lock_guard lock(mutex_);
    auto it = state_->callCounts.find(call);
    return it == state_->callCounts.end() ? 0 : it->second;
}

void FakeNet::failNextSend(SocketHandle s, int error, int count)
{
    std::lock_guard lock(mutex_);
    // An unknown handle is ignored without error.
    if (State::Socket* sock = state_->find(s)) {
        sock->failSends = std::max(count, 0);
        sock->failSendError = error;
    }
}

std::vector<FakeSend> FakeNet::sent()
{
    std::lock_guard lock(mutex_);
    return state_->sendLog;
}

std::vector<FakeSend> FakeNet::sentOn(SocketHandle s)
{
    std::lock_guard lock(mutex_);
    std::vector<FakeSend> out;
    for (const auto& r : state_->sendLog)
        if (r.socket == s)
            out.push_back(r);
    return out;
}

std::vector<FakeSend> FakeNet::sentThrough(const std::string& adapter)
{
    std::lock_guard lock(mutex_);
    std::vector<FakeSend> out;
    for (const auto& r : state_->sendLog)
        if (r.adapter == adapter)
            out.push_back(r);
    return out;
}

void FakeNet::clearSent()
{
    std::lock_guard lock(mutex_);
    state_->sendLog.clear();
    state_->connectLog.clear();
}

std::vector<FakeConnectAttempt> FakeNet::connects()
{
    std::lock_guard lock(mutex_);
    return state_->connectLog;
}

std::vector<SocketHandle> FakeNet::openSockets()
{
    std::lock_guard lock(mutex_);
    std::vector<SocketHandle> out;
    for (const auto& [h, serial] : state_->handles)
        out.push_back(h);
    return out;
}

std::optional<FakeSocketInfo> FakeNet::socketInfo(SocketHandle s)
{
    std::lock_guard lock(mutex_);
    const State::Socket* sock = state_->find(s);
    if (!sock)
        return std::nullopt;
    FakeSocketInfo info;
    info.kind = sock->kind;
    info.bound = sock->bound;
    info.local = sock->local;
    info.adapter = sock->device;
    info.broadcast = sock->broadcast;
    info.reuseAddress = sock->reuse;
    info.debug = sock->debug;
    info.nonBlocking = sock->nonBlocking;
    info.linger = sock->linger;
    info.lingerSeconds = sock->lingerSeconds;
    info.receiveTimeoutMs = sock->receiveTimeoutMs;
    info.listening = sock->state == State::TcpState::Listening;
    info.connecting = sock->state == State::TcpState::Connecting;
    info.connected = sock->state == State::TcpState::Connected;
    info.remote = sock->remote;
    info.pendingDatagrams = static_cast<int>(sock->inbox.size());
    return info;
}

SocketHandle FakeNet::socketOnAdapter(const std::string& adapter)
{
    std::lock_guard lock(mutex_);
    const AdapterInfo* a = state_->adapterNamed(adapter);
    // Returns the first handle, in handle order, of a bound UDP socket tied to the adapter or
    // bound to one of its addresses, and kNoSocket when there is none.
    for (const auto& [h, serial] : state_->handles) {
        const State::Socket* s = state_->bySerial(serial);
        if (!s || s->kind != SocketKind::Udp || !s->bound)
            continue;
        if (s->device == adapter)
            return h;
        if (a && s->device.empty() && s->local.ip != 0)
            for (const auto& [ip, mask] : state_->addressesOf(*a))
                if (ip == s->local.ip)
                    return h;
    }
    return kNoSocket;
}

int FakeNet::stalledWaits()
{
    std::lock_guard lock(mutex_);
    return state_->stalled;
}

int FakeNet::startupCalls()
{
    std::lock_guard lock(mutex_);
    return state_->startups;
}

int FakeNet::cleanupCalls()
{
    std::lock_guard lock(mutex_);
    return state_->cleanups;
}

// --- NetApi ---

int FakeNet::startup()
{
    std::lock_guard lock(mutex_);
    ++state_->startups;
    int error = 0;
    // Startup returns the injected error itself and doesn't set lastError.
    return state_->injected(FakeCall::Startup, error) ? error : 0;
}

void FakeNet::cleanup()
{
    std::lock_guard lock(mutex_);
    ++state_->cleanups;
}

int FakeNet::adapters(std::vector<AdapterInfo>& out)
{
    std::lock_guard lock(mutex_);
    out.clear();
    int error = 0;
    if (state_->injected(FakeCall::Adapters, error))
        return error;
    out = state_->adapterList;
    // An empty adapter list reports ERROR_NO_DATA instead of success.
    return out.empty() ? ERROR_NO_DATA : NET_OK;
}

int FakeNet::udpListenerPorts(std::vector<uint16_t>& out)
{
    std::lock_guard lock(mutex_);
    out.clear();
    int error = 0;
    if (state_->injected(FakeCall::UdpListenerPorts, error))
        return error;
    for (const auto& [serial, s] : state_->sockets)
        if (s->kind == SocketKind::Udp && s->bound)
            out.push_back(s->local.port);
    for (const auto& [id, h] : state_->holders)
        if (h.kind == SocketKind::Udp)
            out.push_back(h.port);
    // Sorted and de-duplicated, so a port shared by several sockets or holders appears once.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return NET_OK;
}

std::string FakeNet::hostName()
{
    std::lock_guard lock(mutex_);
    return state_->host;
}

std::string FakeNet::resolveFirstAddress(const std::string& host)
{
    std::lock_guard lock(mutex_);
    auto it = state_->resolved.find(host);
    return it == state_->resolved.end() ? std::string() : it->second;
}

SocketHandle FakeNet::socket(SocketKind kind)
{
    std::lock_guard lock(mutex_);
    State& st = *state_;
    int error = 0;
    if (st.injected(FakeCall::Socket, error)) {
        st.fail(error);
        return kNoSocket;
    }
    // An injected failure comes before the limit check, and the limit fails with WSAEMFILE.
    if (st.handles.size() >= static_cast<size_t>(kMaxOpenSockets)) {
        st.fail(WSAEMFILE);
        return kNoSocket;
    }
    const SocketHandle h = st.lowestFreeHandle();
    auto sock = std::make_unique<State::Socket>();
    sock->serial = st.nextSerial++;
    sock->handle = h;
    sock->kind = kind;
    st.handles[h] = sock->serial;
    st.sockets[sock->serial] = std::move(sock);
    return h;
}

int FakeNet::closeSocket(SocketHandle s)
{
    std::lock_guard lock(mutex_);
    State& st = *state_;
    State::Socket* sock = st.find(s);
    if (!sock)
        return st.fail(WSAENOTSOCK);
    st.hangUp(*sock);
    // Connections still waiting to be accepted go with their listener.
    for (uint64_t pending : sock->backlog) {
        if (State::Socket* p = st.bySerial(pending)) {
            // Each pending connection closes with a zero-second linger, so its connecting side
            // sees a reset.
            p->linger = true;
            p->lingerSeconds = 0;
            st.hangUp(*p);
            st.sockets.erase(pending);
        }
    }
    const uint64_t serial = sock->serial;
    st.handles.erase(s);
    st.sockets.erase(serial);
    return 0;
}

int FakeNet::setBroadcast(SocketHandle s, bool on)
{
    std::lock_guard lock(mutex_);
    return state_->setOption(s, FakeCall::SetBroadcast, [on](State::Socket& x) { x.broadcast = on; });
}

int FakeNet::setReuseAddress(SocketHandle s, bool on)
{
    std::lock_guard lock(mutex_);
    return state_->setOption(s, FakeCall::SetReuseAddress, [on](State::Socket& x) { x.reuse = on; });
}

int FakeNet::setDebug(SocketHandle s, bool on)
{
    std::lock_guard lock(mutex_);
    return state_->setOption(s, FakeCall::SetDebug, [on](State::Socket& x) { x.debug = on; });
}

int FakeNet::setReceiveTimeout(SocketHandle s, int ms)
{
    std::lock_guard lock(mutex_);
    // A negative value fails only for an existing socket, and it fails before any injected failure
    // is counted.
    if (ms < 0 && state_->find(s))
        return state_->fail(WSAEINVAL);
    return state_->setOption(
        s, FakeCall::SetReceiveTimeout, [ms](State::Socket& x) { x.receiveTimeoutMs = ms; });
}

int FakeNet::setLinger(SocketHandle s, bool on, int seconds)
{
    std::lock_guard lock(mutex_);
    if (seconds < 0 && state_->find(s))
        return state_->fail(WSAEINVAL);
    return state_->setOption(s, FakeCall::SetLinger, [on, seconds](State::Socket& x) {
        x.linger = on;
        x.lingerSeconds = seconds;
    });
}

int FakeNet::setNonBlocking(SocketHandle s, bool on)
{
    std::lock_guard lock(mutex_);
    return state_->setOption(s, FakeCall::SetNonBlocking, [on](State::Socket& x) { x.nonBlocking = on; });
}

int FakeNet::bind(SocketHandle s, const SockAddrIn& local)
{
    std::lock_guard lock(mutex_);
    State::Socket* sock = state_->find(s);
    int error = 0;
    if (!sock)
        return state_->fail(WSAENOTSOCK);
    if (state_->injected(FakeCall::Bind, error))
        return state_->fail(error);
    return state_->bindSocket(*sock, local, {});
}

int FakeNet::bindToAdapter(SocketHandle s, const std::string& ifname, const SockAddrIn& local)
{
    std::lock_guard lock(mutex_);
    State::Socket* sock = state_->find(s);
    int error = 0;
    if (!sock)
        return state_->fail(WSAENOTSOCK);
    if (state_->injected(FakeCall::Bind, error))
        return state_->fail(error);
    if (!ifname.empty() && !state_->adapterNamed(ifname))
        return state_->fail(WSAEADDRNOTAVAIL);
    // As on Linux: address reuse on, the wildcard address, tied to the adapter, so that
    // the sockets of several adapters share the port and each hears its broadcasts.
    sock->reuse = true;
    // The address given is dropped and only its port is kept.
    return state_->bindSocket(*sock, SockAddrIn { 0, local.port }, ifname);
}

int FakeNet::listen(SocketHandle s, int backlog)
{
    (void)backlog; // the fake's backlog has no limit
    std::lock_guard lock(mutex_);
    State& st = *state_;
    State::Socket* sock = st.find(s);
    int error = 0;
    if (!sock)
        return st.fail(WSAENOTSOCK);
    if (st.injected(FakeCall::Listen, error))
        return st.fail(error);
    // Only a TCP socket that wasn't accepted and is idle or already listening can listen, so
    // calling listen again is allowed.
    if (sock->kind != SocketKind::Tcp || sock->accepted
        || (sock->state != State::TcpState::Idle && sock->state != State::TcpState::Listening))
        return st.fail(WSAEINVAL);
    if (!st.autoBind(*sock))
        return kSocketError;
    // The port is checked again as a listener, so sharing it through reuse with another TCP socket
    // fails here.
    if (st.inUse(*sock, sock->local.ip, sock->local.port, sock->device, true))
        return st.fail(WSAEADDRINUSE);
    sock->state = State::TcpState::Listening;
    return 0;
}

SocketHandle FakeNet::accept(SocketHandle s, SockAddrIn* peer)
{
    std::lock_guard lock(mutex_);
    State& st = *state_;
    State::Socket* sock = st.find(s);
    int error = 0;
    if (!sock) {
        st.fail(WSAENOTSOCK);
        return kNoSocket;
    }
    if (st.injected(FakeCall::Accept, error)) {
        st.fail(error);
        return kNoSocket;
    }
    if (sock->state != State::TcpState::Listening) {
        st.fail(WSAEINVAL);
        return kNoSocket;
    }
    const uint64_t serial = sock->serial;
    // The wait follows the listener's non-blocking flag and receive time-out.
    if (!st.waitForSocket(*sock, [&st, serial] {
            State::Socket* x = st.bySerial(serial);
            return !x || !x->backlog.empty();
        }))
        return kNoSocket;
    sock = st.bySerial(serial);
    if (!sock) {
        st.fail(WSAENOTSOCK);
        return kNoSocket;
    }
    const uint64_t pending = sock->backlog.front();
    sock->backlog.pop_front();
    State::Socket* conn = st.bySerial(pending);
    if (!conn) {
        st.fail(WSAECONNABORTED);
        return kNoSocket;
    }
    // The accepted socket gets a handle only now, the lowest free one.
    const SocketHandle h = st.lowestFreeHandle();
    conn->handle = h;
    st.handles[h] = pending;
    if (peer)
        *peer = conn->remote;
    return h;
}

int FakeNet::connect(SocketHandle s, const SockAddrIn& remote)
{
    std::lock_guard lock(mutex_);
    State& st = *state_;
    State::Socket* sock = st.find(s);
    int error = 0;
    if (!sock)
        return st.fail(WSAENOTSOCK);
    if (st.injected(FakeCall::Connect, error))
        return st.fail(error);
    if (sock->kind != SocketKind::Tcp
        || (sock->state != State::TcpState::Idle && sock->state != State::TcpState::Failed))
        return st.fail(WSAEINVAL);
    if (remote.ip == 0 || remote.port == 0)
        return st.fail(WSAEADDRNOTAVAIL);
    st.connectLog.push_back(FakeConnectAttempt { s, remote, st.now });

    std::shared_ptr<State::Script> script;
    for (const auto& [id, l] : st.tcpListeners)
        if (l->at == remote)
            script = l;
    const bool local = st.isOwnIp(remote.ip);
    std::string route;
    if (!local) {
        route = st.outgoingAdapter(*sock, remote.ip);
        // A scripted listener needs no route, so it may sit at an address no adapter reaches.
        if (route.empty() && !script)
            return st.fail(WSAENETUNREACH);
    }
    if (!st.autoBind(*sock))
        return kSocketError;

    FakeConnectMode mode = FakeConnectMode::Drop;
    int delay = 0;
    State::Socket* listener = nullptr;
    if (script) {
        mode = script->mode;
        delay = script->connectDelayMs;
    } else if (local) {
        for (auto& [serial, other] : st.sockets)
            if (other->kind == SocketKind::Tcp && other->state == State::TcpState::Listening
                && other->local.port == remote.port && (other->local.ip == 0 || other->local.ip == remote.ip))
                listener = other.get();
        // A local connect looks for a listening program socket on the port, bound to the wildcard
        // or to that address, and the last match wins. With no match the connect is refused.
        mode = listener ? FakeConnectMode::Accept : FakeConnectMode::Refuse;
    } else {
        // With no script, a remote address held by a UDP peer refuses; any other remote address
        // drops the connect, which then only times out.
        for (const auto& [id, peer] : st.udpPeers)
            if (peer->ip == remote.ip)
                mode = FakeConnectMode::Refuse; // the host is there but nothing listens
    }

    uint32_t sourceIp = sock->local.ip;
    if (sourceIp == 0)
        sourceIp = local ? (IsLoopback(remote.ip) ? 0x7F000001u : remote.ip) : st.primaryIp(route);
    sock->source = SockAddrIn { sourceIp, sock->local.port };
    sock->remote = remote;
    sock->route = route;
    sock->state = State::TcpState::Connecting;
    sock->connectError = 0;
    sock->script = script;
    const uint64_t serial = sock->serial;

    if (mode == FakeConnectMode::Accept) {
        if (listener) {
            auto conn = std::make_unique<State::Socket>();
            conn->serial = st.nextSerial++;
            conn->kind = SocketKind::Tcp;
            conn->bound = true;
            conn->accepted = true;
            // The accepted side's local address is the address dialled, not the listener's bound
            // address.
            conn->local = SockAddrIn { remote.ip, remote.port };
            conn->source = conn->local;
            conn->remote = sock->source;
            conn->state = State::TcpState::Connected;
            // Options an accepted socket inherits from its listener on Linux.
            conn->debug = listener->debug;
            conn->reuse = listener->reuse;
            conn->receiveTimeoutMs = listener->receiveTimeoutMs;
            conn->linger = listener->linger;
            conn->lingerSeconds = listener->lingerSeconds;
            conn->partner = serial;
            sock->partner = conn->serial;
            // The connection joins the backlog and is linked to its partner at once, so data sent
            // straight after connecting queues for the accepted side.
            listener->backlog.push_back(conn->serial);
            st.sockets[conn->serial] = std::move(conn);
        }
        // Success comes after the script's delay. A drop schedules nothing, so the socket stays in
        // Connecting.
        st.schedule(st.now + static_cast<uint64_t>(delay), [&st, serial] {
            State::Socket* x = st.bySerial(serial);
            if (x && x->state == State::TcpState::Connecting)
                x->state = State::TcpState::Connected;
        });
    } else if (mode == FakeConnectMode::Refuse) {
        st.schedule(st.now, [&st, serial] {
            State::Socket* x = st.bySerial(serial);
            if (x && x->state == State::TcpState::Connecting) {
                x->state = State::TcpState::Failed;
                x->connectError = WSAECONNREFUSED;
            }
        });
    }

    // A non-blocking connect returns WSAEWOULDBLOCK after scheduling; waitWritable and
    // connectError then report the outcome.
    if (sock->nonBlocking)
        return st.fail(WSAEWOULDBLOCK);
    // A blocking connect waits at most 127000 ms of virtual time; a dropped connect then fails
    // with WSAETIMEDOUT, with the clock moved on by that much.
    const bool done = st.waitFor(st.now + kBlockingConnectLimitMs, [&st, serial] {
        State::Socket* x = st.bySerial(serial);
        return !x || x->state != State::TcpState::Connecting;
    });
    sock = st.bySerial(serial);
    if (!sock)
        return st.fail(WSAENOTSOCK);
    if (!done) {
        st.hangUp(*sock);
        sock->state = State::TcpState::Failed;
        sock->connectError = WSAETIMEDOUT;
    }
    if (sock->state == State::TcpState::Failed)
        return st.fail(sock->connectError);
    return 0;
}

int FakeNet::waitWritable(SocketHandle s, int timeoutMs)
{
    std::lock_guard lock(mutex_);
    State& st = *state_;
    State::Socket* sock = st.find(s);
    int error = 0;
    if (!sock)
        return st.fail(WSAENOTSOCK);
    if (st.injected(FakeCall::WaitWritable, error))
        return st.fail(error);
    const uint64_t serial = sock->serial;
    const bool done = st.waitFor(Deadline(st.now, timeoutMs, false), [&st, serial] {
        State::Socket* x = st.bySerial(serial);
        return !x || x->state != State::TcpState::Connecting;
    });
    if (!st.bySerial(serial))
        return st.fail(WSAENOTSOCK);
    // Returns 1 once the connect has settled either way and 0 at the time-out; connectError tells
    // success from failure.
    return done ? 1 : 0;
}

int FakeNet::connectError(SocketHandle s)
{
    std::lock_guard lock(mutex_);
    State::Socket* sock = state_->find(s);
    // Returns the error instead of setting lastError.
    return sock ? sock->connectError : WSAENOTSOCK;
}

int FakeNet::peerAddress(SocketHandle s, SockAddrIn* peer)
{
    std::lock_guard lock(mutex_);
    State& st = *state_;
    State::Socket* sock = st.find(s);
    if (!sock)
        return st.fail(WSAENOTSOCK);
    if (sock->kind != SocketKind::Tcp || sock->state != State::TcpState::Connected)
        return st.fail(WSAENOTCONN);
    if (peer)
        *peer = sock->remote;
    return 0;
}

int FakeNet::replaceSocket(SocketHandle target, SocketHandle source)
{
    std::lock_guard lock(mutex_);
    State& st = *state_;
    State::Socket* old = st.find(target);
    State::Socket* moving = st.find(source);
    if (!old || !moving || target == source)
        return st.fail(WSAENOTSOCK);
    // The target's socket is discarded, and the source socket takes over its handle, keeping its
    // state and connection; the source handle becomes free.
    st.hangUp(*old);
    st.sockets.erase(old->serial);
    moving->handle = target;
    st.handles[target] = moving->serial;
    st.handles.erase(source);
    return 0;
}

int FakeNet::sendTo(SocketHandle s, const uint8_t* data, int length, const SockAddrIn& to)
{
    std::lock_guard lock(mutex_);
    State& st = *state_;
    int refused = 0;
    State::Socket* sock = st.sendableSocket(s, data, length, refused);
    if (!sock)
        return refused;
    if (sock->kind == SocketKind::Tcp)
        return st.sendStream(*sock, data, length); // a stream ignores the destination
    return st.sendDatagram(*sock, data, length, to);
}

int FakeNet::send(SocketHandle s, const uint8_t* data, int length)
{
    std::lock_guard lock(mutex_);
    State& st = *state_;
    int refused = 0;
    State::Socket* sock = st.sendableSocket(s, data, length, refused);
    if (!sock)
        return refused;
    // A UDP socket has no connected peer here.
    if (sock->kind == SocketKind::Udp)
        return st.fail(WSAENOTCONN);
    return st.sendStream(*sock, data, length);
}

int FakeNet::recvFrom(SocketHandle s, uint8_t* buffer, int capacity, SockAddrIn* from)
{
    std::lock_guard lock(mutex_);
    State& st = *state_;
    State::Socket* sock = st.find(s);
    int error = 0;
    if (!sock)
        return st.fail(WSAENOTSOCK);
    // The buffer is checked before injection, so a bad buffer fails without counting a Receive
    // call.
    if (capacity < 0 || (!buffer && capacity > 0))
        return st.fail(WSAEFAULT);
    if (st.injected(FakeCall::Receive, error))
        return st.fail(error);
    if (sock->kind == SocketKind::Tcp)
        return st.receiveStream(*sock, buffer, capacity, from);
    return st.receiveDatagram(*sock, buffer, capacity, from);
}

int FakeNet::recv(SocketHandle s, uint8_t* buffer, int capacity)
{
    return recvFrom(s, buffer, capacity, nullptr);
}

int FakeNet::recvFromQueued(SocketHandle s, uint8_t* buffer, int capacity, SockAddrIn* from)
{
    std::lock_guard lock(mutex_);
    State& st = *state_;
    State::Socket* sock = st.find(s);
    if (!sock)
        return st.fail(WSAENOTSOCK);
    st.fireDue();
    // When nothing is ready, returns kNothingQueued at once, without waiting or setting an error.
    if (!st.readable(*sock))
        return kNothingQueued;
    return recvFrom(s, buffer, capacity, from);
}

int FakeNet::selectOrWake(const std::vector<SocketHandle>& read, int timeoutMs, std::vector<SocketHandle>& readable,
    std::span<const WakeEvent* const> wake)
{
    std::lock_guard lock(mutex_);
    State& st = *state_;
    readable.clear();
    int error = 0;
    if (st.injected(FakeCall::Select, error))
        return st.fail(error);
    std::vector<std::pair<SocketHandle, uint64_t>> watched;
    for (SocketHandle h : read) {
        State::Socket* sock = st.find(h);
        if (!sock)
            return st.fail(WSAENOTSOCK);
        // A repeated handle is watched once, so it is reported at most once.
        if (std::none_of(watched.begin(), watched.end(), [h](const auto& w) { return w.first == h; }))
            watched.emplace_back(h, sock->serial);
    }
    auto anyReadable = [&st, &watched] {
        return std::any_of(watched.begin(), watched.end(), [&st](const auto& w) {
            State::Socket* x = st.bySerial(w.second);
            return x && st.readable(*x);
        });
    };
    // A set wake event also ends the wait, and the result may then be 0 even though nothing was
    // readable.
    if (!st.waitFor(Deadline(st.now, timeoutMs, false), [&] { return anyReadable() || AnySet(wake); }))
        return 0;
    for (const auto& [h, serial] : watched)
        if (State::Socket* x = st.bySerial(serial); x && st.readable(*x))
            readable.push_back(h);
    return static_cast<int>(readable.size());
}

int FakeNet::lastError()
{
    std::lock_guard lock(mutex_);
    auto it = state_->lastErrors.find(std::this_thread::get_id());
    return it == state_->lastErrors.end() ? 0 : it->second;
}

uint64_t FakeNet::tickMs()
{
    std::lock_guard lock(mutex_);
    // Reading the clock fires events already due but never moves the clock.
    state_->fireDue();
    return state_->now;
}

void FakeNet::sleepMs(int ms)
{
    std::lock_guard lock(mutex_);
    // Sleeping runs the virtual clock forward, firing whatever falls due; a negative sleep counts
    // as 0.
    state_->waitFor(state_->now + static_cast<uint64_t>(std::max(ms, 0)), [] { return false; });
}

LocalDateTime FakeNet::localTime()
{
    std::lock_guard lock(mutex_);
    state_->fireDue();
    return state_->localTimeNow();
}

ScopedFakeNet::ScopedFakeNet()
{
    // Makes this fake the platform's network until the object is destroyed.
    InstallNet(this);
}

ScopedFakeNet::~ScopedFakeNet()
{
    InstallNet(nullptr);
}

} // namespace veltrane::platform
