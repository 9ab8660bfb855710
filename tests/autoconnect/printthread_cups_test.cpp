// The print thread over the host's spooler, a private CUPS scheduler, in real time: a
// queue on a USB device URI is held while idle, also on a scheduler that CUPS_SERVER names
// by host and port; a job makes the thread claim and lock the server's device, and reaches
// a backend that prints only after the lock, the device unlocked after it; a job cancelled
// while the device is locked unlocks it too (the lab's own usb backend prints nothing); a
// queue on a network port gets the notice and loses its job, and nothing is claimed; a
// hold left by a run that crashed is freed by the next thread's close, the user's kept.
// And ten threads stop within one request's bound when their scheduler has stopped
// answering (tests/support/FakeCupsScheduler.h).

#include "printthread_fixture.h"

#include "link/Debugprint.h"
#include "platform/CupsSpooler.h"
#include "platform/MessageBox.h"
#include "tests/support/AtScopeEnd.h"
#include "tests/support/FakeCupsScheduler.h"
#include "tests/support/PrivateCupsd.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>

namespace veltrane::testing {
namespace {

    using simbus::SIM_CLAIM_DEVICE;
    using simbus::SIM_LOCK_DEVICE;
    using simbus::SIM_UNLOCK_DEVICE;

    // Long enough for the thread's start-up pause, its claim wait (about 10 s) and a busy
    // machine; a healthy run takes a fraction of it.
    constexpr int kBoundMs = 120000;

    class PrintThreadCupsTest : public DeviceFixture {
    protected:
        void SetUp() override
        {
            DeviceFixture::SetUp();
            if (!PrivateCupsd::available())
                GTEST_SKIP() << "cupsd is not installed (scripts/setup)";
            cupsd_ = std::make_unique<PrivateCupsd>(PrivateCupsd::Admin::Allowed, listen());
            autoconnect::InstallAutoConnect();
            previousLog_ = link::SetDebugLogHook([this](const std::string& text) {
                std::lock_guard lock(logMutex_);
                logs_.push_back(text);
            });
        }
        void TearDown() override
        {
            autoconnect::TheAutoConnectLists().StopAllThreads();
            autoconnect::TheAutoConnectLists().ACPrinterList.clear();
            DeviceFixture::TearDown();
            autoconnect::RemoveAutoConnect();
            cupsd_.reset();
            link::SetDebugLogHook(previousLog_);
        }

        // Where the scheduler listens.
        virtual PrivateCupsd::Listen listen() const { return PrivateCupsd::Listen::SocketFile; }

        // Binds the queue to device 1 of the server (a connected one when none is given)
        // and starts its thread.
        void BindQueue(const std::string& queue, QTreeWidgetItem* server = nullptr)
        {
            if (server == nullptr)
                server = ConnectedServer({ Printer(1) });
            auto& lists = autoconnect::TheAutoConnectLists();
            const int index = lists.AddEntry(BindingFor(*console::ServerOf(server), 1, queue), true);
            ASSERT_TRUE(lists.StartPrintThreads(false, index));
        }

