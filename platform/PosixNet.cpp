/*
 * Implements NetApi over Linux sockets, translating each errno into the Winsock code that
 * lastError() later reports from a per-thread slot. Socket handles are the file descriptors
 * themselves, lifted above the standard streams so that 0 never names a socket; most calls check
 * the handle, retry on EINTR, and return kSocketError after fail() records the code. Adapters come
 * from getifaddrs, and the UDP listener table from /proc text parsed by ParseUdpListenerTable.
 * Waits run on poll, with wake events added as extra poll entries or looked at between slices.
 * Net() hands out a static PosixNet unless InstallNet has set another network.
 */
#include "platform/PosixNet.h"

#include "platform/Wakeevent.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>
#include <thread>

namespace veltrane::platform {

namespace {

    // The Winsock code of the calling thread's last failure; only failures write it, so a success
    // leaves the previous code in place.
    thread_local int t_lastError = 0;

    // Records the code and returns kSocketError, so a failing path can be a single return
    // fail(...).
    int fail(int wsaError)
    {
        t_lastError = wsaError;
        return kSocketError;
    }

    // Reads errno at once, so it must come right after the failing system call.
    int failErrno()
    {
        return fail(WsaErrorFromErrno(errno));
    }

    // Rejects kNoSocket and negative values; any positive value goes to the system, which reports
    // a bad descriptor itself.
    bool validHandle(SocketHandle s)
    {
        return s > 0;
    }

    // Converts host-byte-order ip and port into network order; port 8000 (0x1F40) goes out as the
    // bytes 1F 40.
    sockaddr_in toSockaddr(const SockAddrIn& a)
    {
        sockaddr_in out {};
        out.sin_family = AF_INET;
        out.sin_port = htons(a.port);
        out.sin_addr.s_addr = htonl(a.ip);
        return out;
    }

    SockAddrIn fromSockaddr(const sockaddr_in& a)
    {
        return SockAddrIn { ntohl(a.sin_addr.s_addr), ntohs(a.sin_port) };
    }

    // Handles are never 0, 1 or 2: a descriptor that lands on a standard stream's
    // number (because that stream was closed) is moved above them.
    int moveAboveStandardStreams(int fd)
    {
        // A negative result passes through unchanged so the caller still sees the failing errno.
        if (fd < 0 || fd > 2)
            return fd;
        // F_DUPFD_CLOEXEC takes the lowest free descriptor at 3 or above and keeps close-on-exec;
        // errno is saved across close so that a failed duplicate is still reported by failErrno.
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        const int saved = errno;
        close(fd);
        errno = saved;
        return moved;
    }

    // Sets an int-valued option; a bool argument arrives as 0 or 1.
    int setIntOption(SocketHandle s, int level, int name, int value)
    {
        if (!validHandle(s))
            return fail(WSAENOTSOCK);
        if (setsockopt(s, level, name, &value, sizeof value) != 0)
            return failErrno();
        return 0;
    }

    bool isNonBlocking(SocketHandle s)
    {
        const int flags = fcntl(s, F_GETFL);
        return flags >= 0 && (flags & O_NONBLOCK) != 0;
    }

    // A failed receive: a blocking socket's receive time-out is WSAETIMEDOUT, as the
    // link layer counts it; a non-blocking socket with nothing queued would block.
    int failReceive(SocketHandle s)
    {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return fail(isNonBlocking(s) ? WSAEWOULDBLOCK : WSAETIMEDOUT);
        return failErrno();
    }

    // Milliseconds left until the deadline, clamped to 0 once it has passed and to INT_MAX when it
    // is far off.
    int remainingMs(std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())
                              .count();
        return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
    }

    // poll that resumes after a signal with the time that is left.
    int pollFor(pollfd* fds, nfds_t count, int timeoutMs)
    {
        // A negative time-out means wait forever; the deadline is then built from 0 and never
        // used.
        const auto deadline
            = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        for (;;) {
            const int r = poll(fds, count, timeoutMs < 0 ? -1 : timeoutMs);
            if (r >= 0 || errno != EINTR)
                return r;
            // Only a finite wait is shortened: a 500 ms poll interrupted after 200 ms resumes with
            // about 300 ms.
            if (timeoutMs >= 0)
                timeoutMs = remainingMs(deadline);
        }
    }

