// The print thread against the simulated spooler and bus driver, on the stepped clock:
// the hold while idle, the claim and the lock when a job comes, the unlock when the queue
// is empty, and the faults the thread must not have (a stop that waits out the claim, a
// port that is refused for ever, a lock taken as done when it failed, a refused lock asked
// again every second, a stop that leaves the device locked or the printer offline, an idle
// watch that reads the queue every second), and what of a printer's state is its user's.

#include "printthread_fixture.h"

#include "console/Reconst.h"
#include "console/Reconst_uds.h"
#include "platform/MessageBox.h"
#include "platform/Runidentity.h"

#include <cstdlib>

namespace veltrane::testing {
namespace {

    using autoconnect::TPrintThread;
    using simbus::SIM_CLAIM_DEVICE;
    using simbus::SIM_GET_DEVICE_LIST;
    using simbus::SIM_LOCK_DEVICE;
    using simbus::SIM_UNLOCK_DEVICE;

    class PrintThreadScenario : public PrintThreadFixture { };

    TEST_F(PrintThreadScenario, IdlePrinterIsHeldAndNothingIsClaimed)
    {
        Setup({ Printer(1) }, { Queue(1) });
        Bind(Binding(1, QueueOf(1)));
        ASSERT_TRUE(clock_.RunUntil([&] { return Held(QueueOf(1)); }));
        ASSERT_TRUE(clock_.RunFor(5000));
        EXPECT_TRUE(Held(QueueOf(1)));
        EXPECT_TRUE(BusRequests(SIM_CLAIM_DEVICE).empty());
        EXPECT_EQ(TPrintThread::Instances(), 1);
        EXPECT_EQ(spool_.openHandleCount(), 1u);
    }

    struct ClaimWaitCase {
        const char* name;
        int64_t ownerAfterMs; // when the server names this computer after the claim
    };

    class PrintThreadClaimWait : public PrintThreadFixture,
                                 public ::testing::WithParamInterface<ClaimWaitCase> { };

    // What the user sees of the claim wait: the device is locked within a few seconds of
    // the server naming this computer as its holder (at once, or 8 s after the claim),
    // after a few reads of the server's device list, not one a pass. The printer stays
    // held until the device is locked for 1200 s.
    TEST_P(PrintThreadClaimWait, SeesTheNewHolderAsSoonAsTheServerNamesIt)
    {
        // A few seconds: a read of the device list and its pause take two.
        constexpr int64_t kSeenWithinMs = 5000;
        constexpr std::size_t kFewReads = 4;
        Setup({ Printer(1, GetParam().ownerAfterMs) }, { Queue(1) });
        Bind(Binding(1, QueueOf(1)));
        ASSERT_TRUE(clock_.RunUntil([&] { return Held(QueueOf(1)); }));
        driver_.clearRequests();
        spool_.addJob(QueueOf(1), "Quarterly report");
        ASSERT_TRUE(clock_.RunUntil([&] { return Requested(SIM_CLAIM_DEVICE); }));
        const int64_t claimed = clock_.NowMs();
        driver_.clearRequests();
        ASSERT_TRUE(clock_.RunUntil([&] { return Requested(SIM_LOCK_DEVICE) || Free(QueueOf(1)); }));
        ASSERT_TRUE(Requested(SIM_LOCK_DEVICE)) << "no job may run before the device is locked";

        EXPECT_LE(clock_.NowMs() - claimed, GetParam().ownerAfterMs + kSeenWithinMs);
        EXPECT_LE(BusRequests(SIM_GET_DEVICE_LIST).size(), kFewReads);
        const auto locks = BusRequests(SIM_LOCK_DEVICE);
        ASSERT_EQ(locks.size(), 1u);
        EXPECT_EQ(Seconds(locks[0]), 1200u);
        EXPECT_EQ(locks[0].input[5], link::LOCK_KIND_AUTO);
        ASSERT_TRUE(clock_.RunUntil([&] { return Free(QueueOf(1)); }));
        EXPECT_EQ(DeviceState(1).owner, Form().ComputerName);
    }

    INSTANTIATE_TEST_SUITE_P(Servers, PrintThreadClaimWait,
        ::testing::Values(
            ClaimWaitCase { "NamesTheHolderAtOnce", 0 }, ClaimWaitCase { "NamesTheHolderAfter8s", 8000 }),
        [](const auto& info) { return std::string(info.param.name); });

    struct EmptyQueueCase {
        const char* name;
        bool isPrinter;
        uint32_t unlockSeconds;
    };

