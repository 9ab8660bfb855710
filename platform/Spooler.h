#pragma once
// The print spooler as the program sees it: the local printers with their ports,
// attributes and status, the ports with their descriptions, and the calls that change
// them: open a printer, read and write its settings (its port and Work Offline among
// them), pause and resume it, delete a port, add a port through a port monitor (a data
// call on the monitor's handle, with the monitor's own status apart from the call's
// result) or by the monitor's name. A printer's queued jobs can be listed and cancelled,
// and a wait on a change handle tells when jobs or the printer changed. Results are the
// system's error numbers: 0 success, anything else the reason. A printer that works
// offline or is paused holds its jobs: none reaches the device until both are off.
//
// The host's spooler on Linux is CUPS (platform/CupsSpooler.h): a printer is a local
// queue, its port the queue's device URI. Tests install another spooler (the in-process
// one of tools/simspool) with InstallSpooler.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::platform {

// Error numbers, with the system's values.
using SpoolError = uint32_t;
inline constexpr SpoolError SPOOL_SUCCESS = 0;
inline constexpr SpoolError SPOOL_ERROR_INVALID_FUNCTION = 1;
inline constexpr SpoolError SPOOL_ERROR_FILE_NOT_FOUND = 2;
inline constexpr SpoolError SPOOL_ERROR_ACCESS_DENIED = 5;
inline constexpr SpoolError SPOOL_ERROR_INVALID_HANDLE = 6;
inline constexpr SpoolError SPOOL_ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr SpoolError SPOOL_ERROR_GEN_FAILURE = 31;
inline constexpr SpoolError SPOOL_ERROR_NOT_SUPPORTED = 50;
inline constexpr SpoolError SPOOL_ERROR_INVALID_PARAMETER = 87;
inline constexpr SpoolError SPOOL_ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr SpoolError SPOOL_ERROR_INVALID_NAME = 123;
inline constexpr SpoolError SPOOL_ERROR_BUSY = 170;
inline constexpr SpoolError SPOOL_ERROR_ALREADY_EXISTS = 183;
inline constexpr SpoolError SPOOL_RPC_S_SERVER_UNAVAILABLE = 1722;
inline constexpr SpoolError SPOOL_ERROR_UNKNOWN_PORT = 1796;
inline constexpr SpoolError SPOOL_ERROR_INVALID_PRINTER_NAME = 1801;

// Which printers EnumPrinters lists.
inline constexpr uint32_t PRINTER_ENUM_LOCAL = 0x2;

// Access rights of an open printer or monitor.
inline constexpr uint32_t SERVER_ACCESS_ADMINISTER = 0x1;
inline constexpr uint32_t PRINTER_ACCESS_ADMINISTER = 0x4;
inline constexpr uint32_t PRINTER_ACCESS_USE = 0x8;
inline constexpr uint32_t PRINTER_ALL_ACCESS = 0xF000C;

// Printer attribute bits.
inline constexpr uint32_t PRINTER_ATTRIBUTE_SHARED = 0x8;
inline constexpr uint32_t PRINTER_ATTRIBUTE_NETWORK = 0x10;
inline constexpr uint32_t PRINTER_ATTRIBUTE_LOCAL = 0x40;
inline constexpr uint32_t PRINTER_ATTRIBUTE_WORK_OFFLINE = 0x400;
inline constexpr uint32_t PRINTER_ATTRIBUTE_ENABLE_BIDI = 0x800;

// Printer status bits.
inline constexpr uint32_t PRINTER_STATUS_PAUSED = 0x1;
inline constexpr uint32_t PRINTER_STATUS_ERROR = 0x2;
inline constexpr uint32_t PRINTER_STATUS_OFFLINE = 0x80;

// Commands of ControlPrinter.
inline constexpr uint32_t PRINTER_CONTROL_PAUSE = 1;
inline constexpr uint32_t PRINTER_CONTROL_RESUME = 2;

