// The simulated spooler: its seed file, the host system's semantics it plays (access to
// printers and to the spooler, the monitors' status apart from the call's result, ports in
// use, jobs, holds and change handles), its faults and its request record.

#include "tools/simspool/SimulatedSpooler.h"
#include "tools/simspool/SpoolScenario.h"

#include <gtest/gtest.h>

namespace veltrane::testing {
namespace {

    using namespace veltrane::platform;
    using namespace veltrane::simspool;

    // server_administer lets the server-side port calls pass. The second port names a monitor. The
    // Pellworth printer is seeded with use access only.
    const char* const kSeed = R"(
[simspool]
server_administer = yes
[port]
name = LPT1:
[port]
name = \\LB1\LP
monitor = LanMan Print Services
[printer]
name = Ostrander Laser 5
port = LPT1:
attributes = 0x840
[printer]
name = Pellworth Jet
port = LPT1:
access = use
)";

    // Opens the monitor by its name with administer access, sends the command through XcvData and
    // closes the monitor again. It returns the monitor's status, while result carries the result
    // of the call itself. When the open fails it returns 0 and leaves the open's error in result.
    uint32_t AddPortThrough(SimulatedSpooler& spooler, std::string_view monitorName,
        const std::string& command, const std::vector<uint8_t>& input, SpoolError& result)
    {
        PrinterHandle monitor = kNoPrinterHandle;
        result = spooler.OpenPrinter(std::string(monitorName), SERVER_ACCESS_ADMINISTER, monitor);
        if (result != SPOOL_SUCCESS)
            return 0;
        std::vector<uint8_t> output;
        uint32_t status = 0;
        result = spooler.XcvData(monitor, command, input, 0, output, status);
        spooler.ClosePrinter(monitor);
        return status;
    }

    TEST(SimSpoolScenarioTest, SeedFileGivesPortsPrintersAndFaultsAndNamesItsBadLines)
    {
        // The fault section skips one matching call and then fails the next two.
        const SpoolScenarioResult result = ParseSpoolScenario(std::string(kSeed) + R"(
[fault]
operation = SetPrinter
argument = TEMP_PORT
error = 5
skip = 1
times = 2
)");
        ASSERT_TRUE(result.errors.empty()) << result.errors.front();
        ASSERT_EQ(result.scenario.ports.size(), 2u);
        // The backslashes of a port name are kept exactly as written in the file; the C++ literal
        // escapes each of them.
        EXPECT_EQ(result.scenario.ports[1].name, "\\\\LB1\\LP");
        EXPECT_EQ(result.scenario.ports[1].monitor, "LanMan Print Services");
        ASSERT_EQ(result.scenario.printers.size(), 2u);
        EXPECT_EQ(result.scenario.printers[0].attributes, 0x840u);
        EXPECT_EQ(result.scenario.printers[1].access, PrinterAccess::Use);
        ASSERT_EQ(result.scenario.faults.size(), 1u);
        EXPECT_EQ(result.scenario.faults[0].skip, 1);
        EXPECT_EQ(result.scenario.faults[0].times, 2);

        const SpoolScenarioResult bad
            = ParseSpoolScenario("[printer]\nport = LPT1:\ncolour = red\n[fault]\nerror = x\n");
        // Line errors come first in file order. Checks over a whole printer (no name) or fault (no
        // operation) follow after them.
        ASSERT_EQ(bad.errors.size(), 4u);
        EXPECT_NE(bad.errors[0].find("unknown key colour"), std::string::npos);
        EXPECT_NE(bad.errors[1].find("bad value for error"), std::string::npos);
        EXPECT_NE(bad.errors[2].find("printer 0: no name"), std::string::npos);
        EXPECT_NE(bad.errors[3].find("fault 0: no operation"), std::string::npos);
        EXPECT_FALSE(LoadSpoolScenarioFile("/nonexistent/seed.conf").errors.empty());
        // A missing file yields errors, and the example seed in the source tree must load without
        // any.
        EXPECT_TRUE(LoadSpoolScenarioFile(VELTRANE_SOURCE_DIR "/tools/simspool/example.conf").errors.empty());
    }

