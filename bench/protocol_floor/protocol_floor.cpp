// The protocol's floor for the idle CPU of discovery: a small program that does only what
// discovery asks of one adapter, with nothing of the program around it: five broadcasts
// 500 ms apart, the replies drained in batches as they come (3 s for the first valid one,
// 0.5 s after the last), each checked and its server counted once, a 50-ms pause, then the
// 5-s pause, again and again. No window, no threads, no tree, no address watch.
//
// It prints one line per pass ("pass N: K servers") and runs until it is ended (SIGTERM).
//
//   veltrane-protocol-floor INTERFACE

#include "link/Discoveryrecords.h"

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace link = veltrane::link;

// The same port serves as the local bind and as the broadcast destination.
constexpr uint16_t kPort = 7303;
constexpr int kSends = 5;
constexpr auto kSendPause = std::chrono::milliseconds(500);
// A pass sends for about 2 s (five sends, four 500-ms pauses between them). It then waits up to 3
// s for the first valid reply, and each batch that holds a valid reply moves the end to 0.5 s
// after that batch.
constexpr auto kFirstWait = std::chrono::milliseconds(3000);
constexpr auto kNextWait = std::chrono::milliseconds(500);
constexpr auto kEndPause = std::chrono::milliseconds(50);
constexpr auto kPassPause = std::chrono::milliseconds(5000);
// One recvmmsg call takes up to 64 datagrams, each into its own 1024-byte slot; anything longer is
// truncated to the slot.
constexpr std::size_t kBatch = 64;
constexpr std::size_t kDatagram = 1024;

// Written by the signal handler and read by the main loop; sig_atomic_t keeps that single write
// valid from a handler.
volatile sig_atomic_t g_stop = 0;

void onTerminate(int)
{
    g_stop = 1;
}

// Sleeps unless a terminate came; false then.
bool pause(Clock::duration length)
{
    // Sleeps until the deadline, checking the stop flag before each sleep; a stop that comes
    // mid-sleep is seen after that sleep.
    const auto end = Clock::now() + length;
    while (!g_stop && Clock::now() < end)
        std::this_thread::sleep_for(end - Clock::now());
    return !g_stop;
}

// Reads the address as text from sysfs. The bytes stay zeroed unless all six hex fields parse;
// "02:67:00:00:00:01", for example, gives 02 67 00 00 00 01.
link::MacBytes interfaceMac(const std::string& ifname)
{
    link::MacBytes mac {};
    std::ifstream in("/sys/class/net/" + ifname + "/address");
    std::string text;
    in >> text;
    unsigned bytes[6] = {};
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4],
            &bytes[5])
        == 6)
        std::transform(std::begin(bytes), std::end(bytes), mac.begin(), [](unsigned b) { return uint8_t(b); });
    return mac;
}

int openSocket(const std::string& ifname)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    const int buffer = 5 * 1024 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // SO_RCVBUFFORCE needs the CAP_NET_ADMIN capability; without it, SO_RCVBUF asks for the same 5
    // MiB, which the kernel caps at its limit. Failures of these options are ignored, and only
    // socket and bind failures return -1.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // Binding to the device limits sends and receives to the named interface.
    setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, ifname.c_str(), static_cast<socklen_t>(ifname.size()));
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(kPort);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int main(int argc, char** argv)
{
    // Line buffering makes each "pass" line appear as soon as it is printed, even when stdout is a
    // pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc != 2) {
        std::fprintf(stderr, "usage: veltrane-protocol-floor INTERFACE\n");
        return 2;
    }
    const std::string ifname = argv[1];
    // No flags are set, so a signal that interrupts poll makes it fail; the loop then skips the
    // batch and sees g_stop.
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    const int fd = openSocket(ifname);
    if (fd < 0) {
        std::perror("socket");
        return 1;
    }
    const link::MacBytes mac = interfaceMac(ifname);
    sockaddr_in broadcast {};
    broadcast.sin_family = AF_INET;
    broadcast.sin_port = htons(kPort);
    broadcast.sin_addr.s_addr = htonl(INADDR_BROADCAST);

    std::vector<uint8_t> buffers(kBatch * kDatagram);
    std::array<mmsghdr, kBatch> messages {};
    std::array<iovec, kBatch> parts {};
    std::array<sockaddr_in, kBatch> senders {};
    std::vector<link::TDiscoveredServer> servers;
    std::unordered_set<std::string> ids;
    uint32_t sequence = 0;
    for (int pass = 1; !g_stop; ++pass) {
        // One stamp covers the pass's five requests, while the sequence number keeps rising across
        // passes.
        const link::TClockStamp stamp = link::MakeClockStamp();
        for (int send = 0; send < kSends && !g_stop; ++send) {
            const auto request = link::BuildDiscoveryRequest(mac, stamp, sequence++);
            sendto(fd, request.data(), request.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&broadcast),
                sizeof broadcast);
            if (send + 1 < kSends)
                pause(kSendPause);
        }
        // The list and the ids are reset each pass, so each printed count holds only that pass's
        // replies.
        servers.clear();
        ids.clear();
        auto waitEnd = Clock::now() + kFirstWait;
        for (auto now = Clock::now(); !g_stop && now < waitEnd; now = Clock::now()) {
            pollfd readable { fd, POLLIN, 0 };
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(waitEnd - now).count();
            // The extra millisecond keeps truncation from giving a timeout of 0 just before the
            // deadline (0.4 ms left becomes 1). On a timeout or an error, the loop rechecks the
            // deadline.
            if (poll(&readable, 1, static_cast<int>(left) + 1) <= 0)
                continue;
            bool answered = false;
            for (;;) {
                // The headers are rebuilt before every call, because recvmmsg overwrites
                // msg_namelen and msg_len.
                for (std::size_t i = 0; i < kBatch; ++i) {
                    parts[i] = iovec { buffers.data() + i * kDatagram, kDatagram };
                    messages[i].msg_hdr = msghdr {};
                    messages[i].msg_hdr.msg_name = &senders[i];
                    messages[i].msg_hdr.msg_namelen = sizeof senders[i];
                    messages[i].msg_hdr.msg_iov = &parts[i];
                    messages[i].msg_hdr.msg_iovlen = 1;
                }
                // MSG_DONTWAIT drains only what is already queued; 0 or an error ends the drain.
                const int n = recvmmsg(fd, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
                if (n <= 0)
                    break;
                for (int i = 0; i < n; ++i) {
                    const auto from = link::Ipv4FromHostOrder(ntohl(senders[i].sin_addr.s_addr));
                    const auto server = link::ParseDiscoveryReply(
                        std::span<const uint8_t>(buffers.data() + i * kDatagram, messages[i].msg_len), 0, from, 0);
                    // Invalid replies are skipped and do not extend the wait.
                    if (!server)
                        continue;
                    answered = true;
                    // Servers are deduplicated by the bytes of their Id, so a server that answers
                    // all five requests is counted once.
                    if (ids.insert(std::string(server->Id.begin(), server->Id.end())).second)
                        servers.push_back(*server);
                }
                // A batch smaller than 64 means the queue is empty, so the drain ends without
                // another call.
                if (static_cast<std::size_t>(n) < kBatch)
                    break;
            }
            // For example, a valid batch 1.2 s into the wait moves the end to about 1.7 s.
            if (answered)
                waitEnd = Clock::now() + kNextWait;
        }
        pause(kEndPause);
        std::printf("pass %d: %zu servers\n", pass, servers.size());
        pause(kPassPause);
    }
    close(fd);
    return 0;
}
