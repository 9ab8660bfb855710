// The host's spooler changes a queue's hold without losing what others say of the queue: a
// state reason that someone else (another user, the scheduler, a backend) sets while the
// spooler works on the queue is still there after every hold, pause, resume, message and
// release. The spooler talks to a private scheduler through a relay on a socket file that
// sets a new reason of its own on the queue just before it passes on each request that
// changes the queue: after the spooler has read the queue, before its change arrives.
// Opening a queue with the rights to administer it asks nothing of the scheduler's policy
// and changes nothing: the hold itself is answered by the policy, and its text is written
// with the rights the hold needs.

#include "platform/CupsSpooler.h"
#include "platform/Fdio.h"
#include "platform/Localsocket.h"
#include "tests/support/Ippmessage.h"
#include "tests/support/Labfiles.h"
#include "tests/support/PrivateCupsd.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace veltrane::testing {
namespace {

    using namespace veltrane::platform;

    // --- IPP requests of the relay's own, over their own connection ---

    namespace reasonsipp {
        constexpr uint16_t kAddModifyPrinter = 0x4003;
        // The operations that change a queue's state.
        constexpr uint16_t kChanges[] = { 0x0010 /* Pause-Printer */, 0x0011 /* Resume-Printer */,
            0x0025 /* Hold-New-Jobs */, 0x0026 /* Release-Held-New-Jobs */, kAddModifyPrinter };

        ipp::Writer Request(uint16_t operation, const std::string& queue)
        {
            ipp::Writer request(1, operation);
            request.text(ipp::kUri, "printer-uri", "ipp://localhost/printers/" + queue)
                .text(ipp::kName, "requesting-user-name", "root");
            return request;
        }

        int Connect(const std::string& path) { return ConnectLocal(path, veltrane::test::kHangGuardMs); }

        // Posts the IPP body and reads the answer (HTTP/1.0: it ends with the connection).
        std::optional<ipp::Request> Post(
            const std::string& socketPath, const std::string& resource, const std::string& body)
        {
            const int fd = Connect(socketPath);
            if (fd < 0)
                return std::nullopt;
            const std::string message = "POST " + resource
                + " HTTP/1.0\r\nHost: localhost\r\nContent-Type: application/ipp\r\nContent-Length: "
                + std::to_string(body.size()) + "\r\n\r\n" + body;
            SendAll(fd, message.data(), message.size());
            std::string answer;
            char buffer[4096];
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                answer.append(buffer, static_cast<std::size_t>(n));
            ::close(fd);
            const std::size_t end = answer.find("\r\n\r\n");
            return end == std::string::npos ? std::nullopt : ipp::Parse(answer.substr(end + 4));
        }

        std::vector<std::string> Reasons(const std::string& socketPath, const std::string& queue)
        {
            ipp::Writer request = Request(ipp::kGetPrinterAttributes, queue);
            request.text(ipp::kKeyword, "requested-attributes", "printer-state-reasons");
            const std::optional<ipp::Request> answer = Post(socketPath, "/", request.finish());
            return answer ? answer->texts("printer-state-reasons") : std::vector<std::string> {};
        }

        // Sets the queue's reasons to the ones it has and one more (the scheduler takes
        // the whole list).
        void AddReason(const std::string& socketPath, const std::string& queue, const std::string& reason)
        {
            std::vector<std::string> reasons = Reasons(socketPath, queue);
            std::erase(reasons, std::string("none"));
            reasons.push_back(reason);
            ipp::Writer request = Request(kAddModifyPrinter, queue);
            request.group(ipp::kPrinterGroup);
            for (std::size_t i = 0; i < reasons.size(); ++i)
                request.text(ipp::kKeyword, i == 0 ? "printer-state-reasons" : "", reasons[i]);
            Post(socketPath, "/admin/", request.finish());
        }
    } // namespace reasonsipp

