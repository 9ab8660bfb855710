#pragma once
// A print scheduler that is broken, hostile or silent, for the tests of the host's spooler
// (CUPS_SERVER may name a remote host): a small IPP server on a socket file in a temporary
// folder that answers each request with what the test builds for it, with bytes that are
// no sound answer, slowly, or not at all. Each connection is served on a thread of its
// own, so that several threads of the program (each with its connection) reach it at
// once; the sockets it accepts take descriptor numbers from 1000 on, so that the
// program's own sockets are the only ones among the low numbers.

#include "tests/support/Ippmessage.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace veltrane::testing {

namespace ipp {
    // The answer of a sound scheduler with one idle USB queue, no jobs and no events: every
    // request succeeds, and a subscription gets that number.
    std::string IdleQueueAnswer(const Request& request, const std::string& queue, int32_t subscription);
    // The same for the queue "Lab_Laser", each subscription with the next number of
    // `subscriptions`.
    std::string IdleQueueAnswer(const Request& request, std::atomic<int32_t>& subscriptions);
} // namespace ipp

class FakeCupsScheduler {
public:
    // What to send for a request: an IPP message (sent as a 200 answer), a whole HTTP
    // answer (a text that starts with "HTTP/"), or nothing: the request is kept without an
    // answer until the program gives up on it. Called on the connection's thread.
    using Answer = std::function<std::optional<std::string>(const ipp::Request&)>;

    explicit FakeCupsScheduler(Answer answer);
    ~FakeCupsScheduler();
    FakeCupsScheduler(const FakeCupsScheduler&) = delete;
    FakeCupsScheduler& operator=(const FakeCupsScheduler&) = delete;

    std::string socketPath() const { return folder_ + "/cups.sock"; }

    // From now on answers go out a byte at a time, one every `ms`.
    void trickle(int ms) { trickleMs_ = ms; }

    std::vector<ipp::Request> requests();
    // How many requests of one operation came.
    std::size_t asked(uint16_t operation);
    // How many connections it has accepted.
    int accepted() const { return accepted_.load(); }

private:
    // Waits for fd or the stop; false at the stop.
    bool readable(int fd);
    void serve();
    void converse(int client);
    bool receive(int client, std::string& buffer);
    void send(int client, const std::string& text);

    Answer answer_;
    std::string folder_;
    int listener_ = -1;
    int stop_[2] = { -1, -1 };
    std::thread thread_;
    std::mutex mutex_;
    std::vector<ipp::Request> requests_;
    std::vector<std::thread> clients_;
    std::atomic<int> trickleMs_ { 0 };
    std::atomic<int> accepted_ { 0 };
};

} // namespace veltrane::testing
