// The host's spooler against a private CUPS scheduler (tests/support/PrivateCupsd.h):
// queues listed with their device URIs as ports, ports made through the monitors and a
// queue moved onto one, a refusal without the right to administer, SMB without the smb
// backend, a queue's jobs, pause and Work Offline and the change handle that reads its
// events, every hold keeping a job from a backend that prints, and no scheduler at all.

#include "platform/CupsSpooler.h"
#include "tests/support/PrivateCupsd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <memory>

namespace veltrane::testing {
namespace {

    using namespace veltrane::platform;

    // Fixture that starts a private scheduler for each test and gives it two queues, one on a
    // socket device URI and one on a USB device URI. The helpers below go only through the
    // spooler's own calls, so each test sees the scheduler through those calls or through
    // PrivateCupsd.
    class CupsSpoolerTest : public ::testing::Test {
    protected:
        // A skip here ends the test before its body runs, so no test body ever reaches a null
        // cupsd_.
        void SetUp() override
        {
            if (!PrivateCupsd::available())
                GTEST_SKIP() << "cupsd is not installed (scripts/setup)";
            // Each fixture instance makes its own PrivateCupsd, so backends, ports and the
            // administer setting that one test changes are made on an object the next test does
            // not share.
            cupsd_ = std::make_unique<PrivateCupsd>();
            // The queues are added in this order, and the first test expects Ostrander_Laser at
            // index 0 of the printer list.
            cupsd_->addQueue("Ostrander_Laser", "socket://10.42.0.11:9100");
            cupsd_->addQueue("Pellworth_Jet", "usb://Pellworth/Jet%20200?serial=P100");
        }

        // A port made through the Standard TCP/IP monitor.
        SpoolError MakeRawPort(CupsSpooler& spooler, const std::string& name, const std::string& host,
            uint32_t port, uint32_t& status)
        {
            // If the monitor cannot be opened by its transceiver name, that error is returned as
            // is and status is left unwritten.
            PrinterHandle monitor = kNoPrinterHandle;
            const SpoolError open
                = spooler.OpenPrinter(std::string(kTcpIpPortXcvName), SERVER_ACCESS_ADMINISTER, monitor);
            if (open != SPOOL_SUCCESS)
                return open;
            // The record holds the port name, raw TCP as protocol, the host and the port number;
            // EncodePortData1 turns it into bytes, and the call passes kPortData1Size as their
            // length.
            PortData1 data;
            data.PortName = name;
            data.Protocol = PROTOCOL_RAWTCP_TYPE;
            data.HostAddress = host;
            data.PortNumber = port;
            const auto record = EncodePortData1(data);
            std::vector<uint8_t> output;
            // The call's own result says whether the exchange went through, while status carries
            // the monitor's answer on the port. A duplicate name therefore gives success here and
            // an error in status.
            const SpoolError error
                = spooler.XcvData(monitor, "AddPort", *record, kPortData1Size, output, status);
            // The monitor handle is closed before either result is returned.
            spooler.ClosePrinter(monitor);
            return error;
        }

        // Moves a queue by reading its printer info, changing only PortName and writing it back.
        // The first failing step's error is returned, and the handle is closed whether GetPrinter
        // or SetPrinter failed or not.
        SpoolError MovePrinter(CupsSpooler& spooler, const std::string& printer, const std::string& port)
        {
            PrinterHandle handle = kNoPrinterHandle;
            SpoolError error = spooler.OpenPrinter(printer, PRINTER_ALL_ACCESS, handle);
            if (error != SPOOL_SUCCESS)
                return error;
            PrinterInfo info;
            error = spooler.GetPrinter(handle, info);
            if (error == SPOOL_SUCCESS) {
                info.PortName = port;
                error = spooler.SetPrinter(handle, info);
            }
            spooler.ClosePrinter(handle);
            return error;
        }

