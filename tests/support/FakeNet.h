#pragma once
// An in-memory network with a virtual clock, for tests of the link layer's protocol
// logic and timings: nothing leaves the process and no wait costs real time.
//
// The clock. `tickMs` reads a virtual millisecond clock that starts at 0. It moves only
// when someone waits: `sleepMs`, a blocking receive, `accept`, `select`, `waitWritable`,
// a blocking `connect`, or the test's own `advanceMs`. A wait moves the clock to the
// moment what it waits for arrives, or by exactly its time-out and then reports the
// time-out. Everything scheduled on the way (peer replies, actions) happens at its own
// virtual time, in time order; things due at the same millisecond happen in the order
// they were scheduled. A wait without a limit on which nothing can arrive any more fails
// at once with WSAETIMEDOUT instead of hanging the test (counted in `stalledWaits`).
// A select over no socket waits out its time-out, as poll does. A wait that includes wake
// events also ends at the moment one of them is set (by a scheduled action, say).
//
// The network. The test declares the adapters (`adapters()` returns them as given); each
// adapter is one segment, and scripted peers are attached to a segment. Program sockets
// follow Linux's rules where the link layer relies on them:
// - A UDP broadcast (255.255.255.255 or an adapter's subnet broadcast) goes out of one
//   adapter: the socket's own adapter (`bindToAdapter`), else the adapter of its bound
//   address, else the first adapter with an address. It reaches every program socket that
//   is bound to 0.0.0.0 on the destination port and not tied to another adapter - the
//   sender itself included (the echo) - and every UDP peer on that segment.
// - A socket bound to a unicast address never receives broadcasts. `bindToAdapter`, as
//   the real one, switches address reuse on and binds 0.0.0.0 on the port, tied to the
//   adapter (not tied to any when the name is empty).
// - Unicast to a peer's address goes to that peer; to one of the program's own addresses
//   (or 127.x) to the single best-matching program socket (exact address before 0.0.0.0,
//   the last bound on a tie); sockets tied to an adapter do not hear the loopback.
// - A broadcast needs `setBroadcast` (else WSAEACCES).
// - Bind conflicts: two sockets of one kind on one port clash when their addresses overlap
//   (equal, or either is 0.0.0.0) and their adapters overlap (equal, or either is not tied
//   to one), unless both set address reuse (for TCP: and neither listens). Ports the test
//   declares held by another program take part like sockets not tied to any adapter; a
//   held TCP port counts as listening.
// - Port 0 (and sending or listening on an unbound socket) takes the next free port from
//   32768 upwards.
// - A receive into a buffer smaller than the datagram copies what fits, drops the datagram
//   and fails with WSAEMSGSIZE.
// - A non-blocking connect answers WSAEWOULDBLOCK. A refused connect makes the socket
//   writable at once with connectError WSAECONNREFUSED; a dropped one never completes (a
//   blocking connect gives up after 127 s, as Linux does). Connects to the program's own
//   addresses reach its own listening sockets (accept); nothing listening there, or a host
//   that is a known UDP peer without a TCP listener, refuses; any other address drops.
// - TCP keeps chunk boundaries: one recv returns bytes of one arrived chunk at most, so a
//   reply split into chunks arrives in as many receives.
// - Closing one end of a connection between two program sockets gives the other end the
//   end of the stream (recv 0), or WSAECONNRESET when linger was on with 0 seconds.
// Peers do not hear each other, and an adapter's `up` flag does not change the routing.
//
// Threads. All state sits behind one mutex, so calls from several threads never corrupt
// it; but each wait advances the one clock on its own, so virtual time shared by several
// threads has no meaning. Tests of timings run single-threaded. Handlers and scheduled
// actions run with the mutex held on the thread whose call made the clock pass their
// time; they may use the test-side methods but must not wait.

#include "platform/Net.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::platform {

// An address from dotted text; port only (ip 0) when the text is not an address.
SockAddrIn FakeAddress(const std::string& ip, uint16_t port);

// An up adapter as the adapter list gives it: any type, hardware address and addresses.
AdapterInfo FakeAdapter(
    const std::string& name, uint32_t type, const std::vector<uint8_t>& mac, std::vector<IpAddrMask> addresses);

