#pragma once
// A print scheduler that is broken, hostile or silent, for the tests of the host's spooler
// (CUPS_SERVER may name a remote host): a small IPP server on a socket file in a temporary
// folder that answers each request with what the test builds for it, with bytes that are
// no sound answer, slowly, or not at all. Each connection is served on a thread of its
// own, so that several threads of the program (each with its connection) reach it at
// once; the sockets it accepts take descriptor numbers from 1000 on, so that the
// program's own sockets are the only ones among the low numbers.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace veltrane::testing {

// IPP's binary form, as much of it as the fake scheduler needs.
namespace fakeipp {
    inline constexpr uint16_t kGetJobs = 0x000A;
    inline constexpr uint16_t kGetPrinterAttributes = 0x000B;
    inline constexpr uint16_t kCreatePrinterSubscriptions = 0x0016;
    inline constexpr uint16_t kGetNotifications = 0x001C;
    inline constexpr uint16_t kCupsGetPrinters = 0x4002;

    inline constexpr uint16_t kStatusOk = 0x0000;
    inline constexpr uint16_t kStatusNotFound = 0x0406;

    inline constexpr uint8_t kOperationGroup = 0x01;
    inline constexpr uint8_t kJobGroup = 0x02;
    inline constexpr uint8_t kEnd = 0x03;
    inline constexpr uint8_t kPrinterGroup = 0x04;
    inline constexpr uint8_t kSubscriptionGroup = 0x06;
    inline constexpr uint8_t kEventGroup = 0x07;
    inline constexpr uint8_t kInteger = 0x21;
    inline constexpr uint8_t kEnum = 0x23;
    inline constexpr uint8_t kName = 0x42;
    inline constexpr uint8_t kKeyword = 0x44;
    inline constexpr uint8_t kUri = 0x45;
    inline constexpr uint8_t kCharset = 0x47;
    inline constexpr uint8_t kLanguage = 0x48;

    struct Attribute {
        uint8_t tag = 0;
        std::string name;
        std::string value;
    };

    // A message under construction: version 2.0, the status, the request's number and the
    // operation group's charset and language.
    class Writer {
    public:
        explicit Writer(uint16_t requestId, uint16_t status = kStatusOk);
        Writer& group(uint8_t tag);
        Writer& text(uint8_t tag, const std::string& name, const std::string& value);
        Writer& integer(uint8_t tag, const std::string& name, int32_t value);
        // The message with its end tag.
        std::string finish();

    private:
        void put16(uint16_t v);
        void put32(uint32_t v);
        std::vector<uint8_t> bytes_;
    };

    struct Request {
        uint16_t operation = 0;
        uint32_t requestId = 0;
        std::vector<Attribute> attributes;
        // The integers of one attribute, with its additional values.
        std::vector<int32_t> integers(const std::string& name) const;
    };

    std::optional<Request> Parse(const std::string& body);

    // The answer of a sound scheduler with one idle USB queue ("Lab_Laser"), no jobs and
    // no events: every request succeeds, and each subscription gets the next number of
    // `subscriptions`.
    std::string IdleQueueAnswer(const Request& request, std::atomic<int32_t>& subscriptions);
} // namespace fakeipp

class FakeCupsScheduler {
public:
    // What to send for a request: an IPP message (sent as a 200 answer), a whole HTTP
    // answer (a text that starts with "HTTP/"), or nothing: the request is kept without an
    // answer until the program gives up on it. Called on the connection's thread.
    using Answer = std::function<std::optional<std::string>(const fakeipp::Request&)>;

    explicit FakeCupsScheduler(Answer answer);
    ~FakeCupsScheduler();
    FakeCupsScheduler(const FakeCupsScheduler&) = delete;
    FakeCupsScheduler& operator=(const FakeCupsScheduler&) = delete;

    std::string socketPath() const { return folder_ + "/cups.sock"; }

    // From now on answers go out a byte at a time, one every `ms`.
    void trickle(int ms) { trickleMs_ = ms; }

    std::vector<fakeipp::Request> requests();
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
    std::vector<fakeipp::Request> requests_;
    std::vector<std::thread> clients_;
    std::atomic<int> trickleMs_ { 0 };
    std::atomic<int> accepted_ { 0 };
};

} // namespace veltrane::testing