        // Owned by the fixture; null only when SetUp skipped, and then no test body runs.
        std::unique_ptr<PrivateCupsd> cupsd_;
    };

    TEST_F(CupsSpoolerTest, QueuesAreThePrintersAndTheirDeviceUrisThePorts)
    {
        CupsSpooler spooler;
        std::vector<PrinterInfo> printers;
        ASSERT_EQ(spooler.EnumPrinters(PRINTER_ENUM_LOCAL, printers), SPOOL_SUCCESS);
        ASSERT_EQ(printers.size(), 2u);
        EXPECT_EQ(printers[0].PrinterName, "Ostrander_Laser");
        EXPECT_EQ(printers[0].PortName, "socket://10.42.0.11:9100");
        // Queues of the scheduler report the local attribute.
        EXPECT_NE(printers[0].Attributes & PRINTER_ATTRIBUTE_LOCAL, 0u);
        std::vector<PortInfo> ports;
        ASSERT_EQ(spooler.EnumPorts(ports), SPOOL_SUCCESS);
        ASSERT_EQ(ports.size(), 2u);
        EXPECT_EQ(ports[0].Description, "Standard TCP/IP Port");
        EXPECT_EQ(ports[1].Description, "USB Printer Port");
        PrinterHandle handle = kNoPrinterHandle;
        // Both a name the scheduler lacks and a name holding a slash give
        // SPOOL_ERROR_INVALID_PRINTER_NAME.
        EXPECT_EQ(
            spooler.OpenPrinter("Nobody_Here", PRINTER_ALL_ACCESS, handle), SPOOL_ERROR_INVALID_PRINTER_NAME);
        EXPECT_EQ(spooler.OpenPrinter("a/b", PRINTER_ALL_ACCESS, handle), SPOOL_ERROR_INVALID_PRINTER_NAME);
    }

    TEST_F(CupsSpoolerTest, AQueueMovesToARawPortMadeThroughTheMonitor)
    {
        CupsSpooler spooler;
        uint32_t status = 99;
        ASSERT_EQ(MakeRawPort(spooler, "10.42.0.11_USB1_RAW", "10.42.0.11", 9101, status), SPOOL_SUCCESS);
        ASSERT_EQ(status, SPOOL_SUCCESS);
        std::vector<PortInfo> ports;
        ASSERT_EQ(spooler.EnumPorts(ports), SPOOL_SUCCESS);
        // The new port is listed after the two queues' device URIs.
        EXPECT_EQ(ports.back().PortName, "10.42.0.11_USB1_RAW");
        EXPECT_EQ(ports.back().Description, "Standard TCP/IP Port");
        // Adding the same name a second time still succeeds as an exchange; the duplicate shows
        // only in status.
        EXPECT_EQ(MakeRawPort(spooler, "10.42.0.11_USB1_RAW", "10.42.0.11", 9101, status), SPOOL_SUCCESS);
        EXPECT_EQ(status, SPOOL_ERROR_ALREADY_EXISTS);

        // The move names the port, but the scheduler ends up holding the device URI that port
        // stands for.
        ASSERT_EQ(MovePrinter(spooler, "Pellworth_Jet", "10.42.0.11_USB1_RAW"), SPOOL_SUCCESS);
        EXPECT_EQ(cupsd_->deviceUri("Pellworth_Jet"), "socket://10.42.0.11:9101");
        // A port a queue uses cannot be deleted, whether it was made through the monitor or is a
        // queue's bare device URI.
        EXPECT_EQ(spooler.DeletePort("10.42.0.11_USB1_RAW"), SPOOL_ERROR_BUSY) << "a queue uses it";
        EXPECT_EQ(spooler.DeletePort("socket://10.42.0.11:9100"), SPOOL_ERROR_BUSY);
        // A name never made and held by no queue is unknown rather than busy.
        EXPECT_EQ(spooler.DeletePort("LB9_USB1_RAW"), SPOOL_ERROR_UNKNOWN_PORT);
        // A name that is no port and no device URI moves nothing.
        EXPECT_EQ(MovePrinter(spooler, "Ostrander_Laser", "LPT1:,LPT2:"), SPOOL_ERROR_UNKNOWN_PORT);
        // The refused move leaves the queue's device URI as it was.
        EXPECT_EQ(cupsd_->deviceUri("Ostrander_Laser"), "socket://10.42.0.11:9100");
    }

