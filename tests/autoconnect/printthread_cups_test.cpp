// The print thread over the host's spooler, a private CUPS scheduler, in real time: a
// queue on a USB device URI is held while idle, also on a scheduler that CUPS_SERVER names
// by host and port; a job makes the thread claim and lock the server's device, and reaches
// a backend that prints only after the lock, the device unlocked after it; a job cancelled
// while the device is locked unlocks it too (the lab's own usb backend prints nothing); a
// queue on a network port gets the notice and loses its job, and nothing is claimed. The
// queue's state as its user left it (stopped, rejecting, holding new jobs, with their
// texts) comes back at each clean close, also after a job and when the user changed it
// while the program ran (what CUPS does in answer to a resume or an accept of the held
// queue is not taken for the user's); a hold left by a killed run is freed, one of a run
// that lives is left to it, and one that two live runs share stays held until the last of
// them closes, also after a job (the scheduler keeps the mark that names them whole up to
// its limit). The right to hold comes from the hold itself, under each of the scheduler's
// policies: who may not stop the queue is told once, and the thread makes no further hold
// but still claims, locks and unlocks; also when the right is taken away later, or the
// scheduler cannot hold at all. A scheduler that goes away with a job in flight finds the
// device still locked when it sends the job again. And ten threads stop within one
// request's bound when their scheduler has stopped answering
// (tests/support/FakeCupsScheduler.h).
//
// Another run of the program is this test program run again (its test alone) with
// kOtherRunVariable naming the folder where it says it holds the queue and learns that it
// is to end.

#include "printthread_fixture.h"

#include "autoconnect/Queueguard.h"
#include "autoconnect/Spoolercalls.h"
#include "link/Debugprint.h"
#include "platform/CupsSpooler.h"
#include "platform/MessageBox.h"
#include "platform/Runidentity.h"
#include "tests/support/AtScopeEnd.h"
#include "tests/support/Childrun.h"
#include "tests/support/FakeCupsScheduler.h"
#include "tests/support/Labfiles.h"
#include "tests/support/PrivateCupsd.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

namespace veltrane::testing {
namespace {

    using simbus::SIM_CLAIM_DEVICE;
    using simbus::SIM_LOCK_DEVICE;
    using simbus::SIM_UNLOCK_DEVICE;

    // Long enough for the thread's start-up pause, its claim wait (about 10 s) and a busy
    // machine; a healthy run takes a fraction of it.
    constexpr int kBoundMs = 120000;

    constexpr const char* kOtherRunVariable = "VELTRANE_PRINTTHREAD_OTHER_RUN";
    constexpr const char* kLabQueue = "Lab_Laser";
    constexpr const char* kLabQueueUri = "usb://Ostrander/Laser%201?serial=OL1";

    // What the queue is left as, after each run.
    struct QueueLeft {
        bool stopped;
        bool holdsNewJobs;
        bool acceptsJobs;
        const char* message;
    };

    class PrintThreadCupsTest : public DeviceFixture {
    protected:
        void SetUp() override
        {
            DeviceFixture::SetUp();
            if (!PrivateCupsd::available())
                GTEST_SKIP() << "cupsd is not installed (scripts/setup)";
            // Another run uses the scheduler of the test that started it, whose folder holds
            // the other run's.
            if (const char* folder = std::getenv(kOtherRunVariable))
                setenv("CUPS_SERVER", (std::filesystem::path(folder).parent_path() / "cups.sock").c_str(), 1);
            else
                cupsd_ = std::make_unique<PrivateCupsd>(PrivateCupsd::Admin::Allowed, listen());
            autoconnect::InstallAutoConnect();
            previousLog_ = link::SetDebugLogHook([this](const std::string& text) {
                std::lock_guard lock(logMutex_);
                logs_.push_back(text);
            });
        }
        void TearDown() override
        {
            EndRun();
            EndOtherRun(false);
            DeviceFixture::TearDown();
            autoconnect::RemoveAutoConnect();
            cupsd_.reset();
            link::SetDebugLogHook(previousLog_);
        }

        // Where the scheduler listens.
        virtual PrivateCupsd::Listen listen() const { return PrivateCupsd::Listen::SocketFile; }