    // ok tells whether the file opened; a file that opens but is empty gives ok true and an empty
    // string.
    std::string readWholeFile(const std::string& path, bool& ok)
    {
        std::ifstream in(path);
        ok = static_cast<bool>(in);
        if (!ok)
            return {};
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

} // namespace

// Maps a POSIX errno onto the nearest Winsock code; any code without a case becomes WSAEINVAL.
int WsaErrorFromErrno(int error)
{
    switch (error) {
    case EINTR:
        return WSAEINTR;
    case EBADF:
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    // EINPROGRESS from a non-blocking connect reads as WSAEWOULDBLOCK, as NetApi::connect
    // documents.
    case EAGAIN:
    case EINPROGRESS:
        return WSAEWOULDBLOCK;
    case EALREADY:
        return WSAEINPROGRESS;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case ENOPROTOOPT:
        return WSAENOPROTOOPT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
    case ENODEV:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ENETRESET:
        return WSAENETRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE:
        return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case ENOTCONN:
    case EDESTADDRREQ:
        return WSAENOTCONN;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return WSAEHOSTUNREACH;
    default:
        return WSAEINVAL;
    }
}

// Maps the ARPHRD hardware type of a link entry onto the adapter types of the adapter list;
// unknown types become IF_TYPE_OTHER.
uint32_t AdapterTypeFromHardwareType(unsigned hardwareType)
{
    switch (hardwareType) {
    case ARPHRD_ETHER:
    case ARPHRD_EETHER:
        return IF_TYPE_ETHERNET;
    case ARPHRD_LOOPBACK:
        return IF_TYPE_LOOPBACK;
    case ARPHRD_PPP:
        return IF_TYPE_PPP;
    case ARPHRD_IEEE802:
    case ARPHRD_IEEE802_TR:
        return IF_TYPE_TOKENRING;
    case ARPHRD_FDDI:
        return IF_TYPE_FDDI;
    case ARPHRD_SLIP:
    case ARPHRD_CSLIP:
    case ARPHRD_SLIP6:
    case ARPHRD_CSLIP6:
        return IF_TYPE_SLIP;
    case ARPHRD_IEEE80211:
    case ARPHRD_IEEE80211_PRISM:
    case ARPHRD_IEEE80211_RADIOTAP:
        return 71; // the wireless type, which the adapter filter counts as Ethernet
    default:
        return IF_TYPE_OTHER;
    }
}

namespace {

    // The interface an address entry belongs to: a labelled address ("eth0:1", as
    // `ip addr add ... label eth0:1` makes it) is listed under its label, which is the
    // interface's name followed by a colon and a tag.
    std::string addressOwner(const std::string& label, const std::function<bool(const std::string&)>& isInterface)
    {
        // An exact interface name wins, so a name that really contains a colon is never split.
        if (isInterface(label))
            return label;
        const auto colon = label.find(':');
        // Otherwise the part before the first colon is tried: "eth0:1" gives "eth0" when eth0 is
        // known, and a label whose prefix is unknown stays as it is.
        if (colon != std::string::npos && colon > 0 && isInterface(label.substr(0, colon)))
            return label.substr(0, colon);
        return label;
    }