    TEST_F(CupsSpoolerTest, WithoutTheRightToAdministerTheQueueStaysAsItWas)
    {
        // The scheduler is restarted refusing administration before the spooler is made.
        cupsd_->restart(PrivateCupsd::Admin::Refused);
        CupsSpooler spooler;
        uint32_t status = 99;
        // Making the port still succeeds without the right to administer; only moving a queue onto
        // it is refused.
        ASSERT_EQ(MakeRawPort(spooler, "LB1_USB1_RAW", "10.42.0.11", 9101, status), SPOOL_SUCCESS);
        EXPECT_EQ(MovePrinter(spooler, "Pellworth_Jet", "LB1_USB1_RAW"), SPOOL_ERROR_ACCESS_DENIED);
        EXPECT_EQ(cupsd_->deviceUri("Pellworth_Jet"), "usb://Pellworth/Jet%20200?serial=P100");
    }

    TEST_F(CupsSpoolerTest, AnSmbPathNeedsTheSchedulersSmbBackend)
    {
        CupsSpooler spooler;
        // The smb backend is switched off before any port is made.
        cupsd_->setBackend("smb", false);
        PrinterHandle monitor = kNoPrinterHandle;
        ASSERT_EQ(spooler.OpenPrinter(std::string(kLocalPortXcvName), SERVER_ACCESS_ADMINISTER, monitor),
            SPOOL_SUCCESS);
        std::vector<uint8_t> output;
        uint32_t status = 0;
        // The local port monitor gets the UNC path as UTF-16 bytes; the exchange itself succeeds,
        // and status reports NOT_SUPPORTED because the scheduler lacks the smb backend.
        ASSERT_EQ(
            spooler.XcvData(monitor, "AddPort", Utf16Bytes("\\\\LB1\\LP"), 0, output, status), SPOOL_SUCCESS);
        EXPECT_EQ(status, SPOOL_ERROR_NOT_SUPPORTED);
        // AddPortEx through the local port monitor gives the same refusal as its direct result.
        EXPECT_EQ(
            spooler.AddPortEx("\\\\LB1\\LP", std::string(kLocalPortMonitor)), SPOOL_ERROR_NOT_SUPPORTED);

        // With the backend back on, the same path becomes a port.
        cupsd_->setBackend("smb", true);
        ASSERT_EQ(
            spooler.XcvData(monitor, "AddPort", Utf16Bytes("\\\\LB1\\LP"), 0, output, status), SPOOL_SUCCESS);
        EXPECT_EQ(status, SPOOL_SUCCESS);
        // A path with a .. segment is refused even though the backend is present.
        ASSERT_EQ(spooler.XcvData(monitor, "AddPort", Utf16Bytes("\\\\LB1\\..\\x"), 0, output, status),
            SPOOL_SUCCESS);
        EXPECT_EQ(status, SPOOL_ERROR_NOT_SUPPORTED) << "a share that leaves its place makes no port";
        // MovePrinter opens its own handle, so the monitor handle is no longer needed.
        spooler.ClosePrinter(monitor);
        ASSERT_EQ(MovePrinter(spooler, "Ostrander_Laser", "\\\\LB1\\LP"), SPOOL_SUCCESS);
        EXPECT_EQ(cupsd_->deviceUri("Ostrander_Laser"), "smb://LB1/LP");
    }

