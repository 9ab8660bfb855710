/*
 * Runs a SimulatedBoard on its own thread inside a lab host, with a UDP socket and a TCP listener
 * both tied to one interface. The constructor starts the thread and blocks until run reports
 * either open sockets or a failure; the destructor wakes the thread through an eventfd and joins
 * it. On the thread, loop polls the sockets, hands each datagram or stream chunk to the board
 * under mutex_, and keeps the board's timed replies in outgoing_ until sendDue sends them. The
 * test thread reaches the board only through with, which takes the same mutex.
 */
#pragma once
// A simulated LAN board on real sockets inside a lab host, run on a thread of the test
// process, so that the test can read what the board received, byte for byte, and the
// firmware image it put together. The board answers discovery and configuration on
// UDP 7303 and configuration on TCP 7305 of one interface, as veltrane-simboard does;
// it never restarts (the setups given here turn restarts off).

#include "tools/netlab/NetLab.h"
#include "tools/simboard/SimulatedBoard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace veltrane::test {

class LabBoard {
public:
    // Starts the board on `host`'s interface `setup.interfaceName`; returns once its
    // sockets are open. The setup must carry the board's address.
    LabBoard(const netlab::NetLab& lab, const std::string& host, simboard::BoardSetup setup)
        : stop_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
        , start_(std::chrono::steady_clock::now())
    {
        // Restarts are forced off whatever the caller passed, since run opens the sockets once and
        // never reopens them.
        setup.restartAfterSetMs = -1;
        setup.restartAfterFirmware = false;
        board_ = std::make_unique<simboard::SimulatedBoard>(setup, 0);
        // The thread keeps a reference to lab until run returns, so the lab must outlive this
        // object; host and the interface name are copied into the lambda.
        thread_ = std::thread([this, &lab, host, device = setup.interfaceName] { run(lab, host, device); });
        std::unique_lock lock(mutex_);
        started_.wait(lock, [this] { return state_ != State::Starting; });
        // On failure run has already returned, so this join does not wait on the loop, and it must
        // come before the throw because destroying a joinable std::thread terminates the process.
        if (state_ != State::Running) {
            lock.unlock();
            thread_.join();
            throw std::runtime_error("lab board on " + host + ": " + error_);
        }
    }

    ~LabBoard()
    {
        // Any write makes the eventfd readable, which loop sees in its first poll slot and
        // returns; the write result is ignored since the join follows either way.
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stop_, &one, sizeof one);
        if (thread_.joinable())
            thread_.join();
        ::close(stop_);
    }

    LabBoard(const LabBoard&) = delete;
    LabBoard& operator=(const LabBoard&) = delete;

    // Runs `f` on the board while its thread stands still.
    template <class F> auto with(F f)
    {
        // loop holds mutex_ for the whole of each pass's event handling and drops it only while
        // polling, so f runs between passes and never sees a half-handled request.
        std::lock_guard lock(mutex_);
        return f(*board_);
    }

    std::vector<simboard::RequestLogEntry> requests()
    {
        return with([](simboard::SimulatedBoard& b) {
            return std::vector<simboard::RequestLogEntry>(b.requestLog().begin(), b.requestLog().end());
        });
    }

    std::vector<uint8_t> firmwareImage()
    {
        return with([](simboard::SimulatedBoard& b) { return b.firmwareImage(); });
    }

    // The board's clock, on which its request log is kept: milliseconds since it started.
    // A datagram is logged at the moment the kernel took it in, however late the board's
    // thread then got to it.
    uint64_t clockMs() const { return nowMs(); }