    // The next blank-separated field of `line` (blanks as the C locale counts them), taken
    // off its front; empty when none is left.
    std::string_view takeField(std::string_view& line)
    {
        constexpr std::string_view kBlanks = " \t\n\v\f\r";
        const std::size_t begin = line.find_first_not_of(kBlanks);
        if (begin == std::string_view::npos) {
            line = {};
            return {};
        }
        // find_first_of answers npos when the field runs to the end of the line; the min turns
        // that into line.size().
        const std::size_t end = std::min(line.find_first_of(kBlanks, begin), line.size());
        const std::string_view field = line.substr(begin, end - begin);
        // Everything up to the field's end is dropped from line, so the next call starts after
        // this field.
        line.remove_prefix(end);
        return field;
    }

} // namespace

// Split by hand: a string stream per row made a table of many rows slow to read.
void ParseUdpListenerTable(const std::string& text, std::vector<uint16_t>& ports)
{
    // Each line is cut off rest in turn; the last line need not end in a newline.
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        // "  sl  local_address rem_address ..." rows: "   0: 0100007F:1C87 00000000:0000 07 ..."
        const std::string_view slot = takeField(line);
        const std::string_view local = takeField(line);
        // Lines with fewer than two fields are skipped; the header's "sl" and "local_address" pass
        // this test but fail the slot test below.
        if (local.empty())
            continue;
        // The slot must be digits followed by a colon, such as "12:"; a lone ":" is refused.
        if (slot.size() < 2 || slot.back() != ':'
            || !std::all_of(slot.begin(), slot.end() - 1, [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // rfind takes the port after the last colon whatever the address length, so IPv4 and IPv6
        // rows parse alike; exactly four hex digits must follow it.
        const auto colon = local.rfind(':');
        if (colon == std::string_view::npos || colon == 0 || local.size() - colon - 1 != 4)
            continue;
        unsigned port = 0;
        bool ok = true;
        for (std::size_t i = colon + 1; i < local.size(); ++i) {
            const char c = local[i];
            unsigned digit = 0;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned>(c - '0');
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<unsigned>(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<unsigned>(c - 'a' + 10);
            else {
                ok = false;
                break;
            }
            // Hex digits accumulate most significant first: "1C87" gives ((1*16+12)*16+8)*16+7 =
            // 7303.
            port = port * 16 + digit;
        }
        // A row with a bad digit adds nothing; ports are appended in table order and duplicates
        // are kept, such as one port listed in both udp and udp6.
        if (ok)
            ports.push_back(static_cast<uint16_t>(port));
    }
}

// Nothing needs starting on this system, so the answer is always 0.
int PosixNet::startup()
{
    return 0;
}

void PosixNet::cleanup() { }

int PosixNet::adapters(std::vector<AdapterInfo>& out)
{
    // Two passes over the same list: link entries create the adapters first, then IPv4 entries
    // attach addresses to them.
    out.clear();
    ifaddrs* list = nullptr;
    // A failing getifaddrs answers ERROR_NOT_SUPPORTED with out left empty.
    if (getifaddrs(&list) != 0)
        return ERROR_NOT_SUPPORTED;

    // getifaddrs lists each interface's link entry in the kernel's order first,
    // then the addresses; an adapter keeps the place of its link entry.
    auto find = [&out](const std::string& name) -> AdapterInfo* {
        for (auto& a : out) {
            if (a.name == name)
                return &a;
        }
        return nullptr;
    };
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Only AF_PACKET entries carry the hardware type and MAC; entries without a name or
        // address are skipped.
        if (entry->ifa_name == nullptr || entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET)
            continue;
        AdapterInfo& adapter = out.emplace_back();
        adapter.name = entry->ifa_name;
        adapter.description = entry->ifa_name;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        adapter.type = AdapterTypeFromHardwareType(link->sll_hatype);
        // The hardware length is capped at the size of sll_addr, and the copy at the six bytes of
        // mac.
        const unsigned length = std::min<unsigned>(link->sll_halen, sizeof link->sll_addr);
        adapter.macLength = length;
        std::memcpy(adapter.mac, link->sll_addr, std::min<unsigned>(length, sizeof adapter.mac));
        // IFF_RUNNING follows the operational state: without carrier it is clear.
        adapter.up = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
    }

    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name == nullptr || entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        // A labelled address ("eth0:1") belongs to its interface, not to an adapter
        // of its own.
        const std::string name
            = addressOwner(entry->ifa_name, [&find](const std::string& n) { return find(n) != nullptr; });
        // Pointers from find stay valid only until the next emplace_back, so each is used before
        // out grows again.
        AdapterInfo* adapter = find(name);
        // An IPv4 entry with no link entry of that name gets an adapter of its own at the end,
        // with type IF_TYPE_OTHER and no MAC.
        if (adapter == nullptr) {
            adapter = &out.emplace_back();
            adapter->name = name;
            adapter->description = name;
            adapter->up = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
        }
        // Linux keeps the addresses of an interface without carrier; the system's
        // adapter list the link layer expects shows disconnected media without any.
        if (!adapter->up)
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        // A missing or non-IPv4 netmask is written as the mask 0.
        uint32_t mask = 0;
        if (entry->ifa_netmask != nullptr && entry->ifa_netmask->sa_family == AF_INET)
            mask = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
        adapter->addresses.push_back({ IpToText(ntohl(address->sin_addr.s_addr)), IpToText(mask) });
    }
    // The list is freed only after both passes have read from it; the early return above comes
    // before anything was allocated.
    freeifaddrs(list);

    for (auto& adapter : out) {
        if (adapter.addresses.empty())
            adapter.addresses.push_back({ "0.0.0.0", "0.0.0.0" });
    }
    // ERROR_NO_DATA only when no interface was found at all.
    return out.empty() ? ERROR_NO_DATA : NET_OK;
}

int PosixNet::udpListenerPorts(std::vector<uint16_t>& out)
{
    out.clear();
    // The calling thread's own network namespace, which may differ from the process's.
    bool anyRead = false;
    // Ports of the IPv4 and IPv6 tables go into one list; a table that opens in neither place is
    // skipped.
    for (const char* table : { "udp", "udp6" }) {
        bool ok = false;
        std::string text = readWholeFile(std::string("/proc/thread-self/net/") + table, ok);
        if (!ok)
            text = readWholeFile(std::string("/proc/net/") + table, ok);
        if (!ok)
            continue;
        anyRead = true;
        ParseUdpListenerTable(text, out);
    }
    // One readable table is enough for success; ERROR_NOT_SUPPORTED only when neither opened.
    return anyRead ? NET_OK : ERROR_NOT_SUPPORTED;
}

std::string PosixNet::hostName()
{
    // The zeroed buffer and the byte kept back keep the name terminated even when gethostname
    // truncates it; strnlen bounds the length anyway.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return std::string(name, strnlen(name, sizeof name));
}

std::string PosixNet::resolveFirstAddress(const std::string& host)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    // AF_INET with SOCK_STREAM keeps one entry per address instead of one per socket type; a
    // failed lookup answers an empty string.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr)
        return {};
    std::string text;
    // The first IPv4 entry in resolver order wins.
    for (const addrinfo* a = result; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr != nullptr) {
            text = IpToText(ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr));
            break;
        }
    }
    freeaddrinfo(result);
    return text;
}

