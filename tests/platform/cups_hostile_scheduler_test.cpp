// The host's spooler against a scheduler that is broken or hostile (CUPS_SERVER may name a
// remote host): a small IPP server on a socket file in a temporary folder that answers
// with chosen values, with bytes that are no sound answer, slowly, or not at all
// (tests/support/FakeCupsScheduler.h). The spooler must neither overflow a number it sends
// back, nor keep an event of another printer or a job without a number, nor let a
// scheduler that does not finish its answer hold a wait, fail a handle or make it ask
// once for each handle; and a request's deadline cuts its own connection, no other.

#include "platform/CupsSpooler.h"
#include "tests/support/FakeCupsScheduler.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace veltrane::testing {
namespace {

    using namespace veltrane::platform;

    using FakeScheduler = FakeCupsScheduler;

    constexpr const char* kQueue = "Hostile_Laser";
    constexpr int32_t kSubscription = 7;

    // The printer and the subscription, as a sound scheduler answers them.
    std::string AnswerPrinterAndSubscription(const ipp::Request& request)
    {
        return ipp::IdleQueueAnswer(request, kQueue, kSubscription);
    }

    void AddEvent(ipp::Writer& answer, int32_t sequence, const char* event, const char* printer,
        int32_t subscription = kSubscription)
    {
        answer.group(ipp::kEventGroup)
            .integer(ipp::kInteger, "notify-subscription-id", subscription)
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
            [](uint16_t) {
                return std::string("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
            } },
        { "AttributeLongerThanTheMessage",
            [](uint16_t requestId) {
                std::string message = ipp::Writer(requestId).finish();
                message.pop_back(); // no end tag: an attribute that says 0xFFFF bytes follow
                message += std::string("\x21\x00\x01x\xff\xff", 6) + "1234";
                return message;
            } },
        { "EightByteSequenceNumber",
            [](uint16_t requestId) {
                return EventsWithSequence(requestId, std::string("\x00\x00\x00\x01\x00\x00\x00\x05", 8));
            } },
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

        // Until the spooler has asked a second time, with what the first answer left it; a
        // spooler that never asks again fails here, not at the test's time-out.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::size_t asked = 0;
        while (asked < 2) {
            ASSERT_LT(std::chrono::steady_clock::now(), bound) << "the events were not asked for again";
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
    // sends the start of an answer and then nothing, or sends a byte at a time, never long
    // enough apart for the stall bound, more bytes than arrive in hours.
    struct UnfinishedCase {
        const char* name;
        int trickleMs; // 0: at once
        bool cutShort; // the start of an answer, else nothing (or, trickled, all of one)
    };

    std::optional<std::string> UnfinishedAnswer(const UnfinishedCase& unfinished, uint16_t requestId)
    {
        if (unfinished.cutShort)
            // The length promises far more than comes; then the scheduler says nothing.
            return "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: 1000000\r\n\r\n"
                + ipp::Writer(requestId).finish().substr(0, 12);
        if (unfinished.trickleMs == 0)
            return std::nullopt;
        // Sound attributes and no end.
        ipp::Writer answer(requestId);
        answer.group(ipp::kEventGroup);
        for (int i = 0; i < 20000; ++i)
            answer.text(ipp::kKeyword, "notify-subscribed-event", "job-created");
        std::string body = answer.finish();
        body.pop_back();
        return "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    class CupsUnfinishedAnswer : public ::testing::TestWithParam<UnfinishedCase> { };

    // The wait ends within its time and the request's bound all the same (the bound here
    // only turns a hang into a failure). The request for the events of three handles is
    // sent once: not again on a new connection, and not once for each handle, which would
    // make a poll of n handles take n + 1 request bounds. And a time-out fails no handle:
    // when the scheduler answers again, the events reach every handle it knows, and only
    // the one whose subscription it says it does not know fails.
    TEST_P(CupsUnfinishedAnswer, EndsTheWaitInTimeAsksOnceAndFailsNoHandle)
    {
        const UnfinishedCase& unfinished = GetParam();
        constexpr int32_t kFirstSubscription = 7;
        constexpr int32_t kForgotten = 8;
        std::atomic<bool> answering { false };
        std::atomic<int32_t> subscriptions { kFirstSubscription };
        FakeScheduler scheduler([&](const ipp::Request& request) -> std::optional<std::string> {
            const auto id = static_cast<uint16_t>(request.requestId);
            if (request.operation == ipp::kCreatePrinterSubscriptions)
                return ipp::Writer(id)
                    .group(ipp::kSubscriptionGroup)
                    .integer(ipp::kInteger, "notify-subscription-id", subscriptions++)
                    .finish();
            if (request.operation != ipp::kGetNotifications)
                return AnswerPrinterAndSubscription(request);
            if (!answering)
                return UnfinishedAnswer(unfinished, id);
            const std::vector<int32_t> asked = request.integers("notify-subscription-ids");
            if (std::find(asked.begin(), asked.end(), kForgotten) != asked.end())
                return ipp::Writer(id, ipp::kStatusNotFound).finish();
            ipp::Writer answer(id);
            for (const int32_t subscription : asked)
                AddEvent(answer, 1, "job-created", kQueue, subscription);
            return answer.finish();
        });
        CupsSpooler spooler(scheduler.socketPath(), {}, 300);
        PrinterHandle printer = kNoPrinterHandle;
        ASSERT_EQ(spooler.OpenPrinter(kQueue, PRINTER_ALL_ACCESS, printer), SPOOL_SUCCESS);
        std::vector<ChangeHandle> changes(3, kNoChangeHandle);
        for (ChangeHandle& change : changes)
            ASSERT_EQ(spooler.FindFirstPrinterChangeNotification(printer, PRINTER_CHANGE_ADD_JOB, change),
                SPOOL_SUCCESS);
        scheduler.trickle(unfinished.trickleMs);

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(spooler.WaitForPrinterChange(changes[0], 1000), ChangeWait::Timeout);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "the wait hung";
        EXPECT_EQ(scheduler.asked(ipp::kGetNotifications), 1u);

        scheduler.trickle(0);
        answering = true;
        EXPECT_EQ(spooler.WaitForPrinterChange(changes[0], 30000), ChangeWait::Signaled);
        EXPECT_EQ(spooler.WaitForPrinterChange(changes[1], 0), ChangeWait::Failed) << "not known any more";
        EXPECT_EQ(spooler.WaitForPrinterChange(changes[2], 0), ChangeWait::Signaled);
        for (const ChangeHandle change : { changes[0], changes[2] }) {
            uint32_t collected = 0;
            ASSERT_EQ(spooler.FindNextPrinterChangeNotification(change, collected), SPOOL_SUCCESS);
            EXPECT_EQ(collected, PRINTER_CHANGE_ADD_JOB);
        }
        for (const ChangeHandle change : changes)
            spooler.FindClosePrinterChangeNotification(change);
        spooler.ClosePrinter(printer);
    }

    INSTANTIATE_TEST_SUITE_P(Schedulers, CupsUnfinishedAnswer,
        ::testing::Values(UnfinishedCase { "Silent", 0, false }, UnfinishedCase { "CutShort", 0, true },
            UnfinishedCase { "Trickling", 50, false }),
        [](const ::testing::TestParamInfo<UnfinishedCase>& info) { return std::string(info.param.name); });

    // Whether a byte goes both ways through a pair of connected sockets.
    bool PairWorks(const int pair[2])
    {
        char byte = 'x';
        for (const auto& [from, to] : { std::pair { pair[0], pair[1] }, std::pair { pair[1], pair[0] } })
            if (::send(from, &byte, 1, MSG_NOSIGNAL) != 1 || ::recv(to, &byte, 1, MSG_DONTWAIT) != 1)
                return false;
        return true;
    }

    // A scheduler that closes the connection after an answer ("Connection: close") makes
    // libcups open a new one inside the next request, and the closed socket's number may go
    // to another socket of the program meanwhile. The request's deadline cuts the
    // connection the request is on, whose answer never ends here, and no other socket.
    TEST(CupsHostileSchedulerTest, TheDeadlineCutsTheConnectionLibcupsMadeInsideTheRequestAndNoOther)
    {
        std::atomic<int> printerAsked { 0 };
        auto scheduler = std::make_unique<FakeScheduler>([&](const ipp::Request& request)
                                                             -> std::optional<std::string> {
            if (request.operation != ipp::kGetPrinterAttributes)
                return AnswerPrinterAndSubscription(request);
            if (printerAsked++ > 0)
                return UnfinishedAnswer({ "Trickling", 50, false }, static_cast<uint16_t>(request.requestId));
            const std::string body = AnswerPrinterAndSubscription(request);
            return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/ipp\r\nContent-Length: "
                + std::to_string(body.size()) + "\r\n\r\n" + body;
        });
        CupsSpooler spooler(scheduler->socketPath(), {}, 300);
        // Both requests on one thread, which keeps its connection between them. A number
        // below the connection's is free when libcups makes the new one, so that the new
        // one takes it and the old number stays free for another socket.
        auto request = std::async(std::launch::async, [&] {
            const int below = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            PrinterHandle printer = kNoPrinterHandle;
            const SpoolError opened = spooler.OpenPrinter(kQueue, PRINTER_ALL_ACCESS, printer);
            ::close(below);
            scheduler->trickle(50);
            PrinterInfo info;
            const SpoolError read = spooler.GetPrinter(printer, info);
            spooler.ClosePrinter(printer);
            return std::pair { opened, read };
        });
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (scheduler->accepted() < 2 && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(scheduler->accepted(), 2) << "the second request did not come on a new connection";
        // Other sockets of the program, one of them on the closed connection's number.
        int pairs[4][2];
        for (int(&pair)[2] : pairs)
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);

        const bool ended = request.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the request on the new connection was not cut at its deadline";
        if (!ended)
            scheduler.reset(); // ends the answer, and with it the request
        const auto [opened, read] = request.get();
        EXPECT_EQ(opened, SPOOL_SUCCESS);
        EXPECT_NE(read, SPOOL_SUCCESS);
        for (int(&pair)[2] : pairs) {
            EXPECT_TRUE(PairWorks(pair)) << "another socket was shut down";
            ::close(pair[0]);
            ::close(pair[1]);
        }
    }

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
