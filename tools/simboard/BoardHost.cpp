/*
 * Hosts one simulated board on real sockets. Runner::start enters the configured network
 * namespace, settles the interface address, builds the SimulatedBoard and opens a UDP socket and a
 * TCP listener, both tied to the interface. Runner::loop then repeats a fixed cycle: advance the
 * board's clock, follow restarts, send what is due, drop connections that finished closing, then
 * poll the stop descriptor, the UDP socket, the listener and the connections with a timeout set by
 * the next due event. Everything the board answers passes through one time-ordered queue, so bytes
 * leave at the times the board gives. BoardHost::run builds a Runner, starts it and loops.
 */
#include "tools/simboard/BoardHost.h"

#include "tools/simboard/SimulatedBoard.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Passed to posix_spawnp so child programs get this process's environment.
extern char** environ;

namespace veltrane::simboard {

namespace {

    // Upper bound on one poll wait, so the loop runs its cycle at least about once a second even
    // when nothing is due.
    constexpr int kMaxPollMs = 1000;
    // Size of the datagram buffer; recvfrom truncates a longer datagram to this many bytes.
    constexpr std::size_t kReceiveBuffer = 2048;
    // Limit handed to SimulatedBoard::setRequestLogLimit in start.
    constexpr std::size_t kMemoryLogLimit = 1000;

    // A file descriptor owned by one scope.
    class Fd {
    public:
        Fd() = default;
        explicit Fd(int fd)
            : fd_(fd)
        {
        }
        ~Fd() { reset(); }
        // The source is left at -1, so exactly one object closes the descriptor.
        Fd(Fd&& other) noexcept
            : fd_(std::exchange(other.fd_, -1))
        {
        }
        Fd& operator=(Fd&& other) noexcept
        {
            // Without this check a self-move would close the descriptor it is about to keep.
            if (this != &other) {
                reset();
                fd_ = std::exchange(other.fd_, -1);
            }
            return *this;
        }
        int get() const { return fd_; }
        bool valid() const { return fd_ >= 0; }
        // Calling it again on an empty Fd does nothing.
        void reset()
        {
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = -1;
        }

    private:
        int fd_ = -1;
    };

    // Reads errno, so it must be called right after the failing call, before anything else can
    // change errno.
    std::string systemError(const std::string& what)
    {
        return what + ": " + std::strerror(errno);
    }

    uint32_t hostOrder(const link::Ipv4Address& ip)
    {
        return uint32_t { ip[0] } << 24 | uint32_t { ip[1] } << 16 | uint32_t { ip[2] } << 8 | ip[3];
    }

    link::Ipv4Address fromHostOrder(uint32_t ip)
    {
        return { static_cast<uint8_t>(ip >> 24), static_cast<uint8_t>(ip >> 16),
            static_cast<uint8_t>(ip >> 8), static_cast<uint8_t>(ip) };
    }

    // Takes host-order values and stores them in network order.
    sockaddr_in socketAddress(uint32_t ip, uint16_t port)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(ip);
        address.sin_port = htons(port);
        return address;
    }

    std::string cidr(const link::Ipv4Address& ip, const link::Ipv4Address& mask)
    {
        return link::Ipv4ToText(ip) + "/" + std::to_string(std::popcount(hostOrder(mask)));
    }