    // Pause is a stopped queue, Work Offline the scheduler's hold-new-jobs; a job queued
    // by lp is listed, signalled on the change handle and cancelled.
    TEST_F(CupsSpoolerTest, JobsPauseWorkOfflineAndChangesGoThroughTheScheduler)
    {
        CupsSpooler spooler;
        PrinterHandle printer = kNoPrinterHandle;
        PrinterHandle user = kNoPrinterHandle;
        // Two handles on one queue: full access for pause, Work Offline and the change handle, and
        // use-only access for jobs and the refused pause.
        ASSERT_EQ(spooler.OpenPrinter("Pellworth_Jet", PRINTER_ALL_ACCESS, printer), SPOOL_SUCCESS);
        ASSERT_EQ(spooler.OpenPrinter("Pellworth_Jet", PRINTER_ACCESS_USE, user), SPOOL_SUCCESS);
        ChangeHandle change = kNoChangeHandle;
        // The change handle is tied to the full-access handle and asks for job added, job deleted
        // and printer set events.
        ASSERT_EQ(
            spooler.FindFirstPrinterChangeNotification(printer,
                PRINTER_CHANGE_ADD_JOB | PRINTER_CHANGE_DELETE_JOB | PRINTER_CHANGE_SET_PRINTER, change),
            SPOOL_SUCCESS);

        EXPECT_EQ(spooler.ControlPrinter(user, PRINTER_CONTROL_PAUSE), SPOOL_ERROR_ACCESS_DENIED);
        ASSERT_EQ(spooler.ControlPrinter(printer, PRINTER_CONTROL_PAUSE), SPOOL_SUCCESS);
        PrinterInfo info;
        ASSERT_EQ(spooler.GetPrinter(printer, info), SPOOL_SUCCESS);
        // Work Offline goes through the attributes of SetPrinter, while pause goes through
        // ControlPrinter; the read that follows shows both at once.
        info.Attributes |= PRINTER_ATTRIBUTE_WORK_OFFLINE;
        ASSERT_EQ(spooler.SetPrinter(printer, info), SPOOL_SUCCESS);
        ASSERT_EQ(spooler.GetPrinter(printer, info), SPOOL_SUCCESS);
        EXPECT_NE(info.Status & PRINTER_STATUS_PAUSED, 0u);
        EXPECT_NE(info.Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE, 0u);
        // Neither hold changes the queue's device URI.
        EXPECT_EQ(info.PortName, "usb://Pellworth/Jet%20200?serial=P100");
        // Work Offline must appear on the scheduler as hold-new-jobs; lpstat's text is shown if it
        // does not.
        const std::string held = cupsd_->run({ "lpstat", "-l", "-p", "Pellworth_Jet" }).text;
        EXPECT_NE(held.find("hold-new-jobs"), std::string::npos) << held;

        const std::string file = cupsd_->folder() + "/letter.prn";
        std::ofstream(file) << "a letter\n";
        // lp's -t gives the job title that EnumJobs returns as DocumentName; the job is queued
        // despite pause and Work Offline.
        ASSERT_EQ(cupsd_->run({ "lp", "-d", "Pellworth_Jet", "-o", "raw", "-t", "Letter", file }).status, 0);
        // The events are read at most once a second; a busy machine may take longer.
        uint32_t changes = 0;
        // Up to 300 waits of 200 ms, about a minute, stopping once an ADD_JOB bit has arrived; any
        // other event bits seen on the way are kept too.
        for (int wait = 0; wait < 300 && (changes & PRINTER_CHANGE_ADD_JOB) == 0; ++wait) {
            uint32_t collected = 0;
            // The notification is read only after a signal; a timeout leaves collected at 0.
            if (spooler.WaitForPrinterChange(change, 200) == ChangeWait::Signaled) {
                ASSERT_EQ(spooler.FindNextPrinterChangeNotification(change, collected), SPOOL_SUCCESS);
            }
            changes |= collected;
        }
        EXPECT_NE(changes & PRINTER_CHANGE_ADD_JOB, 0u);
        std::vector<JobInfo> jobs;
        // Jobs are listed from index 0, up to 100 of them, on the use-only handle.
        ASSERT_EQ(spooler.EnumJobs(user, 0, 100, jobs), SPOOL_SUCCESS);
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].DocumentName, "Letter");
        EXPECT_EQ(jobs[0].PrinterName, "Pellworth_Jet");
        // Positions count from 1.
        EXPECT_EQ(jobs[0].Position, 1u);
        // Cancelling through the use-only handle removes the job, so the next listing is empty.
        ASSERT_EQ(spooler.SetJob(user, jobs[0].JobId, JOB_CONTROL_CANCEL), SPOOL_SUCCESS);
        ASSERT_EQ(spooler.EnumJobs(user, 0, 100, jobs), SPOOL_SUCCESS);
        EXPECT_TRUE(jobs.empty());
        // A job id the queue does not hold gives SPOOL_ERROR_INVALID_PARAMETER.
        EXPECT_EQ(spooler.SetJob(user, 999, JOB_CONTROL_DELETE), SPOOL_ERROR_INVALID_PARAMETER);

