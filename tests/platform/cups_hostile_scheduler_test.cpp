// The host's spooler against a scheduler that is broken or hostile (CUPS_SERVER may name a
// remote host): a small IPP server on a socket file in a temporary folder that answers
// with chosen values, with bytes that are no sound answer, slowly, or not at all. The
// spooler must neither overflow a number it sends back, nor keep an event of another
// printer, a job without a number, or a wait on a scheduler that does not finish its answer.

#include "platform/CupsSpooler.h"
#include "tests/support/Ippmessage.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace veltrane::testing {
namespace {

    using namespace veltrane::platform;


    // A scheduler on a socket file that answers what `answer` builds for each request: an
    // IPP message (sent as a 200 answer), a whole HTTP answer, or nothing (it keeps the
    // request without an answer).
    class FakeScheduler {
    public:
        using Answer = std::function<std::optional<std::string>(const ipp::Request&)>;

        explicit FakeScheduler(Answer answer)
            : answer_(std::move(answer))
        {
            char folder[] = "/tmp/veltrane-fakecups-XXXXXX";
            if (mkdtemp(folder) == nullptr)
                throw std::runtime_error("no temporary folder");
            folder_ = folder;
            listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
            if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
                || ::listen(listener_, 8) != 0)
                throw std::runtime_error("cannot listen on " + socketPath());
            if (::pipe2(stop_, O_CLOEXEC) != 0)
                throw std::runtime_error("no pipe");
            thread_ = std::thread([this] { serve(); });
        }
        ~FakeScheduler()
        {
            const char byte = 0;
            [[maybe_unused]] const auto written = ::write(stop_[1], &byte, 1);
            thread_.join();
            for (const int fd : { listener_, stop_[0], stop_[1] })
                ::close(fd);
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }

        std::string socketPath() const { return folder_ + "/cups.sock"; }

        // From now on answers go out a byte at a time, one every `ms`.
        void trickle(int ms) { trickleMs_ = ms; }

