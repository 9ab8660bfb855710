#pragma once
// Sockets, adapters and time as the link layer sees them: a small Winsock-like
// surface that reports Winsock error codes, so that the link layer's logic is
// written once and runs over real sockets (PosixNet) or over an in-memory network
// with a virtual clock (FakeNet, for tests of the protocol's timings).

#include "platform/Ipv4.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace veltrane::platform {

class WakeEvent;

// A socket handle. 0 stands for an empty slot: real handles are never 0, so an
// empty slot can never reach a system call by mistake.
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = 0;
inline constexpr int kSocketError = -1;

// Winsock error codes, as lastError() reports them.
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSANOTINITIALISED = 10093;

// Results of the adapter and listener-table requests (the system's error numbers).
inline constexpr int NET_OK = 0;
inline constexpr int ERROR_NOT_SUPPORTED = 50;
inline constexpr int ERROR_INVALID_PARAMETER = 87;
inline constexpr int ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr int ERROR_NO_DATA = 232;

// Adapter types of the adapter-information list.
inline constexpr uint32_t IF_TYPE_OTHER = 1;
inline constexpr uint32_t IF_TYPE_ETHERNET = 6;
inline constexpr uint32_t IF_TYPE_TOKENRING = 9;
inline constexpr uint32_t IF_TYPE_FDDI = 15;
inline constexpr uint32_t IF_TYPE_PPP = 23;
inline constexpr uint32_t IF_TYPE_LOOPBACK = 24;
inline constexpr uint32_t IF_TYPE_SLIP = 28;

// An IPv4 address (host byte order) and port.
struct SockAddrIn {
    uint32_t ip = 0;
    uint16_t port = 0;
    bool operator==(const SockAddrIn&) const = default;
};

inline constexpr uint32_t kBroadcastIp = 0xFFFFFFFFu;


struct IpAddrMask {
    std::string ip;   // dotted, "0.0.0.0" when the adapter has no address
    std::string mask; // dotted
};

// One adapter as the adapter-information list gives it.
struct AdapterInfo {
    std::string name;        // interface name, e.g. "eth0"
    std::string description; // human-readable description
    uint32_t type = IF_TYPE_OTHER;
    uint8_t mac[6] = {};
    uint32_t macLength = 0;
    std::vector<IpAddrMask> addresses; // the first is the adapter's primary address
    bool up = false;
};

struct LocalDateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

enum class SocketKind { Udp, Tcp };

class NetApi {
public:
    virtual ~NetApi() = default;

    // The socket library's start and release.
    virtual int startup() = 0; // 0 on success
    virtual void cleanup() = 0;

    // The adapter-information list; NET_OK or ERROR_NO_DATA (no adapter) or another error.
    virtual int adapters(std::vector<AdapterInfo>& out) = 0;
    // Local ports of the UDP listener table; NET_OK or an error.
    virtual int udpListenerPorts(std::vector<uint16_t>& out) = 0;
    // This computer's name, and the first IPv4 address a name resolves to ("" when none).
    virtual std::string hostName() = 0;
    virtual std::string resolveFirstAddress(const std::string& host) = 0;