        platform::PrinterInfo Info(const std::string& queue)
        {
            platform::PrinterInfo info;
            platform::PrinterHandle handle = platform::kNoPrinterHandle;
            if (platform::Spooler().OpenPrinter(queue, platform::PRINTER_ACCESS_USE, handle)
                == platform::SPOOL_SUCCESS) {
                platform::Spooler().GetPrinter(handle, info);
                platform::Spooler().ClosePrinter(handle);
            }
            return info;
        }
        bool Held(const std::string& queue)
        {
            const platform::PrinterInfo info = Info(queue);
            return (info.Attributes & platform::PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0
                && (info.Status & platform::PRINTER_STATUS_PAUSED) != 0;
        }
        bool Released(const std::string& queue)
        {
            const platform::PrinterInfo info = Info(queue);
            return !info.PrinterName.empty()
                && (info.Attributes & platform::PRINTER_ATTRIBUTE_WORK_OFFLINE) == 0
                && (info.Status & platform::PRINTER_STATUS_PAUSED) == 0;
        }

        std::string Lpstat(const std::vector<std::string>& arguments)
        {
            std::vector<std::string> argv { "lpstat" };
            argv.insert(argv.end(), arguments.begin(), arguments.end());
            return cupsd_->run(argv).text;
        }

        void PrintRaw(const std::string& queue)
        {
            const std::string file = cupsd_->folder() + "/job.prn";
            std::ofstream(file) << "raw bytes for the device\n";
            const PrivateCupsd::Output output = cupsd_->run({ "lp", "-d", queue, "-o", "raw", file });
            ASSERT_EQ(output.status, 0) << output.text;
        }

        bool Requested(uint32_t code) { return RequestedOf(driver_, code); }

        // The first request of that kind that succeeded, when one did.
        std::optional<simbus::SimRequest> FirstDone(uint32_t code)
        {
            for (const simbus::SimRequest& request : BusRequestsOf(driver_, code))
                if (request.ok)
                    return request;
            return std::nullopt;
        }

        // The start times a printing backend recorded (setPrintingBackend).
        static std::vector<int64_t> Printed(const std::string& records)
        {
            std::vector<int64_t> started;
            std::ifstream in(records);
            for (std::string line; std::getline(in, line);)
                if (!line.empty())
                    started.push_back(std::stoll(line));
            return started;
        }

        static int64_t WallNs(std::chrono::system_clock::time_point at)
        {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
        }

        bool Logged(const std::string& part)
        {
            std::lock_guard lock(logMutex_);
            return std::any_of(logs_.begin(), logs_.end(),
                [&](const std::string& line) { return line.find(part) != std::string::npos; });
        }

        std::unique_ptr<PrivateCupsd> cupsd_;

    private:
        link::DebugLogHook previousLog_;
        std::mutex logMutex_;
        std::vector<std::string> logs_;
    };