SocketHandle PosixNet::socket(SocketKind kind)
{
    const int type = kind == SocketKind::Udp ? SOCK_DGRAM : SOCK_STREAM;
    // SOCK_CLOEXEC keeps the socket out of child programs; the descriptor is then lifted above 0
    // to 2.
    const int fd = moveAboveStandardStreams(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    // Failure answers kNoSocket rather than kSocketError, with lastError() set.
    if (fd < 0) {
        failErrno();
        return kNoSocket;
    }
    return fd;
}

int PosixNet::closeSocket(SocketHandle s)
{
    if (!validHandle(s))
        return fail(WSAENOTSOCK);
    // EINTR from close still counts as closed: on Linux the descriptor is released either way, so
    // a retry could close another one.
    if (close(s) != 0 && errno != EINTR)
        return failErrno();
    return 0;
}

int PosixNet::setBroadcast(SocketHandle s, bool on)
{
    return setIntOption(s, SOL_SOCKET, SO_BROADCAST, on);
}

int PosixNet::setReuseAddress(SocketHandle s, bool on)
{
    return setIntOption(s, SOL_SOCKET, SO_REUSEADDR, on);
}

int PosixNet::setDebug(SocketHandle s, bool on)
{
    if (setIntOption(s, SOL_SOCKET, SO_DEBUG, on) == 0)
        return 0;
    // SO_DEBUG needs CAP_NET_ADMIN on Linux; it only turns on kernel tracing, so a
    // refusal to an ordinary user changes nothing the program relies on.
    if (t_lastError == WSAEACCES)
        return 0;
    return kSocketError;
}

// Negative times are refused; 0 turns the time-out off, and 2500 ms becomes 2 s and 500000 µs.
int PosixNet::setReceiveTimeout(SocketHandle s, int ms)
{
    if (!validHandle(s))
        return fail(WSAENOTSOCK);
    if (ms < 0)
        return fail(WSAEINVAL);
    timeval tv {};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        return failErrno();
    return 0;
}

int PosixNet::setReceiveBuffer(SocketHandle s, int bytes)
{
    // Zero or negative sizes are refused before any option is tried.
    if (bytes <= 0)
        return fail(WSAEINVAL);
    // SO_RCVBUF is cut down to net.core.rmem_max; SO_RCVBUFFORCE passes it but needs
    // CAP_NET_ADMIN, so an ordinary user gets the capped size.
    if (setIntOption(s, SOL_SOCKET, SO_RCVBUFFORCE, bytes) == 0)
        return 0;
    // A bad handle would fail the fallback too, so it is reported as is; any other refusal, such
    // as a missing capability, falls back to SO_RCVBUF.
    if (t_lastError == WSAENOTSOCK)
        return kSocketError;
    return setIntOption(s, SOL_SOCKET, SO_RCVBUF, bytes);
}

int PosixNet::setLinger(SocketHandle s, bool on, int seconds)
{
    if (!validHandle(s))
        return fail(WSAENOTSOCK);
    linger value {};
    value.l_onoff = on ? 1 : 0;
    // seconds is passed unchecked; with on false the kernel does not use it.
    value.l_linger = seconds;
    if (setsockopt(s, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0)
        return failErrno();
    return 0;
}

int PosixNet::setNonBlocking(SocketHandle s, bool on)
{
    if (!validHandle(s))
        return fail(WSAENOTSOCK);
    // The flags are read first so that only O_NONBLOCK changes.
    const int flags = fcntl(s, F_GETFL);
    if (flags < 0)
        return failErrno();
    if (fcntl(s, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) != 0)
        return failErrno();
    return 0;
}

int PosixNet::bind(SocketHandle s, const SockAddrIn& local)
{
    if (!validHandle(s))
        return fail(WSAENOTSOCK);
    const sockaddr_in address = toSockaddr(local);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return failErrno();
    return 0;
}

int PosixNet::bindToAdapter(SocketHandle s, const std::string& ifname, const SockAddrIn& local)
{
    if (!validHandle(s))
        return fail(WSAENOTSOCK);
    // Several adapters' sockets share the port, one per device. A socket of another
    // program that holds the port without SO_REUSEADDR still makes the bind fail.
    if (setReuseAddress(s, true) != 0)
        return kSocketError;
    // An empty name skips the device binding and leaves a plain wildcard bind on the port.
    if (!ifname.empty()) {
        // IFNAMSIZ counts the terminating zero, so a name of IFNAMSIZ characters or more cannot
        // name a device.
        if (ifname.size() >= IFNAMSIZ)
            return fail(WSAEADDRNOTAVAIL);
        // The length passed includes the terminating zero.
        if (setsockopt(
                s, SOL_SOCKET, SO_BINDTODEVICE, ifname.c_str(), static_cast<socklen_t>(ifname.size() + 1))
            != 0) {
            // Kernels before 5.7 refuse the option to ordinary users; the socket then
            // hears every adapter, which is still better than hearing no broadcast.
            if (errno != EPERM)
                return failErrno();
        }
    }
    // The wildcard address: only it receives broadcasts and the socket's own echo.
    return bind(s, SockAddrIn { 0, local.port });
}

int PosixNet::listen(SocketHandle s, int backlog)
{
    if (!validHandle(s))
        return fail(WSAENOTSOCK);
    if (::listen(s, backlog) != 0)
        return failErrno();
    return 0;
}

SocketHandle PosixNet::accept(SocketHandle s, SockAddrIn* peer)
{
    // accept answers kNoSocket, never kSocketError, on every failure.
    if (!validHandle(s)) {
        fail(WSAENOTSOCK);
        return kNoSocket;
    }
    sockaddr_in address {};
    socklen_t length = sizeof address;
    int fd;
    do {
        // accept4 with SOCK_CLOEXEC sets close-on-exec on the new socket at once; the call is
        // repeated while a signal interrupts it.
        fd = accept4(s, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // Lifting the descriptor above the standard streams passes a failed accept (-1) through
    // unchanged.
    fd = moveAboveStandardStreams(fd);
    if (fd < 0) {
        // EAGAIN goes through failReceive, so a non-blocking listener reports WSAEWOULDBLOCK and a
        // blocking one past its receive time-out WSAETIMEDOUT.
        failReceive(s);
        return kNoSocket;
    }
    if (peer)
        *peer = fromSockaddr(address);
    return fd;
}

int PosixNet::connect(SocketHandle s, const SockAddrIn& remote)
{
    if (!validHandle(s))
        return fail(WSAENOTSOCK);
    const sockaddr_in address = toSockaddr(remote);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return failErrno(); // EINPROGRESS answers WSAEWOULDBLOCK, as Winsock does
    return 0;
}

int PosixNet::waitWritable(SocketHandle s, int timeoutMs)
{
    if (!validHandle(s))
        return fail(WSAENOTSOCK);
    pollfd fd { s, POLLOUT, 0 };
    // A negative time-out waits without limit; pollFor resumes after signals.
    const int r = pollFor(&fd, 1, timeoutMs);
    if (r < 0)
        return failErrno();
    if (r == 0)
        return 0;
    // POLLNVAL means the descriptor is not open; any other event, POLLERR from a failed connect
    // included, counts as writable for connectError to sort out.
    if (fd.revents & POLLNVAL)
        return fail(WSAENOTSOCK);
    return 1;
}

int PosixNet::connectError(SocketHandle s)
{
    if (!validHandle(s))
        return WSAENOTSOCK;
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR reads and clears the pending error, so a second call after a failed connect may
    // answer 0.
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return WsaErrorFromErrno(errno);
    // The code is returned directly and lastError() is left untouched, unlike the calls that
    // return kSocketError.
    return error == 0 ? 0 : WsaErrorFromErrno(error);
}

int PosixNet::peerAddress(SocketHandle s, SockAddrIn* peer)
{
    if (!validHandle(s))
        return fail(WSAENOTSOCK);
    sockaddr_in address {};
    socklen_t length = sizeof address;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return failErrno();
    if (peer)
        *peer = fromSockaddr(address);
    return 0;
}

int PosixNet::replaceSocket(SocketHandle target, SocketHandle source)
{
    // The same handle on both sides is refused, since closing source afterwards would close
    // target.
    if (!validHandle(target) || !validHandle(source) || target == source)
        return fail(WSAENOTSOCK);
    // dup3 closes what target was and gives it the new socket in one step.
    int r;
    do {
        // After dup3, target names the source socket with close-on-exec set, and the kernel has
        // closed the old target socket without a separate close.
        r = dup3(source, target, O_CLOEXEC);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return failErrno();
    // Only source's own descriptor goes; the socket lives on under target.
    close(source);
    return 0;
}

int PosixNet::sendTo(SocketHandle s, const uint8_t* data, int length, const SockAddrIn& to)
{
    if (!validHandle(s))
        return fail(WSAENOTSOCK);
    // A zero length with a null pointer is allowed; a negative length is WSAEFAULT.
    if (length < 0 || (length > 0 && data == nullptr))
        return fail(WSAEFAULT);
    const sockaddr_in address = toSockaddr(to);
    ssize_t sent;
    do {
        // MSG_NOSIGNAL makes sending to a closed peer fail with EPIPE, mapped to WSAECONNRESET,
        // instead of raising SIGPIPE.
        sent = ::sendto(s, data, static_cast<size_t>(length), MSG_NOSIGNAL,
            reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return failErrno();
    return static_cast<int>(sent);
}

int PosixNet::send(SocketHandle s, const uint8_t* data, int length)
{
    if (!validHandle(s))
        return fail(WSAENOTSOCK);
    if (length < 0 || (length > 0 && data == nullptr))
        return fail(WSAEFAULT);
    ssize_t sent;
    do {
        sent = ::send(s, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return failErrno();
    // A stream send can take fewer bytes than asked; that count is returned as is and the rest is
    // left to the caller.
    return static_cast<int>(sent);
}

namespace {

    // One datagram with the receive flags given. Without MSG_DONTWAIT, an empty queue is
    // the receive time-out (or WSAEWOULDBLOCK on a non-blocking socket); with it, nothing
    // is queued: kNothingQueued.
    int receiveFrom(SocketHandle s, uint8_t* buffer, int capacity, int flags, SockAddrIn* from)
    {
        // recvmsg is used instead of recvfrom so that msg_flags can report truncation.
        sockaddr_in address {};
        iovec part { buffer, static_cast<size_t>(capacity) };
        msghdr message {};
        message.msg_name = &address;
        message.msg_namelen = sizeof address;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        ssize_t received;
        do {
            received = recvmsg(s, &message, flags);
        } while (received < 0 && errno == EINTR);
        if (received < 0) {
            // Only the queued-only path turns an empty queue into kNothingQueued; a plain receive
            // goes through failReceive.
            if ((flags & MSG_DONTWAIT) != 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return NetApi::kNothingQueued;
            return failReceive(s);
        }
        // Linux cuts a datagram that does not fit and says so only in the flags.
        if (message.msg_flags & MSG_TRUNC)
            return fail(WSAEMSGSIZE);
        if (from) {
            // A sender of another family, or an address shorter than sockaddr_in, gives a default
            // SockAddrIn.
            if (message.msg_namelen >= sizeof(sockaddr_in) && address.sin_family == AF_INET)
                *from = fromSockaddr(address);
            else
                *from = SockAddrIn {};
        }
        return static_cast<int>(received);
    }

} // namespace

int PosixNet::recvFrom(SocketHandle s, uint8_t* buffer, int capacity, SockAddrIn* from)
{
    if (!validHandle(s))
        return fail(WSAENOTSOCK);
    // Capacity 0 with a null buffer is allowed; any datagram that is not empty then reports
    // WSAEMSGSIZE.
    if (capacity < 0 || (capacity > 0 && buffer == nullptr))
        return fail(WSAEFAULT);
    return receiveFrom(s, buffer, capacity, 0, from);
}

int PosixNet::recvFromQueued(SocketHandle s, uint8_t* buffer, int capacity, SockAddrIn* from)
{
    if (!validHandle(s))
        return fail(WSAENOTSOCK);
    if (capacity < 0 || (capacity > 0 && buffer == nullptr))
        return fail(WSAEFAULT);
    return receiveFrom(s, buffer, capacity, MSG_DONTWAIT, from);
}

int PosixNet::recv(SocketHandle s, uint8_t* buffer, int capacity)
{
    if (!validHandle(s))
        return fail(WSAENOTSOCK);
    if (capacity < 0 || (capacity > 0 && buffer == nullptr))
        return fail(WSAEFAULT);
    ssize_t received;
    do {
        // A stream receive of 0 means the peer closed its side; it is returned as 0, not as an
        // error.
        received = ::recv(s, buffer, static_cast<size_t>(capacity), 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0)
        return failReceive(s);
    return static_cast<int>(received);
}

int PosixNet::recvFromQueuedBatch(SocketHandle s, uint8_t* buffers, int capacity, std::span<ReceivedDatagram> out)
{
    if (!validHandle(s))
        return fail(WSAENOTSOCK);
    if (capacity < 0 || (capacity > 0 && buffers == nullptr))
        return fail(WSAEFAULT);
    // One system call takes as many datagrams as are queued, up to this many.
    constexpr std::size_t kPerCall = 64;
    std::size_t taken = 0;
    while (taken < out.size()) {
        // Each round asks for what is left, at most 64: 150 slots take rounds of 64, 64 and 22
        // while the queue keeps up.
        const std::size_t count = std::min(kPerCall, out.size() - taken);
        // The headers are rebuilt on the stack each round and zeroed so msg_flags and unused
        // fields start clear; each message points at its own address and at its slot in buffers.
        mmsghdr messages[kPerCall] {};
        iovec parts[kPerCall];
        sockaddr_in addresses[kPerCall];
        for (std::size_t i = 0; i < count; ++i) {
            // Slot offsets count from the start of the whole batch, taken + i, so a second round
            // continues at slot 64.
            parts[i] = iovec { buffers + (taken + i) * static_cast<std::size_t>(capacity),
                static_cast<std::size_t>(capacity) };
            msghdr& header = messages[i].msg_hdr;
            header.msg_name = &addresses[i];
            header.msg_namelen = sizeof addresses[i];
            header.msg_iov = &parts[i];
            header.msg_iovlen = 1;
        }
        int received;
        do {
            // MSG_DONTWAIT takes only what is already queued; the null time-out adds no wait
            // inside recvmmsg.
            received = recvmmsg(s, messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
        } while (received < 0 && errno == EINTR);
        if (received < 0) {
            // An empty queue ends the batch with what was taken so far, which is 0 when the first
            // round finds nothing.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            // A failure after datagrams were taken is reported by the next call.
            if (taken == 0)
                return failErrno();
            break;
        }
        for (int i = 0; i < received; ++i) {
            const msghdr& header = messages[i].msg_hdr;
            ReceivedDatagram& datagram = out[taken + static_cast<std::size_t>(i)];
            datagram.from = header.msg_namelen >= sizeof(sockaddr_in) && addresses[i].sin_family == AF_INET
                ? fromSockaddr(addresses[i])
                : SockAddrIn {};
            // Linux cuts a datagram that does not fit and says so only in the flags.
            const bool cut = (header.msg_flags & MSG_TRUNC) != 0;
            // A cut datagram fills its slot with kSocketError and WSAEMSGSIZE and still counts
            // among those taken.
            datagram.length = cut ? kSocketError : static_cast<int>(messages[i].msg_len);
            datagram.error = cut ? WSAEMSGSIZE : 0;
        }
        taken += static_cast<std::size_t>(received);
        // A short round means the queue ran dry, so no further call is made.
        if (static_cast<std::size_t>(received) < count)
            break;
    }
    return static_cast<int>(taken);
}

int PosixNet::selectOrWake(const std::vector<SocketHandle>& read, int timeoutMs,
    std::vector<SocketHandle>& readable, std::span<const WakeEvent* const> wake)
{
    // readable is cleared first, so earlier contents never mix with this call's sockets.
    readable.clear();
    std::vector<pollfd> fds;
    fds.reserve(read.size() + wake.size());
    for (SocketHandle s : read) {
        // One bad handle fails the whole wait before anything is polled.
        if (!validHandle(s))
            return fail(WSAENOTSOCK);
        fds.push_back(pollfd { s, POLLIN, 0 });
    }
    // The first `sockets` entries are the sockets; any entries after them belong to the wake
    // events and are never reported as readable.
    const std::size_t sockets = fds.size();
    // An event without a descriptor is looked at between slices of the wait.
    const bool sliced = AddPollEntries(wake, fds);
    // The lambda copies the span, not the events, so each call sees the events' current state.
    const auto anySet = [wake] { return AnySet(wake); };
    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        // The time left is recomputed each round, so slicing never stretches the wait past the
        // caller's time-out.
        int wait = timeoutMs < 0 ? -1 : remainingMs(deadline);
        // A set event still lets the sockets be looked at once.
        if (anySet())
            wait = 0;
        else if (sliced && (wait < 0 || wait > kWakeEventFallbackSliceMs))
            wait = kWakeEventFallbackSliceMs;
        const int r = pollFor(fds.data(), fds.size(), wait);
        if (r < 0)
            return failErrno();
        for (std::size_t i = 0; i < sockets; ++i) {
            // POLLNVAL on any socket fails the wait even when others were readable.
            if (fds[i].revents & POLLNVAL)
                return fail(WSAENOTSOCK);
            // Errors and hang-ups count as readable so that the next receive reports them.
            if (fds[i].revents & (POLLIN | POLLERR | POLLHUP))
                readable.push_back(fds[i].fd);
        }
        // The loop ends on readable sockets, when the wait was not sliced, when an event is set,
        // or after a zero wait; only a sliced wait that saw nothing goes round again. A set event
        // with no readable socket answers 0 and the caller looks at the events.
        if (!readable.empty() || !sliced || anySet() || wait == 0)
            return static_cast<int>(readable.size());
        // Once the deadline has passed, a sliced wait answers 0 like any time-out.
        if (timeoutMs >= 0 && remainingMs(deadline) == 0)
            return 0;
    }
}

int PosixNet::lastError()
{
    return t_lastError;
}

uint64_t PosixNet::tickMs()
{
    // steady_clock never goes back, so differences of ticks are elapsed milliseconds whatever
    // happens to the wall clock.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void PosixNet::sleepMs(int ms)
{
    // Zero and negative pauses return at once.
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

LocalDateTime PosixNet::localTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts {};
    // localtime_r fills parts without shared static storage; tm_year counts from 1900 and tm_mon
    // from 0, hence the offsets below.
    localtime_r(&now, &parts);
    return LocalDateTime { parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
        parts.tm_sec };
}

// --- The process-wide network ---

namespace {
    // The installed network, if any; kept atomic so that Net() on any thread reads either the old
    // pointer or the new one.
    std::atomic<NetApi*> g_installed { nullptr };
} // namespace

NetApi& Net()
{
    // The real network is built on first use and lives to the end of the process, so it is there
    // again after InstallNet(nullptr).
    static PosixNet real;
    NetApi* installed = g_installed.load();
    // The returned reference outlives the call, so an installed network must stay alive while any
    // thread may still use what Net() handed out.
    return installed ? *installed : real;
}

void InstallNet(NetApi* net)
{
    g_installed.store(net);
}

} // namespace veltrane::platform