    class PrintThreadEmptyQueue : public PrintThreadFixture,
                                  public ::testing::WithParamInterface<EmptyQueueCase> { };

    // The last job leaves: the printer is held again and the device unlocked with the
    // entry's time (0 for a printer, 180 for fax); the next job waits for the next lock.
    TEST_P(PrintThreadEmptyQueue, HoldsThePrinterAndUnlocksWithTheEntrysTime)
    {
        Setup({ Printer(1) }, { Queue(1) });
        Bind(Binding(1, QueueOf(1), GetParam().isPrinter), GetParam().isPrinter);
        ASSERT_TRUE(clock_.RunUntil([&] { return Held(QueueOf(1)); }));
        const uint32_t job = spool_.addJob(QueueOf(1), "Fax to the office");
        ASSERT_TRUE(clock_.RunUntil([&] { return Requested(SIM_LOCK_DEVICE) && Free(QueueOf(1)); }));
        ASSERT_TRUE(spool_.finishJob(QueueOf(1), job));
        ASSERT_TRUE(clock_.RunUntil([&] { return Requested(SIM_UNLOCK_DEVICE); }));
        const auto unlocks = BusRequests(SIM_UNLOCK_DEVICE);
        ASSERT_EQ(unlocks.size(), 1u);
        EXPECT_TRUE(unlocks[0].ok);
        EXPECT_EQ(Seconds(unlocks[0]), GetParam().unlockSeconds);
        EXPECT_TRUE(Held(QueueOf(1)));
        ASSERT_TRUE(clock_.RunFor(10000));
        EXPECT_TRUE(Held(QueueOf(1)));
        EXPECT_EQ(DeviceState(1).owner, Form().ComputerName);
        EXPECT_EQ(BusRequests(SIM_UNLOCK_DEVICE).size(), 1u);

        // The device is still this computer's: the next job is locked for at once.
        spool_.addJob(QueueOf(1), "Second page");
        ASSERT_TRUE(
            clock_.RunUntil([&] { return BusRequests(SIM_LOCK_DEVICE).size() == 2 && Free(QueueOf(1)); }));
        EXPECT_EQ(BusRequests(SIM_CLAIM_DEVICE).size(), 1u);
    }

    INSTANTIATE_TEST_SUITE_P(Kinds, PrintThreadEmptyQueue,
        ::testing::Values(EmptyQueueCase { "Printer", true, 0 }, EmptyQueueCase { "Fax", false, 180 }),
        [](const auto& info) { return std::string(info.param.name); });

    // A queue emptied without a change the watch sees (a scheduler that drops the event
    // of a purged job) still unlocks the device at the watch's next time-out.
    TEST_F(PrintThreadScenario, QueueEmptiedUnseenStillUnlocks)
    {
        Setup({ Printer(1) }, { Queue(1) });
        Bind(Binding(1, QueueOf(1)));
        ASSERT_TRUE(clock_.RunUntil([&] { return Held(QueueOf(1)); }));
        spool_.addJob(QueueOf(1), "Purged");
        ASSERT_TRUE(clock_.RunUntil([&] { return Requested(SIM_LOCK_DEVICE) && Free(QueueOf(1)); }));
        spool_.edit([](simspool::SpoolScenario& s) { s.printers[0].jobs.clear(); });
        ASSERT_TRUE(clock_.RunUntil([&] { return Requested(SIM_UNLOCK_DEVICE); }));
        EXPECT_EQ(Seconds(BusRequests(SIM_UNLOCK_DEVICE)[0]), 0u);
    }

    TEST_F(PrintThreadScenario, MissingPrinterStartsNewCycles)
    {
        Setup({ Printer(1) }, { Queue(1) });
        Bind(Binding(1, "Ostrander Laser 99"));
        const auto opens = [&] {
            std::size_t missing = 0;
            for (const auto& request : SpoolRequests("OpenPrinter"))
                missing += request.result == platform::SPOOL_ERROR_INVALID_PRINTER_NAME ? 1 : 0;
            return missing;
        };
        const int64_t start = clock_.NowMs();
        ASSERT_TRUE(clock_.RunUntil([&] { return opens() >= 3; }));
        // Each cycle begins with the 3-s pause.
        EXPECT_GE(clock_.NowMs() - start, 3 * 3000);
        EXPECT_FALSE(Requested(SIM_CLAIM_DEVICE));
        EXPECT_EQ(spool_.openHandleCount(), 0u);
    }