    TEST(SimSpoolTest, AccessToPrintersAndToTheSpoolerIsChecked)
    {
        SimulatedSpooler spooler(ParseSpoolScenario(kSeed).scenario);
        PrinterHandle handle = kNoPrinterHandle;
        EXPECT_EQ(
            spooler.OpenPrinter("Pellworth Jet", PRINTER_ALL_ACCESS, handle), SPOOL_ERROR_ACCESS_DENIED);
        ASSERT_EQ(spooler.OpenPrinter("Pellworth Jet", PRINTER_ACCESS_USE, handle), SPOOL_SUCCESS);
        PrinterInfo info;
        ASSERT_EQ(spooler.GetPrinter(handle, info), SPOOL_SUCCESS);
        EXPECT_EQ(spooler.SetPrinter(handle, info), SPOOL_ERROR_ACCESS_DENIED) << "opened for use only";
        spooler.ClosePrinter(handle);
        EXPECT_EQ(
            spooler.OpenPrinter("Nobody", PRINTER_ACCESS_USE, handle), SPOOL_ERROR_INVALID_PRINTER_NAME);
        // Closed handles and failed opens leave no handle counted as open.
        EXPECT_EQ(spooler.openHandleCount(), 0u);

        // edit changes the live scenario. Without server administration the monitor cannot be
        // opened for administration, and DeletePort and AddPortEx are refused too.
        spooler.edit([](SpoolScenario& s) { s.serverAdminister = false; });
        SpoolError result = SPOOL_SUCCESS;
        AddPortThrough(spooler, kLocalPortXcvName, "AddPort", Utf16Bytes("TEMP_PORT"), result);
        EXPECT_EQ(result, SPOOL_ERROR_ACCESS_DENIED);
        EXPECT_EQ(spooler.DeletePort("\\\\LB1\\LP"), SPOOL_ERROR_ACCESS_DENIED);
        EXPECT_EQ(spooler.AddPortEx("TEMP_PORT", std::string(kLocalPortMonitor)), SPOOL_ERROR_ACCESS_DENIED);

        // A stopped spooler answers as an unreachable RPC server.
        spooler.edit([](SpoolScenario& s) { s.running = false; });
        std::vector<PrinterInfo> printers;
        EXPECT_EQ(spooler.EnumPrinters(PRINTER_ENUM_LOCAL, printers), SPOOL_RPC_S_SERVER_UNAVAILABLE);
    }

    TEST(SimSpoolTest, MonitorsAnswerWithTheirOwnStatusAndPortsInUseStay)
    {
        SimulatedSpooler spooler(ParseSpoolScenario(kSeed).scenario);
        SpoolError result = SPOOL_ERROR_GEN_FAILURE;
        // Status 0 means the port was added. A second add that differs only in case is refused by
        // the monitor's status while the call itself still succeeds.
        EXPECT_EQ(AddPortThrough(spooler, kLocalPortXcvName, "AddPort", Utf16Bytes("TEMP_PORT"), result), 0u);
        EXPECT_EQ(result, SPOOL_SUCCESS);
        EXPECT_EQ(AddPortThrough(spooler, kLocalPortXcvName, "AddPort", Utf16Bytes("temp_port"), result),
            SPOOL_ERROR_ALREADY_EXISTS)
            << "names compare without case; the call itself succeeds";
        EXPECT_EQ(result, SPOOL_SUCCESS);

        PortData1 data;
        data.PortName = "LB1_USB1_LPR";
        data.Protocol = PROTOCOL_LPR_TYPE;
        data.HostAddress = "LB1";
        data.Queue = "USB1_LQ";
        data.PortNumber = 515;
        // record is dereferenced, so it must hold a value here; its bytes become the monitor
        // input.
        const auto record = EncodePortData1(data);
        const std::vector<uint8_t> bytes(record->begin(), record->end());
        // ConfigPort on a port that does not exist answers with unknown port. AddPort then creates
        // the port, and the stored TCP/IP data equals the record sent.
        EXPECT_EQ(AddPortThrough(spooler, kTcpIpPortXcvName, "ConfigPort", bytes, result),
            SPOOL_ERROR_UNKNOWN_PORT);
        EXPECT_EQ(AddPortThrough(spooler, kTcpIpPortXcvName, "AddPort", bytes, result), 0u);
        ASSERT_TRUE(spooler.port("LB1_USB1_LPR"));
        EXPECT_EQ(spooler.port("LB1_USB1_LPR")->tcpIp, data);
        EXPECT_EQ(AddPortThrough(spooler, kTcpIpPortXcvName, "AddPort", { 1, 2, 3 }, result),
            SPOOL_ERROR_INVALID_PARAMETER)
            << "a record cut short";

        PrinterHandle handle = kNoPrinterHandle;
        ASSERT_EQ(spooler.OpenPrinter("Ostrander Laser 5", PRINTER_ALL_ACCESS, handle), SPOOL_SUCCESS);
        PrinterInfo info;
        ASSERT_EQ(spooler.GetPrinter(handle, info), SPOOL_SUCCESS);
        info.PortName = "NOWHERE:";
        // SetPrinter refuses a port that does not exist and accepts the new one.
        EXPECT_EQ(spooler.SetPrinter(handle, info), SPOOL_ERROR_UNKNOWN_PORT);
        info.PortName = "LB1_USB1_LPR";
        EXPECT_EQ(spooler.SetPrinter(handle, info), SPOOL_SUCCESS);
        spooler.ClosePrinter(handle);
        // The printer now uses the LPR port, so deleting it is busy. The unused TEMP_PORT is
        // deleted once; a second delete finds no such port.
        EXPECT_EQ(spooler.DeletePort("LB1_USB1_LPR"), SPOOL_ERROR_BUSY);
        EXPECT_EQ(spooler.DeletePort("TEMP_PORT"), SPOOL_SUCCESS);
        EXPECT_EQ(spooler.DeletePort("TEMP_PORT"), SPOOL_ERROR_UNKNOWN_PORT);
    }