    // The first IPv4 address of an interface, with its mask.
    bool interfaceAddress(const std::string& name, link::Ipv4Address& ip, link::Ipv4Address& mask)
    {
        // Returns false if getifaddrs fails or no entry matches; ip and mask are then left as they
        // were.
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0)
            return false;
        bool found = false;
        for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
            // Skips entries without an address or netmask, non-IPv4 entries and other interfaces;
            // the loop stops at the first match.
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask || name != a->ifa_name)
                continue;
            ip = fromHostOrder(ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr));
            mask
                = fromHostOrder(ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr));
            found = true;
        }
        freeifaddrs(list);
        return found;
    }

    // Runs a program with an argument vector (never through a shell) and waits for it.
    int runProgram(const std::vector<std::string>& argv)
    {
        // The pointers borrow argv's buffers; argv stays alive because the child is waited for
        // before returning. exec-style calls need char*, the strings are not written.
        std::vector<char*> pointers;
        for (const auto& arg : argv)
            pointers.push_back(const_cast<char*>(arg.c_str()));
        pointers.push_back(nullptr);
        pid_t pid = 0;
        // posix_spawnp searches PATH for argv[0]; a spawn failure reports -1.
        if (posix_spawnp(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0)
            return -1;
        int status = 0;
        // waitpid is retried when a signal interrupts it.
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return -1;
        }
        // A child ended by a signal also gives -1; otherwise its exit code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool setOption(int fd, int level, int name, int value)
    {
        return setsockopt(fd, level, name, &value, sizeof value) == 0;
    }

    bool bindToDevice(int fd, const std::string& device)
    {
        return setsockopt(
                   fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(), static_cast<socklen_t>(device.size()))
            == 0;
    }

    // A queued send: one datagram or one write on a connection.
    struct Outgoing {
        // Due time on the nowMs clock.
        uint64_t atMs = 0;
        // Insertion counter that keeps sends with equal due times in the order they were queued.
        uint64_t order = 0;
        bool tcp = false;
        // Used only for UDP sends; connection is used only when tcp is true.
        sockaddr_in to {};
        ConnectionId connection = 0;
        std::vector<uint8_t> bytes;
    };

    struct Connection {
        Fd fd;
        // Bytes queued for the peer that send has not yet accepted.
        std::vector<uint8_t> unsent;
        bool closing = false; // the board restarted: close once the queued replies are out
    };

    // Owns the board and every socket of one run; all work happens on the calling thread.
    class Runner {
    public:
        // start_ is the zero of nowMs; the board is created with nowMs(), so board and host share
        // that time base.
        Runner(const BoardSetup& setup, RequestLogFile* log, int stopFd)
            : setup_(setup)
            , log_(log)
            , stopFd_(stopFd)
            , start_(std::chrono::steady_clock::now())
        {
        }

        bool start(std::string& error)
        {
            // setns changes the calling thread's namespace, so it must precede the interface
            // lookup and every socket created below.
            if (!setup_.netns.empty()) {
                Fd ns(::open(setup_.netns.c_str(), O_RDONLY | O_CLOEXEC));
                if (!ns.valid() || setns(ns.get(), CLONE_NEWNET) != 0) {
                    error = systemError("cannot enter network namespace " + setup_.netns);
                    return false;
                }
            }
            link::Ipv4Address ip {}, mask {};
            // Looked up even when the scenario gives an address, so moveInterfaceAddress knows
            // which address to delete.
            const bool onInterface = interfaceAddress(setup_.interfaceName, ip, mask);
            if (!setup_.ip && !onInterface) {
                error = "interface " + setup_.interfaceName + " has no IPv4 address";
                return false;
            }
            if (onInterface) {
                interfaceIp_ = ip;
                interfaceMask_ = mask;
            }
            board_ = std::make_unique<SimulatedBoard>(setup_, nowMs());
            // With a scenario address the interface is changed to match it; otherwise the board
            // adopts the interface's address.
            if (setup_.ip)
                moveInterfaceAddress(*setup_.ip, setup_.mask); // an address the scenario gives
            else
                board_->setAddress(ip, mask);
            board_->setRequestLogLimit(kMemoryLogLimit);
            const std::string id = board_->idText();
            // The observer captures this and a copy of id; it is owned by board_, which the Runner
            // owns.
            board_->setRequestObserver([this, id](const RequestLogEntry& entry) {
                // log_ may be null, in which case entries are not written anywhere here.
                if (log_)
                    log_->write(FormatLogLine(id, entry));
            });

            // Non-blocking, so receiveDatagrams can read until recvfrom fails.
            udp_ = Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            // SO_BROADCAST is needed for the INADDR_BROADCAST replies sent by receiveDatagrams.
            if (!udp_.valid() || !setOption(udp_.get(), SOL_SOCKET, SO_REUSEADDR, 1)
                || !setOption(udp_.get(), SOL_SOCKET, SO_BROADCAST, 1)
                || !bindToDevice(udp_.get(), setup_.interfaceName)) {
                error = systemError("UDP socket on " + setup_.interfaceName);
                return false;
            }
            // Bound to any address so broadcasts are received as well as unicast; bindToDevice
            // keeps it to the one interface.
            const sockaddr_in any = socketAddress(INADDR_ANY, kBoardUdpPort);
            if (::bind(udp_.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
                error = systemError("bind UDP 7303");
                return false;
            }
            if (!openListener(error))
                return false;
            std::printf("veltrane-simboard: board %s ready at %s on %s\n", id.c_str(),
                link::Ipv4ToText(board_->address().value_or(link::Ipv4Address {})).c_str(),
                setup_.interfaceName.c_str());
            // Flushed so the ready line appears at once even when stdout is a pipe or file.
            std::fflush(stdout);
            return true;
        }

        void loop()
        {
            for (;;) {
                // The board is advanced first so restarts and newly due transmissions are seen
                // this pass; closeFlushed runs after sendDue so connections that just drained are
                // removed.
                board_->advanceTo(nowMs());
                followRestarts();
                sendDue();
                closeFlushed();

                // Rebuilt each pass because the listener and connections change. Layout: [0] stop
                // descriptor, [1] UDP, then the listener if open, then one entry per connection.
                std::vector<pollfd> fds;
                fds.push_back({ stopFd_, POLLIN, 0 });
                fds.push_back({ udp_.get(), POLLIN, 0 });
                if (listener_.valid())
                    fds.push_back({ listener_.get(), POLLIN, 0 });
                // Connection ids in the same order as their pollfd entries, used to map revents
                // back to a connection.
                std::vector<ConnectionId> order;
                for (auto& [id, c] : connections_) {
                    // Closing connections are not read; they are only polled for writability while
                    // bytes remain.
                    short events = c.closing ? 0 : POLLIN;
                    if (!c.unsent.empty())
                        events |= POLLOUT;
                    fds.push_back({ c.fd.get(), events, 0 });
                    order.push_back(id);
                }
                // An interrupted poll restarts the cycle; any other failure ends the loop, and run
                // still returns true.
                if (::poll(fds.data(), fds.size(), pollTimeout()) < 0) {
                    if (errno == EINTR)
                        continue;
                    std::perror("veltrane-simboard: poll");
                    return;
                }
                // Any event on the stop descriptor ends the loop, including POLLHUP or POLLERR.
                if (fds[0].revents != 0)
                    return; // asked to stop
                if (fds[1].revents & POLLIN)
                    receiveDatagrams();
                std::size_t next = 2;
                if (listener_.valid()) {
                    if (fds[next].revents & POLLIN)
                        acceptConnections();
                    ++next;
                }
                // Connections accepted above are not in order yet and are serviced from the next
                // pass.
                for (std::size_t i = 0; i < order.size(); ++i)
                    serviceConnection(order[i], fds[next + i].revents);
            }
        }

    private:
        uint64_t nowMs() const
        {
            return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start_)
                                             .count());
        }

        // Wakes at the earliest of one second ahead, the queue head, the board's next event and,
        // while a connection is closing, 50 ms ahead. Example: now 1000, queue head 1200, board
        // event 1500 gives 200; a time already past gives 0.
        int pollTimeout() const
        {
            const uint64_t now = nowMs();
            uint64_t wake = now + kMaxPollMs;
            if (!queue_.empty())
                wake = std::min(wake, queue_.front().atMs);
            if (const auto event = board_->nextEventMs())
                wake = std::min(wake, *event);
            for (const auto& [id, c] : connections_) {
                if (c.closing)
                    wake = std::min(wake, now + 50); // re-check soon whether it can close
            }
            return wake <= now ? 0 : static_cast<int>(wake - now);
        }

        bool openListener(std::string& error)
        {
            // On any failure fd's destructor closes the socket; listener_ receives it only on
            // success.
            Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            const sockaddr_in any = socketAddress(INADDR_ANY, kBoardTcpPort);
            if (!fd.valid() || !setOption(fd.get(), SOL_SOCKET, SO_REUSEADDR, 1)
                || !bindToDevice(fd.get(), setup_.interfaceName)
                || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0
                || ::listen(fd.get(), 8) != 0) {
                error = systemError("TCP 7305 listener");
                return false;
            }
            listener_ = std::move(fd);
            return true;
        }

        // A restart silences the listener and ends the connections; coming back, the board
        // takes the address a TCP/IP set gave it.
        void followRestarts()
        {
            // Comparing counts catches any number of restarts since the last pass and handles them
            // once.
            if (board_->restartCount() != restartsSeen_) {
                restartsSeen_ = board_->restartCount();
                listener_.reset();
                for (auto& [id, c] : connections_)
                    c.closing = true;
            }
            // Nothing to do while the restart is still running, or once the listener is back.
            if (board_->restarting() || listener_.valid())
                return;
            // The board's address may have changed while it was down, so the interface is moved
            // before listening again.
            if (const auto ip = board_->address())
                moveInterfaceAddress(*ip, board_->mask());
            std::string error;
            // On failure listener_ stays closed, so this is tried again, and reported again, on
            // every pass.
            if (!openListener(error))
                std::fprintf(stderr, "veltrane-simboard: %s\n", error.c_str());
        }

        // Puts the board's address on its interface in place of the one there.
        void moveInterfaceAddress(const link::Ipv4Address& ip, const link::Ipv4Address& mask)
        {
            // Nothing to do when the interface already holds this address and mask.
            if (interfaceIp_ && *interfaceIp_ == ip && interfaceMask_ == mask)
                return;
            // The result of deleting the old address is not checked.
            if (interfaceIp_)
                runProgram({ "ip", "addr", "del", cidr(*interfaceIp_, interfaceMask_), "dev",
                    setup_.interfaceName });
            // "brd +" makes ip derive the broadcast address from the prefix.
            if (runProgram({ "ip", "addr", "add", cidr(ip, mask), "brd", "+", "dev", setup_.interfaceName })
                != 0)
                std::fprintf(stderr, "veltrane-simboard: ip addr add %s dev %s failed\n",
                    cidr(ip, mask).c_str(), setup_.interfaceName.c_str());
            // Recorded even when the add failed, so the next move deletes this address.
            interfaceIp_ = ip;
            interfaceMask_ = mask;
        }

        void queue(std::vector<Transmission> sent, bool tcp, const sockaddr_in& to, ConnectionId connection)
        {
            for (auto& t : sent) {
                // Each transmission keeps its own due time; all of them share one destination or
                // connection.
                Outgoing out { t.atMs, nextOrder_++, tcp, to, connection, std::move(t.bytes) };
                // upper_bound places the new send after every entry with the same time, so equal
                // times leave in arrival order; e.g. two sends due at 500 queued in turn leave
                // first-queued first.
                const auto at
                    = std::upper_bound(queue_.begin(), queue_.end(), out, [](const auto& a, const auto& b) {
                          return a.atMs != b.atMs ? a.atMs < b.atMs : a.order < b.order;
                      });
                queue_.insert(at, std::move(out));
            }
        }

        void sendDue()
        {
            const uint64_t now = nowMs();
            // Sends every entry whose time has come, oldest first.
            while (!queue_.empty() && queue_.front().atMs <= now) {
                Outgoing out = std::move(queue_.front());
                queue_.erase(queue_.begin());
                // sendto's result is not checked; a failed datagram is lost.
                if (!out.tcp) {
                    ::sendto(udp_.get(), out.bytes.data(), out.bytes.size(), 0,
                        reinterpret_cast<const sockaddr*>(&out.to), sizeof out.to);
                    continue;
                }
                const auto it = connections_.find(out.connection);
                // Bytes for a connection that has already gone are dropped.
                if (it == connections_.end())
                    continue;
                it->second.unsent.insert(it->second.unsent.end(), out.bytes.begin(), out.bytes.end());
                // Appended to whatever is still unsent and written at once; the remainder waits
                // for POLLOUT.
                flush(it->second);
            }
        }

        void flush(Connection& c)
        {
            while (!c.unsent.empty()) {
                const ssize_t n
                    = ::send(c.fd.get(), c.unsent.data(), c.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n <= 0) {
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                        return;
                    c.unsent.clear(); // the peer is gone
                    return;
                }
                // A partial write removes only the accepted bytes, keeping the rest in order.
                c.unsent.erase(c.unsent.begin(), c.unsent.begin() + n);
            }
        }

        void closeFlushed()
        {
            // Erasing closes the socket through Fd's destructor.
            std::erase_if(connections_, [this](const auto& item) {
                const auto& [id, c] = item;
                // Only closing connections with nothing unsent are candidates.
                if (!c.closing || !c.unsent.empty())
                    return false;
                // Queued TCP sends still bound for this connection keep it open, so replies the
                // board produced before a restart still go out.
                return std::none_of(queue_.begin(), queue_.end(),
                    [id = id](const Outgoing& out) { return out.tcp && out.connection == id; });
            });
        }

        void receiveDatagrams()
        {
            std::vector<uint8_t> buffer(kReceiveBuffer);
            // At most 64 datagrams per pass, so the loop returns to its other work even under a
            // steady stream; any recvfrom failure, including an empty socket, ends the batch.
            for (int i = 0; i < 64; ++i) {
                sockaddr_in from {};
                socklen_t length = sizeof from;
                const ssize_t n = ::recvfrom(
                    udp_.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
                if (n < 0)
                    return;
                // Converted to host order for the board.
                const platform::SockAddrIn sender { ntohl(from.sin_addr.s_addr), ntohs(from.sin_port) };
                auto sent = board_->receiveDatagram(
                    nowMs(), sender, std::span<const uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
                // A sender outside the board's subnet has no route back: broadcast to it.
                const sockaddr_in to
                    = board_->sameSubnet(sender.ip) ? from : socketAddress(INADDR_BROADCAST, sender.port);
                // UDP entries use `to`; the connection id 0 is unused for them.
                queue(std::move(sent), false, to, 0);
            }
        }

        void acceptConnections()
        {
            // Accepts until accept4 fails, which on the non-blocking listener includes an empty
            // backlog.
            for (;;) {
                sockaddr_in peer {};
                socklen_t length = sizeof peer;
                Fd fd(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length,
                    SOCK_NONBLOCK | SOCK_CLOEXEC));
                if (!fd.valid())
                    return;
                const ConnectionId id = board_->openConnection(
                    nowMs(), platform::SockAddrIn { ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port) });
                if (id == 0)
                    continue; // restarting: the connection closes at once
                // Replies written apart (the split fault) must leave apart.
                setOption(fd.get(), IPPROTO_TCP, TCP_NODELAY, 1);
                // An id already in the map would have its old socket replaced and closed.
                connections_[id] = Connection { std::move(fd), {}, false };
            }
        }

        void serviceConnection(ConnectionId id, short revents)
        {
            const auto it = connections_.find(id);
            if (it == connections_.end())
                return;
            Connection& c = it->second;
            // Pending bytes are written before reading.
            if ((revents & POLLOUT) && !c.unsent.empty())
                flush(c);
            // POLLHUP and POLLERR also lead to recv, so a closed or failed peer is seen as 0 or an
            // error.
            if (!(revents & (POLLIN | POLLHUP | POLLERR)) || c.closing)
                return;
            // One read may hold part of a request or several; the board gets the raw chunk.
            uint8_t buffer[4096];
            const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return;
            // End of stream or a hard error: the board is told and the connection dropped with any
            // unsent bytes; queued sends for it are then skipped by sendDue.
            if (n <= 0) {
                board_->closeConnection(id);
                connections_.erase(it);
                return;
            }
            auto sent = board_->receiveStream(
                nowMs(), id, std::span<const uint8_t>(buffer, static_cast<std::size_t>(n)));
            // The address is unused for TCP entries; the connection id routes them.
            queue(std::move(sent), true, sockaddr_in {}, id);
        }

        BoardSetup setup_;
        RequestLogFile* log_;
        int stopFd_;
        std::chrono::steady_clock::time_point start_;
        std::unique_ptr<SimulatedBoard> board_;
        Fd udp_;
        Fd listener_;
        std::map<ConnectionId, Connection> connections_;
        std::vector<Outgoing> queue_;
        uint64_t nextOrder_ = 0;
        // Compared with SimulatedBoard::restartCount in followRestarts.
        int restartsSeen_ = 0;
        // Empty when the Runner knows of no address on the interface to delete.
        std::optional<link::Ipv4Address> interfaceIp_;
        link::Ipv4Address interfaceMask_ {};
    };

} // namespace

BoardHost::BoardHost(BoardSetup setup, RequestLogFile* log, int stopFd)
    : setup_(std::move(setup))
    , log_(log)
    , stopFd_(stopFd)
{
}

// Returns true whenever the loop was entered, however it ended.
bool BoardHost::run(std::string& error)
{
    Runner runner(setup_, log_, stopFd_);
    if (!runner.start(error))
        return false;
    runner.loop();
    return true;
}

} // namespace veltrane::simboard