    // The fault this guards against: the scheduler sent the job as soon as the thread
    // lifted the pause to claim the device, seconds before the lock.
    TEST_F(PrintThreadCupsTest, JobReachesThePrinterOnlyAfterTheLockAndTheDeviceIsUnlockedAfter)
    {
        const std::string records = cupsd_->setPrintingBackend("usb");
        cupsd_->addQueue("Lab_Laser", "usb://Ostrander/Laser%201?serial=OL1");
        BindQueue("Lab_Laser");
        ASSERT_TRUE(QTest::qWaitFor([&] { return Held("Lab_Laser"); }, kBoundMs)) << cupsd_->log();

        PrintRaw("Lab_Laser");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !Printed(records).empty() && Requested(SIM_UNLOCK_DEVICE)
                    && Lpstat({ "-o", "Lab_Laser" }).empty();
            },
            kBoundMs))
            << cupsd_->log();
        const auto lock = FirstDone(SIM_LOCK_DEVICE);
        const auto unlock = FirstDone(SIM_UNLOCK_DEVICE);
        ASSERT_TRUE(lock && unlock);
        const std::vector<int64_t> printed = Printed(records);
        ASSERT_EQ(printed.size(), 1u);
        EXPECT_LT(WallNs(lock->answeredAt), printed[0]) << "the job reached the printer before the lock";
        EXPECT_GT(WallNs(unlock->answeredAt), printed[0]);
        EXPECT_EQ(Seconds(*unlock), 0u);
        // Held again for the next job.
        EXPECT_TRUE(QTest::qWaitFor([&] { return Held("Lab_Laser"); }, kBoundMs));
    }

    TEST_F(PrintThreadCupsTest, UsbQueueHeldWhileIdleThenServedAndUnlockedAfterCancel)
    {
        cupsd_->addQueue("Lab_Laser", "usb://Ostrander/Laser%201?serial=OL1");
        BindQueue("Lab_Laser");
        ASSERT_TRUE(QTest::qWaitFor([&] { return Held("Lab_Laser"); }, kBoundMs)) << cupsd_->log();
        // Paused, and Work Offline as the scheduler's "hold-new-jobs".
        const std::string idle = Lpstat({ "-l", "-p", "Lab_Laser" });
        EXPECT_NE(idle.find("disabled"), std::string::npos) << idle;
        EXPECT_NE(idle.find("hold-new-jobs"), std::string::npos) << idle;
        EXPECT_FALSE(Requested(SIM_CLAIM_DEVICE));

        PrintRaw("Lab_Laser");
        ASSERT_TRUE(QTest::qWaitFor([&] { return Requested(SIM_LOCK_DEVICE); }, kBoundMs)) << cupsd_->log();
        EXPECT_TRUE(Requested(SIM_CLAIM_DEVICE));
        EXPECT_EQ(Seconds(BusRequestsOf(driver_, SIM_LOCK_DEVICE).front()), 1200u);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Released("Lab_Laser"); }, kBoundMs))
            << Lpstat({ "-p", "Lab_Laser" });
        EXPECT_FALSE(Requested(SIM_UNLOCK_DEVICE));

        ASSERT_EQ(cupsd_->run({ "cancel", "-a", "Lab_Laser" }).status, 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Requested(SIM_UNLOCK_DEVICE); }, kBoundMs)) << cupsd_->log();
        EXPECT_EQ(Seconds(BusRequestsOf(driver_, SIM_UNLOCK_DEVICE).front()), 0u);
        EXPECT_EQ(Lpstat({ "-o", "Lab_Laser" }), "");
    }

    TEST_F(PrintThreadCupsTest, NetworkQueueGetsTheNoticeAndLosesItsJob)
    {
        cupsd_->addQueue("Lab_Raw", "socket://10.1.0.20:9100");
        BindQueue("Lab_Raw");
        ASSERT_TRUE(QTest::qWaitFor([&] { return Held("Lab_Raw"); }, kBoundMs)) << cupsd_->log();
        PrintRaw("Lab_Raw");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !platform::ShownMessageBoxes().empty() && Lpstat({ "-o", "Lab_Raw" }).empty();
            },
            kBoundMs))
            << Lpstat({ "-o", "Lab_Raw" });
        const auto boxes = platform::ShownMessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].request.text, "The port of auto-connect can not be a LPR / Raw TCP / SMB port.");
        EXPECT_FALSE(Requested(SIM_CLAIM_DEVICE));
    }

    class PrintThreadCupsHostAndPort : public PrintThreadCupsTest {
    protected:
        PrivateCupsd::Listen listen() const override { return PrivateCupsd::Listen::AlsoLoopbackPort; }
    };

    // CUPS_SERVER names the scheduler by host and port, as lpstat takes it: the thread holds
    // the queue there. The fault: the whole text taken as a host name with the default
    // port, every request refused, nothing held and jobs printed unguarded.
    TEST_F(PrintThreadCupsHostAndPort, TheQueueIsHeldOnTheSchedulerCupsServerNamesByHostAndPort)
    {
        cupsd_->addQueue("Lab_Laser", "usb://Ostrander/Laser%201?serial=OL1");
        setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(cupsd_->port())).c_str(), 1);
        BindQueue("Lab_Laser");
        // Asked through the scheduler's socket file, apart from the program's setting.
        const auto state = [&] { return Lpstat({ "-h", cupsd_->socketPath(), "-l", "-p", "Lab_Laser" }); };
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const std::string now = state();
                return now.find("disabled") != std::string::npos
                    && now.find("hold-new-jobs") != std::string::npos;
            },
            kBoundMs))
            << state() << cupsd_->log();
    }

    struct CupsLeftHoldCase {
        const char* name;
        bool leftByACrash; // else the user stopped the queue
    };

    class PrintThreadCupsLeftHold : public PrintThreadCupsTest,
                                    public ::testing::WithParamInterface<CupsLeftHoldCase> { };

    // A run killed with its binding live leaves the queue held with the thread's state
    // message; the next thread frees it when it closes cleanly. A queue the user stopped
    // stays stopped, with the user's message.
    TEST_P(PrintThreadCupsLeftHold, ACrashsHoldIsFreedAtTheNextCloseTheUsersKept)
    {
        cupsd_->addQueue("Lab_Laser", "usb://Ostrander/Laser%201?serial=OL1");
        QTreeWidgetItem* server = ConnectedServer({ Printer(1) });
        if (GetParam().leftByACrash) {
            autoconnect::TPrintThread crashed(BindingFor(*console::ServerOf(server), 1, "Lab_Laser"), {});
            platform::PrinterHandle printer = platform::kNoPrinterHandle;
            ASSERT_EQ(platform::Spooler().OpenPrinter("Lab_Laser", platform::PRINTER_ALL_ACCESS, printer),
                platform::SPOOL_SUCCESS);
            crashed.SetPrinterHold(printer, 1, 1);
            platform::Spooler().ClosePrinter(printer);
            ASSERT_TRUE(Held("Lab_Laser"));
        } else {
            ASSERT_EQ(cupsd_->run({ "cupsdisable", "-r", "Out of toner", "Lab_Laser" }).status, 0);
        }
        const platform::PrinterInfo left = Info("Lab_Laser");

        BindQueue("Lab_Laser", server);
        // The thread has opened the printer (and read the hold it found), and holds it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Logged("OpenPrinter OK") && Held("Lab_Laser"); }, kBoundMs))
            << cupsd_->log();
        autoconnect::TheAutoConnectLists().StopAllThreads();

        const platform::PrinterInfo after = Info("Lab_Laser");
        if (GetParam().leftByACrash) {
            EXPECT_TRUE(Released("Lab_Laser")) << Lpstat({ "-l", "-p", "Lab_Laser" });
            EXPECT_EQ(after.StateMessage, "");
        } else {
            EXPECT_EQ(after.Attributes & platform::PRINTER_ATTRIBUTE_WORK_OFFLINE, 0u);
            EXPECT_NE(after.Status & platform::PRINTER_STATUS_PAUSED, 0u);
            EXPECT_EQ(after.StateMessage, left.StateMessage);
            EXPECT_EQ(after.StateMessage, "Out of toner");
        }
    }

    INSTANTIATE_TEST_SUITE_P(Holds, PrintThreadCupsLeftHold,
        ::testing::Values(CupsLeftHoldCase { "LeftByACrash", true }, CupsLeftHoldCase { "SetByTheUser", false }),
        [](const auto& info) { return std::string(info.param.name); });

    class PrintThreadSilentSchedulerTest : public DeviceFixture {
    protected:
        void SetUp() override
        {
            DeviceFixture::SetUp();
            autoconnect::InstallAutoConnect();
        }
        void TearDown() override
        {
            autoconnect::TheAutoConnectLists().StopAllThreads();
            autoconnect::TheAutoConnectLists().ACPrinterList.clear();
            platform::InstallSpooler(nullptr);
            DeviceFixture::TearDown();
            autoconnect::RemoveAutoConnect();
        }
    };

    // Ten bound queues, and the scheduler stops answering while their threads ask for
    // their events: their stop (the window's close, an unbinding) ends within one request's
    // bound. The fault: the events asked for again once for each thread after the time-out
    // of all of them together, each ask taking the stall bound, and the stop waiting for
    // that poll and then for the requests of the threads' clean-up, a stall bound each.
    TEST_F(PrintThreadSilentSchedulerTest, TenThreadsStopWithinOneRequestsBound)
    {
        constexpr int kStallMs = 2000;
        constexpr int kBindings = 10;
        std::atomic<bool> silent { false };
        std::atomic<int32_t> subscriptions { 0 };
        // Sound until it falls silent; from then on it keeps every request without an answer.
        FakeCupsScheduler scheduler([&](const fakeipp::Request& request) -> std::optional<std::string> {
            if (silent)
                return std::nullopt;
            return fakeipp::IdleQueueAnswer(request, subscriptions);
        });
        platform::CupsSpooler spooler(scheduler.socketPath(), {}, kStallMs);
        platform::InstallSpooler(&spooler);
        // The threads end before the spooler and the scheduler go, however the test ends.
        const AtScopeEnd stopThreads([] {
            autoconnect::TheAutoConnectLists().StopAllThreads();
            platform::InstallSpooler(nullptr);
        });

        std::vector<simbus::SimDevice> devices;
        for (uint8_t number = 1; number <= kBindings; ++number)
            devices.push_back(Printer(number));
        QTreeWidgetItem* server = ConnectedServer(devices);
        auto& lists = autoconnect::TheAutoConnectLists();
        for (uint8_t number = 1; number <= kBindings; ++number) {
            const int index = lists.AddEntry(
                BindingFor(*console::ServerOf(server), number, "Lab_Q" + std::to_string(number)), true);
            ASSERT_TRUE(lists.StartPrintThreads(false, index));
        }
        // Every thread watches its queue, and the events are being asked for.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return scheduler.asked(fakeipp::kCreatePrinterSubscriptions) >= kBindings
                    && scheduler.asked(fakeipp::kGetNotifications) > 0;
            },
            60000));
        silent = true;
        const std::size_t asked = scheduler.asked(fakeipp::kGetNotifications);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return scheduler.asked(fakeipp::kGetNotifications) > asked; }, 60000))
            << "no request for the events after the scheduler fell silent";

        const auto start = std::chrono::steady_clock::now();
        lists.StopAllThreads();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::milliseconds(kStallMs * 6))
            << "the stop took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms";
        EXPECT_EQ(autoconnect::TPrintThread::Instances(), 0);
    }

} // namespace
} // namespace veltrane::testing
