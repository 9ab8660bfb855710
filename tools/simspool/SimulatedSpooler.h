// A simulated print spooler with the host system's own semantics, installed in place of
// the host's spooler (platform/Spooler.h) by tests: printers with ports, attributes,
// status, queued jobs and the user's access to each, ports of the port monitors (Local
// Port, Standard TCP/IP Port with its PORT_DATA_1 record decoded, LAN Manager ports), the
// monitors' data channels with their own status apart from the call's result, rights to
// administer the spooler, change handles that collect job and printer changes, and faults
// injected by operation. Every call is recorded, except the waits on a change handle and
// the collection of its changes, which are recorded only when they fail.
//
// A wait on a change handle waits in real time, unless a sleeper is set (setSleeper):
// then it hands its time to the sleeper, which a test's clock provides.
//
// It lives in the test process only: what it holds ends with it, so it shows what the
// program asked for, never that a port exists on this machine.
#pragma once

#include "platform/Spooler.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::simspool {

using platform::PrinterHandle;
using platform::SpoolError;

// What the user may do with a printer.
enum class PrinterAccess { None, Use, Administer };

struct SimJob {
    uint32_t id = 0; // 0 in a seed: numbered when the spooler is made
    std::string document;
    std::string user;
    uint32_t status = 0;
};

struct SimPrinter {
    std::string name;
    std::string port; // one port, or several separated by commas
    std::string driver;
    std::string comment;
    uint32_t attributes = platform::PRINTER_ATTRIBUTE_LOCAL;
    uint32_t status = 0;
    // Why it is held; forgotten when it is neither offline nor paused any more.
    std::string stateMessage;
    PrinterAccess access = PrinterAccess::Administer;
    // Queued jobs in printing order.
    std::vector<SimJob> jobs;
};

struct SimPort {
    std::string name;
    std::string monitor = std::string(platform::kLocalPortMonitor);
    // Empty: the monitor's own description.
    std::string description;
    // A Standard TCP/IP port's record, as it was added or last configured.
    std::optional<platform::PortData1> tcpIp;
};

// One injected fault. It matches calls of `operation` ("EnumPrinters", "EnumPorts",
// "OpenPrinter", "GetPrinter", "SetPrinter", "ClosePrinter", "DeletePort", "XcvData",
// "AddPortEx", "EnumJobs", "SetJob", "ControlPrinter", "FindFirstPrinterChangeNotification",
// "WaitForPrinterChange", "FindNextPrinterChangeNotification",
// "FindClosePrinterChangeNotification") whose argument equals `argument` (any case; empty
// matches every call): the name opened, the printer read, the port set, deleted or added,
// the printer whose jobs, state or changes the call is about, and for the data channel
// the command and the port ("AddPort TEMP_PORT"). The first `skip` matching calls
// pass; then `times` of them (0: all) fail with `error` and change nothing, or, for a data
// call with `status` set, reach the monitor, which answers that status and does nothing.
struct SimFault {
    std::string operation;
    std::string argument;
    SpoolError error = platform::SPOOL_ERROR_GEN_FAILURE;
    std::optional<uint32_t> status;
    int skip = 0;
    int times = 0;
};

// Every matching call fails with error.
SimFault FailingCall(std::string operation, std::string argument, SpoolError error);
// Every matching data call ("AddPort NAME") reaches the monitor, which answers status.
SimFault MonitorRefusal(std::string argument, uint32_t status);

struct SpoolScenario {
    // The spooler service runs; when it does not, every call fails with
    // SPOOL_RPC_S_SERVER_UNAVAILABLE.
    bool running = true;
    // The user may administer the spooler: add, configure and delete ports.
    bool serverAdminister = true;
    std::vector<SimPrinter> printers;
    std::vector<SimPort> ports;
    std::vector<SimFault> faults;
};

// One call as the spooler received it.
struct SpoolRequest {
    std::string operation;
    std::string argument;
    // Data calls: the command. SetJob: the job command and the job ("5 12"); ControlPrinter:
    // the command ("1" pause, "2" resume).
    std::string command;
    std::vector<uint8_t> input; // data calls: the input bytes
    SpoolError result = platform::SPOOL_SUCCESS;
    uint32_t status = 0; // data calls: the monitor's status
};

// The description a monitor gives its ports.
std::string MonitorDescription(const std::string& monitor);

class SimulatedSpooler : public platform::SpoolerApi {
public:
    explicit SimulatedSpooler(SpoolScenario scenario = {});