// A datagram as a scripted UDP peer receives it.
struct FakeDatagram {
    std::vector<uint8_t> bytes;
    SockAddrIn from; // the program's socket (its address on that segment)
    SockAddrIn to; // as the program addressed it: broadcast or the peer's address
    std::string adapter; // the segment it travelled on
    uint64_t atMs = 0;
};

// A datagram a peer sends in answer, `delayMs` after the request reached it.
struct FakeReply {
    std::vector<uint8_t> bytes;
    int delayMs = 0;
    std::optional<SockAddrIn> to; // default: back to the sender; may be a broadcast
};

using FakeUdpHandler = std::function<std::vector<FakeReply>(const FakeDatagram& request)>;

// What a scripted TCP listener does with a connect.
enum class FakeConnectMode { Accept, Refuse, Drop };

// A chunk of a TCP reply, arriving `delayMs` after the data that caused it. `then` ends
// the stream after this chunk (the program's recv answers 0) or resets it (WSAECONNRESET).
struct FakeChunk {
    enum class Then { Stay, Close, Reset };
    std::vector<uint8_t> bytes;
    int delayMs = 0;
    Then then = Then::Stay;
};

// Called for every send of the program on a connection to the listener.
using FakeTcpHandler
    = std::function<std::vector<FakeChunk>(const std::vector<uint8_t>& received, const SockAddrIn& client)>;

// One successful send of the program, as it went on the wire.
struct FakeSend {
    SocketHandle socket = kNoSocket;
    SocketKind kind = SocketKind::Udp;
    SockAddrIn from;
    SockAddrIn to; // the destination (the remote end for TCP)
    std::string adapter; // the segment; empty for the loopback
    std::vector<uint8_t> bytes;
    uint64_t atMs = 0;
};

struct FakeConnectAttempt {
    SocketHandle socket = kNoSocket;
    SockAddrIn to;
    uint64_t atMs = 0;
};

// Calls whose next results a test can turn into failures.
enum class FakeCall {
    Startup, // startup() answers the error
    Adapters, // adapters() answers the error
    UdpListenerPorts, // udpListenerPorts() answers the error
    Socket,
    Bind, // bind and bindToAdapter
    SetBroadcast,
    SetReuseAddress,
    SetDebug,
    SetReceiveTimeout,
    SetLinger,
    SetNonBlocking,
    Listen,
    Accept,
    Connect,
    WaitWritable,
    Send, // send and sendTo, on any socket
    Receive, // recv and recvFrom, on any socket
    Select,
};

// What a test can see of one open socket.
struct FakeSocketInfo {
    SocketKind kind = SocketKind::Udp;
    bool bound = false;
    SockAddrIn local;
    std::string adapter; // set by bindToAdapter
    bool broadcast = false;
    bool reuseAddress = false;
    bool debug = false;
    bool nonBlocking = false;
    bool linger = false;
    int lingerSeconds = 0;
    int receiveTimeoutMs = 0; // 0: none
    bool listening = false;
    bool connecting = false;
    bool connected = false;
    SockAddrIn remote;
    int pendingDatagrams = 0;
};

using FakePeerId = int;

class FakeNet : public NetApi {
public:
    FakeNet();
    ~FakeNet() override;
    FakeNet(const FakeNet&) = delete;
    FakeNet& operator=(const FakeNet&) = delete;

    // --- The test's side ---

    uint64_t nowMs();
    // Moves the clock on, running everything due on the way.
    void advanceMs(uint64_t ms);
    // Runs `action` when the clock reaches `atMs` (at once when that has passed).
    void scheduleAt(uint64_t atMs, std::function<void()> action);
    // localTime() answers `at` now and moves on with the clock's whole seconds.
    void setLocalTime(const LocalDateTime& at);

    void setAdapters(std::vector<AdapterInfo> adapters);
    // Adds an up Ethernet adapter with one address.
    void addAdapter(const std::string& name, const std::string& ip, const std::string& mask,
        const std::array<uint8_t, 6>& mac);
    void setHostName(const std::string& name);
    void setResolvedAddress(const std::string& host, const std::string& ip);
    // Declares a port held by another program; returns an id for releasePort.
    int holdPort(SocketKind kind, uint16_t port, uint32_t ip = 0, bool reuseAddress = false);
    void releasePort(int id);