private:
    enum class State { Starting, Running, Failed };

    // A reply held until atMs on the board's clock; to is used only for datagrams, and connection
    // replies leave it empty.
    struct Outgoing {
        uint64_t atMs = 0;
        int fd = -1; // the connection, or -1 for a datagram
        sockaddr_in to {};
        std::vector<uint8_t> bytes;
    };

    uint64_t nowMs() const
    {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
                .count());
    }

    // Builds the message from errno, so it belongs straight after the failing call; it wakes the
    // constructor, which then joins and throws.
    void fail(const std::string& what)
    {
        std::lock_guard lock(mutex_);
        error_ = what + ": " + std::strerror(errno);
        state_ = State::Failed;
        started_.notify_all();
    }

    static sockaddr_in address(uint32_t ip, uint16_t port)
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(ip);
        a.sin_port = htons(port);
        return a;
    }

    // Binding to the wildcard address lets broadcast discovery datagrams in, while SO_BINDTODEVICE
    // limits the socket to one interface; with SO_REUSEADDR this lets two boards in one host, one
    // per interface, share the port. SO_BROADCAST lets replies go to the broadcast address. Any
    // failing step closes the socket and yields -1.
    static int boundSocket(int type, uint16_t port, const std::string& device)
    {
        const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        const sockaddr_in any = address(INADDR_ANY, port);
        if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
            || setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0
            || setsockopt(
                   fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(), static_cast<socklen_t>(device.size()))
                != 0
            || ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        return fd;
    }

    void run(const netlab::NetLab& lab, const std::string& host, const std::string& device)
    {
        // Puts this thread in the lab host for the rest of run, so every socket below belongs to
        // that host.
        netlab::NetLab::Enter in(lab, host);
        const int udp = boundSocket(SOCK_DGRAM, simboard::kBoardUdpPort, device);
        const int on = 1;
        // SO_TIMESTAMPNS makes each datagram carry the kernel's receive time, which arrivalMs
        // turns into the board's clock.
        if (udp < 0 || setsockopt(udp, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
            return fail("UDP 7303");
        const int listener = boundSocket(SOCK_STREAM, simboard::kBoardTcpPort, device);
        if (listener < 0 || ::listen(listener, 8) != 0) {
            ::close(udp);
            return fail("TCP 7305");
        }
        {
            std::lock_guard lock(mutex_);
            state_ = State::Running;
            started_.notify_all();
        }
        loop(udp, listener);
        for (const auto& [fd, id] : connections_)
            ::close(fd);
        ::close(listener);
        ::close(udp);
    }

    // Each pass sends what is due, then polls the stop eventfd, the UDP socket and the listener in
    // slots 0 to 2, and the connections from slot 3 on.
    void loop(int udp, int listener)
    {
        for (;;) {
            sendDue(udp);
            std::vector<pollfd> fds { { stop_, POLLIN, 0 }, { udp, POLLIN, 0 }, { listener, POLLIN, 0 } };
            for (const auto& [fd, id] : connections_)
                fds.push_back({ fd, POLLIN, 0 });
            // Poll waits at most 100 ms, less if a reply falls due sooner: with the first reply at
            // 250 and now at 180 it waits 70 ms, and an overdue reply makes the inner min give 0,
            // so poll returns at once.
            int timeout = 100;
            if (!outgoing_.empty())
                timeout = static_cast<int>(std::min<uint64_t>(
                    100, outgoing_.front().atMs - std::min(outgoing_.front().atMs, nowMs())));
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
                return;
            if (fds[0].revents)
                return;
            std::lock_guard lock(mutex_);
            // The board is advanced every pass, even one woken only by the timeout, so its timers
            // move at least every 100 ms.
            board_->advanceTo(nowMs());
            if (fds[1].revents & POLLIN)
                receiveDatagrams(udp);
            if (fds[2].revents & POLLIN)
                acceptConnections(listener);
            // fds was built before accepting, so new connections are polled from the next pass.
            for (std::size_t i = 3; i < fds.size(); ++i)
                if (fds[i].revents)
                    serviceConnection(fds[i].fd);
        }
    }

    // upper_bound keeps outgoing_ sorted by atMs and places a new reply after those with the same
    // time: queued times 10, 20, 20 and a new 20 give 10, 20, 20, 20 with the new one last, so
    // equal times leave in the board's order.
    void queue(std::vector<simboard::Transmission> sent, int fd, const sockaddr_in& to)
    {
        for (auto& t : sent) {
            Outgoing out { t.atMs, fd, to, std::move(t.bytes) };
            const auto at = std::upper_bound(outgoing_.begin(), outgoing_.end(), out,
                [](const Outgoing& a, const Outgoing& b) { return a.atMs < b.atMs; });
            outgoing_.insert(at, std::move(out));
        }
    }

    // Sends every reply whose time has come, earliest first; a datagram's send result is ignored,
    // and a reply for a connection that has since closed is dropped.
    void sendDue(int udp)
    {
        const uint64_t now = nowMs();
        while (!outgoing_.empty() && outgoing_.front().atMs <= now) {
            const Outgoing out = std::move(outgoing_.front());
            outgoing_.erase(outgoing_.begin());
            if (out.fd < 0) {
                ::sendto(udp, out.bytes.data(), out.bytes.size(), 0,
                    reinterpret_cast<const sockaddr*>(&out.to), sizeof out.to);
                continue;
            }
            if (!connections_.contains(out.fd))
                continue;
            // Replies are small and the program reads them at once; a blocking write is enough.
            std::size_t done = 0;
            // On EAGAIN or EINTR it waits up to 100 ms for room and tries again; any other error
            // or a zero-byte send gives up on the rest of that reply.
            while (done < out.bytes.size()) {
                const ssize_t n
                    = ::send(out.fd, out.bytes.data() + done, out.bytes.size() - done, MSG_NOSIGNAL);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    pollfd p { out.fd, POLLOUT, 0 };
                    ::poll(&p, 1, 100);
                    continue;
                }
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
        }
    }

    // When the kernel took in the datagram `message` came with, on the board's clock.
    uint64_t arrivalMs(msghdr& message) const
    {
        // The kernel stamp is on the realtime clock, so the code measures how old it is there and
        // goes back that far from steady now: a stamp 45 ms old, read at 1000 ms on the board's
        // clock, gives 955.
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
                continue;
            timespec stamp {};
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            timespec now {};
            clock_gettime(CLOCK_REALTIME, &now);
            const auto steadyNow = std::chrono::steady_clock::now();
            // Seconds and nanoseconds are differenced apart and added, so now 13.1 s and stamp
            // 12.9 s give 1 s minus 800 ms, that is 200 ms.
            const auto lag = std::chrono::seconds(now.tv_sec - stamp.tv_sec)
                + std::chrono::nanoseconds(now.tv_nsec - stamp.tv_nsec);
            // A negative lag from the realtime clock stepping back counts as zero.
            const auto arrived = steadyNow - std::max(lag, decltype(lag)::zero());
            return static_cast<uint64_t>(std::max<int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(arrived - start_).count()));
        }
        return nowMs();
    }

    void receiveDatagrams(int udp)
    {
        // At most 64 datagrams per pass, so a flood cannot keep the loop from the connections and
        // the stop event; recvmsg on the nonblocking socket fails once the queue is empty.
        for (int i = 0; i < 64; ++i) {
            uint8_t buffer[2048];
            sockaddr_in from {};
            iovec data { buffer, sizeof buffer };
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
            msghdr message {};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(udp, &message, 0);
            if (n < 0)
                return;
            const platform::SockAddrIn sender { ntohl(from.sin_addr.s_addr), ntohs(from.sin_port) };
            auto sent = board_->receiveDatagram(
                arrivalMs(message), sender, std::span<const uint8_t>(buffer, static_cast<std::size_t>(n)));
            // A sender outside the board's subnet has no route back: the board broadcasts.
            const sockaddr_in to
                = board_->sameSubnet(sender.ip) ? from : address(INADDR_BROADCAST, sender.port);
            queue(std::move(sent), -1, to);
        }
    }

    void acceptConnections(int listener)
    {
        for (;;) {
            sockaddr_in peer {};
            socklen_t length = sizeof peer;
            const int fd = ::accept4(
                listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            const simboard::ConnectionId id = board_->openConnection(
                nowMs(), platform::SockAddrIn { ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port) });
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            connections_[fd] = id;
        }
    }

    void serviceConnection(int fd)
    {
        uint8_t buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // Zero bytes means the peer closed, and other errors are handled the same way: the board
        // is told, the entry dropped and queued replies for this descriptor discarded, since the
        // next accepted connection may get the same number and would otherwise receive them.
        if (n <= 0) {
            board_->closeConnection(connections_[fd]);
            connections_.erase(fd);
            std::erase_if(outgoing_, [fd](const Outgoing& o) { return o.fd == fd; });
            ::close(fd);
            return;
        }
        // Stream bytes are stamped with the time they are read, not with a kernel receive time as
        // datagrams are.
        auto sent = board_->receiveStream(nowMs(), connections_[fd], std::span<const uint8_t>(buffer, n));
        queue(std::move(sent), fd, {});
    }

    int stop_;
    std::chrono::steady_clock::time_point start_;
    // Guards state_, error_ and the board; connections_ and outgoing_ are used only on the board's
    // thread.
    std::mutex mutex_;
    std::condition_variable started_;
    State state_ = State::Starting;
    std::string error_;
    std::unique_ptr<simboard::SimulatedBoard> board_;
    std::map<int, simboard::ConnectionId> connections_;
    std::vector<Outgoing> outgoing_;
    std::thread thread_;
};

} // namespace veltrane::test