    TEST(SimSpoolTest, FaultsHitTheMatchingCallsAfterTheSkippedOnesAndEveryCallIsRecorded)
    {
        SpoolScenario scenario = ParseSpoolScenario(kSeed).scenario;
        // skip 1 lets the first matching call through and times 1 fails only the one after it. The
        // refusal makes the monitor return denied for the XcvData command "AddPort X1".
        SimFault once = FailingCall("AddPortEx", "TEMP_PORT", SPOOL_ERROR_INVALID_FUNCTION);
        once.skip = 1;
        once.times = 1;
        scenario.faults.push_back(once);
        scenario.faults.push_back(MonitorRefusal("AddPort X1", SPOOL_ERROR_ACCESS_DENIED));
        SimulatedSpooler spooler(scenario);
        EXPECT_EQ(spooler.AddPortEx("TEMP_PORT", std::string(kLocalPortMonitor)), SPOOL_SUCCESS) << "skipped";
        EXPECT_EQ(spooler.DeletePort("TEMP_PORT"), SPOOL_SUCCESS);
        EXPECT_EQ(
            spooler.AddPortEx("TEMP_PORT", std::string(kLocalPortMonitor)), SPOOL_ERROR_INVALID_FUNCTION);
        EXPECT_FALSE(spooler.port("TEMP_PORT")) << "a fault changes nothing";
        EXPECT_EQ(spooler.AddPortEx("TEMP_PORT", std::string(kLocalPortMonitor)), SPOOL_SUCCESS) << "times 1";
        SpoolError result = SPOOL_ERROR_GEN_FAILURE;
        EXPECT_EQ(AddPortThrough(spooler, kLocalPortXcvName, "AddPort", Utf16Bytes("X1"), result),
            SPOOL_ERROR_ACCESS_DENIED);
        EXPECT_EQ(result, SPOOL_SUCCESS) << "the call reached the monitor, which refused";
        EXPECT_FALSE(spooler.port("X1"));

        // The seven recorded calls are three AddPortEx, one DeletePort, and OpenPrinter, XcvData
        // and ClosePrinter from AddPortThrough; the port() lookups add none. Index 2 is the
        // faulted AddPortEx and index 5 is the XcvData.
        const std::vector<SpoolRequest> requests = spooler.requests();
        ASSERT_EQ(requests.size(), 7u);
        EXPECT_EQ(requests[2].operation, "AddPortEx");
        EXPECT_EQ(requests[2].result, SPOOL_ERROR_INVALID_FUNCTION);
        EXPECT_EQ(requests[5].operation, "XcvData");
        // The recorded argument joins the command with the port name read from the UTF-16 input.
        EXPECT_EQ(requests[5].argument, "AddPort X1");
        EXPECT_EQ(requests[5].input, Utf16Bytes("X1"));
        EXPECT_EQ(requests[5].status, SPOOL_ERROR_ACCESS_DENIED);
    }

