// A simulated print spooler with the host system's own semantics, installed in place of
// the host's spooler (platform/Spooler.h) by tests: printers with ports, attributes,
// status and the user's access to each, ports of the port monitors (Local Port,
// Standard TCP/IP Port with its PORT_DATA_1 record decoded, LAN Manager ports), the
// monitors' data channels with their own status apart from the call's result, rights to
// administer the spooler, and faults injected by operation. Every call is recorded.
//
// It lives in the test process only: what it holds ends with it, so it shows what the
// program asked for, never that a port exists on this machine.
#pragma once

#include "platform/Spooler.h"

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

struct SimPrinter {
    std::string name;
    std::string port; // one port, or several separated by commas
    std::string driver;
    std::string comment;
    uint32_t attributes = platform::PRINTER_ATTRIBUTE_LOCAL;
    uint32_t status = 0;
    PrinterAccess access = PrinterAccess::Administer;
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
// "AddPortEx") whose argument equals `argument` (any case; empty matches every call):
// the name opened, the printer read, the port set, deleted or added, and for the data
// channel the command and the port ("AddPort TEMP_PORT"). The first `skip` matching calls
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
    std::string command; // data calls: the command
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

    std::mutex mutex_;
    SpoolScenario scenario_;
    std::vector<int> faultMatches_; // matching calls seen, by fault
    std::map<PrinterHandle, OpenHandle> handles_;
    PrinterHandle nextHandle_ = 0x2000;
    std::vector<SpoolRequest> requests_;
};

} // namespace veltrane::simspool