    // A scheduler's socket file in front of the real one: every byte is passed on, and
    // before each request that changes a queue reaches the scheduler, beforeChange runs.
    class ChangeRelay {
    public:
        ChangeRelay(std::string upstream, std::string path, std::function<void()> beforeChange)
            : upstream_(std::move(upstream))
            , path_(std::move(path))
            , beforeChange_(std::move(beforeChange))
        {
            listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
            ::unlink(path_.c_str());
            if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
                || ::listen(listener_, 16) != 0)
                throw std::runtime_error("relay: cannot listen on " + path_);
            accepter_ = std::thread([this] { acceptLoop(); });
        }
        ~ChangeRelay()
        {
            stopping_ = true;
            ::shutdown(listener_, SHUT_RDWR);
            accepter_.join();
            ::close(listener_);
            std::lock_guard lock(mutex_);
            for (std::thread& each : connections_)
                each.join();
            ::unlink(path_.c_str());
        }
        const std::string& path() const { return path_; }

    private:
        void acceptLoop()
        {
            while (!stopping_) {
                pollfd wait { listener_, POLLIN, 0 };
                if (::poll(&wait, 1, 100) <= 0)
                    continue;
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    continue;
                std::lock_guard lock(mutex_);
                connections_.emplace_back([this, client] { relay(client); });
            }
        }

        static std::size_t ContentLength(const std::string& headers)
        {
            std::string lower(headers);
            std::transform(
                lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            const std::size_t at = lower.find("content-length:");
            return at == std::string::npos ? 0 : std::stoul(lower.substr(at + 15));
        }

        // The client's requests go on one by one: the headers at once (the client may wait
        // for "100 Continue"), the body once it is whole, after beforeChange for a change.
        void relay(int client)
        {
            const int server = reasonsipp::Connect(upstream_);
            std::string pending;
            std::string headers;
            std::size_t bodyLeft = 0;
            bool inBody = false;
            char buffer[8192];
            while (server >= 0 && !stopping_) {
                pollfd fds[2] = { { client, POLLIN, 0 }, { server, POLLIN, 0 } };
                if (::poll(fds, 2, 100) < 0)
                    break;
                if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                    const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
                    if (n <= 0 || !SendAll(client, buffer, static_cast<std::size_t>(n)))
                        break;
                }
                if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                pending.append(buffer, static_cast<std::size_t>(n));
                bool ok = true;
                for (bool progress = true; progress && ok;) {
                    progress = false;
                    if (!inBody) {
                        const std::size_t end = pending.find("\r\n\r\n");
                        if (end == std::string::npos)
                            break;
                        headers = pending.substr(0, end + 4);
                        pending.erase(0, end + 4);
                        ok = SendAll(server, headers.data(), headers.size());
                        bodyLeft = ContentLength(headers);
                        inBody = true;
                        progress = true;
                    } else if (pending.size() >= bodyLeft) {
                        const std::string body = pending.substr(0, bodyLeft);
                        pending.erase(0, bodyLeft);
                        if (body.size() >= 4) {
                            const uint16_t operation = static_cast<uint16_t>(
                                (static_cast<uint8_t>(body[2]) << 8) | static_cast<uint8_t>(body[3]));
                            if (std::find(std::begin(reasonsipp::kChanges), std::end(reasonsipp::kChanges),
                                    operation)
                                != std::end(reasonsipp::kChanges))
                                beforeChange_();
                        }
                        ok = SendAll(server, body.data(), body.size());
                        inBody = false;
                        progress = true;
                    }
                }
                if (!ok)
                    break;
            }
            if (server >= 0)
                ::close(server);
            ::close(client);
        }