        std::vector<ipp::Request> requests()
        {
            std::lock_guard lock(mutex_);
            return requests_;
        }
        // How many requests of one operation came.
        std::size_t asked(uint16_t operation)
        {
            std::lock_guard lock(mutex_);
            return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(),
                [operation](const ipp::Request& request) { return request.operation == operation; }));
        }

    private:
        // Waits for fd or the stop; false at the stop.
        bool readable(int fd)
        {
            pollfd fds[2] = { { fd, POLLIN, 0 }, { stop_[0], POLLIN, 0 } };
            while (::poll(fds, 2, -1) < 0)
                if (errno != EINTR)
                    return false;
            return (fds[1].revents & POLLIN) == 0;
        }

        void serve()
        {
            std::vector<int> clients;
            while (readable(listener_)) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    continue;
                clients.push_back(client);
                // One client at a time: the spooler's thread keeps one connection.
                converse(client);
            }
            for (const int client : clients)
                ::close(client);
        }

        void converse(int client)
        {
            std::string buffer;
            for (;;) {
                std::size_t headerEnd = std::string::npos;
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
                const std::optional<ipp::Request> request = ipp::Parse(buffer.substr(0, length));
                buffer.erase(0, length);
                if (!request)
                    return;
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(*request);
                }
                const std::optional<std::string> body = answer_(*request);
                if (!body) {
                    // Silent: the request is kept until the spooler gives up on it.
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

        bool receive(int client, std::string& buffer)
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

        void send(int client, const std::string& text)
        {
            const int pace = trickleMs_;
            if (pace <= 0) {
                [[maybe_unused]] const auto sent = ::send(client, text.data(), text.size(), MSG_NOSIGNAL);
                return;
            }
            // Until the answer is out, the client has gone or the scheduler stops.
            pollfd stop = { stop_[0], POLLIN, 0 };
            for (const char byte : text)
                if (::send(client, &byte, 1, MSG_NOSIGNAL) != 1 || ::poll(&stop, 1, pace) != 0)
                    return;
        }

        Answer answer_;
        std::string folder_;
        int listener_ = -1;
        int stop_[2] = { -1, -1 };
        std::thread thread_;
        std::mutex mutex_;
        std::vector<ipp::Request> requests_;
        std::atomic<int> trickleMs_ { 0 };
    };

    constexpr const char* kQueue = "Hostile_Laser";
    constexpr int32_t kSubscription = 7;

    // The printer and the subscription, as a sound scheduler answers them.
    std::optional<std::string> AnswerPrinterAndSubscription(const ipp::Request& request)
    {
        ipp::Writer answer(static_cast<uint16_t>(request.requestId));
        if (request.operation == ipp::kGetPrinterAttributes) {
            answer.group(ipp::kPrinterGroup)
                .text(ipp::kName, "printer-name", kQueue)
                .text(ipp::kUri, "device-uri", "usb://Ostrander/Laser")
                .integer(ipp::kEnum, "printer-state", 3)
                .text(ipp::kKeyword, "printer-state-reasons", "none");
        } else if (request.operation == ipp::kCreatePrinterSubscriptions) {
            answer.group(ipp::kSubscriptionGroup).integer(ipp::kInteger, "notify-subscription-id", kSubscription);
        }
        return answer.finish();
    }

    void AddEvent(ipp::Writer& answer, int32_t sequence, const char* event, const char* printer)
    {
        answer.group(ipp::kEventGroup)
            .integer(ipp::kInteger, "notify-subscription-id", kSubscription)
            .integer(ipp::kInteger, "notify-sequence-number", sequence)
            .text(ipp::kKeyword, "notify-subscribed-event", event)
            .text(ipp::kName, "printer-name", printer);
    }

    struct Opened {
        PrinterHandle printer = kNoPrinterHandle;
        ChangeHandle change = kNoChangeHandle;
    };

    Opened OpenWatched(CupsSpooler& spooler)
    {
        Opened opened;
        EXPECT_EQ(spooler.OpenPrinter(kQueue, PRINTER_ALL_ACCESS, opened.printer), SPOOL_SUCCESS);
        EXPECT_EQ(spooler.FindFirstPrinterChangeNotification(
                      opened.printer, PRINTER_CHANGE_ADD_JOB | PRINTER_CHANGE_SET_PRINTER, opened.change),
            SPOOL_SUCCESS);
        return opened;
    }

    // Event numbers that run up to the largest integer: the events count, no number after
    // them is ever asked for (it would not fit), and the handle's next wait fails, so that
    // its owner makes a new subscription. An event of another printer, which the scheduler
    // sends to every printer subscription, is not this printer's change.
    TEST(CupsHostileSchedulerTest, EventNumbersAtTheLimitEndTheHandleWithoutOverflow)
    {
        FakeScheduler scheduler([](const ipp::Request& request) -> std::optional<std::string> {
            if (request.operation != ipp::kGetNotifications)
                return AnswerPrinterAndSubscription(request);
            ipp::Writer answer(static_cast<uint16_t>(request.requestId));
            AddEvent(answer, 1, "printer-state-changed", "Other_Queue");
            AddEvent(answer, INT_MAX, "job-created", kQueue);
            return answer.finish();
        });
        CupsSpooler spooler(scheduler.socketPath());
        const Opened opened = OpenWatched(spooler);

        ASSERT_EQ(spooler.WaitForPrinterChange(opened.change, 5000), ChangeWait::Signaled);
        uint32_t changes = 0;
        ASSERT_EQ(spooler.FindNextPrinterChangeNotification(opened.change, changes), SPOOL_SUCCESS);
        EXPECT_EQ(changes, PRINTER_CHANGE_ADD_JOB);
        EXPECT_EQ(spooler.WaitForPrinterChange(opened.change, 5000), ChangeWait::Failed);

        for (const ipp::Request& request : scheduler.requests())
            for (const int32_t sequence : request.integers("notify-sequence-numbers"))
                EXPECT_GE(sequence, 1);
        spooler.FindClosePrinterChangeNotification(opened.change);
        spooler.ClosePrinter(opened.printer);
    }

    // Answers to Get-Notifications that are no sound IPP message.
    struct GarbageCase {
        const char* name;
        std::function<std::string(uint16_t requestId)> answer;
    };

    std::string EventsWithSequence(uint16_t requestId, const std::string& sequenceValue)
    {
        ipp::Writer answer(requestId);
        answer.group(ipp::kEventGroup)
            .integer(ipp::kInteger, "notify-subscription-id", kSubscription)
            .text(ipp::kInteger, "notify-sequence-number", sequenceValue)
            .text(ipp::kKeyword, "notify-subscribed-event", "job-created");
        return answer.finish();
    }

    const GarbageCase kGarbage[] = {
        { "NotIpp", [](uint16_t) { return std::string("these bytes are no IPP message at all"); } },
        { "ServerError",
            [](uint16_t) { return std::string("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"); } },
        { "BodyCutShort",
            [](uint16_t requestId) {
                // The length promises far more than comes; then the scheduler says nothing.
                return "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: 1000000\r\n\r\n"
                    + ipp::Writer(requestId).finish().substr(0, 12);
            } },
        { "AttributeLongerThanTheMessage",
            [](uint16_t requestId) {
                std::string message = ipp::Writer(requestId).finish();
                message.pop_back(); // no end tag: an attribute that says 0xFFFF bytes follow
                message += std::string("\x21\x00\x01x\xff\xff", 6) + "1234";
                return message;
            } },
        { "EightByteSequenceNumber",
            [](uint16_t requestId) { return EventsWithSequence(requestId, std::string("\x00\x00\x00\x01\x00\x00\x00\x05", 8)); } },
    };

    class CupsGarbageAnswer : public ::testing::TestWithParam<GarbageCase> { };

    // The wait fails (its owner makes a new subscription) instead of taking a change,
    // crashing or hanging; the request is sent again once at most, and the spooler's next
    // request to a sound answer works.
    TEST_P(CupsGarbageAnswer, FailsTheWaitAndTheNextRequestWorks)
    {
        const GarbageCase& garbage = GetParam();
        FakeScheduler scheduler([&garbage](const ipp::Request& request) -> std::optional<std::string> {
            if (request.operation != ipp::kGetNotifications)
                return AnswerPrinterAndSubscription(request);
            return garbage.answer(static_cast<uint16_t>(request.requestId));
        });
        CupsSpooler spooler(scheduler.socketPath(), {}, 300);
        const Opened opened = OpenWatched(spooler);

        EXPECT_EQ(spooler.WaitForPrinterChange(opened.change, 5000), ChangeWait::Failed);
        uint32_t changes = 0;
        ASSERT_EQ(spooler.FindNextPrinterChangeNotification(opened.change, changes), SPOOL_SUCCESS);
        EXPECT_EQ(changes, 0u);
        EXPECT_LE(scheduler.asked(ipp::kGetNotifications), 2u);

        PrinterInfo info;
        EXPECT_EQ(spooler.GetPrinter(opened.printer, info), SPOOL_SUCCESS);
        EXPECT_EQ(info.PrinterName, kQueue);
        spooler.FindClosePrinterChangeNotification(opened.change);
        spooler.ClosePrinter(opened.printer);
    }

    INSTANTIATE_TEST_SUITE_P(Answers, CupsGarbageAnswer, ::testing::ValuesIn(kGarbage),
        [](const ::testing::TestParamInfo<GarbageCase>& info) { return std::string(info.param.name); });

    // Event numbers below one (negative, the smallest integer, zero) are no new events:
    // nothing changes, and the next request still asks for the events from number one.
    TEST(CupsHostileSchedulerTest, EventNumbersBelowOneAreNoEvents)
    {
        FakeScheduler scheduler([](const ipp::Request& request) -> std::optional<std::string> {
            if (request.operation != ipp::kGetNotifications)
                return AnswerPrinterAndSubscription(request);
            ipp::Writer answer(static_cast<uint16_t>(request.requestId));
            for (const int32_t sequence : { -1, INT_MIN, 0 })
                AddEvent(answer, sequence, "job-created", kQueue);
            return answer.finish();
        });
        CupsSpooler spooler(scheduler.socketPath());
        const Opened opened = OpenWatched(spooler);

        // Until the spooler has asked a second time, with what the first answer left it.
        std::size_t asked = 0;
        while (asked < 2) {
            ASSERT_EQ(spooler.WaitForPrinterChange(opened.change, 1200), ChangeWait::Timeout);
            asked = 0;
            for (const ipp::Request& request : scheduler.requests())
                if (request.operation == ipp::kGetNotifications) {
                    ++asked;
                    EXPECT_EQ(request.integers("notify-sequence-numbers"), std::vector<int32_t> { 1 });
                }
        }
        uint32_t changes = 0;
        ASSERT_EQ(spooler.FindNextPrinterChangeNotification(opened.change, changes), SPOOL_SUCCESS);
        EXPECT_EQ(changes, 0u);
        spooler.FindClosePrinterChangeNotification(opened.change);
        spooler.ClosePrinter(opened.printer);
    }

    // A scheduler that does not finish its answer to Get-Notifications: it sends nothing,
    // or sends a byte at a time, never long enough apart for the stall bound, more bytes
    // than arrive in hours. The wait fails within the request's time all the same, and the
    // request is not sent again.
    struct UnfinishedCase {
        const char* name;
        int trickleMs; // 0: silent
    };

    class CupsUnfinishedAnswer : public ::testing::TestWithParam<UnfinishedCase> { };

    TEST_P(CupsUnfinishedAnswer, FailsTheWaitWithinItsTimeAndIsNotSentAgain)
    {
        const UnfinishedCase& unfinished = GetParam();
        FakeScheduler scheduler([&unfinished](const ipp::Request& request) -> std::optional<std::string> {
            if (request.operation != ipp::kGetNotifications)
                return AnswerPrinterAndSubscription(request);
            if (unfinished.trickleMs == 0)
                return std::nullopt;
            // Sound attributes and no end.
            ipp::Writer answer(static_cast<uint16_t>(request.requestId));
            answer.group(ipp::kEventGroup);
            for (int i = 0; i < 20000; ++i)
                answer.text(ipp::kKeyword, "notify-subscribed-event", "job-created");
            std::string body = answer.finish();
            body.pop_back();
            return "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: "
                + std::to_string(body.size()) + "\r\n\r\n" + body;
        });
        CupsSpooler spooler(scheduler.socketPath(), {}, 300);
        const Opened opened = OpenWatched(spooler);
        scheduler.trickle(unfinished.trickleMs);
        EXPECT_EQ(spooler.WaitForPrinterChange(opened.change, 60000), ChangeWait::Failed);
        EXPECT_EQ(scheduler.asked(ipp::kGetNotifications), 1u);
        spooler.ClosePrinter(opened.printer);
    }

    INSTANTIATE_TEST_SUITE_P(Schedulers, CupsUnfinishedAnswer,
        ::testing::Values(UnfinishedCase { "Silent", 0 }, UnfinishedCase { "Trickling", 50 }),
        [](const ::testing::TestParamInfo<UnfinishedCase>& info) { return std::string(info.param.name); });

    // Jobs without a number of their own (0 or negative) are no jobs; and no more jobs
    // are taken than were asked for, whatever the scheduler sends.
    TEST(CupsHostileSchedulerTest, JobsWithoutANumberOrBeyondTheAskedCountAreLeftOut)
    {
        FakeScheduler scheduler([](const ipp::Request& request) -> std::optional<std::string> {
            if (request.operation != ipp::kGetJobs)
                return AnswerPrinterAndSubscription(request);
            ipp::Writer answer(static_cast<uint16_t>(request.requestId));
            for (const int32_t id : { -5, 0, 3, 4, 5, 6 })
                answer.group(ipp::kJobGroup)
                    .integer(ipp::kInteger, "job-id", id)
                    .text(ipp::kName, "job-name", "Job " + std::to_string(id));
            return answer.finish();
        });
        CupsSpooler spooler(scheduler.socketPath());
        PrinterHandle printer = kNoPrinterHandle;
        ASSERT_EQ(spooler.OpenPrinter(kQueue, PRINTER_ACCESS_USE, printer), SPOOL_SUCCESS);
        std::vector<JobInfo> jobs;
        ASSERT_EQ(spooler.EnumJobs(printer, 0, 3, jobs), SPOOL_SUCCESS);
        ASSERT_EQ(jobs.size(), 3u);
        EXPECT_EQ(jobs[0].JobId, 3u);
        EXPECT_EQ(jobs[2].JobId, 5u);
        EXPECT_EQ(jobs[0].Position, 1u);
        spooler.ClosePrinter(printer);
    }

} // namespace
} // namespace veltrane::testing
