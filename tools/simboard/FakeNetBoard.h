// A simulated LAN board attached to the in-memory network of the link layer's tests:
// a UDP peer on port 7303 and a TCP listener on port 7305 at the board's address, both
// served by one SimulatedBoard on the fake network's virtual clock. Restarts refuse
// connections while the board is silent and move both to the new address afterwards.
#pragma once

#include "tests/support/FakeNet.h"
#include "tools/simboard/SimulatedBoard.h"

#include <memory>
#include <string>

namespace veltrane::simboard {

// The board must be destroyed before the fake network it is attached to.
class FakeNetBoard {
public:
    // `adapter` names the fake network's segment; the setup must give the board's address.
    FakeNetBoard(platform::FakeNet& net, const std::string& adapter, BoardSetup setup);
    ~FakeNetBoard();
    FakeNetBoard(const FakeNetBoard&) = delete;
    FakeNetBoard& operator=(const FakeNetBoard&) = delete;

    SimulatedBoard& board();
    // The address the board is attached at now.
    platform::SockAddrIn udpAddress() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace veltrane::simboard