        // Each hold is undone through the same call that set it: the attribute through SetPrinter,
        // the pause through RESUME.
        info.Attributes &= ~PRINTER_ATTRIBUTE_WORK_OFFLINE;
        ASSERT_EQ(spooler.SetPrinter(printer, info), SPOOL_SUCCESS);
        ASSERT_EQ(spooler.ControlPrinter(printer, PRINTER_CONTROL_RESUME), SPOOL_SUCCESS);
        ASSERT_EQ(spooler.GetPrinter(printer, info), SPOOL_SUCCESS);
        EXPECT_EQ(info.Status & PRINTER_STATUS_PAUSED, 0u);
        EXPECT_EQ(info.Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE, 0u);

        // A wake ends a wait (here one of ten minutes) at once.
        spooler.WakePrinterChangeWait(change);
        // A wake made before the wait makes it return at once, and it returns Timeout rather than
        // Signaled, so a wake is not taken for an event.
        EXPECT_EQ(spooler.WaitForPrinterChange(change, 600000), ChangeWait::Timeout);
        ASSERT_EQ(spooler.FindClosePrinterChangeNotification(change), SPOOL_SUCCESS);
        // Once closed, the change handle fails any wait, even one with zero timeout.
        EXPECT_EQ(spooler.WaitForPrinterChange(change, 0), ChangeWait::Failed);
        spooler.ClosePrinter(user);
        spooler.ClosePrinter(printer);
    }

    // One hold setup: name becomes the test's suffix, and offline and paused choose which holds
    // are set.
    struct HoldCase {
        const char* name;
        bool offline;
        bool paused;
        // The name the queue is opened with: the scheduler takes it in any case.
        const char* openedAs;
    };

    // Adds helpers that read what the printing backend wrote and what the scheduler still has
    // queued.
    class CupsHoldTest : public CupsSpoolerTest, public ::testing::WithParamInterface<HoldCase> {
    protected:
        // Counts non-empty lines; a file not yet written gives 0, since getline on a stream that
        // failed to open stops at once. Each test job is one line, so lines count printed jobs.
        static std::size_t Lines(const std::string& file)
        {
            std::ifstream in(file);
            std::size_t lines = 0;
            for (std::string line; std::getline(in, line);)
                lines += line.empty() ? 0 : 1;
            return lines;
        }
        // True when lpstat -o prints anything for the queue, that is, when it still has a job.
        bool Queued(const std::string& queue)
        {
            return !cupsd_->run({ "lpstat", "-o", queue }).text.empty();
        }
        void Print(const std::string& queue)
        {
            const std::string file = cupsd_->folder() + "/page.prn";
            std::ofstream(file) << "a page\n";
            ASSERT_EQ(cupsd_->run({ "lp", "-d", queue, "-o", "raw", file }).status, 0);
        }
        // Waits (on the scheduler, not a clock) until the condition holds.
        static bool WaitFor(const std::function<bool()>& condition)
        {
            // At most 3000 looks 20 ms apart, about a minute; the condition is checked before each
            // sleep, so one that already holds returns without waiting.
            for (int look = 0; look < 3000; ++look) {
                if (condition())
                    return true;
                usleep(20000);
            }
            return false;
        }
    };

    // Work Offline, a pause, or both keep a queued job from a backend that prints, and read
    // back as they were set, with their state message, also in the printer list; freed,
    // the queue prints the job.
    // Whether the held job could have gone is known once a job queued after it on a
    // running queue has printed: the scheduler starts jobs in the order they came. (The
    // scheduler's own "hold-new-jobs" alone lets pending jobs go.)
    TEST_P(CupsHoldTest, HoldKeepsTheJobFromThePrinterUntilFreed)
    {
        // Both queues use usb device URIs, so jobs from either are counted in the file this
        // returns.
        const std::string printed = cupsd_->setPrintingBackend("usb");
        // A second queue with no hold, whose printed job shows that the scheduler has had its
        // chance to start the held one.
        cupsd_->addQueue("Control_Jet", "usb://Pellworth/Jet%20300?serial=P300");
        CupsSpooler spooler;
        PrinterHandle printer = kNoPrinterHandle;
        // openedAs may be in lower case.
        ASSERT_EQ(spooler.OpenPrinter(GetParam().openedAs, PRINTER_ALL_ACCESS, printer), SPOOL_SUCCESS);
        PrinterInfo info;
        ASSERT_EQ(spooler.GetPrinter(printer, info), SPOOL_SUCCESS);
        info.StateMessage = "Held for the device";
        // Offline, the message goes out in one SetPrinter with the attribute, before any pause;
        // otherwise it goes out in one SetPrinter after the pause, so each case calls SetPrinter
        // once.
        if (GetParam().offline) {
            info.Attributes |= PRINTER_ATTRIBUTE_WORK_OFFLINE;
            ASSERT_EQ(spooler.SetPrinter(printer, info), SPOOL_SUCCESS);
        }
        if (GetParam().paused) {
            ASSERT_EQ(spooler.ControlPrinter(printer, PRINTER_CONTROL_PAUSE), SPOOL_SUCCESS);
        }
        if (!GetParam().offline) {
            ASSERT_EQ(spooler.SetPrinter(printer, info), SPOOL_SUCCESS);
        }
        ASSERT_EQ(spooler.GetPrinter(printer, info), SPOOL_SUCCESS);
        // Each hold must read back exactly as set, never one in place of the other.
        EXPECT_EQ((info.Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0, GetParam().offline);
        EXPECT_EQ((info.Status & PRINTER_STATUS_PAUSED) != 0, GetParam().paused);
        EXPECT_EQ(info.StateMessage, "Held for the device");
        std::vector<PrinterInfo> listed;
        ASSERT_EQ(spooler.EnumPrinters(PRINTER_ENUM_LOCAL, listed), SPOOL_SUCCESS);
        // The same holds must show in the printer list.
        const auto queue = std::find_if(listed.begin(), listed.end(),
            [](const PrinterInfo& each) { return each.PrinterName == "Pellworth_Jet"; });
        ASSERT_NE(queue, listed.end());
        EXPECT_EQ((queue->Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0, GetParam().offline) << "listed";
        EXPECT_EQ((queue->Status & PRINTER_STATUS_PAUSED) != 0, GetParam().paused) << "listed";

        // Held job first, control job second: since the scheduler starts jobs in order, a printed
        // control job means the held job could have gone.
        Print("Pellworth_Jet");
        Print("Control_Jet");
        // The scheduler log is shown if neither the line nor the empty control queue comes within
        // the wait.
        ASSERT_TRUE(WaitFor([&] { return Lines(printed) >= 1 && !Queued("Control_Jet"); })) << cupsd_->log();
        // Exactly one line means only the control job printed.
        EXPECT_EQ(Lines(printed), 1u) << "the held job reached the printer";
        EXPECT_TRUE(Queued("Pellworth_Jet"));

        info.Attributes &= ~PRINTER_ATTRIBUTE_WORK_OFFLINE;
        ASSERT_EQ(spooler.SetPrinter(printer, info), SPOOL_SUCCESS);
        ASSERT_EQ(spooler.ControlPrinter(printer, PRINTER_CONTROL_RESUME), SPOOL_SUCCESS);
        // Two lines and an empty queue mean the held job printed once it was freed.
        ASSERT_TRUE(WaitFor([&] { return Lines(printed) == 2 && !Queued("Pellworth_Jet"); })) << cupsd_->log();
        ASSERT_EQ(spooler.GetPrinter(printer, info), SPOOL_SUCCESS);
        EXPECT_EQ(info.Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE, 0u);
        EXPECT_EQ(info.Status & PRINTER_STATUS_PAUSED, 0u);
        // Once the holds are freed, the state message reads back empty.
        EXPECT_EQ(info.StateMessage, "");
        spooler.ClosePrinter(printer);
    }

    // The name generator returns HoldCase::name, so each name has to be a valid test name:
    // letters, digits and underscores only.
    INSTANTIATE_TEST_SUITE_P(Holds, CupsHoldTest,
        ::testing::Values(HoldCase { "WorkOfflineAndPaused", true, true, "Pellworth_Jet" },
            HoldCase { "WorkOfflineAlone", true, false, "Pellworth_Jet" },
            HoldCase { "WorkOfflineAloneOpenedInOtherCase", true, false, "pellworth_jet" },
            HoldCase { "PausedAlone", false, true, "Pellworth_Jet" }),
        [](const auto& info) { return std::string(info.param.name); });

    TEST(CupsWithoutSchedulerTest, NoPrinterIsListedAndEveryChangeIsRefused)
    {
        // A socket path that does not exist, so no scheduler answers.
        CupsSpooler spooler("/nonexistent/veltrane/cups.sock");
        // The list starts with one entry, so the check below shows a failed call leaves it empty.
        std::vector<PrinterInfo> printers { PrinterInfo {} };
        EXPECT_EQ(spooler.EnumPrinters(PRINTER_ENUM_LOCAL, printers), SPOOL_RPC_S_SERVER_UNAVAILABLE);
        EXPECT_TRUE(printers.empty());
        std::vector<PortInfo> ports;
        EXPECT_EQ(spooler.EnumPorts(ports), SPOOL_RPC_S_SERVER_UNAVAILABLE);
        PrinterHandle handle = kNoPrinterHandle;
        EXPECT_EQ(spooler.OpenPrinter("Ostrander_Laser", PRINTER_ALL_ACCESS, handle),
            SPOOL_RPC_S_SERVER_UNAVAILABLE);
        EXPECT_EQ(spooler.OpenPrinter(std::string(kTcpIpPortXcvName), SERVER_ACCESS_ADMINISTER, handle),
            SPOOL_RPC_S_SERVER_UNAVAILABLE);
        EXPECT_EQ(spooler.DeletePort("LB1_USB1_RAW"), SPOOL_RPC_S_SERVER_UNAVAILABLE);
        // Adding a UNC port through AddPortEx gives NOT_SUPPORTED even with no scheduler, not
        // SPOOL_RPC_S_SERVER_UNAVAILABLE.
        EXPECT_EQ(
            spooler.AddPortEx("\\\\LB1\\LP", std::string(kLocalPortMonitor)), SPOOL_ERROR_NOT_SUPPORTED);
    }

} // namespace
} // namespace veltrane::testing