// Commands of SetJob.
inline constexpr uint32_t JOB_CONTROL_PAUSE = 1;
inline constexpr uint32_t JOB_CONTROL_RESUME = 2;
inline constexpr uint32_t JOB_CONTROL_CANCEL = 3;
inline constexpr uint32_t JOB_CONTROL_RESTART = 4;
inline constexpr uint32_t JOB_CONTROL_DELETE = 5;

// Job status bits.
inline constexpr uint32_t JOB_STATUS_PAUSED = 0x1;
inline constexpr uint32_t JOB_STATUS_PRINTING = 0x10;

// What a change handle watches, and what its collected changes say.
inline constexpr uint32_t PRINTER_CHANGE_SET_PRINTER = 0x2;
inline constexpr uint32_t PRINTER_CHANGE_ADD_JOB = 0x100;
inline constexpr uint32_t PRINTER_CHANGE_SET_JOB = 0x200;
inline constexpr uint32_t PRINTER_CHANGE_DELETE_JOB = 0x400;

// The port monitors the program talks to, by the names their ports carry, and the names
// that open a monitor's data channel.
inline constexpr std::string_view kLocalPortMonitor = "Local Port";
inline constexpr std::string_view kTcpIpPortMonitor = "Standard TCP/IP Port";
inline constexpr std::string_view kLanManagerMonitor = "LanMan Print Services";
inline constexpr std::string_view kLocalPortXcvName = ",XcvMonitor Local Port";
inline constexpr std::string_view kTcpIpPortXcvName = ",XcvMonitor Standard TCP/IP Port";

// One local printer (the settings that the program reads and writes).
struct PrinterInfo {
    std::string PrinterName;
    // One port, or several separated by commas ("LPT1:,LPT2:").
    std::string PortName;
    std::string DriverName;
    std::string Comment;
    uint32_t Attributes = 0;
    uint32_t Status = 0;
    // Why the printer is held or refuses jobs, as whoever did that said (the scheduler's
    // state message). SetPrinter writes it while the printer stays held or refuses jobs;
    // freeing a printer that takes jobs clears it.
    std::string StateMessage;
    // The printer holds the jobs that come from now on while it still sends those it has
    // (a scheduler's "hold new jobs", apart from Work Offline). SetPrinter sets or clears
    // it on a printer that is not offline; a spooler without it keeps it false.
    bool HoldsNewJobs = false;
    // The printer takes new jobs. SetPrinter never changes it.
    bool AcceptsJobs = true;
};

// One queued job (the level-2 job information the program reads).
struct JobInfo {
    uint32_t JobId = 0;
    std::string PrinterName;
    std::string DocumentName;
    std::string UserName;
    uint32_t Status = 0;
    // 1 for the job that prints first.
    uint32_t Position = 0;
};

struct PortInfo {
    std::string PortName;
    std::string MonitorName;
    std::string Description;
};

// An open printer or monitor; 0 is none.
using PrinterHandle = intptr_t;
inline constexpr PrinterHandle kNoPrinterHandle = 0;

// A printer's change handle; 0 is none.
using ChangeHandle = intptr_t;
inline constexpr ChangeHandle kNoChangeHandle = 0;

// How a wait on a change handle ended.
enum class ChangeWait {
    Signaled, // changes were collected since the last FindNextPrinterChangeNotification
    Timeout,
    Failed, // the handle is no good (closed, or the spooler went away)
};

class SpoolerApi {
public:
    virtual ~SpoolerApi() = default;