        std::string upstream_;
        std::string path_;
        std::function<void()> beforeChange_;
        int listener_ = -1;
        std::atomic<bool> stopping_ { false };
        std::thread accepter_;
        std::mutex mutex_;
        std::vector<std::thread> connections_;
    };

    class CupsReasonsTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            if (!PrivateCupsd::available())
                GTEST_SKIP() << "cupsd is not installed (scripts/setup)";
            cupsd_ = std::make_unique<PrivateCupsd>();
            cupsd_->addQueue("Quill_Jet", "usb://Quill/Jet%20400?serial=Q400");
        }

        struct QueueLook {
            std::string state; // lpstat's words: "idle", "disabled" ...
            std::vector<std::string> reasons;
            std::string message;
        };
        QueueLook Look()
        {
            CupsSpooler reader(cupsd_->socketPath());
            PrinterHandle handle = kNoPrinterHandle;
            QueueLook look;
            if (reader.OpenPrinter("Quill_Jet", PRINTER_ACCESS_USE, handle) == SPOOL_SUCCESS) {
                PrinterInfo info;
                reader.GetPrinter(handle, info);
                reader.ClosePrinter(handle);
                look.message = info.StateMessage;
                look.state = (info.Status & PRINTER_STATUS_PAUSED) != 0 ? "stopped" : "running";
            }
            look.reasons = reasonsipp::Reasons(cupsd_->socketPath(), "Quill_Jet");
            std::sort(look.reasons.begin(), look.reasons.end());
            return look;
        }

        std::unique_ptr<PrivateCupsd> cupsd_;
    };

    TEST_F(CupsReasonsTest, AReasonSetWhileTheHoldChangesSurvivesEveryChange)
    {
        std::vector<std::string> set;
        std::mutex setMutex;
        ChangeRelay relay(cupsd_->socketPath(), cupsd_->folder() + "/relay.sock", [&] {
            std::lock_guard lock(setMutex);
            set.push_back("other-" + std::to_string(set.size() + 1) + "-report");
            reasonsipp::AddReason(cupsd_->socketPath(), "Quill_Jet", set.back());
        });
        CupsSpooler spooler(relay.path());
        PrinterHandle printer = kNoPrinterHandle;
        ASSERT_EQ(spooler.OpenPrinter("Quill_Jet", PRINTER_ALL_ACCESS, printer), SPOOL_SUCCESS);
        PrinterInfo info;
        ASSERT_EQ(spooler.GetPrinter(printer, info), SPOOL_SUCCESS);
        // Work Offline alone, then paused too, then the pause lifted, a message written,
        // and the queue freed.
        info.Attributes |= PRINTER_ATTRIBUTE_WORK_OFFLINE;
        info.StateMessage = "Held for the device";
        ASSERT_EQ(spooler.SetPrinter(printer, info), SPOOL_SUCCESS);
        ASSERT_EQ(spooler.ControlPrinter(printer, PRINTER_CONTROL_PAUSE), SPOOL_SUCCESS);
        ASSERT_EQ(spooler.ControlPrinter(printer, PRINTER_CONTROL_RESUME), SPOOL_SUCCESS);
        ASSERT_EQ(spooler.GetPrinter(printer, info), SPOOL_SUCCESS);
        EXPECT_NE(info.Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE, 0u);
        EXPECT_EQ(info.Status & PRINTER_STATUS_PAUSED, 0u);
        info.StateMessage = "Held again";
        ASSERT_EQ(spooler.SetPrinter(printer, info), SPOOL_SUCCESS);
        ASSERT_EQ(spooler.ControlPrinter(printer, PRINTER_CONTROL_PAUSE), SPOOL_SUCCESS);
        const QueueLook held = Look();
        EXPECT_EQ(held.message, "Held again");
        EXPECT_EQ(held.state, "stopped");
        info.Attributes &= ~PRINTER_ATTRIBUTE_WORK_OFFLINE;
        ASSERT_EQ(spooler.SetPrinter(printer, info), SPOOL_SUCCESS);
        ASSERT_EQ(spooler.ControlPrinter(printer, PRINTER_CONTROL_RESUME), SPOOL_SUCCESS);
        spooler.ClosePrinter(printer);

        const QueueLook freed = Look();
        std::lock_guard lock(setMutex);
        ASSERT_FALSE(set.empty());
        std::vector<std::string> expected = set;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(freed.reasons, expected) << "the others' reasons, and none of the hold's";
        EXPECT_EQ(freed.state, "running");
        EXPECT_EQ(freed.message, "");
    }

    struct HoldRightsCase {
        const char* name;
        PrivateCupsd::Admin admin;
        SpoolError held; // the answer to the hold
    };

    class CupsHoldRights : public CupsReasonsTest, public ::testing::WithParamInterface<HoldRightsCase> { };

    // Opening a queue with all rights asks the scheduler nothing of its policy and changes
    // nothing; the hold is the question, answered by the policy's rule for stopping a queue.
    // A user who may stop the queue but not change it (an operators' policy) still holds
    // it with its text, changes that text on the held queue and writes a reason on one that
    // runs and refuses jobs. The faults: an open refused (or let through) by a question
    // about changing the queue, and a text written with the rights to change the queue.
    TEST_P(CupsHoldRights, TheHoldIsAnsweredByThePolicyForStopsAndWrittenWithItsRights)
    {
        cupsd_->restart(GetParam().admin);
        const QueueLook before = Look();
        const auto listed = [&] {
            return cupsd_->run({ "lpstat", "-l", "-p", "Quill_Jet", "-a", "Quill_Jet" }).text;
        };
        const std::string listedBefore = listed();

        CupsSpooler spooler;
        PrinterHandle printer = kNoPrinterHandle;
        ASSERT_EQ(spooler.OpenPrinter("Quill_Jet", PRINTER_ALL_ACCESS, printer), SPOOL_SUCCESS);
        EXPECT_EQ(listed(), listedBefore) << "the open changed the queue";
        PrinterInfo info;
        ASSERT_EQ(spooler.GetPrinter(printer, info), SPOOL_SUCCESS);
        info.Attributes |= PRINTER_ATTRIBUTE_WORK_OFFLINE;
        info.StateMessage = "Held for the device";
        EXPECT_EQ(spooler.SetPrinter(printer, info), GetParam().held);
        if (GetParam().held != SPOOL_SUCCESS) {
            const QueueLook after = Look();
            EXPECT_EQ(after.state, before.state);
            EXPECT_EQ(after.reasons, before.reasons);
            EXPECT_EQ(after.message, before.message);
            spooler.ClosePrinter(printer);
            return;
        }
        QueueLook held = Look();
        EXPECT_EQ(held.state, "stopped");
        EXPECT_EQ(held.message, "Held for the device");
        EXPECT_NE(std::find(held.reasons.begin(), held.reasons.end(), "hold-new-jobs"), held.reasons.end());
        info.StateMessage = "Held for two";
        EXPECT_EQ(spooler.SetPrinter(printer, info), SPOOL_SUCCESS);
        held = Look();
        EXPECT_EQ(held.message, "Held for two");
        EXPECT_EQ(held.state, "stopped");

        // Freed, refusing jobs as its user set it, given its reason back.
        info.Attributes &= ~PRINTER_ATTRIBUTE_WORK_OFFLINE;
        info.StateMessage.clear();
        ASSERT_EQ(spooler.SetPrinter(printer, info), SPOOL_SUCCESS);
        ASSERT_EQ(spooler.ControlPrinter(printer, PRINTER_CONTROL_RESUME), SPOOL_SUCCESS);
        ASSERT_EQ(cupsd_->run({ "cupsreject", "Quill_Jet" }).status, 0);
        ASSERT_EQ(spooler.GetPrinter(printer, info), SPOOL_SUCCESS);
        info.StateMessage = "No paper";
        EXPECT_EQ(spooler.SetPrinter(printer, info), SPOOL_SUCCESS);
        ASSERT_EQ(spooler.GetPrinter(printer, info), SPOOL_SUCCESS);
        EXPECT_EQ(info.StateMessage, "No paper");
        EXPECT_FALSE(info.AcceptsJobs);
        EXPECT_EQ(Look().state, "running");
        spooler.ClosePrinter(printer);
    }

    INSTANTIATE_TEST_SUITE_P(Policies, CupsHoldRights,
        ::testing::Values(HoldRightsCase { "AdminGroup", PrivateCupsd::Admin::Allowed, SPOOL_SUCCESS },
            HoldRightsCase { "DesktopUser", PrivateCupsd::Admin::Refused, SPOOL_ERROR_ACCESS_DENIED },
            HoldRightsCase { "StopOnly", PrivateCupsd::Admin::StopOnly, SPOOL_SUCCESS },
            HoldRightsCase { "ChangeOnly", PrivateCupsd::Admin::ChangeOnly, SPOOL_ERROR_ACCESS_DENIED }),
        [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace veltrane::testing
