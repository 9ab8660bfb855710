#pragma once
// The configuration transport: TCP connections to a server's port 7305 and the
// names of the socket errors that the transport's log lines carry.

#include <string>

namespace veltrane::link {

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

// --- Errors ------------------------------------------------------------------

// The symbolic name of a socket error ("WSAETIMEDOUT"), or "" for codes without one.
std::string WSAErrorText(int error);

} // namespace veltrane::link
