/*
 * Serves IPP requests over HTTP on a Unix socket in a fresh temporary folder, for tests of a print
 * client. One thread accepts connections and starts a thread for each client; each client thread
 * reads HTTP requests, parses the body, records it and sends back what the answer function
 * returns, or nothing. The destructor writes one byte to the stop pipe that nothing reads, so
 * every later poll in readable and in paced send sees it and returns, which ends all threads
 * before they are joined.
 */
#include "tests/support/FakeCupsScheduler.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace veltrane::testing {

namespace ipp {

    std::string IdleQueueAnswer(const Request& request, const std::string& queue, int32_t subscription)
    {
        // The answer carries the request's id; only these two operations get an attribute group,
        // and any other operation gets none added.
        Writer answer(static_cast<uint16_t>(request.requestId));
        if (request.operation == kGetPrinterAttributes)
            answer.group(kPrinterGroup)
                .text(kName, "printer-name", queue)
                .text(kUri, "device-uri", "usb://Ostrander/Laser")
                .integer(kEnum, "printer-state", 3)
                .text(kKeyword, "printer-state-reasons", "none");
        else if (request.operation == kCreatePrinterSubscriptions)
            answer.group(kSubscriptionGroup).integer(kInteger, "notify-subscription-id", subscription);
        return answer.finish();
    }

    std::string IdleQueueAnswer(const Request& request, std::atomic<int32_t>& subscriptions)
    {
        // A subscription request increments the counter before its value is used, so a counter at
        // 0 gives id 1 to the first and 2 to the second; other requests report the current value.
        return IdleQueueAnswer(request, "Lab_Laser",
            request.operation == kCreatePrinterSubscriptions ? ++subscriptions : subscriptions.load());
    }

} // namespace ipp

namespace {
    // Where the sockets the fake scheduler accepts are moved to.
    constexpr int kFirstAcceptedFd = 1000;
} // namespace

FakeCupsScheduler::FakeCupsScheduler(Answer answer)
    : answer_(std::move(answer))
{
    char folder[] = "/tmp/veltrane-fakecups-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so folder_ holds the real path; the socket inside goes
    // with the folder in the destructor.
    if (mkdtemp(folder) == nullptr)
        throw std::runtime_error("no temporary folder");
    folder_ = folder;
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener_, 32) != 0)
        throw std::runtime_error("cannot listen on " + socketPath());
    // The pipe must exist before the thread starts, since serve polls its read end.
    if (::pipe2(stop_, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    thread_ = std::thread([this] { serve(); });
}

FakeCupsScheduler::~FakeCupsScheduler()
{
    const char byte = 0;
    // serve's thread is joined first, so clients_ has stopped growing when its threads are joined;
    // descriptors are closed only after no thread uses them.
    [[maybe_unused]] const auto written = ::write(stop_[1], &byte, 1);
    thread_.join();
    for (std::thread& client : clients_)
        client.join();
    for (const int fd : { listener_, stop_[0], stop_[1] })
        ::close(fd);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::vector<ipp::Request> FakeCupsScheduler::requests()
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeCupsScheduler::asked(uint16_t operation)
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(),
        [operation](const ipp::Request& request) { return request.operation == operation; }));
}

bool FakeCupsScheduler::readable(int fd)
{
    pollfd fds[2] = { { fd, POLLIN, 0 }, { stop_[0], POLLIN, 0 } };
    while (::poll(fds, 2, -1) < 0)
        if (errno != EINTR)
            return false;
    // True only when fd is readable and the stop pipe is not; poll waits without limit and is
    // restarted on EINTR.
    return (fds[1].revents & POLLIN) == 0;
}

void FakeCupsScheduler::serve()
{
    while (readable(listener_)) {
        const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0)
            continue;
        // F_DUPFD_CLOEXEC gives the lowest free descriptor at or above 1000; if that fails the
        // connection is dropped.
        const int client = ::fcntl(accepted, F_DUPFD_CLOEXEC, kFirstAcceptedFd);
        ::close(accepted);
        if (client < 0)
            continue;
        ++accepted_;
        // No client thread is joined before the destructor, so clients_ keeps one thread per
        // connection for the scheduler's lifetime.
        clients_.emplace_back([this, client] {
            converse(client);
            ::close(client);
        });
    }
}

void FakeCupsScheduler::converse(int client)
{
    std::string buffer;
    for (;;) {
        std::size_t headerEnd = std::string::npos;
        // The header ends at the first blank line; bytes after it stay in buffer as the start of
        // the body or of a following request.
        while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!receive(client, buffer))
                return;
        const std::string header = buffer.substr(0, headerEnd);
        buffer.erase(0, headerEnd + 4);
        std::size_t length = 0;
        if (const std::size_t at = header.find("Content-Length: "); at != std::string::npos)
            length = std::strtoul(header.c_str() + at + 16, nullptr, 10);
        if (header.find("Expect: 100-continue") != std::string::npos)
            send(client, "HTTP/1.1 100 Continue\r\n\r\n");
        while (buffer.size() < length)
            if (!receive(client, buffer))
                return;
        // Only the first length bytes are the body; a request that fails to parse closes the
        // connection without an answer.
        const std::optional<ipp::Request> request = ipp::Parse(buffer.substr(0, length));
        buffer.erase(0, length);
        if (!request)
            return;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(*request);
        }
        const std::optional<std::string> body = answer_(*request);
        // No further request on this connection is answered; reading goes on until the client
        // closes or the scheduler stops.
        if (!body) {
            // Silent: the request is kept until the program gives up on it.
            while (receive(client, buffer)) { }
            return;
        }
        // An answer that starts with a status line goes out as it is.
        if (body->starts_with("HTTP/"))
            send(client, *body);
        else
            send(client,
                "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: "
                    + std::to_string(body->size()) + "\r\n\r\n" + *body);
    }
}

bool FakeCupsScheduler::receive(int client, std::string& buffer)
{
    if (!readable(client))
        return false;
    char bytes[4096];
    const ssize_t got = ::recv(client, bytes, sizeof bytes, 0);
    if (got <= 0)
        return false;
    buffer.append(bytes, static_cast<std::size_t>(got));
    return true;
}

void FakeCupsScheduler::send(int client, const std::string& text)
{
    // Read once per answer; a positive value sends one byte per interval of that many
    // milliseconds.
    const int pace = trickleMs_;
    if (pace <= 0) {
        [[maybe_unused]] const auto sent = ::send(client, text.data(), text.size(), MSG_NOSIGNAL);
        return;
    }
    // Until the answer is out, the client has gone or the scheduler stops.
    pollfd stop = { stop_[0], POLLIN, 0 };
    // poll returns 0 when the interval passes with no stop byte, so the loop goes on; a stop byte,
    // a poll error or a failed send ends the answer early, and MSG_NOSIGNAL keeps a closed peer
    // from raising SIGPIPE.
    for (const char byte : text)
        if (::send(client, &byte, 1, MSG_NOSIGNAL) != 1 || ::poll(&stop, 1, pace) != 0)
            return;
}

} // namespace veltrane::testing