    // A UDP peer at `ip` on the segment of `adapter`, hearing `port` (0: any port) and
    // answering from it (from the port it was addressed on when 0).
    FakePeerId addUdpPeer(const std::string& adapter, uint32_t ip, uint16_t port, FakeUdpHandler handler);
    void removeUdpPeer(FakePeerId id);
    // The peer sends a datagram of its own at virtual time `atMs`.
    void peerSendAt(FakePeerId id, uint64_t atMs, std::vector<uint8_t> bytes, const SockAddrIn& to);
    // A TCP listener at `at`; accepted connects complete `connectDelayMs` later.
    FakePeerId addTcpListener(
        const SockAddrIn& at, FakeConnectMode mode, FakeTcpHandler handler = {}, int connectDelayMs = 0);
    void setTcpListenerMode(FakePeerId id, FakeConnectMode mode);
    void removeTcpListener(FakePeerId id);

    // The next `count` calls of that kind, after `after` more that succeed, fail with
    // `error`.
    void failNext(FakeCall call, int error, int count = 1, int after = 0);
    // Calls of that kind so far, failed ones included.
    int calls(FakeCall call);
    // The next `count` sends on socket `s` fail with `error`.
    void failNextSend(SocketHandle s, int error, int count = 1);

    // Successful sends in order (a failed send is not on the wire and not recorded).
    std::vector<FakeSend> sent();
    std::vector<FakeSend> sentOn(SocketHandle s);
    std::vector<FakeSend> sentThrough(const std::string& adapter);
    void clearSent();
    std::vector<FakeConnectAttempt> connects();
    std::vector<SocketHandle> openSockets();
    std::optional<FakeSocketInfo> socketInfo(SocketHandle s);
    // The open UDP socket tied to that adapter or bound to one of its addresses.
    SocketHandle socketOnAdapter(const std::string& adapter);
    int stalledWaits();
    int startupCalls();
    int cleanupCalls();

    // --- NetApi ---

    int startup() override;
    void cleanup() override;
    int adapters(std::vector<AdapterInfo>& out) override;
    int udpListenerPorts(std::vector<uint16_t>& out) override;
    std::string hostName() override;
    std::string resolveFirstAddress(const std::string& host) override;
    SocketHandle socket(SocketKind kind) override;
    int closeSocket(SocketHandle s) override;
    int setBroadcast(SocketHandle s, bool on) override;
    int setReuseAddress(SocketHandle s, bool on) override;
    int setDebug(SocketHandle s, bool on) override;
    int setReceiveTimeout(SocketHandle s, int ms) override;
    int setLinger(SocketHandle s, bool on, int seconds) override;
    int setNonBlocking(SocketHandle s, bool on) override;
    int bind(SocketHandle s, const SockAddrIn& local) override;
    int bindToAdapter(SocketHandle s, const std::string& ifname, const SockAddrIn& local) override;
    int listen(SocketHandle s, int backlog) override;
    SocketHandle accept(SocketHandle s, SockAddrIn* peer) override;
    int connect(SocketHandle s, const SockAddrIn& remote) override;
    int waitWritable(SocketHandle s, int timeoutMs) override;
    int connectError(SocketHandle s) override;
    int peerAddress(SocketHandle s, SockAddrIn* peer) override;
    int replaceSocket(SocketHandle target, SocketHandle source) override;
    int sendTo(SocketHandle s, const uint8_t* data, int length, const SockAddrIn& to) override;
    int send(SocketHandle s, const uint8_t* data, int length) override;
    int recvFrom(SocketHandle s, uint8_t* buffer, int capacity, SockAddrIn* from) override;
    int recv(SocketHandle s, uint8_t* buffer, int capacity) override;
    int recvFromQueued(SocketHandle s, uint8_t* buffer, int capacity, SockAddrIn* from) override;
    int selectOrWake(const std::vector<SocketHandle>& read, int timeoutMs, std::vector<SocketHandle>& readable,
        std::span<const WakeEvent* const> wake) override;
    int lastError() override;
    uint64_t tickMs() override;
    void sleepMs(int ms) override;
    LocalDateTime localTime() override;

private:
    struct State;
    std::recursive_mutex mutex_;
    std::unique_ptr<State> state_;
};

// A fake network installed as the process's network for its lifetime.
class ScopedFakeNet : public FakeNet {
public:
    ScopedFakeNet();
    ~ScopedFakeNet() override;
};

} // namespace veltrane::platform
