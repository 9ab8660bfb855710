// Runs one simulated LAN board on real sockets: UDP 7303 bound like the program's
// adapter sockets (0.0.0.0, address reuse, tied to the board's interface, so it hears
// broadcasts) and a TCP 7305 listener, in the board's network namespace. One thread
// per board; a restart closes the listener and the connections, and a new address set
// over TCP/IP is put on the interface with `ip addr` when the board comes back.
#pragma once

#include "tools/simboard/BoardSetup.h"
#include "tools/simboard/RequestLog.h"

#include <string>

namespace veltrane::simboard {

class BoardHost {
public:
    // `log` may be null (no log file). The host stops when `stopFd` becomes readable.
    BoardHost(BoardSetup setup, RequestLogFile* log, int stopFd);

    // Runs the board until stopped. False, with the reason in `error`, when the board
    // could not start (namespace, interface address, sockets).
    bool run(std::string& error);

private:
    BoardSetup setup_;
    RequestLogFile* log_;
    int stopFd_;
};

} // namespace veltrane::simboard