    // Sockets. Failures return kNoSocket or kSocketError and set lastError().
    virtual SocketHandle socket(SocketKind kind) = 0;
    virtual int closeSocket(SocketHandle s) = 0;
    virtual int setBroadcast(SocketHandle s, bool on) = 0;
    virtual int setReuseAddress(SocketHandle s, bool on) = 0;
    virtual int setDebug(SocketHandle s, bool on) = 0; // accepted (and ignored) where refused to users
    virtual int setReceiveTimeout(SocketHandle s, int ms) = 0;
    virtual int setLinger(SocketHandle s, bool on, int seconds) = 0;
    // Asks for a receive buffer of `bytes`, past the system's cap for ordinary users when
    // the process has the right to. Networks without kernel buffers accept it as done.
    virtual int setReceiveBuffer(SocketHandle s, int bytes)
    {
        (void)s;
        (void)bytes;
        return 0;
    }
    virtual int setNonBlocking(SocketHandle s, bool on) = 0;
    virtual int bind(SocketHandle s, const SockAddrIn& local) = 0;
    // Binds a UDP socket of one adapter so that it receives that adapter's
    // broadcasts (and its own echo) as well as datagrams sent to `local`.
    virtual int bindToAdapter(SocketHandle s, const std::string& ifname, const SockAddrIn& local) = 0;
    virtual int listen(SocketHandle s, int backlog) = 0;
    virtual SocketHandle accept(SocketHandle s, SockAddrIn* peer) = 0;
    // Non-blocking sockets answer kSocketError with WSAEWOULDBLOCK while the connect runs.
    virtual int connect(SocketHandle s, const SockAddrIn& remote) = 0;
    // Waits until a socket is writable: 1 writable, 0 time-out, kSocketError on error.
    // A connect that failed also makes the socket writable: check connectError().
    virtual int waitWritable(SocketHandle s, int timeoutMs) = 0;
    virtual int connectError(SocketHandle s) = 0; // 0 when connected, else a WSA code
    // The address at the other end of a connection.
    virtual int peerAddress(SocketHandle s, SockAddrIn* peer) = 0;
    // Puts the socket `source` under the handle `target`: what `target` was is closed,
    // and `source` is no longer a handle of its own. Whoever holds `target` keeps a
    // valid handle, now of the new socket.
    virtual int replaceSocket(SocketHandle target, SocketHandle source) = 0;
    virtual int sendTo(SocketHandle s, const uint8_t* data, int length, const SockAddrIn& to) = 0;
    virtual int send(SocketHandle s, const uint8_t* data, int length) = 0;
    // A datagram longer than `capacity` is dropped and reported as WSAEMSGSIZE; a
    // receive time-out as WSAETIMEDOUT.
    virtual int recvFrom(SocketHandle s, uint8_t* buffer, int capacity, SockAddrIn* from) = 0;
    virtual int recv(SocketHandle s, uint8_t* buffer, int capacity) = 0;
    // Like recvFrom, but takes only a datagram that is already queued, and answers
    // kNothingQueued at once when none is. Networks that cannot tell always answer
    // kNothingQueued, so callers go back to waiting for readable sockets.
    static constexpr int kNothingQueued = -2;
    virtual int recvFromQueued(SocketHandle s, uint8_t* buffer, int capacity, SockAddrIn* from)
    {
        (void)s;
        (void)buffer;
        (void)capacity;
        (void)from;
        return kNothingQueued;
    }
    // One datagram of a batch: its length, or kSocketError with `error` (WSAEMSGSIZE for a
    // datagram longer than the buffer, which is dropped), and its sender.
    struct ReceivedDatagram {
        int length = 0;
        int error = 0;
        SockAddrIn from;
    };
    // Takes up to out.size() datagrams that are already queued on `s`, without waiting:
    // datagram i goes to buffers + i * capacity (out.size() * capacity bytes in all).
    // Returns how many were taken (0 when none was queued), or kSocketError (lastError())
    // when the socket failed before any was taken. A network without a batch call of its
    // own takes them one by one with recvFromQueued.
    virtual int recvFromQueuedBatch(SocketHandle s, uint8_t* buffers, int capacity, std::span<ReceivedDatagram> out);
    // Waits until some of `read` is readable: the count (with `readable` filled), 0 on
    // time-out, kSocketError on error.
    virtual int select(const std::vector<SocketHandle>& read, int timeoutMs, std::vector<SocketHandle>& readable)
    {
        return selectOrWake(read, timeoutMs, readable, {});
    }
    // The same wait, ended early also while one of `wake` is set (also when one is set
    // at the start): it then answers the sockets readable by then, often 0, and the caller
    // looks at what woke it. Without sockets it is a pause that an event ends.
    virtual int selectOrWake(const std::vector<SocketHandle>& read, int timeoutMs,
        std::vector<SocketHandle>& readable, std::span<const WakeEvent* const> wake)
        = 0;
    virtual int lastError() = 0; // of the calling thread

    // Time: a monotonic tick, a pause, and the local date and time.
    virtual uint64_t tickMs() = 0;
    virtual void sleepMs(int ms) = 0;
    virtual LocalDateTime localTime() = 0;

    // Sleeps `ms` unless one of `wake` is set first: false when one is set at the end.
    bool sleepUnless(int ms, std::span<const WakeEvent* const> wake);
};

// The process-wide network: real sockets (PosixNet, whose unit holds these two) unless a
// test installs another.
NetApi& Net();
// Installs a network for the process (tests); nullptr goes back to real sockets.
void InstallNet(NetApi* net);

} // namespace veltrane::platform
