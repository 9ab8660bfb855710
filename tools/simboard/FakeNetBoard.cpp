/*
 * Connects one SimulatedBoard to the in-memory FakeNet by registering a UDP peer and a TCP
 * listener at the board's address, both served by a shared State. Datagrams and stream bytes go
 * from the fake network's handlers into the board, and the board's timed transmissions come back
 * as replies or chunks delayed relative to the arrival time. After each handled request, follow()
 * compares the board's restart count, silence and address with what the network was last told. It
 * then schedules wakes on the network's clock, so restarts, address moves and listener modes
 * happen at the board's own event times.
 */
#include "tools/simboard/FakeNetBoard.h"

#include "link/Discoveryrecords.h"

#include <map>
#include <set>
#include <stdexcept>
#include <utility>

namespace veltrane::simboard {

namespace {

    uint32_t hostOrder(const link::Ipv4Address& ip)
    {
        return uint32_t { ip[0] } << 24 | uint32_t { ip[1] } << 16 | uint32_t { ip[2] } << 8 | ip[3];
    }

} // namespace

// The fake network calls back into this state from its handlers and scheduled
// actions; they hold it weakly, so a board that is gone is simply not served.
struct FakeNetBoard::State : std::enable_shared_from_this<FakeNetBoard::State> {
    // The board gets the fake network's current time so its clock and idle timers start on the
    // same virtual clock.
    State(platform::FakeNet& n, std::string a, BoardSetup setup)
        : net(n)
        , adapter(std::move(a))
        , board(std::move(setup), n.nowMs())
    {
    }

    platform::FakeNet& net;
    std::string adapter;
    SimulatedBoard board;
    // -1 means not registered; detach() checks this before removing.
    platform::FakePeerId udpPeer = -1;
    platform::FakePeerId tcpListener = -1;
    // Host-order address the peer and listener are registered at; follow() compares the board's
    // current address with it to see when both must move.
    uint32_t attachedIp = 0;
    // True while the listener is switched to Refuse because the board is silent.
    bool refusing = false;
    // The board's restart count when follow() last ran; a change means the board dropped every
    // connection.
    int restartsSeen = 0;
    // Maps a client's ip and port to the board's ConnectionId, so each TCP client endpoint keeps
    // one board connection across several stream deliveries.
    std::map<std::pair<uint32_t, uint16_t>, ConnectionId> connections;
    // Moments that already have a wake scheduled, so repeated follow() calls do not pile up
    // duplicate callbacks.
    std::set<uint64_t> wakes;

    void attach()
    {
        // The constructor requires a setup address, so the zero fallback only applies if the board
        // has none.
        attachedIp = hostOrder(board.address().value_or(link::Ipv4Address {}));
        std::weak_ptr<State> weak = weak_from_this();
        udpPeer = net.addUdpPeer(
            adapter, attachedIp, kBoardUdpPort, [weak](const platform::FakeDatagram& datagram) {
                const auto self = weak.lock();
                // A board destroyed before the network delivers gets an empty reply list instead
                // of a dangling call.
                return self ? self->onDatagram(datagram) : std::vector<platform::FakeReply> {};
            });
        tcpListener = net.addTcpListener(platform::SockAddrIn { attachedIp, kBoardTcpPort },
            platform::FakeConnectMode::Accept,
            [weak](const std::vector<uint8_t>& received, const platform::SockAddrIn& client) {
                const auto self = weak.lock();
                return self ? self->onStream(received, client) : std::vector<platform::FakeChunk> {};
            });
        // The listener was just created in Accept mode, so any refusal from before a move no
        // longer applies.
        refusing = false;
    }

    void detach()
    {
        if (udpPeer >= 0)
            net.removeUdpPeer(udpPeer);
        if (tcpListener >= 0)
            net.removeTcpListener(tcpListener);
        udpPeer = tcpListener = -1;
    }