    // With use rights only no hold is changed, yet a job is served.
    TEST_F(PrintThreadScenario, UseRightsChangeNoHoldYetClaimAndLock)
    {
        simspool::SimPrinter printer = Queue(1);
        printer.access = simspool::PrinterAccess::Use;
        Setup({ Printer(1) }, { printer });
        Bind(Binding(1, QueueOf(1)));
        ASSERT_TRUE(clock_.RunUntil([&] { return !SpoolRequests("EnumJobs").empty(); }));
        ASSERT_TRUE(clock_.RunFor(5000));
        spool_.addJob(QueueOf(1), "Invoice");
        ASSERT_TRUE(clock_.RunUntil([&] { return Requested(SIM_LOCK_DEVICE); }));
        EXPECT_TRUE(Requested(SIM_CLAIM_DEVICE));
        EXPECT_TRUE(Free(QueueOf(1)));
        // Only the look at the settings right after the open, refused.
        std::size_t changes = 0;
        for (const char* operation : { "SetPrinter", "ControlPrinter" })
            for (const auto& request : SpoolRequests(operation)) {
                ++changes;
                EXPECT_EQ(request.result, platform::SPOOL_ERROR_ACCESS_DENIED) << operation;
            }
        EXPECT_LE(changes, 2u);
    }

    struct RefusedPortCase {
        const char* name;
        const char* windowsVersion;
        uint32_t command;
    };

    class PrintThreadRefusedPort : public PrintThreadFixture,
                                   public ::testing::WithParamInterface<RefusedPortCase> {
    protected:
        void SetUp() override
        {
            PrintThreadFixture::SetUp();
            const char* previous = std::getenv(link::kWindowsVersionVariable);
            if (previous != nullptr)
                previousVersion_ = previous;
            setenv(link::kWindowsVersionVariable, GetParam().windowsVersion, 1);
        }
        void TearDown() override
        {
            PrintThreadFixture::TearDown();
            if (previousVersion_)
                setenv(link::kWindowsVersionVariable, previousVersion_->c_str(), 1);
            else
                unsetenv(link::kWindowsVersionVariable);
        }
        std::optional<std::string> previousVersion_;
    };

