#pragma once
// The real network: POSIX sockets behind the Winsock-like surface of Net.h.
//
// Linux differs from what the link layer expects in a few places, and this layer
// hides them: an adapter's UDP socket binds to 0.0.0.0 on its port and to its
// device (a socket bound to a unicast address never sees broadcasts, not even its
// own), SO_DEBUG refused to ordinary users counts as done, a receive time-out
// answers WSAETIMEDOUT, an oversized datagram is reported as WSAEMSGSIZE instead
// of being cut silently, and sends never raise SIGPIPE.

#include "platform/Net.h"

#include <string>
#include <vector>

namespace veltrane::platform {

class PosixNet : public NetApi {
public:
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
    int setReceiveBuffer(SocketHandle s, int bytes) override;
    int setNonBlocking(SocketHandle s, bool on) override;
    int bind(SocketHandle s, const SockAddrIn& local) override;
    int bindToAdapter(SocketHandle s, const std::string& ifname, const SockAddrIn& local) override;
    int listen(SocketHandle s, int backlog) override;
    SocketHandle accept(SocketHandle s, SockAddrIn* peer) override;
    int connect(SocketHandle s, const SockAddrIn& remote) override;
    int peerAddress(SocketHandle s, SockAddrIn* peer) override;
    int replaceSocket(SocketHandle target, SocketHandle source) override;
    int waitWritable(SocketHandle s, int timeoutMs) override;
    int connectError(SocketHandle s) override;
    int sendTo(SocketHandle s, const uint8_t* data, int length, const SockAddrIn& to) override;
    int send(SocketHandle s, const uint8_t* data, int length) override;
    int recvFrom(SocketHandle s, uint8_t* buffer, int capacity, SockAddrIn* from) override;
    int recvFromQueued(SocketHandle s, uint8_t* buffer, int capacity, SockAddrIn* from) override;
    int recv(SocketHandle s, uint8_t* buffer, int capacity) override;
    int recvFromQueuedBatch(
        SocketHandle s, uint8_t* buffers, int capacity, std::span<ReceivedDatagram> out) override;
    int selectOrWake(const std::vector<SocketHandle>& read, int timeoutMs, std::vector<SocketHandle>& readable,
        std::span<const WakeEvent* const> wake) override;
    int lastError() override;

    uint64_t tickMs() override;
    void sleepMs(int ms) override;
    LocalDateTime localTime() override;
};

// The Winsock code for an errno value (WSAEINVAL for values without a counterpart).
int WsaErrorFromErrno(int error);

// The adapter type of an ARPHRD_* hardware type: Ethernet 6, loopback 24, PPP 23,
// token ring 9, FDDI 15, serial line 28, wireless 71, anything else "other" (1).
uint32_t AdapterTypeFromHardwareType(unsigned hardwareType);

// Appends the local ports of the rows of a /proc/net/udp or /proc/net/udp6 table.
// Lines that do not have the expected shape are skipped.
void ParseUdpListenerTable(const std::string& text, std::vector<uint16_t>& ports);

} // namespace veltrane::platform