    // The printers that flags name, in the spooler's order.
    virtual SpoolError EnumPrinters(uint32_t flags, std::vector<PrinterInfo>& printers) = 0;
    virtual SpoolError EnumPorts(std::vector<PortInfo>& ports) = 0;
    // Both in one reading: the result is EnumPrinters', portsError EnumPorts' (the ports
    // are read only when the printers were). A spooler whose ports are its printers' reads
    // them once.
    virtual SpoolError EnumPrintersWithPorts(uint32_t flags, std::vector<PrinterInfo>& printers,
        std::vector<PortInfo>& ports, SpoolError& portsError);
    // A printer by its name, or a monitor's data channel by ",XcvMonitor " + its name,
    // with the rights asked for: rights the user does not have are refused (access
    // denied), and finding that out changes nothing.
    virtual SpoolError OpenPrinter(const std::string& name, uint32_t desiredAccess, PrinterHandle& handle)
        = 0;
    virtual SpoolError GetPrinter(PrinterHandle handle, PrinterInfo& info) = 0;
    // Writes the printer's port and attributes (the name stays).
    virtual SpoolError SetPrinter(PrinterHandle handle, const PrinterInfo& info) = 0;
    virtual SpoolError ClosePrinter(PrinterHandle handle) = 0;
    virtual SpoolError DeletePort(const std::string& portName) = 0;
    // A command ("AddPort", "ConfigPort", "DeletePort") to a monitor's data channel with
    // its input bytes; the reply's bytes (at most outputSize) go to output. The result
    // says whether the call reached the monitor; status is the monitor's answer to the
    // command (0 done).
    virtual SpoolError XcvData(PrinterHandle handle, const std::string& command,
        std::span<const uint8_t> input, std::size_t outputSize, std::vector<uint8_t>& output,
        uint32_t& status)
        = 0;
    // Adds a port of the named monitor.
    virtual SpoolError AddPortEx(const std::string& portName, const std::string& monitorName) = 0;

    // The printer's queued jobs from position firstJob on (0 the first), at most count, in
    // printing order. None is no error.
    virtual SpoolError EnumJobs(
        PrinterHandle handle, uint32_t firstJob, uint32_t count, std::vector<JobInfo>& jobs)
        = 0;
    // A JOB_CONTROL_* command on one job of the printer.
    virtual SpoolError SetJob(PrinterHandle handle, uint32_t jobId, uint32_t command) = 0;
    // Pauses (PRINTER_CONTROL_PAUSE) or resumes the printer; needs administer rights.
    virtual SpoolError ControlPrinter(PrinterHandle handle, uint32_t command) = 0;

    // A change handle of the printer that collects the PRINTER_CHANGE_* changes of filter.
    virtual SpoolError FindFirstPrinterChangeNotification(
        PrinterHandle handle, uint32_t filter, ChangeHandle& change)
        = 0;
    // Waits at most timeoutMs (0: only looks) until the handle has collected changes, or
    // until WakePrinterChangeWait.
    virtual ChangeWait WaitForPrinterChange(ChangeHandle change, int timeoutMs) = 0;
    // Ends the handle's wait at once (it answers Timeout), or the next one when none runs.
    // Any thread; a handle that is closed already is no error.
    virtual void WakePrinterChangeWait(ChangeHandle change) = 0;
    // The changes collected since the last call (0: none), which the handle forgets.
    virtual SpoolError FindNextPrinterChangeNotification(ChangeHandle change, uint32_t& changes) = 0;
    virtual SpoolError FindClosePrinterChangeNotification(ChangeHandle change) = 0;
};

// The process-wide spooler: the host's (CUPS, whose unit holds these two) unless another
// is installed.
SpoolerApi& Spooler();
// Installs a spooler for the process (tests, the demo); nullptr goes back to the host's.
// It must outlive every use of its handles.
void InstallSpooler(SpoolerApi* spooler);

// The stop of one thread's calls to the spooler. The thread runs its work under a Scope of
// it; from Stop (called from any thread) on, the requests to the print service that the
// thread has running or makes get together at most one stall bound of the service
// (kDefaultCupsStallMs, or the spooler's own) from that moment, and a request that only
// reads the change handles' events is ended at once. So a thread that is told to end while
// the service does not answer ends within one request's bound, and one whose service
// answers still gets the answer it waits for and makes its last changes. A thread that
// needs no answer after its stop has every running request ended at once (Running::Cut).
// Only the host's spooler waits on a service; the others answer at once and ignore it.
// Defined with the host's spooler.
class SpoolerStop {
public:
    // What the stop does to a request that runs.
    enum class Running {
        Finish, // it has what is left of the stall bound
        Cut, // it ends at once
    };
    explicit SpoolerStop(Running running = Running::Finish)
        : running_(running)
    {
    }
    SpoolerStop(const SpoolerStop&) = delete;
    SpoolerStop& operator=(const SpoolerStop&) = delete;