    // Follows the board's restarts: refuse connections while it is silent. Moving to a
    // new address replaces the peer and the listener, which is never done from inside
    // their own handlers: only from a scheduled wake.
    void follow(bool mayReattach)
    {
        // Board-side connection ids are gone after a restart; clearing the map makes onStream open
        // new ones.
        if (board.restartCount() != restartsSeen) {
            restartsSeen = board.restartCount();
            connections.clear();
        }
        if (board.restarting() && !refusing) {
            net.setTcpListenerMode(tcpListener, platform::FakeConnectMode::Refuse);
            refusing = true;
        }
        if (!board.restarting()) {
            const uint32_t ip = hostOrder(board.address().value_or(link::Ipv4Address {}));
            if (ip != attachedIp) {
                if (mayReattach) {
                    detach();
                    attach();
                } else {
                    scheduleWake(net.nowMs()); // runs after this handler returns
                }
            } else if (refusing) {
                net.setTcpListenerMode(tcpListener, platform::FakeConnectMode::Accept);
                refusing = false;
            }
        }
        // Keeps a wake pending for the board's next restart or return, so state changes happen
        // even when no traffic arrives.
        if (const auto next = board.nextEventMs())
            scheduleWake(*next);
    }

    void scheduleWake(uint64_t atMs)
    {
        if (!wakes.insert(atMs).second)
            return; // one wake per moment is enough
        std::weak_ptr<State> weak = weak_from_this();
        net.scheduleAt(atMs, [weak, atMs] {
            if (const auto self = weak.lock()) {
                // Erased before advancing so that follow() may schedule a new wake at a later
                // moment without it being taken for a duplicate.
                self->wakes.erase(atMs);
                self->board.advanceTo(atMs);
                self->follow(true);
            }
        });
    }

    // Hands a datagram to the board at its arrival time and turns each transmission into a reply
    // delayed relative to that time.
    std::vector<platform::FakeReply> onDatagram(const platform::FakeDatagram& datagram)
    {
        const uint64_t now = datagram.atMs;
        const auto sent = board.receiveDatagram(now, datagram.from, datagram.bytes);
        // A sender outside the board's subnet has no route back: the board broadcasts.
        std::optional<platform::SockAddrIn> to;
        if (!board.sameSubnet(datagram.from.ip))
            to = platform::SockAddrIn { platform::kBroadcastIp, datagram.from.port };
        std::vector<platform::FakeReply> replies;
        // The delay is relative to arrival, e.g. a transmission at 1500 ms for a datagram at 1000
        // ms leaves after 500 ms; `to` stays empty for a sender inside the subnet.
        for (const auto& t : sent)
            replies.push_back(platform::FakeReply { t.bytes, static_cast<int>(t.atMs - now), to });
        follow(false);
        return replies;
    }

    std::vector<platform::FakeChunk> onStream(
        const std::vector<uint8_t>& received, const platform::SockAddrIn& client)
    {
        const uint64_t now = net.nowMs();
        board.advanceTo(now);
        const auto key = std::make_pair(client.ip, client.port);
        auto it = connections.find(key);
        // A connection the board no longer knows, such as one from before a restart, is replaced
        // by a fresh one for the same client endpoint.
        if (it == connections.end() || !board.connectionOpen(it->second)) {
            const ConnectionId id = board.openConnection(now, client);
            // The board refuses connections while it is silent, so the bytes get no answer.
            if (id == 0)
                return {};
            it = connections.insert_or_assign(key, id).first;
        }
        // Taken before the request runs so that a restart caused by this request can be told apart
        // from earlier ones.
        const int restartsBefore = board.restartCount();
        const auto sent = board.receiveStream(now, it->second, received);
        std::vector<platform::FakeChunk> chunks;
        for (const auto& t : sent)
            chunks.push_back(platform::FakeChunk { t.bytes, static_cast<int>(t.atMs - now) });
        // A board that restarts drops its connections once its reply is out.
        if (board.restartCount() != restartsBefore && !chunks.empty())
            chunks.back().then = platform::FakeChunk::Then::Close;
        follow(false);
        return chunks;
    }
};

// Throws without an address because the peer and listener must be registered somewhere from the
// start.
FakeNetBoard::FakeNetBoard(platform::FakeNet& net, const std::string& adapter, BoardSetup setup)
{
    if (!setup.ip)
        throw std::invalid_argument("FakeNetBoard: the board needs an address");
    state_ = std::make_shared<State>(net, adapter, std::move(setup));
    state_->attach();
}

// Unregisters from the network so no more handlers call in; scheduled wakes find the State gone
// through their weak pointers.
FakeNetBoard::~FakeNetBoard()
{
    state_->detach();
}

SimulatedBoard& FakeNetBoard::board()
{
    return state_->board;
}

// Reports where the peer is registered, which lags the board's new address until the next wake
// reattaches it.
platform::SockAddrIn FakeNetBoard::udpAddress() const
{
    return platform::SockAddrIn { state_->attachedIp, kBoardUdpPort };
}

} // namespace veltrane::simboard