    // A printer on a TCP/IP port: one notice, the job read in that pass deleted (cancelled
    // where the system has no delete), no claim; a later job goes the same way, silently.
    TEST_P(PrintThreadRefusedPort, OneNoticeJobsEndNoClaim)
    {
        Setup({ Printer(1) }, { Queue(1, kRawPort) });
        Bind(Binding(1, QueueOf(1)));
        ASSERT_TRUE(clock_.RunUntil([&] { return Held(QueueOf(1)); }));
        const uint32_t first = spool_.addJob(QueueOf(1), "Letter");
        ASSERT_TRUE(clock_.RunUntil([&] { return spool_.printer(QueueOf(1))->jobs.empty(); }));
        const uint32_t second = spool_.addJob(QueueOf(1), "Second letter");
        ASSERT_TRUE(clock_.RunUntil([&] { return spool_.printer(QueueOf(1))->jobs.empty(); }));
        ASSERT_TRUE(clock_.RunFor(3000));

        const auto commands = SpoolRequests("SetJob");
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_EQ(commands[0].command, std::to_string(GetParam().command) + " " + std::to_string(first));
        EXPECT_EQ(commands[1].command, std::to_string(GetParam().command) + " " + std::to_string(second));
        const auto boxes = platform::ShownMessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].request.text, console::LoadResourceString(console::SAC_PortRefused));
        EXPECT_EQ(boxes[0].request.caption, console::ProgramName);
        EXPECT_TRUE(boxes[0].askedOnGuiThread);
        EXPECT_FALSE(Requested(SIM_CLAIM_DEVICE));
        EXPECT_FALSE(Requested(SIM_CLAIM_DEVICE, false));
    }

    INSTANTIATE_TEST_SUITE_P(Systems, PrintThreadRefusedPort,
        ::testing::Values(RefusedPortCase { "Windows7Deletes", "6.1", platform::JOB_CONTROL_DELETE },
            RefusedPortCase { "Windows8Cancels", "6.2", platform::JOB_CONTROL_CANCEL }),
        [](const auto& info) { return std::string(info.param.name); });

    TEST_F(PrintThreadScenario, FailedLockIsRetriedNotTakenAsDone)
    {
        Setup({ Printer(1) }, { Queue(1) });
        driver_.edit([](simbus::BusScenario& s) {
            s.buses[0].faults.refuse[SIM_LOCK_DEVICE] = platform::BUS_ERROR_GEN_FAILURE;
        });
        Bind(Binding(1, QueueOf(1)));
        ASSERT_TRUE(clock_.RunUntil([&] { return Held(QueueOf(1)); }));
        const uint32_t job = spool_.addJob(QueueOf(1), "Poster");
        ASSERT_TRUE(clock_.RunUntil([&] { return Requested(SIM_LOCK_DEVICE, false); }));
        ASSERT_TRUE(clock_.RunFor(3000));
        EXPECT_FALSE(Free(QueueOf(1))) << "no job may run while the device is not locked";
        driver_.edit([](simbus::BusScenario& s) { s.buses[0].faults.refuse.clear(); });
        ASSERT_TRUE(clock_.RunUntil([&] { return Requested(SIM_LOCK_DEVICE); }));
        EXPECT_EQ(DeviceState(1).lockKind, link::LOCK_KIND_AUTO);
        // Locked now: the empty queue unlocks it.
        ASSERT_TRUE(spool_.finishJob(QueueOf(1), job));
        ASSERT_TRUE(clock_.RunUntil([&] { return Requested(SIM_UNLOCK_DEVICE); }));
        EXPECT_EQ(DeviceState(1).lockCount, 0);
    }

    // The device went to another computer after the tree's last read: the tree still says
    // it is this computer's, so the thread locks it and the server refuses (error 5). The
    // refusal makes the thread read the device's list once and pause; then it sees the
    // other holder and only tries to claim, once a watch wait; it never asks for the lock
    // again, and the printer stays held.
    TEST_F(PrintThreadScenario, RefusedLockReadsTheListOnceAndDoesNotAskAgain)
    {
        Setup({ Printer(1) }, { Queue(1) });
        EditDevice(1, [&](simbus::SimDevice& d) { d.owner = Form().ComputerName; });
        Form().getDevList(server_);
        EditDevice(1, [](simbus::SimDevice& d) { d.owner = "OTHER-PC"; });
        Bind(Binding(1, QueueOf(1)));
        ASSERT_TRUE(clock_.RunUntil([&] { return Held(QueueOf(1)); }));
        driver_.clearRequests();
        spool_.addJob(QueueOf(1), "Budget");
        ASSERT_TRUE(clock_.RunUntil([&] { return Requested(SIM_LOCK_DEVICE, false); }));
        const int64_t refused = clock_.NowMs();
        ASSERT_TRUE(clock_.RunFor(10000));

        const auto locks = BusRequests(SIM_LOCK_DEVICE);
        ASSERT_EQ(locks.size(), 1u);
        EXPECT_EQ(locks[0].error, platform::BUS_ERROR_ACCESS_DENIED);
        EXPECT_EQ(BusRequests(SIM_GET_DEVICE_LIST).size(), 1u);
        // The claims are refused too (the device is busy): at most one a second.
        const auto claims = BusRequests(SIM_CLAIM_DEVICE);
        EXPECT_FALSE(claims.empty());
        EXPECT_LE(claims.size(), static_cast<std::size_t>((clock_.NowMs() - refused) / 1000 + 1));
        EXPECT_FALSE(Requested(SIM_CLAIM_DEVICE));
        EXPECT_FALSE(Free(QueueOf(1)));
    }

    // A stop while the thread waits for the server to report the owner ends within a
    // second of virtual time; nothing stays locked, and the printer gets back the hold
    // state it had before the thread opened it (here paused, online).
    TEST_F(PrintThreadScenario, StopDuringTheClaimWaitIsQuickAndRestoresThePrinter)
    {
        simspool::SimPrinter printer = Queue(1);
        printer.status = platform::PRINTER_STATUS_PAUSED;
        Setup({ Printer(1, 600000) }, { printer });
        Bind(Binding(1, QueueOf(1)));
        ASSERT_TRUE(clock_.RunUntil([&] { return Held(QueueOf(1)); }));
        spool_.addJob(QueueOf(1), "Brochure");
        ASSERT_TRUE(clock_.RunUntil([&] { return Requested(SIM_CLAIM_DEVICE); }));
        ASSERT_TRUE(clock_.RunFor(3000));

        const int64_t before = clock_.NowMs();
        clock_.Run();
        ASSERT_TRUE(Lists().StopPrintThreads(false, 0));
        ASSERT_TRUE(StoppedThreadsEnded());
        EXPECT_LE(clock_.NowMs() - before, 1000);
        EXPECT_EQ(TPrintThread::Instances(), 0);
        EXPECT_FALSE(Requested(SIM_LOCK_DEVICE));
        const auto after = spool_.printer(QueueOf(1));
        EXPECT_EQ(after->attributes & platform::PRINTER_ATTRIBUTE_WORK_OFFLINE, 0u);
        EXPECT_NE(after->status & platform::PRINTER_STATUS_PAUSED, 0u);
        EXPECT_EQ(spool_.openHandleCount(), 0u);
        EXPECT_EQ(spool_.openChangeHandleCount(), 0u);
    }

    // Closing the window stops the threads while the tree and the buses still exist: the
    // locked device is unlocked, and the printer, held again for that, gets back the state
    // it had (free).
    TEST_F(PrintThreadScenario, ClosingTheWindowUnlocksAndRestores)
    {
        Setup({ Printer(1) }, { Queue(1) });
        Bind(Binding(1, QueueOf(1)));
        ASSERT_TRUE(clock_.RunUntil([&] { return Held(QueueOf(1)); }));
        spool_.addJob(QueueOf(1), "Minutes");
        ASSERT_TRUE(clock_.RunUntil([&] { return Requested(SIM_LOCK_DEVICE) && Free(QueueOf(1)); }));

        clock_.Run();
        CloseMainForm();
        EXPECT_EQ(TPrintThread::Instances(), 0);
        const auto unlocks = BusRequests(SIM_UNLOCK_DEVICE);
        ASSERT_EQ(unlocks.size(), 1u);
        EXPECT_TRUE(unlocks[0].ok);
        EXPECT_TRUE(Free(QueueOf(1)));
        EXPECT_EQ(spool_.openHandleCount(), 0u);
    }

    // A rewritten entry's old thread ends before the new one starts: one thread runs,
    // on the new queue, and the old printer is given back.
    TEST_F(PrintThreadScenario, RebindingLeavesOneThread)
    {
        Setup({ Printer(1) }, { Queue(1), Queue(2) });
        const int index = Bind(Binding(1, QueueOf(1)));
        ASSERT_TRUE(clock_.RunUntil([&] { return Held(QueueOf(1)); }));
        clock_.Run();
        ASSERT_TRUE(Lists().RewriteEntry(index, Binding(1, QueueOf(2)), true));
        ASSERT_TRUE(Lists().StartPrintThreads(false, index));
        ASSERT_TRUE(Lists().StartPrintThreads(false, index));
        ASSERT_TRUE(clock_.RunUntil([&] { return Held(QueueOf(2)); }));
        EXPECT_EQ(TPrintThread::Instances(), 1);
        EXPECT_EQ(Lists().RunningThreads(), 1);
        EXPECT_TRUE(Free(QueueOf(1)));
        EXPECT_EQ(spool_.openHandleCount(), 1u);
        EXPECT_EQ(spool_.openChangeHandleCount(), 1u);
    }

    TEST_F(PrintThreadScenario, RemovingAMiddleEntryKeepsTheOthersThreads)
    {
        Setup({ Printer(1), Printer(2), Printer(3) }, { Queue(1), Queue(2), Queue(3) });
        for (uint8_t number : { 1, 2, 3 })
            Bind(Binding(number, QueueOf(number)));
        ASSERT_TRUE(
            clock_.RunUntil([&] { return Held(QueueOf(1)) && Held(QueueOf(2)) && Held(QueueOf(3)); }));
        const TPrintThread* first = Lists().ACPrinterList[0]->Thread.get();
        const TPrintThread* last = Lists().ACPrinterList[2]->Thread.get();
        clock_.Run();
        ASSERT_TRUE(Lists().RemoveEntry(1, true));
        ASSERT_EQ(Lists().ACPrinterList.size(), 2u);
        EXPECT_EQ(Lists().ACPrinterList[0]->Thread.get(), first);
        EXPECT_EQ(Lists().ACPrinterList[1]->Thread.get(), last);
        EXPECT_EQ(Lists().ACPrinterList[1]->WindowsQueue, QueueOf(3));
        EXPECT_EQ(Lists().RunningThreads(), 2);
        EXPECT_FALSE(first->Finished());
        EXPECT_FALSE(last->Finished());
        ASSERT_TRUE(StoppedThreadsEnded());
        EXPECT_TRUE(Free(QueueOf(2)));
        // The thread that moved into the freed index still serves its device.
        spool_.addJob(QueueOf(3), "Label sheet");
        ASSERT_TRUE(clock_.RunUntil([&] { return Requested(SIM_LOCK_DEVICE); }));
        EXPECT_EQ(BusRequests(SIM_LOCK_DEVICE)[0].input[0], 3);
    }

    // A failed wait or job read opens the printer again; it never acts on an old job.
    TEST_F(PrintThreadScenario, FailedWatchReopensThePrinter)
    {
        Setup({ Printer(1) }, { Queue(1) });
        Bind(Binding(1, QueueOf(1)));
        ASSERT_TRUE(clock_.RunUntil([&] { return Held(QueueOf(1)); }));
        // The job's pass fails to read the jobs, the next open's first wait fails.
        spool_.edit([](simspool::SpoolScenario& s) {
            s.faults = { simspool::FailingCall("EnumJobs", "", platform::SPOOL_ERROR_GEN_FAILURE),
                simspool::FailingCall("WaitForPrinterChange", "", platform::SPOOL_ERROR_GEN_FAILURE) };
            s.faults[0].times = 1;
            s.faults[1].times = 1;
        });
        const std::size_t opened = SpoolRequests("OpenPrinter").size();
        spool_.addJob(QueueOf(1), "Agenda");
        ASSERT_TRUE(clock_.RunUntil([&] { return SpoolRequests("OpenPrinter").size() >= opened + 2; }));
        EXPECT_FALSE(Requested(SIM_CLAIM_DEVICE));
        ASSERT_TRUE(clock_.RunUntil([&] { return Requested(SIM_LOCK_DEVICE); }));
    }

    // An idle watch whose waits end without a change reads neither the queue nor the
    // printer's settings on those passes, but once a minute; a job still ends the quiet.
    TEST_F(PrintThreadScenario, IdleWatchReadsNothingOnQuietPasses)
    {
        Setup({ Printer(1) }, { Queue(1) });
        Bind(Binding(1, QueueOf(1)));
        ASSERT_TRUE(clock_.RunUntil([&] { return Held(QueueOf(1)); }));
        ASSERT_TRUE(clock_.RunFor(3000));
        spool_.clearRequests();
        ASSERT_TRUE(clock_.RunFor(30000));
        EXPECT_LE(SpoolRequests("EnumJobs").size(), 1u);
        EXPECT_LE(SpoolRequests("GetPrinter").size(), 1u);
        ASSERT_TRUE(clock_.RunFor(60000));
        EXPECT_GE(SpoolRequests("EnumJobs").size(), 1u) << "a full look at least once a minute";
        EXPECT_LE(SpoolRequests("EnumJobs").size(), 3u);

        spool_.addJob(QueueOf(1), "Memo");
        ASSERT_TRUE(clock_.RunUntil([&] { return Requested(SIM_LOCK_DEVICE) && Free(QueueOf(1)); }));
    }

    // Someone frees the held printer while the watch is idle (another run that gave up its
    // hold under this one, or the user): the change makes the thread hold it again in the
    // look the change brings, not at the next look an idle watch makes. The fault: a change
    // of the printer was looked at only while the device was locked, and the printer ran
    // unheld until the next look.
    TEST_F(PrintThreadScenario, AChangeOfThePrinterMakesTheThreadHoldItAgainAtOnce)
    {
        Setup({ Printer(1) }, { Queue(1) });
        Bind(Binding(1, QueueOf(1)));
        ASSERT_TRUE(clock_.RunUntil([&] { return Held(QueueOf(1)); }));
        ASSERT_TRUE(clock_.RunFor(5000));
        platform::PrinterHandle other = platform::kNoPrinterHandle;
        ASSERT_EQ(spool_.OpenPrinter(QueueOf(1), platform::PRINTER_ALL_ACCESS, other), platform::SPOOL_SUCCESS);
        platform::PrinterInfo info;
        ASSERT_EQ(spool_.GetPrinter(other, info), platform::SPOOL_SUCCESS);
        info.Attributes &= ~platform::PRINTER_ATTRIBUTE_WORK_OFFLINE;
        info.StateMessage.clear();
        ASSERT_EQ(spool_.SetPrinter(other, info), platform::SPOOL_SUCCESS);
        ASSERT_EQ(spool_.ControlPrinter(other, platform::PRINTER_CONTROL_RESUME), platform::SPOOL_SUCCESS);
        spool_.ClosePrinter(other);
        const int64_t freed = clock_.NowMs();
        ASSERT_TRUE(clock_.RunUntil([&] { return Held(QueueOf(1)); }));
        EXPECT_LT(clock_.NowMs() - freed, autoconnect::kWatchWaitMs);
        EXPECT_FALSE(Requested(SIM_CLAIM_DEVICE));
    }

    // Which ports the thread may auto-connect: any but a local, TCP/IP, LAN Manager or
    // Internet port, and of those only a COM port, whose name is matched from its start.
    TEST_F(PrintThreadScenario, UsbPrintPortRefusesNetworkAndLocalPortsButCom)
    {
        const auto port = [](const char* name, std::string_view monitor, const char* description = "") {
            simspool::SimPort one;
            one.name = name;
            one.monitor = std::string(monitor);
            one.description = description;
            return one;
        };
        Setup({ Printer(1) }, { Queue(1) });
        spool_.edit([&](simspool::SpoolScenario& s) {
            s.ports = { port(kUsbPort, "USB Monitor", "Virtual printer port for USB"),
                port("COM3:", platform::kLocalPortMonitor), port("LPT1:", platform::kLocalPortMonitor),
                port("COMPANY_RAW", platform::kTcpIpPortMonitor),
                port("IP_COM1", platform::kTcpIpPortMonitor),
                port("\\\\COMSRV\\x", platform::kLanManagerMonitor),
                port("http://10.1.0.9/ipp", "Internet", "Internet Port") };
        });
        TPrintThread thread(Binding(1, QueueOf(1)), {});
        const struct {
            const char* port;
            bool accepted;
        } cases[] = { { kUsbPort, true }, { "usb001", true }, { "COM3:", true }, { "LPT1:", false },
            { "COMPANY_RAW", false }, { "IP_COM1", false }, { "\\\\COMSRV\\x", false },
            { "http://10.1.0.9/ipp", false }, { "NOT_LISTED", true } };
        for (const auto& each : cases)
            EXPECT_EQ(thread.IsUSBPrintPort(each.port), each.accepted) << each.port;
    }

    // What the thread takes for the user's state after a look at the printer: a change it
    // did not make is the user's (or the spooler's, which the user lives with), but the
    // spooler's words on a printer that runs, and an auto-connect mark, are nobody's; nor is
    // what the spooler does in answer to a user's change of the hold (CUPS: a resume leaves
    // the hold's "hold new jobs", an accept clears its text), nor another run's free of a
    // hold it shares for its job.
    TEST(PrinterUserState, ChangesTheThreadDidNotMakeAreTheUsers)
    {
        using autoconnect::PrinterState;
        const auto state = [](bool offline, bool paused, bool holdsNew, bool accepts, std::string message) {
            return PrinterState { offline, paused, holdsNew, accepts, std::move(message) };
        };
        const PrinterState free = state(false, false, false, true, "");
        const PrinterState held = state(true, true, false, true, "Auto-connect: mark");
        const PrinterState stopped = state(false, true, false, true, "Toner change");
        const struct {
            const char* what;
            PrinterState user;
            PrinterState left; // what the thread's last change left
            PrinterState now;
            PrinterState expected;
            bool shared = false; // the hold was shared with another live run
        } cases[] = {
            { "nothing changed", stopped, held, held, stopped },
            { "enabled while held", stopped, held, free, free },
            { "disabled with a text while held", free, held, state(true, true, false, true, "Jammed"),
                state(false, true, false, true, "Jammed") },
            { "rejected with a text while held", free, held, state(true, true, false, false, "No paper"),
                state(false, false, false, false, "No paper") },
            { "held new jobs while it ran", free, free, state(false, false, true, true, ""),
                state(false, false, true, true, "") },
            { "disabled while it ran", free, free, state(false, true, false, true, "Paused"),
                state(false, true, false, true, "Paused") },
            { "the spooler's words while it runs", free, free,
                state(false, false, false, true, "Printing page 1"), free },
            // That run found the printer free, or joined a hold put on a free printer: the
            // user's stop has been lifted since.
            { "another run's mark", stopped, held,
                state(true, true, false, true, std::string(autoconnect::kAutoConnectHoldMessage) + " [x]"),
                free },
            { "another run's mark put over what looked like the user's Work Offline", free, free,
                state(true, true, false, true, std::string(autoconnect::kAutoConnectHoldMessage) + " [x]"),
                free },
            { "resumed while held: the hold's hold of new jobs left behind", free, held,
                state(false, false, true, true, ""), free },
            { "resumed while held over the user's stop, holding new jobs",
                state(true, true, false, true, "Jam"), state(true, true, false, true, "Jam"),
                state(false, false, true, true, ""), state(false, false, true, true, "") },
            { "new jobs released while held", state(false, false, true, true, ""), held,
                state(false, true, false, true, held.message), free },
            { "accepted while held: the text cleared", free, held, state(true, true, false, true, ""), free },
            { "accepted while held over the user's stop", stopped,
                state(true, true, false, true, "Toner change"), state(true, true, false, true, ""),
                state(false, true, false, true, "") },
            { "rejected without a reason while held", free, held,
                state(true, true, false, false, "Rejecting Jobs"),
                state(false, false, false, false, "Rejecting Jobs") },
            { "a new reason while held and rejecting", state(false, false, false, false, "No paper"),
                state(true, true, false, false, "No paper"), state(true, true, false, false, "Out of toner"),
                state(false, false, false, false, "Out of toner") },
            { "freed by another run that shares the hold, for its job", state(false, false, true, true, ""),
                held, free, state(false, false, true, true, ""), true },
            // The hold of a run that lifted the user's stop for its job, back after it with
            // the user's text: the stop is as the user left it, without the hold's Work Offline.
            { "another run's hold back over the user's stop", stopped, free,
                state(true, true, false, true, "Toner change"), stopped },
            // Another run freed the shared hold for its job and the user stopped the printer
            // during it: the end of the job cleared the stop's text.
            { "stopped while another run's job printed", free, held, state(false, true, false, true, ""),
                state(false, true, false, true, ""), true },
            // A run that left the hold wrote its mark back over a reject's reason.
            { "another run's mark over the user's reason", state(false, false, false, false, "No paper"),
                state(true, true, false, false, "No paper"),
                state(true, true, false, false, std::string(autoconnect::kAutoConnectHoldMessage) + " [x]"),
                state(false, false, false, false, "No paper") },
        };
        for (const auto& each : cases) {
            const PrinterState after
                = autoconnect::UserStateAfter(each.user, each.left, each.now, each.shared);
            EXPECT_EQ(after, each.expected) << each.what;
        }
    }

    // The mark of a hold names every run that holds the printer: a run joins it, dropping
    // the runs that have ended, and leaves it naming the others that live; it never grows
    // past what the spooler keeps whole.
    TEST(AutoConnectHoldMark, NamesTheLiveRunsThatShareTheHold)
    {
        using autoconnect::AutoConnectHoldMessage;
        const std::string self = platform::ThisRunId();
        const std::string head = autoconnect::kAutoConnectHoldMessage;
        // Runs elsewhere may live; a run without a process id has ended.
        const auto elsewhere = [](int n) {
            return "printhost-" + std::to_string(n) + ".example/0a1b2c3d/4026531836/4242/977";
        };
        const std::string gone = "localhost/0a1b2c3d/4026531836/x/1";
        // Runs of other hosts up to the limit, with no room left for this one.
        std::vector<std::string> full;
        while (AutoConnectHoldMessage(full).size() + self.size() + 3 <= autoconnect::kStateMessageLimit)
            full.push_back(elsewhere(static_cast<int>(full.size())));
        const struct {
            const char* what;
            std::string mark;
            std::vector<std::string> runs;
            std::string joined;
            std::string left;
        } cases[] = {
            { "no mark", "Toner change", {}, "", "" },
            { "an earlier version's mark without a run", head, {}, AutoConnectHoldMessage(), "" },
            { "this run alone", AutoConnectHoldMessage(), { self }, AutoConnectHoldMessage(), "" },
            { "another run's", AutoConnectHoldMessage({ elsewhere(1) }), { elsewhere(1) },
                AutoConnectHoldMessage({ elsewhere(1), self }), AutoConnectHoldMessage({ elsewhere(1) }) },
            { "shared", AutoConnectHoldMessage({ elsewhere(1), self }), { elsewhere(1), self },
                AutoConnectHoldMessage({ elsewhere(1), self }), AutoConnectHoldMessage({ elsewhere(1) }) },
            { "with a run that has ended", AutoConnectHoldMessage({ gone, self }), { gone, self },
                AutoConnectHoldMessage(), "" },
            { "cut short", AutoConnectHoldMessage({ elsewhere(1) }) + " [printhost-2", { elsewhere(1) },
                AutoConnectHoldMessage({ elsewhere(1), self }), AutoConnectHoldMessage({ elsewhere(1) }) },
            { "full", AutoConnectHoldMessage(full), full, AutoConnectHoldMessage(full),
                AutoConnectHoldMessage(full) },
        };
        for (const auto& each : cases) {
            EXPECT_EQ(autoconnect::RunsOfHold(each.mark), each.runs) << each.what;
            if (autoconnect::IsAutoConnectHold(each.mark)) {
                const std::string joined = autoconnect::JoinedHold(each.mark);
                EXPECT_EQ(joined, each.joined) << each.what;
                EXPECT_LE(joined.size(), autoconnect::kStateMessageLimit) << each.what;
            }
            EXPECT_EQ(autoconnect::LeftHold(each.mark), each.left) << each.what;
        }
    }

} // namespace
} // namespace veltrane::testing