    // Any thread; only the first call counts.
    void Stop();
    bool Stopped() const { return stoppedAtMs_.load() >= 0; }
    // When Stop was called (steady clock, ms); -1 before.
    int64_t StoppedAtMs() const { return stoppedAtMs_.load(); }
    Running RunningRequests() const { return running_; }

    // Makes the stop the calling thread's for the scope's life (scopes nest, the innermost
    // counts). Must be destroyed on the thread that made it, before the stop.
    class Scope {
    public:
        explicit Scope(SpoolerStop& stop);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        SpoolerStop* outer_;
    };
    // The calling thread's stop; null when it runs under none.
    static SpoolerStop* OfCallingThread();

private:
    const Running running_;
    std::atomic<int64_t> stoppedAtMs_ { -1 };
};

// ---- texts on the monitors' data channels -------------------------------------------------

// UTF-16 little-endian bytes of a UTF-8 text with its terminating zero, as the Local Port
// monitor takes a port name. Invalid UTF-8 bytes become U+FFFD.
std::vector<uint8_t> Utf16Bytes(std::string_view text);
// The UTF-8 text of UTF-16 little-endian bytes up to the first zero unit (or their end).
std::string TextFromUtf16Bytes(std::span<const uint8_t> bytes);
// The number of UTF-16 units the text takes (without a terminator).
std::size_t Utf16Length(std::string_view text);

// ---- the Standard TCP/IP monitor's port record (PORT_DATA_1) --------------------------------

inline constexpr std::size_t kPortData1Size = 964;
inline constexpr uint32_t PROTOCOL_RAWTCP_TYPE = 1;
inline constexpr uint32_t PROTOCOL_LPR_TYPE = 2;

// Field widths in UTF-16 units, each with room for its terminating zero.
inline constexpr std::size_t kPortNameUnits = 64;
inline constexpr std::size_t kHostAddressUnits = 49;
inline constexpr std::size_t kSnmpCommunityUnits = 33;
inline constexpr std::size_t kQueueUnits = 33;
inline constexpr std::size_t kIpAddressUnits = 16;

struct PortData1 {
    std::string PortName;
    uint32_t Version = 1;
    uint32_t Protocol = 0;
    uint32_t Size = kPortData1Size;
    uint32_t Reserved = 0;
    std::string HostAddress;
    std::string SnmpCommunity;
    uint32_t DoubleSpool = 0;
    std::string Queue;
    std::string IpAddress;
    uint32_t PortNumber = 0;
    uint32_t SnmpEnabled = 0;
    uint32_t SnmpDevIndex = 0;

    bool operator==(const PortData1&) const = default;
};

// The record's 964 bytes, little-endian, texts as UTF-16 with their zeros and every other
// byte zero. Nothing when a text does not fit its field with its terminating zero.
std::optional<std::array<uint8_t, kPortData1Size>> EncodePortData1(const PortData1& data);
// The record from bytes; nothing when fewer than 964 bytes came. A text field without a
// terminating zero is read up to the field's end, never past it.
std::optional<PortData1> DecodePortData1(std::span<const uint8_t> bytes);

// ---- names that reach a port ------------------------------------------------------------------

// A host as a port may name it: dotted IPv4, or a DNS name (labels of letters, digits and
// inner hyphens, 1 to 63 characters each, at most 253 in all).
bool IsPortHostName(std::string_view text);
// A printer share name that stays one path component: 1 to 80 bytes, no control
// characters, none of \ / : * ? " < > | [ ] ; = + , % #, no leading or trailing blank,
// and not "." or "..".
bool IsPrinterShareName(std::string_view text);

} // namespace veltrane::platform
