#pragma once
// The adapter sockets: one UDP socket per adapter on port 7303, kept in a table of
// 30 slots that also parks the TCP connections to port 7305 (slot 10 while a server
// is configured, slot 29 during a firmware upload), and the two start-up self-tests
// that tell whether a firewall blocks UDP 7303 or TCP 7305; the TCP connection routine
// and the names of the socket errors that the link layer's log lines carry.
//
// The GUI, discovery, restart-wait and upload threads share the table without a
// lock; the slots and flags are atomic so that each read sees a whole value.

#include "link/Publishedtable.h"
#include "platform/Net.h"

#include <array>
#include <atomic>
#include <string>

namespace veltrane::link {

inline constexpr int kSocketSlots = 30;
// Slots 0 to 9 hold the adapters' UDP sockets.
inline constexpr int kAdapterSocketSlots = 10;
inline constexpr int kConfigSocketSlot = 10;
inline constexpr int kUpgradeSocketSlot = 29;

inline constexpr uint16_t kServerUdpPort = 7303;
inline constexpr uint16_t kServerTcpPort = 7305;

// Receive time-outs of the adapter sockets and of the TCP connections.
inline constexpr int kAdapterReceiveTimeoutMs = 700;
// The receive buffer of an adapter socket. Replies pile up unread while FindTarvelSend
// broadcasts (about 2 s before FindTarvel reads): room for every reply of a segment with
// as many servers as a pass holds (1024) answering all five requests, at about 1 KiB of
// kernel accounting per small datagram, so that the kernel drops no server's reply.
inline constexpr int kAdapterReceiveBufferBytes = 5 * 1024 * 1024;
inline constexpr int kTcpReceiveTimeoutMs = 1000;

// 0 (platform::kNoSocket) marks an empty slot.
extern std::array<std::atomic<platform::SocketHandle>, kSocketSlots> AdapterSocket;
// Rewritten when the sockets are reopened while other threads read them: published whole.
using SocketAddressTable = std::array<platform::SockAddrIn, kSocketSlots>;
extern PublishedTable<SocketAddressTable> BoundAddr;
extern PublishedTable<SocketAddressTable> BroadcastAddr;
// The highest handle among the open adapter sockets, 0 when none: above 0 means
// that the network is ready.
extern std::atomic<int> sk_max;
extern std::atomic<bool> SocketsOpen;
extern std::atomic<bool> WinsockStarted;

bool StartWinsock();
// Re-enumerates the adapters (up to two more tries a second apart while none is
// found); leaves the sockets alone.
void InitNetwork();
// Closes every socket of the table and empties its slots; the adapter sockets are
// then gone, so sk_max is 0 and SocketsOpen false again.
void CloseAllSockets();
void CleanupWinsock();

// Opens one socket per adapter (at most kAdapterSocketSlots), bound to port 7303 or,
// with anyPort, to a port the system chooses. On failure no adapter socket stays open.
bool OpenSocket(bool anyPort);

// The UDP 7303 self-test: a broadcast through adapter 0's socket must come back.
bool CheckUDPSocket();
// The TCP 7305 self-test: a connection to adapter 0's address must carry a message.
bool CheckTCPSocket();
// The self-test's listener on port 7305 of every local address (the text is not
// used): the socket, or -1 (sockets not open), -2 (no socket), -3 (debug option),
// -4 (address reuse), -6 (bind or listen).
int OpenTestListener(const std::string& address);

// --- TCP connections ---------------------------------------------------------

// Results of OpenSocketTCPIP besides a connected socket.
inline constexpr int kTcpSocketsClosed = -1; // the adapter sockets are not open
inline constexpr int kTcpNoSocket = -2; // the socket could not be created
inline constexpr int kTcpDebugFailed = -3; // the debug option failed
inline constexpr int kTcpReuseFailed = -4; // address reuse failed
inline constexpr int kTcpLingerFailed = -5; // linger failed
inline constexpr int kTcpBindFailed = -6; // binding to any local address failed
inline constexpr int kTcpConnectFailed = -7; // connect failed at once
inline constexpr int kTcpNotConnected = -8; // no connection within the wait

// A connected, blocking TCP socket to port 7305 of `address` (dotted), with a
// receive time-out of 1000 ms and a zero linger, so that closing resets it; or one
// of the results above. A refused connection is known only at the end of the wait.
int OpenSocketTCPIP(const std::string& address, int seconds);
// The same for an address kept as a number (host byte order).
int OpenSocketTCPIP(uint32_t address, int seconds);

// --- Errors ------------------------------------------------------------------

// The symbolic name of a socket error ("WSAETIMEDOUT"), or "" for codes without one.
std::string WSAErrorText(int error);

} // namespace veltrane::link