    // Jobs queue and leave, a pause and Work Offline need the right to administer, and a
    // change handle collects what its filter names until it is read.
    TEST(SimSpoolTest, JobsHoldsAndChangeHandlesFollowTheSystemsRules)
    {
        // The job line follows the last [printer] section, so the seeded job belongs to Pellworth
        // Jet.
        SimulatedSpooler spooler(ParseSpoolScenario(std::string(kSeed) + "job = Seeded\n").scenario);
        PrinterHandle admin = kNoPrinterHandle;
        PrinterHandle use = kNoPrinterHandle;
        ASSERT_EQ(spooler.OpenPrinter("Ostrander Laser 5", PRINTER_ALL_ACCESS, admin), SPOOL_SUCCESS);
        ASSERT_EQ(spooler.OpenPrinter("Pellworth Jet", PRINTER_ACCESS_USE, use), SPOOL_SUCCESS);
        ChangeHandle change = kNoChangeHandle;
        ASSERT_EQ(
            spooler.FindFirstPrinterChangeNotification(admin,
                PRINTER_CHANGE_ADD_JOB | PRINTER_CHANGE_DELETE_JOB | PRINTER_CHANGE_SET_PRINTER, change),
            SPOOL_SUCCESS);
        // The filter watches job adds, job deletes and printer sets. With nothing changed yet, a 0
        // ms wait times out.
        EXPECT_EQ(spooler.WaitForPrinterChange(change, 0), ChangeWait::Timeout);

        const uint32_t first = spooler.addJob("Ostrander Laser 5", "Letter");
        const uint32_t second = spooler.addJob("Ostrander Laser 5", "Envelope");
        // addJob returns the new job's ID, or 0 for an unknown printer.
        EXPECT_EQ(spooler.addJob("Nobody", "Lost"), 0u);
        EXPECT_EQ(spooler.WaitForPrinterChange(change, 0), ChangeWait::Signaled);
        uint32_t changes = 0;
        ASSERT_EQ(spooler.FindNextPrinterChangeNotification(change, changes), SPOOL_SUCCESS);
        // The two adds collect into a single ADD_JOB flag, and reading the flags clears them.
        EXPECT_EQ(changes, PRINTER_CHANGE_ADD_JOB);
        std::vector<JobInfo> jobs;
        // The arguments are the first job and the count. Only the handle's own printer's jobs are
        // listed, with positions counted from 1.
        ASSERT_EQ(spooler.EnumJobs(admin, 0, 100, jobs), SPOOL_SUCCESS);
        ASSERT_EQ(jobs.size(), 2u);
        EXPECT_EQ(jobs[0].JobId, first);
        EXPECT_EQ(jobs[1].DocumentName, "Envelope");
        EXPECT_EQ(jobs[1].Position, 2u);
        ASSERT_EQ(spooler.EnumJobs(use, 0, 100, jobs), SPOOL_SUCCESS);
        ASSERT_EQ(jobs.size(), 1u) << "the seeded job";
        EXPECT_NE(jobs[0].JobId, 0u);
        EXPECT_NE(jobs[0].JobId, first);

        EXPECT_EQ(spooler.SetJob(admin, first, JOB_CONTROL_DELETE), SPOOL_SUCCESS);
        // After the delete the job is gone, so cancelling it is an invalid parameter.
        EXPECT_EQ(spooler.SetJob(admin, first, JOB_CONTROL_CANCEL), SPOOL_ERROR_INVALID_PARAMETER);
        ASSERT_EQ(spooler.EnumJobs(admin, 0, 100, jobs), SPOOL_SUCCESS);
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].JobId, second);
        std::vector<std::string> commands;
        for (const SpoolRequest& request : spooler.requests())
            if (request.operation == "SetJob")
                commands.push_back(request.command + " " + std::to_string(request.result));
        // Each recorded SetJob command is the control code followed by the job ID. The test
        // appends the numeric result: 0 for the delete and 87 for the refused cancel.
        EXPECT_EQ(commands,
            (std::vector<std::string> {
                "5 " + std::to_string(first) + " 0", "3 " + std::to_string(first) + " 87" }));

        // Pausing needs the right to administer, so the use handle is refused.
        EXPECT_EQ(spooler.ControlPrinter(use, PRINTER_CONTROL_PAUSE), SPOOL_ERROR_ACCESS_DENIED);
        EXPECT_EQ(spooler.ControlPrinter(admin, PRINTER_CONTROL_PAUSE), SPOOL_SUCCESS);
        PrinterInfo info;
        ASSERT_EQ(spooler.GetPrinter(admin, info), SPOOL_SUCCESS);
        info.Attributes |= PRINTER_ATTRIBUTE_WORK_OFFLINE;
        ASSERT_EQ(spooler.SetPrinter(admin, info), SPOOL_SUCCESS);
        const auto held = spooler.printer("Ostrander Laser 5");
        EXPECT_NE(held->status & PRINTER_STATUS_PAUSED, 0u);
        EXPECT_NE(held->attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE, 0u);
        ASSERT_EQ(spooler.FindNextPrinterChangeNotification(change, changes), SPOOL_SUCCESS);
        // Flags from every change since the last read are combined: the job delete and the printer
        // sets.
        EXPECT_EQ(changes, PRINTER_CHANGE_DELETE_JOB | PRINTER_CHANGE_SET_PRINTER);
        EXPECT_TRUE(spooler.finishJob("Ostrander Laser 5", second));
        // A job finishes once; a second finish finds it gone.
        EXPECT_FALSE(spooler.finishJob("Ostrander Laser 5", second));

        ASSERT_EQ(spooler.FindClosePrinterChangeNotification(change), SPOOL_SUCCESS);
        // A closed change handle makes a wait fail, and no change handles stay open.
        EXPECT_EQ(spooler.WaitForPrinterChange(change, 0), ChangeWait::Failed);
        EXPECT_EQ(spooler.openChangeHandleCount(), 0u);
    }

    // With a sleeper a wait hands its time to it and ends when a change comes meanwhile or
    // when it is woken.
    TEST(SimSpoolTest, AWaitSleepsOnTheSleeperAndWakesForAChange)
    {
        SimulatedSpooler spooler(ParseSpoolScenario(kSeed).scenario);
        PrinterHandle printer = kNoPrinterHandle;
        ASSERT_EQ(spooler.OpenPrinter("Ostrander Laser 5", PRINTER_ALL_ACCESS, printer), SPOOL_SUCCESS);
        ChangeHandle change = kNoChangeHandle;
        ASSERT_EQ(spooler.FindFirstPrinterChangeNotification(printer, PRINTER_CHANGE_ADD_JOB, change),
            SPOOL_SUCCESS);
        std::vector<int> slept;
        bool addDuringSleep = false;
        // The sleeper receives the wait's time and a wake check. The check is false on entry and,
        // after the optional addJob, true only if a job was added meanwhile.
        spooler.setSleeper([&](int ms, const std::function<bool()>& wake) {
            slept.push_back(ms);
            EXPECT_FALSE(wake());
            if (addDuringSleep)
                spooler.addJob("Ostrander Laser 5", "Memo");
            EXPECT_EQ(wake(), addDuringSleep);
        });
        EXPECT_EQ(spooler.WaitForPrinterChange(change, 200), ChangeWait::Timeout);
        addDuringSleep = true;
        EXPECT_EQ(spooler.WaitForPrinterChange(change, 200), ChangeWait::Signaled);
        EXPECT_EQ(slept, (std::vector<int> { 200, 200 }));
        // A change that is still unread signals at once without calling the sleeper again, as the
        // later size checks confirm.
        EXPECT_EQ(spooler.WaitForPrinterChange(change, 200), ChangeWait::Signaled) << "until it is read";

        // A wake that comes before the wait ends that wait at once, and only that one.
        uint32_t changes = 0;
        ASSERT_EQ(spooler.FindNextPrinterChangeNotification(change, changes), SPOOL_SUCCESS);
        addDuringSleep = false;
        // The pending wake ends the next wait at once with a timeout and no sleep. The wait after
        // it sleeps again, so slept grows from 2 to 3.
        spooler.WakePrinterChangeWait(change);
        EXPECT_EQ(spooler.WaitForPrinterChange(change, 200), ChangeWait::Timeout);
        EXPECT_EQ(slept.size(), 2u);
        EXPECT_EQ(spooler.WaitForPrinterChange(change, 200), ChangeWait::Timeout);
        EXPECT_EQ(slept.size(), 3u);
    }

} // namespace
} // namespace veltrane::testing