    SpoolError EnumPrinters(uint32_t flags, std::vector<platform::PrinterInfo>& printers) override;
    SpoolError EnumPorts(std::vector<platform::PortInfo>& ports) override;
    SpoolError OpenPrinter(const std::string& name, uint32_t desiredAccess, PrinterHandle& handle) override;
    SpoolError GetPrinter(PrinterHandle handle, platform::PrinterInfo& info) override;
    SpoolError SetPrinter(PrinterHandle handle, const platform::PrinterInfo& info) override;
    SpoolError ClosePrinter(PrinterHandle handle) override;
    SpoolError DeletePort(const std::string& portName) override;
    SpoolError XcvData(PrinterHandle handle, const std::string& command, std::span<const uint8_t> input,
        std::size_t outputSize, std::vector<uint8_t>& output, uint32_t& status) override;
    SpoolError AddPortEx(const std::string& portName, const std::string& monitorName) override;
    SpoolError EnumJobs(PrinterHandle handle, uint32_t firstJob, uint32_t count,
        std::vector<platform::JobInfo>& jobs) override;
    SpoolError SetJob(PrinterHandle handle, uint32_t jobId, uint32_t command) override;
    SpoolError ControlPrinter(PrinterHandle handle, uint32_t command) override;
    SpoolError FindFirstPrinterChangeNotification(
        PrinterHandle handle, uint32_t filter, platform::ChangeHandle& change) override;
    platform::ChangeWait WaitForPrinterChange(platform::ChangeHandle change, int timeoutMs) override;
    void WakePrinterChangeWait(platform::ChangeHandle change) override;
    SpoolError FindNextPrinterChangeNotification(platform::ChangeHandle change, uint32_t& changes) override;
    SpoolError FindClosePrinterChangeNotification(platform::ChangeHandle change) override;

    // A wait's time: sleeps ms unless wake() says so first. Set before the spooler is used
    // by other threads; an empty function goes back to real time.
    using Sleeper = std::function<void(int ms, const std::function<bool()>& wake)>;
    void setSleeper(Sleeper sleeper);

    // Jobs, as the user's programs and the printer make them. A job arrives at the end of
    // the printer's queue (its number; 0 when there is no such printer) and leaves it when
    // the printer has printed it (false when there was no such job).
    uint32_t addJob(
        const std::string& printerName, const std::string& document, const std::string& user = "user");
    bool finishJob(const std::string& printerName, uint32_t jobId);
    std::size_t openChangeHandleCount();

    // State, for tests. Each call takes the spooler's lock and gives a copy.
    SpoolScenario state();
    std::vector<SpoolRequest> requests();
    void clearRequests();
    std::size_t openHandleCount();
    void edit(const std::function<void(SpoolScenario&)>& change);
    // The printer and the port of that name (any case), when there is one.
    std::optional<SimPrinter> printer(const std::string& name);
    std::optional<SimPort> port(const std::string& name);

private:
    enum class HandleKind { Printer, Monitor };
    struct OpenHandle {
        HandleKind kind = HandleKind::Printer;
        std::string name; // the printer's, or the monitor's
        uint32_t access = 0;
    };

    // The fault that this call meets, counting it; none when it passes.
    std::optional<SimFault> faultLocked(const std::string& operation, const std::string& argument);
    SimPrinter* printerLocked(const std::string& name);
    SimPort* portLocked(const std::string& name);
    bool portInUseLocked(const std::string& name) const;
    SpoolError record(SpoolRequest request);
    uint32_t addPortLocked(const std::string& name, const std::string& monitor);
    uint32_t monitorCommandLocked(const std::string& monitor, const std::string& command,
        std::span<const uint8_t> input, std::string& port);
    // The printer an open handle names: the operation's error otherwise (stopped service,
    // no such handle, an injected fault, a printer deleted since).
    SpoolError printerOfLocked(
        PrinterHandle handle, const std::string& operation, SimPrinter*& printer, std::string& name);
    // Tells the printer's change handles of a change.
    void signalLocked(const std::string& printerName, uint32_t change);
    void numberJobsLocked();

    struct SimChange {
        std::string printer;
        uint32_t filter = 0;
        uint32_t collected = 0;
        bool woken = false;
    };

    std::mutex mutex_;
    SpoolScenario scenario_;
    std::vector<int> faultMatches_; // matching calls seen, by fault
    std::map<PrinterHandle, OpenHandle> handles_;
    PrinterHandle nextHandle_ = 0x2000;
    std::vector<SpoolRequest> requests_;
    std::map<platform::ChangeHandle, SimChange> changes_;
    platform::ChangeHandle nextChange_ = 0x4000;
    std::condition_variable changed_;
    Sleeper sleeper_;
    uint32_t nextJobId_ = 1;
};

} // namespace veltrane::simspool