        // Binds the queue to device 1 of the server (a connected one when none is given)
        // and starts its thread; a window's calls, when given, say what the thread finds at
        // its first hold, as the windows that bind do.
        void BindQueue(const std::string& queue, QTreeWidgetItem* server = nullptr,
            autoconnect::SpoolerCalls* window = nullptr)
        {
            if (server == nullptr)
                server = ConnectedServer({ Printer(1) });
            auto& lists = autoconnect::TheAutoConnectLists();
            const int index = lists.AddEntry(BindingFor(*console::ServerOf(server), 1, queue), true);
            lists.ACPrinterList[static_cast<std::size_t>(index)]->TellFirstHold = window;
            ASSERT_TRUE(lists.StartPrintThreads(false, index));
        }
        const autoconnect::TPrintThread& Thread() const
        {
            return *autoconnect::TheAutoConnectLists().ACPrinterList.at(0)->Thread;
        }

        // The queue as anyone reads it (a spooler object of its own, which has changed
        // nothing).
        platform::PrinterInfo Info(const std::string& queue) { return QueueInfo(queue); }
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

        // Prints a job on the lab's queue and waits until it has printed, the device is
        // unlocked and the queue held again.
        void PrintAndWaitUntilHeldAgain(const std::string& records)
        {
            const std::size_t printed = Printed(records).size();
            PrintRaw(kLabQueue);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return Printed(records).size() == printed + 1 && Lpstat({ "-o", kLabQueue }).empty()
                        && Requested(SIM_UNLOCK_DEVICE) && Held(kLabQueue);
                },
                kBoundMs))
                << cupsd_->log();
        }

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

        bool Logged(const std::string& part) { return LoggedTimes(part) > 0; }

        std::size_t LoggedTimes(const std::string& part)
        {
            std::lock_guard lock(logMutex_);
            return static_cast<std::size_t>(std::count_if(logs_.begin(), logs_.end(),
                [&](const std::string& line) { return line.find(part) != std::string::npos; }));
        }

        // One run of the binding of the lab's queue to device 1 of the server: its thread
        // has opened the queue and holds it.
        void StartRun(QTreeWidgetItem* server)
        {
            const std::size_t opened = LoggedTimes("OpenPrinter OK");
            BindQueue(kLabQueue, server);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return LoggedTimes("OpenPrinter OK") > opened && Held(kLabQueue); }, kBoundMs))
                << (cupsd_ ? cupsd_->log() : std::string("(the other run's scheduler)"));
        }
        // The run's clean close.
        static void EndRun()
        {
            autoconnect::TheAutoConnectLists().StopAllThreads();
            autoconnect::TheAutoConnectLists().ACPrinterList.clear();
        }

        // The texts of the message boxes shown so far.
        static std::vector<std::string> Told()
        {
            std::vector<std::string> texts;
            for (const platform::ShownMessageBox& box : platform::ShownMessageBoxes())
                texts.push_back(box.request.text);
            return texts;
        }
        // Whether the queue is held with the mark of this run.
        bool HeldWithThisRunsMark()
        {
            const std::string message = Info(kLabQueue).StateMessage;
            const std::vector<std::string> runs = autoconnect::RunsOfHold(message);
            return Held(kLabQueue)
                && std::find(runs.begin(), runs.end(), platform::ThisRunId()) != runs.end();
        }
        // The scheduler's access log's lines of an operation.
        std::vector<std::string> Requests(const std::string& operation)
        {
            std::istringstream log(cupsd_->accessLog());
            std::vector<std::string> lines;
            for (std::string line; std::getline(log, line);)
                if (line.find(" " + operation + " ") != std::string::npos)
                    lines.push_back(line);
            return lines;
        }

        // A user's command (one that ends with the queue's name), run through a shell.
        void RunCommand(const std::string& command)
        {
            const PrivateCupsd::Output output = cupsd_->run({ "sh", "-c", command + " \"$0\"", kLabQueue });
            ASSERT_EQ(output.status, 0) << command << ": " << output.text;
        }
        // The lab's queue on a backend that prints, as the user leaves it before the runs;
        // the file the backend records to.
        std::string QueueAsTheUserLeavesIt(const std::vector<std::string>& commands)
        {
            const std::string records = cupsd_->setPrintingBackend("usb");
            cupsd_->addQueue(kLabQueue, kLabQueueUri);
            for (const std::string& command : commands)
                RunCommand(command);
            return records;
        }
        void ExpectLeft(const QueueLeft& left, int run)
        {
            const platform::PrinterInfo info = Info(kLabQueue);
            const bool stopped = (info.Status & platform::PRINTER_STATUS_PAUSED) != 0;
            EXPECT_EQ(stopped, left.stopped) << "run " << run;
            EXPECT_EQ((info.Attributes & platform::PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0,
                left.stopped && left.holdsNewJobs)
                << "run " << run;
            EXPECT_EQ(info.HoldsNewJobs, !left.stopped && left.holdsNewJobs) << "run " << run;
            EXPECT_EQ(info.AcceptsJobs, left.acceptsJobs) << "run " << run;
            EXPECT_EQ(info.StateMessage, left.message) << "run " << run << Lpstat({ "-l", "-p", kLabQueue });
        }

        // --- Another run of the program ---

        // This test as another run: it binds the lab's queue, says when its thread holds
        // it, and ends cleanly when told (or is killed before).
        static bool IsOtherRun() { return std::getenv(kOtherRunVariable) != nullptr; }
        void ActAsOtherRun()
        {
            const std::string folder = std::getenv(kOtherRunVariable);
            ASSERT_NO_FATAL_FAILURE(StartRun(ConnectedServer({ Printer(1) })));
            std::ofstream(folder + "/holds").flush();
            ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(folder + "/end"); }, kBoundMs));
            EndRun();
        }
        // Starts the other run and waits until it holds the queue.
        void StartOtherRun()
        {
            otherFolder_ = cupsd_->folder() + "/other-run";
            std::filesystem::create_directories(otherFolder_);
            otherRun_ = std::make_unique<ChildTestRun>(kOtherRunVariable, otherFolder_, otherFolder_ + "/output");
            ASSERT_TRUE(otherRun_->Started());
            const bool holds = QTest::qWaitFor(
                [&] { return std::filesystem::exists(otherFolder_ + "/holds") || otherRun_->Ended(); }, kBoundMs);
            ASSERT_TRUE(holds && std::filesystem::exists(otherFolder_ + "/holds")) << otherRun_->Output();
        }
        // Kills the other run as a crash would end it (its clean-up never runs), or tells
        // it to end and waits until it has.
        void EndOtherRun(bool killed)
        {
            if (!otherRun_)
                return;
            if (killed) {
                otherRun_->Kill();
            } else {
                std::ofstream(otherFolder_ + "/end").flush();
                EXPECT_TRUE(QTest::qWaitFor([&] { return otherRun_->Ended(); }, kBoundMs));
                EXPECT_TRUE(otherRun_->EndedWell()) << otherRun_->Output();
            }
            otherRun_.reset();
        }
        std::string OtherRunId() const { return "/" + std::to_string(otherRun_->Pid()) + "/"; }

        std::unique_ptr<PrivateCupsd> cupsd_;
        std::string otherFolder_;
        std::unique_ptr<ChildTestRun> otherRun_;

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

    struct PolicyCase {
        const char* name;
        PrivateCupsd::Admin admin;
        autoconnect::QueueGuard guard; // what the thread finds
        bool window; // a window binds the queue and says it, else the thread does
    };

    class PrintThreadCupsPolicy : public PrintThreadCupsTest,
                                  public ::testing::WithParamInterface<PolicyCase> { };

    // What the scheduler's policy lets the user do decides the hold, learned from the hold
    // itself: a desktop user (outside the scheduler's system group) and a policy that lets
    // users change queues but not stop them are told once, in words, that the queue cannot
    // be held; the thread asks for no further hold, yet claims and locks the device for a
    // job and unlocks it after. A policy that lets users stop queues but not change them
    // (printer operators) holds the queue with its mark, tells nothing, and the job reaches
    // the printer only after the lock. The faults: the operators told they may not stop the
    // queue and their job printed unguarded; the change-only user not told, every hold
    // asked for again and refused, and the device left locked after the job.
    TEST_P(PrintThreadCupsPolicy, TheHoldTellsTheRightAndTheJobIsStillGuardedOrTold)
    {
        const PolicyCase& c = GetParam();
        const bool holds = c.guard == autoconnect::QueueGuard::Holds;
        const std::string go = cupsd_->folder() + "/go";
        const std::string records = cupsd_->setPrintingBackend("usb", go);
        cupsd_->addQueue(kLabQueue, kLabQueueUri);
        cupsd_->restart(c.admin);
        const std::string notice = autoconnect::QueueGuardNotice(c.guard, kLabQueue);

        autoconnect::SpoolerCalls window(nullptr);
        BindQueue(kLabQueue, nullptr, c.window ? &window : nullptr);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return Thread().Guard() != autoconnect::QueueGuard::Unknown; }, kBoundMs))
            << cupsd_->log();
        EXPECT_EQ(Thread().Guard(), c.guard);
        if (holds)
            ASSERT_TRUE(QTest::qWaitFor([&] { return HeldWithThisRunsMark(); }, kBoundMs))
                << Info(kLabQueue).StateMessage;
        else
            ASSERT_TRUE(QTest::qWaitFor([&] { return !Told().empty(); }, kBoundMs));
        const std::size_t holdsAsked = Requests("Pause-Printer").size();

        PrintRaw(kLabQueue);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Requested(SIM_LOCK_DEVICE); }, kBoundMs)) << cupsd_->log();
        EXPECT_TRUE(Requested(SIM_CLAIM_DEVICE));
        std::ofstream(go).flush();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return Requested(SIM_UNLOCK_DEVICE) && Lpstat({ "-o", kLabQueue }).empty();
            },
            kBoundMs))
            << "the device stays locked after the job\n"
            << cupsd_->log();
        ASSERT_EQ(Printed(records).size(), 1u);
        if (holds) {
            const auto lock = FirstDone(SIM_LOCK_DEVICE);
            EXPECT_LT(WallNs(lock->answeredAt), Printed(records)[0])
                << "the job reached the printer before the lock";
            EXPECT_TRUE(QTest::qWaitFor([&] { return HeldWithThisRunsMark(); }, kBoundMs));
            EXPECT_TRUE(Told().empty());
        } else {
            EXPECT_EQ(Told(), std::vector<std::string> { notice }) << "told once";
            // The first hold asked, and no other after its refusal.
            EXPECT_GT(holdsAsked, 0u);
            EXPECT_EQ(Requests("Pause-Printer").size(), holdsAsked) << cupsd_->accessLog();
            for (const char* other : { "Resume-Printer", "Hold-New-Jobs", "Release-Held-New-Jobs" })
                EXPECT_TRUE(Requests(other).empty()) << other;
        }
    }

    INSTANTIATE_TEST_SUITE_P(Policies, PrintThreadCupsPolicy,
        ::testing::Values(PolicyCase { "DesktopUser", PrivateCupsd::Admin::Refused,
                              autoconnect::QueueGuard::CannotHold, true },
            PolicyCase {
                "ChangeOnly", PrivateCupsd::Admin::ChangeOnly, autoconnect::QueueGuard::CannotHold, false },
            PolicyCase { "StopOnly", PrivateCupsd::Admin::StopOnly, autoconnect::QueueGuard::Holds, true }),
        [](const auto& info) { return std::string(info.param.name); });

    // An administrator takes the right to stop the queue away while a job prints on the
    // locked device: the hold after the job is refused, the user is told once, and the
    // device is unlocked all the same. The fault: the device left locked to this computer
    // (no other could print on it) because the queue could not be held again.
    TEST_F(PrintThreadCupsTest, AHoldRefusedLaterIsToldOnceAndTheDeviceIsUnlocked)
    {
        const std::string go = cupsd_->folder() + "/go";
        const std::string records = cupsd_->setPrintingBackend("usb", go);
        cupsd_->addQueue(kLabQueue, kLabQueueUri);
        BindQueue(kLabQueue);
        ASSERT_TRUE(QTest::qWaitFor([&] { return HeldWithThisRunsMark(); }, kBoundMs)) << cupsd_->log();
        // The mark shows before the thread has read the hold's answer.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return Thread().Guard() == autoconnect::QueueGuard::Holds; }, kBoundMs));
        PrintRaw(kLabQueue);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Printed(records).empty(); }, kBoundMs)) << cupsd_->log();
        ASSERT_TRUE(Requested(SIM_LOCK_DEVICE));

        cupsd_->restart(PrivateCupsd::Admin::ChangeOnly);
        std::ofstream(go).flush();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return Requested(SIM_UNLOCK_DEVICE) && Lpstat({ "-o", kLabQueue }).empty();
            },
            kBoundMs))
            << cupsd_->log();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !Told().empty(); }, kBoundMs));
        EXPECT_EQ(Told(),
            std::vector<std::string> {
                autoconnect::QueueGuardNotice(autoconnect::QueueGuard::CannotHold, kLabQueue) });
        EXPECT_EQ(Thread().Guard(), autoconnect::QueueGuard::CannotHold);
    }

    // A scheduler that cannot be reached when the queue is bound: the window that binds it
    // says so once the thread has found it, and the thread says so to the list window.
    TEST_F(PrintThreadCupsTest, ASchedulerThatCannotBeReachedAtBindingIsSaid)
    {
        cupsd_->addQueue(kLabQueue, kLabQueueUri);
        cupsd_->stop();
        autoconnect::SpoolerCalls window(nullptr);
        BindQueue(kLabQueue, nullptr, &window);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Told().empty(); }, kBoundMs));
        EXPECT_EQ(Told(),
            std::vector<std::string> {
                autoconnect::QueueGuardNotice(autoconnect::QueueGuard::Unreachable, kLabQueue) });
        EXPECT_EQ(Thread().Guard(), autoconnect::QueueGuard::Unreachable);
    }

    // The scheduler goes away while a job prints on the locked device and comes back: it
    // sends the job again at once, before the thread has opened the queue anew. The device
    // is still locked then.
    TEST_F(PrintThreadCupsTest, AJobInFlightWhenTheSchedulerGoesFindsTheDeviceLockedWhenItComesBack)
    {
        const std::string go = cupsd_->folder() + "/go";
        const std::string records = cupsd_->setPrintingBackend("usb", go);
        cupsd_->addQueue(kLabQueue, kLabQueueUri);
        BindQueue(kLabQueue);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Held(kLabQueue); }, kBoundMs)) << cupsd_->log();
        PrintRaw(kLabQueue);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Printed(records).size() == 1; }, kBoundMs)) << cupsd_->log();
        ASSERT_TRUE(Requested(SIM_LOCK_DEVICE));

        cupsd_->stop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Logged("OpenPrinter Error ! 1722"); }, kBoundMs));
        cupsd_->start(PrivateCupsd::Admin::Allowed);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Printed(records).size() == 2; }, kBoundMs)) << cupsd_->log();

        // Each time the job reached the backend, the device's last lock or unlock was a lock.
        for (const int64_t started : Printed(records)) {
            std::optional<simbus::SimRequest> last;
            for (const simbus::SimRequest& request : driver_.requests())
                if (request.ok && (request.code == SIM_LOCK_DEVICE || request.code == SIM_UNLOCK_DEVICE)
                    && WallNs(request.answeredAt) < started)
                    last = request;
            ASSERT_TRUE(last);
            EXPECT_EQ(last->code, SIM_LOCK_DEVICE)
                << "the job reached the printer while the device was unlocked";
        }
        std::ofstream(go).flush();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Lpstat({ "-o", kLabQueue }).empty(); }, kBoundMs));
        EndRun();
        EXPECT_TRUE(Requested(SIM_UNLOCK_DEVICE));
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

    enum class OtherRun { None, Killed, Live };

    struct QueueStateCase {
        const char* name;
        // What the user does before the first run, and while the first run holds the queue
        // (commands that end with the queue's name).
        std::vector<std::string> before;
        std::vector<std::string> during;
        // A job prints during the first run.
        bool job;
        OtherRun other;
        QueueLeft left;
        // What the user does while the other run alone holds the queue (which then has its
        // mark on it again).
        std::vector<std::string> whileOtherHolds = {};
    };

    class PrintThreadCupsQueueState : public PrintThreadCupsTest,
                                      public ::testing::WithParamInterface<QueueStateCase> { };

    // The queue's state is its user's: each clean close gives back what the user had before
    // the run, also after a job that ran meanwhile and with what the user changed while the
    // program ran, run after run. A hold that a killed run left is none of the user's and is
    // freed; one that another run still holds stays for that run to give back.
    TEST_P(PrintThreadCupsQueueState, EachCleanCloseGivesBackTheUsersState)
    {
        const QueueStateCase& c = GetParam();
        if (IsOtherRun()) {
            ActAsOtherRun();
            return;
        }
        const std::string records = QueueAsTheUserLeavesIt(c.before);
        if (c.other != OtherRun::None) {
            ASSERT_NO_FATAL_FAILURE(StartOtherRun());
            EXPECT_NE(Info(kLabQueue).StateMessage.find(OtherRunId()), std::string::npos);
            for (const std::string& command : c.whileOtherHolds)
                RunCommand(command);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return Held(kLabQueue)
                        && Info(kLabQueue).StateMessage.find(OtherRunId()) != std::string::npos;
                },
                kBoundMs))
                << "the other run's hold lost its mark: " << Info(kLabQueue).StateMessage;
            if (c.other == OtherRun::Killed)
                EndOtherRun(true);
        }
        QTreeWidgetItem* server = ConnectedServer({ Printer(1) });
        const int runs = c.other == OtherRun::None ? 2 : 1;
        for (int run = 1; run <= runs; ++run) {
            StartRun(server);
            if (run == 1) {
                for (const std::string& command : c.during)
                    RunCommand(command);
                // Held again by the program where the user lifted its hold.
                ASSERT_TRUE(QTest::qWaitFor([&] { return Held(kLabQueue); }, kBoundMs));
                if (c.job) {
                    ASSERT_NO_FATAL_FAILURE(PrintAndWaitUntilHeldAgain(records));
                }
            }
            EndRun();
            if (c.other == OtherRun::Live) {
                const platform::PrinterInfo info = Info(kLabQueue);
                EXPECT_TRUE((info.Status & platform::PRINTER_STATUS_PAUSED) != 0);
                EXPECT_NE(info.StateMessage.find(OtherRunId()), std::string::npos) << info.StateMessage;
                // The other run gives back what it found: a free queue.
                EndOtherRun(false);
            }
            ExpectLeft(c.left, run);
        }
    }

    INSTANTIATE_TEST_SUITE_P(Users, PrintThreadCupsQueueState,
        ::testing::Values(QueueStateCase { "Disabled", { "cupsdisable -r 'Toner change'" }, {}, true,
                              OtherRun::None, { true, false, true, "Toner change" } },
            QueueStateCase { "Rejecting", { "cupsreject -r 'No paper'" }, {}, false, OtherRun::None,
                { false, false, false, "No paper" } },
            QueueStateCase { "HoldingNewJobs", { "cupsdisable --hold" }, {}, true, OtherRun::None,
                { false, true, true, "" } },
            QueueStateCase { "DisabledWhileItRuns", {}, { "cupsdisable -r Jammed" }, true, OtherRun::None,
                { true, false, true, "Jammed" } },
            QueueStateCase {
                "HeldByAKilledRun", {}, {}, false, OtherRun::Killed, { false, false, true, "" } },
            QueueStateCase { "HeldByALiveRun", {}, {}, false, OtherRun::Live, { false, false, true, "" } },
            // CUPS's answers to the user's changes of the held queue, not the user's own: a
            // resume leaves the hold's "hold new jobs", an accept clears its text.
            QueueStateCase {
                "EnabledWhileHeld", {}, { "cupsenable" }, true, OtherRun::None, { false, false, true, "" } },
            QueueStateCase {
                "AcceptedWhileHeld", {}, { "cupsaccept" }, true, OtherRun::None, { false, false, true, "" } },
            QueueStateCase { "AcceptedWhileARunThenKilledHeld", {}, {}, false, OtherRun::Killed,
                { false, false, true, "" }, { "cupsaccept" } }),
        [](const auto& info) { return std::string(info.param.name); });

    // The scheduler keeps a hold's mark whole up to the mark's limit, and cuts a longer
    // text: a mark naming as many runs as fit stays readable to every run.
    TEST_F(PrintThreadCupsTest, TheSchedulerKeepsAMarkWholeUpToItsLimit)
    {
        cupsd_->addQueue(kLabQueue, kLabQueueUri);
        platform::CupsSpooler spooler;
        platform::PrinterHandle printer = platform::kNoPrinterHandle;
        ASSERT_EQ(
            spooler.OpenPrinter(kLabQueue, platform::PRINTER_ALL_ACCESS, printer), platform::SPOOL_SUCCESS);
        const AtScopeEnd close([&] { spooler.ClosePrinter(printer); });
        std::vector<std::string> runs;
        while (autoconnect::AutoConnectHoldMessage(runs).size() < autoconnect::kStateMessageLimit)
            runs.push_back(
                "printhost-" + std::to_string(runs.size()) + ".example/0a1b2c3d/4026531836/4242/977");
        const std::string over = autoconnect::AutoConnectHoldMessage(runs);
        const std::string whole = over.substr(0, autoconnect::kStateMessageLimit);
        for (const std::string& message : { whole, over + "x" }) {
            platform::PrinterInfo info;
            ASSERT_EQ(spooler.GetPrinter(printer, info), platform::SPOOL_SUCCESS);
            info.Attributes |= platform::PRINTER_ATTRIBUTE_WORK_OFFLINE;
            info.StateMessage = message;
            ASSERT_EQ(spooler.SetPrinter(printer, info), platform::SPOOL_SUCCESS);
            EXPECT_EQ(Info(kLabQueue).StateMessage, whole) << message.size() << " bytes";
        }
    }

    struct SharedHoldCase {
        const char* name;
        // What the user does before the first run, and while both runs hold the queue.
        std::vector<std::string> before;
        std::vector<std::string> during;
        // A job prints while the first run alone holds the queue.
        bool firstRunsJob;
        QueueLeft left;
    };

    class PrintThreadCupsSharedHold : public PrintThreadCupsTest,
                                      public ::testing::WithParamInterface<SharedHoldCase> { };

    // Two live runs on one queue (another user's run binding it beside this one): the first
    // holds it, this one relies on that hold and names itself in it. When the first closes
    // cleanly, the queue stays held: a job sent right after reaches the printer only after
    // this run's lock. When this run closes, the user's state comes back, also when the
    // user had stopped the queue before the first run (and a job of the first run lifted
    // the stop meanwhile) or stopped it while both ran.
    TEST_P(PrintThreadCupsSharedHold, TheQueueStaysHeldUntilTheLastRunClosesAndTheUsersStateComesBack)
    {
        const SharedHoldCase& c = GetParam();
        if (IsOtherRun()) {
            ActAsOtherRun();
            return;
        }
        const std::string records = QueueAsTheUserLeavesIt(c.before);
        ASSERT_NO_FATAL_FAILURE(StartOtherRun());
        if (c.firstRunsJob) {
            PrintRaw(kLabQueue);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return Printed(records).size() == 1 && Lpstat({ "-o", kLabQueue }).empty()
                        && Held(kLabQueue);
                },
                kBoundMs))
                << cupsd_->log();
        }
        StartRun(ConnectedServer({ Printer(1) }));
        // A hold of auto-connect names this run too (a stop of the user's carries no mark).
        const auto namesThisRun = [&] {
            const std::string message = Info(kLabQueue).StateMessage;
            const std::vector<std::string> runs = autoconnect::RunsOfHold(message);
            return !autoconnect::IsAutoConnectHold(message)
                || std::find(runs.begin(), runs.end(), platform::ThisRunId()) != runs.end();
        };
        ASSERT_TRUE(QTest::qWaitFor(namesThisRun, kBoundMs)) << Info(kLabQueue).StateMessage;
        for (const std::string& command : c.during)
            RunCommand(command);

        EndOtherRun(false);
        const std::size_t printed = Printed(records).size();
        PrintRaw(kLabQueue);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return Printed(records).size() == printed + 1 && Lpstat({ "-o", kLabQueue }).empty();
            },
            kBoundMs))
            << cupsd_->log();
        const auto lock = FirstDone(SIM_LOCK_DEVICE);
        ASSERT_TRUE(lock && WallNs(lock->answeredAt) < Printed(records).back())
            << "the job reached the printer before this run's lock: the first run's close left the queue "
               "unheld";
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return Requested(SIM_UNLOCK_DEVICE) && Held(kLabQueue); }, kBoundMs))
            << cupsd_->log();
        EndRun();
        ExpectLeft(c.left, 2);
    }

    INSTANTIATE_TEST_SUITE_P(Runs, PrintThreadCupsSharedHold,
        ::testing::Values(SharedHoldCase { "FreeQueue", {}, {}, false, { false, false, true, "" } },
            SharedHoldCase { "StoppedBeforeAndLiftedForAJob", { "cupsdisable -r 'Toner change'" }, {}, true,
                { true, false, true, "Toner change" } },
            SharedHoldCase { "StoppedWhileBothRun", {}, { "cupsdisable -r Jammed" }, false,
                { true, false, true, "Jammed" } }),
        [](const auto& info) { return std::string(info.param.name); });

    struct OthersHoldCase {
        const char* name;
        std::string (*run)(); // the other run's id
    };

    // A run that may live although this one cannot look at its process.
    std::string RunOfAnotherHost()
    {
        return "printhost-7.example/0a1b2c3d/4026531836/4242/977";
    }
    std::string SandboxedRunOfThisHost()
    {
        // This host and boot, another process id namespace.
        std::string id = platform::ThisRunId();
        std::size_t at = id.size();
        for (int part = 0; part < 3; ++part)
            at = id.rfind('/', at - 1);
        const std::size_t end = id.find('/', at + 1);
        return id.substr(0, at + 1) + id.substr(at + 1, end - at - 1) + "7/4242/977";
    }

    class PrintThreadCupsOthersHold : public PrintThreadCupsTest,
                                      public ::testing::WithParamInterface<OthersHoldCase> { };

    // Another run holds the queue (a run on another host that uses this scheduler, or a
    // sandboxed run on this one): this run joins the hold, a job prints under this run's
    // lock, and the hold after the job names the other run still, so that this run's clean
    // close leaves the queue held for it. The faults: the hold after the job named this run
    // alone (the job's free had cleared the mark), and the sandboxed run taken for one that
    // had ended; either way the close freed the queue under the other run.
    TEST_P(PrintThreadCupsOthersHold, AJobKeepsTheOtherRunInTheHoldAndTheCloseLeavesItToIt)
    {
        const std::string records = cupsd_->setPrintingBackend("usb");
        cupsd_->addQueue(kLabQueue, kLabQueueUri);
        const std::string other = GetParam().run();
        const std::string othersHold = autoconnect::AutoConnectHoldMessage({ other });
        ASSERT_EQ(cupsd_->run({ "cupsdisable", "-r", othersHold, kLabQueue }).status, 0);
        ASSERT_EQ(cupsd_->run({ "cupsdisable", "--hold", kLabQueue }).status, 0);
        const std::string both = autoconnect::AutoConnectHoldMessage({ other, platform::ThisRunId() });

        StartRun(ConnectedServer({ Printer(1) }));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Info(kLabQueue).StateMessage == both; }, kBoundMs))
            << Info(kLabQueue).StateMessage;
        ASSERT_NO_FATAL_FAILURE(PrintAndWaitUntilHeldAgain(records));
        EXPECT_EQ(Info(kLabQueue).StateMessage, both);
        EndRun();
        EXPECT_TRUE(Held(kLabQueue));
        EXPECT_EQ(Info(kLabQueue).StateMessage, othersHold);
    }

    INSTANTIATE_TEST_SUITE_P(Runs, PrintThreadCupsOthersHold,
        ::testing::Values(OthersHoldCase { "OfAnotherHost", RunOfAnotherHost },
            OthersHoldCase { "SandboxedOnThisHost", SandboxedRunOfThisHost }),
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
        FakeCupsScheduler scheduler([&](const ipp::Request& request) -> std::optional<std::string> {
            if (silent)
                return std::nullopt;
            return ipp::IdleQueueAnswer(request, subscriptions);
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
                return scheduler.asked(ipp::kCreatePrinterSubscriptions) >= kBindings
                    && scheduler.asked(ipp::kGetNotifications) > 0;
            },
            60000));
        silent = true;
        const std::size_t asked = scheduler.asked(ipp::kGetNotifications);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return scheduler.asked(ipp::kGetNotifications) > asked; }, 60000))
            << "no request for the events after the scheduler fell silent";

        const auto start = std::chrono::steady_clock::now();
        lists.StopAllThreads();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::milliseconds(kStallMs * 6))
            << "the stop took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms";
        EXPECT_EQ(autoconnect::TPrintThread::Instances(), 0);
    }

    // A scheduler that answers the hold (and any question of the right to change the
    // queue) with "operation not supported": the user is told once that the queue's jobs
    // are not held, the device is still served, and the hold is not asked for again. The
    // fault: the queue opened again and again every 10 s with all rights, never held and
    // never said.
    TEST_F(PrintThreadSilentSchedulerTest, AHoldTheSchedulerCannotMakeIsToldOnceAndNotAskedAgain)
    {
        constexpr uint16_t kPausePrinter = 0x0010;
        constexpr uint16_t kHoldNewJobs = 0x0025;
        constexpr uint16_t kAddModifyPrinter = 0x4003;
        constexpr uint16_t kOperationNotSupported = 0x0501;
        std::atomic<int32_t> subscriptions { 0 };
        FakeCupsScheduler scheduler([&](const ipp::Request& request) -> std::optional<std::string> {
            if (request.operation == kPausePrinter || request.operation == kHoldNewJobs
                || request.operation == kAddModifyPrinter)
                return ipp::Writer(request.requestId, kOperationNotSupported).finish();
            return ipp::IdleQueueAnswer(request, subscriptions);
        });
        platform::CupsSpooler spooler(scheduler.socketPath());
        platform::InstallSpooler(&spooler);
        const AtScopeEnd stopThreads([] {
            autoconnect::TheAutoConnectLists().StopAllThreads();
            platform::InstallSpooler(nullptr);
        });
        QTreeWidgetItem* server = ConnectedServer({ Printer(1) });
        auto& lists = autoconnect::TheAutoConnectLists();
        ASSERT_TRUE(lists.StartPrintThreads(
            false, lists.AddEntry(BindingFor(*console::ServerOf(server), 1, "Lab_Laser"), true)));

        ASSERT_TRUE(QTest::qWaitFor([&] { return !platform::ShownMessageBoxes().empty(); }, 60000))
            << "not told; the queue was opened " << scheduler.asked(ipp::kGetPrinterAttributes) << " times";
        // The thread goes on watching the queue meanwhile.
        const std::size_t polled = scheduler.asked(ipp::kGetNotifications);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return scheduler.asked(ipp::kGetNotifications) >= polled + 3; }, 60000));
        const auto boxes = platform::ShownMessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].request.text,
            autoconnect::QueueGuardNotice(autoconnect::QueueGuard::HoldRefused, "Lab_Laser"));
        EXPECT_EQ(scheduler.asked(kPausePrinter), 1u);
        EXPECT_EQ(lists.ACPrinterList[0]->Thread->Guard(), autoconnect::QueueGuard::HoldRefused);
    }

} // namespace
} // namespace veltrane::testing
