/*
 * Simulates a print spooler in process for tests. An API call (listing printers and ports, opening
 * handles, setting a printer, adding and deleting ports directly or through monitor data channels,
 * controlling jobs and printers, change notifications) is first checked against the scenario's
 * running flag, then scripted faults and access rights. It then acts on the scenario, and its
 * outcome is appended to the request log through record. The scenario, open handles, change
 * watches, fault match counts and the log all sit behind one mutex, and the helpers named *Locked
 * expect it to be held. Printer and port names compare without regard to ASCII case. Job and
 * printer changes set bits on matching watches and wake threads blocked in WaitForPrinterChange.
 */
#include "tools/simspool/SimulatedSpooler.h"

#include <algorithm>

namespace veltrane::simspool {

using namespace veltrane::platform;

namespace {

    // Upper-cases ASCII letters only; other bytes, including non-ASCII ones, pass through
    // unchanged, so "lpt1:" becomes "LPT1:".
    std::string Upper(std::string_view text)
    {
        std::string out(text);
        std::transform(out.begin(), out.end(), out.begin(),
            [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
        return out;
    }

    // Case-insensitive name comparison used for every printer, port, fault argument and watch
    // lookup in this file.
    bool SameName(std::string_view a, std::string_view b)
    {
        return Upper(a) == Upper(b);
    }

    // Splits a printer's comma-separated port field, dropping empty pieces: "LPT1:,,COM2:," gives
    // {"LPT1:", "COM2:"} and "" gives an empty list. The loop runs while start <= size so that a
    // name after the last comma is still taken; the npos break ends it.
    std::vector<std::string> PortList(const std::string& ports)
    {
        std::vector<std::string> names;
        std::size_t start = 0;
        while (start <= ports.size()) {
            const std::size_t comma = ports.find(',', start);
            const std::size_t end = comma == std::string::npos ? ports.size() : comma;
            if (end > start)
                names.push_back(ports.substr(start, end - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        return names;
    }

    // Copies the fields into PrinterInfo in its member order: name, port, driver, comment,
    // attributes, status, state message.
    PrinterInfo InfoOf(const SimPrinter& printer)
    {
        return { printer.name, printer.port, printer.driver, printer.comment, printer.attributes,
            printer.status, printer.stateMessage };
    }

    // A printer that holds no job any more has no reason to give.
    void ForgetMessageWhenFree(SimPrinter& printer)
    {
        // The message is kept while either the work-offline attribute or the paused status is set.
        // It is cleared only when both are off.
        if ((printer.attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) == 0
            && (printer.status & PRINTER_STATUS_PAUSED) == 0)
            printer.stateMessage.clear();
    }

    // The monitor a data channel opens by name (",XcvMonitor NAME").
    std::optional<std::string> MonitorOfXcvName(const std::string& name)
    {
        // The match is case-sensitive and needs at least one character after the prefix, so
        // ",XcvMonitor " alone is not a monitor name.
        const std::string prefix = ",XcvMonitor ";
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            return std::nullopt;
        return name.substr(prefix.size());
    }

    bool KnownMonitor(const std::string& monitor)
    {
        // Only these three monitors can be opened as data channels; any other name is refused by
        // OpenPrinter.
        return monitor == kLocalPortMonitor || monitor == kTcpIpPortMonitor || monitor == kLanManagerMonitor;
    }

} // namespace

// Only operation, argument and error are set here. Skip, times and status keep SimFault's
// defaults.
SimFault FailingCall(std::string operation, std::string argument, SpoolError error)
{
    SimFault fault;
    fault.operation = std::move(operation);
    fault.argument = std::move(argument);
    fault.error = error;
    return fault;
}

// The call-level error stays SPOOL_SUCCESS. XcvData sees the status, lets the call succeed and
// reports the refusal only through its status output.
SimFault MonitorRefusal(std::string argument, uint32_t status)
{
    SimFault fault = FailingCall("XcvData", std::move(argument), SPOOL_SUCCESS);
    fault.status = status;
    return fault;
}

// EnumPorts uses this when a port has no description of its own. Only the LAN Manager monitor gets
// a text; any other monitor is described by its own name.
std::string MonitorDescription(const std::string& monitor)
{
    if (monitor == kLanManagerMonitor)
        return "LAN Manager Printer Port";
    return monitor;
}

SimulatedSpooler::SimulatedSpooler(SpoolScenario scenario)
    : scenario_(std::move(scenario))
    , faultMatches_(scenario_.faults.size(), 0)
{
    // Gives ids to scenario jobs that have none before any call can list them.
    numberJobsLocked();
}

void SimulatedSpooler::numberJobsLocked()
{
    // First pass: moves the counter past the highest id already present, so the ids handed out
    // below and by addJob never collide with scripted ones. With ids 5, 0 and 2, the counter
    // becomes at least 6.
    for (const SimPrinter& printer : scenario_.printers)
        for (const SimJob& job : printer.jobs)
            nextJobId_ = std::max(nextJobId_, job.id + 1);
    // Second pass: each job with id 0 takes the next id in list order. In the example above the 0
    // job gets 6 if the counter was not already higher.
    for (SimPrinter& printer : scenario_.printers)
        for (SimJob& job : printer.jobs)
            if (job.id == 0)
                job.id = nextJobId_++;
}

std::optional<SimFault> SimulatedSpooler::faultLocked(
    const std::string& operation, const std::string& argument)
{
    // The scenario's fault list can grow through edit. Resizing keeps existing counts by position
    // and starts new entries at zero.
    faultMatches_.resize(scenario_.faults.size(), 0);
    for (std::size_t i = 0; i < scenario_.faults.size(); ++i) {
        const SimFault& fault = scenario_.faults[i];
        // An empty fault argument matches any argument; otherwise the names must match without
        // regard to case.
        if (fault.operation != operation || (!fault.argument.empty() && !SameName(fault.argument, argument)))
            continue;
        // Every matching call counts, whether or not it fires. The fault is skipped for the first
        // `skip` matches, then fires for `times` matches, or forever when times is 0. With skip 1
        // and times 2, matches 0 and 3 pass and matches 1 and 2 fail. The first firing fault wins,
        // and faults after it are not counted for this call.
        const int seen = faultMatches_[i]++;
        if (seen < fault.skip || (fault.times > 0 && seen >= fault.skip + fault.times))
            continue;
        return fault;
    }
    return std::nullopt;
}

// Returns a pointer into the printer vector. Callers use it only while holding the lock and before
// any insertion or removal of printers.
SimPrinter* SimulatedSpooler::printerLocked(const std::string& name)
{
    for (SimPrinter& printer : scenario_.printers)
        if (SameName(printer.name, name))
            return &printer;
    return nullptr;
}

SimPort* SimulatedSpooler::portLocked(const std::string& name)
{
    for (SimPort& port : scenario_.ports)
        if (SameName(port.name, name))
            return &port;
    return nullptr;
}

// A port counts as in use when any printer lists it among its comma-separated ports.
bool SimulatedSpooler::portInUseLocked(const std::string& name) const
{
    for (const SimPrinter& printer : scenario_.printers)
        for (const std::string& port : PortList(printer.port))
            if (SameName(port, name))
                return true;
    return false;
}

// Stores the request and hands back its result, so callers can end with `return record(...)`.
SpoolError SimulatedSpooler::record(SpoolRequest request)
{
    const SpoolError result = request.result;
    requests_.push_back(std::move(request));
    return result;
}

SpoolError SimulatedSpooler::EnumPrinters(uint32_t flags, std::vector<PrinterInfo>& printers)
{
    std::lock_guard lock(mutex_);
    // The output list is emptied even when the call fails.
    printers.clear();
    SpoolRequest request { "EnumPrinters", "", "", {}, SPOOL_SUCCESS, 0 };
    // Check order: a stopped spooler, then a scripted fault. Only with PRINTER_ENUM_LOCAL are
    // printers listed, and then only those without the network attribute. Any other flags succeed
    // with an empty list.
    if (!scenario_.running)
        request.result = SPOOL_RPC_S_SERVER_UNAVAILABLE;
    else if (const auto fault = faultLocked(request.operation, ""))
        request.result = fault->error;
    else if ((flags & PRINTER_ENUM_LOCAL) != 0)
        for (const SimPrinter& printer : scenario_.printers)
            if ((printer.attributes & PRINTER_ATTRIBUTE_NETWORK) == 0)
                printers.push_back(InfoOf(printer));
    return record(std::move(request));
}

SpoolError SimulatedSpooler::EnumPorts(std::vector<PortInfo>& ports)
{
    std::lock_guard lock(mutex_);
    ports.clear();
    SpoolRequest request { "EnumPorts", "", "", {}, SPOOL_SUCCESS, 0 };
    if (!scenario_.running)
        request.result = SPOOL_RPC_S_SERVER_UNAVAILABLE;
    else if (const auto fault = faultLocked(request.operation, ""))
        request.result = fault->error;
    else
        for (const SimPort& port : scenario_.ports)
            ports.push_back({ port.name, port.monitor,
                port.description.empty() ? MonitorDescription(port.monitor) : port.description });
    return record(std::move(request));
}

SpoolError SimulatedSpooler::OpenPrinter(
    const std::string& name, uint32_t desiredAccess, PrinterHandle& handle)
{
    std::lock_guard lock(mutex_);
    handle = kNoPrinterHandle;
    SpoolRequest request { "OpenPrinter", name, "", {}, SPOOL_SUCCESS, 0 };
    // The handle keeps the access bits asked for. SetPrinter, ControlPrinter and XcvData later
    // test those bits rather than the scenario's rights.
    OpenHandle open { HandleKind::Printer, name, desiredAccess };
    if (!scenario_.running) {
        request.result = SPOOL_RPC_S_SERVER_UNAVAILABLE;
    } else if (const auto fault = faultLocked(request.operation, name)) {
        request.result = fault->error;
    } else if (const std::optional<std::string> monitor = MonitorOfXcvName(name)) {
        open.kind = HandleKind::Monitor;
        open.name = *monitor;
        if (!KnownMonitor(*monitor))
            request.result = SPOOL_ERROR_INVALID_PRINTER_NAME;
        else if ((desiredAccess & SERVER_ACCESS_ADMINISTER) != 0 && !scenario_.serverAdminister)
            request.result = SPOOL_ERROR_ACCESS_DENIED;
    } else if (const SimPrinter* printer = printerLocked(name)) {
        // Administer access needs a printer with PrinterAccess::Administer. Use access fails only
        // on PrinterAccess::None. Asking for neither always opens.
        const bool wantsAdminister = (desiredAccess & PRINTER_ACCESS_ADMINISTER) != 0;
        const bool wantsUse = (desiredAccess & PRINTER_ACCESS_USE) != 0;
        if ((wantsAdminister && printer->access != PrinterAccess::Administer)
            || (wantsUse && printer->access == PrinterAccess::None))
            request.result = SPOOL_ERROR_ACCESS_DENIED;
        // Stores the printer's own spelling, so records made through this handle show the scenario
        // name whatever case the caller used.
        open.name = printer->name;
    } else {
        request.result = SPOOL_ERROR_INVALID_PRINTER_NAME;
    }
    // A handle number is used up only on success, and a failed open leaves kNoPrinterHandle in the
    // output.
    if (request.result == SPOOL_SUCCESS) {
        handle = nextHandle_++;
        handles_[handle] = open;
    }
    return record(std::move(request));
}

SpoolError SimulatedSpooler::GetPrinter(PrinterHandle handle, PrinterInfo& info)
{
    std::lock_guard lock(mutex_);
    const auto found = handles_.find(handle);
    // An unknown handle records an empty name.
    const std::string name = found == handles_.end() ? std::string() : found->second.name;
    SpoolRequest request { "GetPrinter", name, "", {}, SPOOL_SUCCESS, 0 };
    const SimPrinter* printer = nullptr;
    if (!scenario_.running)
        request.result = SPOOL_RPC_S_SERVER_UNAVAILABLE;
    else if (found == handles_.end() || found->second.kind != HandleKind::Printer)
        request.result = SPOOL_ERROR_INVALID_HANDLE;
    else if (const auto fault = faultLocked(request.operation, name))
        request.result = fault->error;
    else if ((printer = printerLocked(name)) == nullptr)
        request.result = SPOOL_ERROR_INVALID_PRINTER_NAME;
    else
        info = InfoOf(*printer);
    return record(std::move(request));
}

SpoolError SimulatedSpooler::SetPrinter(PrinterHandle handle, const PrinterInfo& info)
{
    std::lock_guard lock(mutex_);
    const auto found = handles_.find(handle);
    // Faults for SetPrinter are matched against the new port field, not the printer name.
    SpoolRequest request { "SetPrinter", info.PortName, "", {}, SPOOL_SUCCESS, 0 };
    SimPrinter* printer = nullptr;
    if (!scenario_.running) {
        request.result = SPOOL_RPC_S_SERVER_UNAVAILABLE;
    } else if (found == handles_.end() || found->second.kind != HandleKind::Printer) {
        request.result = SPOOL_ERROR_INVALID_HANDLE;
    } else if (const auto fault = faultLocked(request.operation, info.PortName)) {
        request.result = fault->error;
    } else if ((found->second.access & PRINTER_ACCESS_ADMINISTER) == 0) {
        request.result = SPOOL_ERROR_ACCESS_DENIED;
    } else if ((printer = printerLocked(found->second.name)) == nullptr) {
        request.result = SPOOL_ERROR_INVALID_PRINTER_NAME;
    } else {
        // Every listed port must exist and the list must not be empty, so "LPT1:,NOPE:" and "" are
        // both refused with SPOOL_ERROR_UNKNOWN_PORT and the printer stays unchanged.
        const std::vector<std::string> ports = PortList(info.PortName);
        const bool allKnown = !ports.empty()
            && std::all_of(ports.begin(), ports.end(),
                [this](const std::string& p) { return portLocked(p) != nullptr; });
        if (!allKnown) {
            request.result = SPOOL_ERROR_UNKNOWN_PORT;
        } else {
            // Only port, attributes and state message are taken from info; the other fields are
            // ignored.
            printer->port = info.PortName;
            printer->attributes = info.Attributes;
            printer->stateMessage = info.StateMessage;
            ForgetMessageWhenFree(*printer);
            signalLocked(printer->name, PRINTER_CHANGE_SET_PRINTER);
        }
    }
    return record(std::move(request));
}

SpoolError SimulatedSpooler::ClosePrinter(PrinterHandle handle)
{
    std::lock_guard lock(mutex_);
    const auto found = handles_.find(handle);
    SpoolRequest request { "ClosePrinter", found == handles_.end() ? std::string() : found->second.name, "",
        {}, SPOOL_SUCCESS, 0 };
    // ClosePrinter does not test the running flag, so handles can be closed while the spooler is
    // stopped. It closes monitor channels as well as printer handles.
    if (found == handles_.end())
        request.result = SPOOL_ERROR_INVALID_HANDLE;
    else
        handles_.erase(found);
    return record(std::move(request));
}

SpoolError SimulatedSpooler::DeletePort(const std::string& portName)
{
    std::lock_guard lock(mutex_);
    SpoolRequest request { "DeletePort", portName, "", {}, SPOOL_SUCCESS, 0 };
    // Check order: a stopped spooler, a fault, server rights, then an unknown port. A port still
    // listed by a printer is refused as busy and left in place.
    if (!scenario_.running) {
        request.result = SPOOL_RPC_S_SERVER_UNAVAILABLE;
    } else if (const auto fault = faultLocked(request.operation, portName)) {
        request.result = fault->error;
    } else if (!scenario_.serverAdminister) {
        request.result = SPOOL_ERROR_ACCESS_DENIED;
    } else if (portLocked(portName) == nullptr) {
        request.result = SPOOL_ERROR_UNKNOWN_PORT;
    } else if (portInUseLocked(portName)) {
        request.result = SPOOL_ERROR_BUSY;
    } else {
        std::erase_if(scenario_.ports, [&portName](const SimPort& p) { return SameName(p.name, portName); });
    }
    return record(std::move(request));
}

uint32_t SimulatedSpooler::addPortLocked(const std::string& name, const std::string& monitor)
{
    // Port names are unique without regard to case: adding "lpt9:" when "LPT9:" exists gives
    // SPOOL_ERROR_ALREADY_EXISTS. A new port keeps SimPort's defaults apart from name and monitor.
    if (name.empty())
        return SPOOL_ERROR_INVALID_PARAMETER;
    if (portLocked(name) != nullptr)
        return SPOOL_ERROR_ALREADY_EXISTS;
    SimPort port;
    port.name = name;
    port.monitor = monitor;
    scenario_.ports.push_back(port);
    return SPOOL_SUCCESS;
}

uint32_t SimulatedSpooler::monitorCommandLocked(
    const std::string& monitor, const std::string& command, std::span<const uint8_t> input, std::string& port)
{
    // TCP/IP AddPort and ConfigPort take a PortData1 structure. It must decode, declare at least
    // kPortData1Size bytes and version 1, and name a port, or the command fails with
    // SPOOL_ERROR_INVALID_PARAMETER.
    if (monitor == kTcpIpPortMonitor && (command == "AddPort" || command == "ConfigPort")) {
        const std::optional<PortData1> data = DecodePortData1(input);
        if (!data || data->Size < kPortData1Size || data->Version != 1 || data->PortName.empty())
            return SPOOL_ERROR_INVALID_PARAMETER;
        port = data->PortName;
        // ConfigPort replaces the stored settings of an existing TCP/IP port only. A port of
        // another monitor is refused and left unchanged.
        if (command == "ConfigPort") {
            SimPort* existing = portLocked(data->PortName);
            if (existing == nullptr)
                return SPOOL_ERROR_UNKNOWN_PORT;
            if (existing->monitor != kTcpIpPortMonitor)
                return SPOOL_ERROR_INVALID_PARAMETER;
            existing->tcpIp = *data;
            return SPOOL_SUCCESS;
        }
        const uint32_t status = addPortLocked(data->PortName, monitor);
        // The settings are stored only when the add succeeded, so a duplicate keeps its old
        // settings.
        if (status == SPOOL_SUCCESS)
            portLocked(data->PortName)->tcpIp = *data;
        return status;
    }
    // Other commands read the input as a UTF-16 port name.
    port = TextFromUtf16Bytes(input);
    // Only the local monitor adds ports this way. AddPort on the LAN Manager channel falls through
    // to SPOOL_ERROR_INVALID_FUNCTION.
    if (monitor == kLocalPortMonitor && command == "AddPort")
        return addPortLocked(port, monitor);
    // DeletePort works on any of the three monitors, with the same unknown and busy checks as the
    // DeletePort call.
    if (command == "DeletePort") {
        if (portLocked(port) == nullptr)
            return SPOOL_ERROR_UNKNOWN_PORT;
        if (portInUseLocked(port))
            return SPOOL_ERROR_BUSY;
        std::erase_if(scenario_.ports, [&port](const SimPort& p) { return SameName(p.name, port); });
        return SPOOL_SUCCESS;
    }
    return SPOOL_ERROR_INVALID_FUNCTION;
}

SpoolError SimulatedSpooler::XcvData(PrinterHandle handle, const std::string& command,
    std::span<const uint8_t> input, std::size_t, std::vector<uint8_t>& output, uint32_t& status)
{
    std::lock_guard lock(mutex_);
    output.clear();
    const auto found = handles_.find(handle);
    // The port the command names, for the fault's argument and the record.
    std::string port;
    // A TCP/IP channel's input is decoded as PortData1 to find the port name; undecodable input
    // leaves it empty. Any other handle reads the input as UTF-16 text. The record's argument is
    // "COMMAND PORT", and faults match against that whole string.
    if (found != handles_.end() && found->second.name == kTcpIpPortMonitor) {
        if (const auto data = DecodePortData1(input))
            port = data->PortName;
    } else {
        port = TextFromUtf16Bytes(input);
    }
    SpoolRequest request { "XcvData", command + " " + port, command, { input.begin(), input.end() },
        SPOOL_SUCCESS, 0 };
    if (!scenario_.running) {
        request.result = SPOOL_RPC_S_SERVER_UNAVAILABLE;
    } else if (found == handles_.end() || found->second.kind != HandleKind::Monitor) {
        request.result = SPOOL_ERROR_INVALID_HANDLE;
    } else if (const auto fault = faultLocked(request.operation, request.argument)) {
        // A fault with a status makes the call succeed and reports the status. A fault without one
        // fails the call itself.
        if (fault->status)
            request.status = *fault->status;
        else
            request.result = fault->error;
    } else if ((found->second.access & SERVER_ACCESS_ADMINISTER) == 0 || !scenario_.serverAdminister) {
        request.status = SPOOL_ERROR_ACCESS_DENIED;
    } else {
        // None of these commands writes a reply into the output buffer.
        request.status = monitorCommandLocked(found->second.name, command, input, port);
    }
    status = request.status;
    return record(std::move(request));
}

SpoolError SimulatedSpooler::AddPortEx(const std::string& portName, const std::string& monitorName)
{
    std::lock_guard lock(mutex_);
    SpoolRequest request { "AddPortEx", portName, monitorName, {}, SPOOL_SUCCESS, 0 };
    // Only the local and LAN Manager monitors take AddPortEx. A TCP/IP port must be added through
    // its data channel.
    if (!scenario_.running)
        request.result = SPOOL_RPC_S_SERVER_UNAVAILABLE;
    else if (const auto fault = faultLocked(request.operation, portName))
        request.result = fault->error;
    else if (!scenario_.serverAdminister)
        request.result = SPOOL_ERROR_ACCESS_DENIED;
    else if (monitorName != kLocalPortMonitor && monitorName != kLanManagerMonitor)
        request.result = SPOOL_ERROR_INVALID_PARAMETER;
    else
        request.result = addPortLocked(portName, monitorName);
    return record(std::move(request));
}

SpoolScenario SimulatedSpooler::state()
{
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so tests can inspect it while other threads keep
    // calling.
    return scenario_;
}

std::vector<SpoolRequest> SimulatedSpooler::requests()
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void SimulatedSpooler::clearRequests()
{
    std::lock_guard lock(mutex_);
    requests_.clear();
}

std::size_t SimulatedSpooler::openHandleCount()
{
    std::lock_guard lock(mutex_);
    return handles_.size();
}

void SimulatedSpooler::edit(const std::function<void(SpoolScenario&)>& change)
{
    std::lock_guard lock(mutex_);
    // The change runs under the spooler's lock, so it must not call back into this object's public
    // methods. Afterwards the fault counters cover any new faults, and added jobs with id 0 get
    // ids.
    change(scenario_);
    faultMatches_.resize(scenario_.faults.size(), 0);
    numberJobsLocked();
}

std::optional<SimPrinter> SimulatedSpooler::printer(const std::string& name)
{
    std::lock_guard lock(mutex_);
    const SimPrinter* found = printerLocked(name);
    // The copy is taken under the lock. Later changes to the scenario do not show in it.
    return found ? std::optional<SimPrinter>(*found) : std::nullopt;
}

std::optional<SimPort> SimulatedSpooler::port(const std::string& name)
{
    std::lock_guard lock(mutex_);
    const SimPort* found = portLocked(name);
    return found ? std::optional<SimPort>(*found) : std::nullopt;
}

// ---- jobs, printer control and change handles ---------------------------------------------------

SpoolError SimulatedSpooler::printerOfLocked(
    PrinterHandle handle, const std::string& operation, SimPrinter*& printer, std::string& name)
{
    // Shared checks of the calls that act on a printer handle. Order: a stopped spooler, a missing
    // or non-printer handle, a fault on the operation, a printer that no longer exists. The name
    // is filled in even on failure, so callers use it as the record's argument.
    printer = nullptr;
    const auto found = handles_.find(handle);
    name = found == handles_.end() ? std::string() : found->second.name;
    if (!scenario_.running)
        return SPOOL_RPC_S_SERVER_UNAVAILABLE;
    if (found == handles_.end() || found->second.kind != HandleKind::Printer)
        return SPOOL_ERROR_INVALID_HANDLE;
    if (const auto fault = faultLocked(operation, name))
        return fault->error;
    printer = printerLocked(name);
    return printer == nullptr ? SPOOL_ERROR_INVALID_PRINTER_NAME : SPOOL_SUCCESS;
}

void SimulatedSpooler::signalLocked(const std::string& printerName, uint32_t change)
{
    // A watch collects only the bits it asked for. A change of PRINTER_CHANGE_SET_JOB on a watch
    // filtered for job additions leaves it untouched. Waiters are woken only when some watch took
    // a bit.
    bool any = false;
    for (auto& [handle, watch] : changes_)
        if (SameName(watch.printer, printerName) && (watch.filter & change) != 0) {
            watch.collected |= watch.filter & change;
            any = true;
        }
    if (any)
        changed_.notify_all();
}

SpoolError SimulatedSpooler::EnumJobs(
    PrinterHandle handle, uint32_t firstJob, uint32_t count, std::vector<JobInfo>& jobs)
{
    std::lock_guard lock(mutex_);
    jobs.clear();
    SimPrinter* printer = nullptr;
    SpoolRequest request { "EnumJobs", "", "", {}, SPOOL_SUCCESS, 0 };
    // The first-job argument is a zero-based index into the printer's list, and the position
    // reported is one-based. With four jobs, firstJob 2 and count 3 gives the jobs at indexes 2
    // and 3 with positions 3 and 4. Count 0 gives none.
    request.result = printerOfLocked(handle, request.operation, printer, request.argument);
    if (request.result == SPOOL_SUCCESS)
        for (std::size_t i = firstJob; i < printer->jobs.size() && jobs.size() < count; ++i) {
            const SimJob& job = printer->jobs[i];
            jobs.push_back(
                { job.id, printer->name, job.document, job.user, job.status, static_cast<uint32_t>(i + 1) });
        }
    return record(std::move(request));
}

SpoolError SimulatedSpooler::SetJob(PrinterHandle handle, uint32_t jobId, uint32_t command)
{
    std::lock_guard lock(mutex_);
    SimPrinter* printer = nullptr;
    // Records "COMMAND JOBID" as the detail.
    SpoolRequest request { "SetJob", "", std::to_string(command) + " " + std::to_string(jobId), {},
        SPOOL_SUCCESS, 0 };
    request.result = printerOfLocked(handle, request.operation, printer, request.argument);
    if (request.result != SPOOL_SUCCESS)
        return record(std::move(request));
    const auto job = std::find_if(
        printer->jobs.begin(), printer->jobs.end(), [jobId](const SimJob& j) { return j.id == jobId; });
    // An unknown job id is refused before the command is looked at, so an unknown id with an
    // unknown command reports the same error.
    if (job == printer->jobs.end()) {
        request.result = SPOOL_ERROR_INVALID_PARAMETER;
        return record(std::move(request));
    }
    switch (command) {
    case JOB_CONTROL_CANCEL:
    case JOB_CONTROL_DELETE:
        printer->jobs.erase(job);
        signalLocked(printer->name, PRINTER_CHANGE_DELETE_JOB);
        break;
    case JOB_CONTROL_PAUSE:
        job->status |= JOB_STATUS_PAUSED;
        signalLocked(printer->name, PRINTER_CHANGE_SET_JOB);
        break;
    case JOB_CONTROL_RESUME:
        job->status &= ~JOB_STATUS_PAUSED;
        signalLocked(printer->name, PRINTER_CHANGE_SET_JOB);
        break;
    // Restart leaves the job as it is and only signals watchers.
    case JOB_CONTROL_RESTART:
        signalLocked(printer->name, PRINTER_CHANGE_SET_JOB);
        break;
    default:
        request.result = SPOOL_ERROR_INVALID_PARAMETER;
        break;
    }
    return record(std::move(request));
}

SpoolError SimulatedSpooler::ControlPrinter(PrinterHandle handle, uint32_t command)
{
    std::lock_guard lock(mutex_);
    SimPrinter* printer = nullptr;
    SpoolRequest request { "ControlPrinter", "", std::to_string(command), {}, SPOOL_SUCCESS, 0 };
    request.result = printerOfLocked(handle, request.operation, printer, request.argument);
    if (request.result != SPOOL_SUCCESS)
        return record(std::move(request));
    // printerOfLocked has confirmed the handle exists, so operator[] finds it. Access comes from
    // the bits the handle was opened with.
    if ((handles_[handle].access & PRINTER_ACCESS_ADMINISTER) == 0) {
        request.result = SPOOL_ERROR_ACCESS_DENIED;
    } else if (command == PRINTER_CONTROL_PAUSE) {
        printer->status |= PRINTER_STATUS_PAUSED;
        signalLocked(printer->name, PRINTER_CHANGE_SET_PRINTER);
    } else if (command == PRINTER_CONTROL_RESUME) {
        printer->status &= ~PRINTER_STATUS_PAUSED;
        // Resuming clears the state message unless the printer is still marked offline.
        ForgetMessageWhenFree(*printer);
        signalLocked(printer->name, PRINTER_CHANGE_SET_PRINTER);
    } else {
        request.result = SPOOL_ERROR_INVALID_PARAMETER;
    }
    return record(std::move(request));
}

SpoolError SimulatedSpooler::FindFirstPrinterChangeNotification(
    PrinterHandle handle, uint32_t filter, ChangeHandle& change)
{
    std::lock_guard lock(mutex_);
    change = kNoChangeHandle;
    SimPrinter* printer = nullptr;
    SpoolRequest request { "FindFirstPrinterChangeNotification", "", "", {}, SPOOL_SUCCESS, 0 };
    request.result = printerOfLocked(handle, request.operation, printer, request.argument);
    // A zero filter could never be signaled, so it is refused.
    if (request.result == SPOOL_SUCCESS && filter == 0)
        request.result = SPOOL_ERROR_INVALID_PARAMETER;
    if (request.result == SPOOL_SUCCESS) {
        change = nextChange_++;
        // A new watch starts with no collected changes and not woken. It follows the printer by
        // name.
        changes_[change] = SimChange { printer->name, filter, 0, false };
    }
    return record(std::move(request));
}

ChangeWait SimulatedSpooler::WaitForPrinterChange(ChangeHandle change, int timeoutMs)
{
    std::unique_lock lock(mutex_);
    // Looks without waiting: the handle's state, or the reason the wait fails.
    const auto look = [this, change]() -> std::optional<ChangeWait> {
        const auto found = changes_.find(change);
        if (found == changes_.end() || !scenario_.running)
            return ChangeWait::Failed;
        if (found->second.woken)
            return ChangeWait::Timeout;
        if (found->second.collected != 0)
            return ChangeWait::Signaled;
        return std::nullopt;
    };
    // A wake ends one wait.
    const auto answer = [this, change](ChangeWait wait) {
        if (const auto found = changes_.find(change); found != changes_.end())
            found->second.woken = false;
        return wait;
    };
    const auto found = changes_.find(change);
    // A scripted fault fails the wait and is recorded. This is the only case in which a wait
    // appears in the request log.
    if (found != changes_.end() && faultLocked("WaitForPrinterChange", found->second.printer)) {
        record({ "WaitForPrinterChange", found->second.printer, "", {}, SPOOL_ERROR_GEN_FAILURE, 0 });
        return ChangeWait::Failed;
    }
    if (const auto now = look())
        return answer(*now);
    // A zero or negative time-out is a poll: nothing pending gives Timeout at once.
    if (timeoutMs <= 0)
        return ChangeWait::Timeout;
    // The lock is released around the sleeper because its predicate takes the lock again through
    // `again` and other threads must be able to signal. The sleeper is copied first so setSleeper
    // can replace it meanwhile.
    if (sleeper_) {
        const Sleeper sleeper = sleeper_;
        lock.unlock();
        sleeper(timeoutMs, [this, &look] {
            std::lock_guard again(mutex_);
            return look().has_value();
        });
        lock.lock();
    } else {
        // Without a sleeper, the condition variable wait rechecks `look` on each notify.
        // signalLocked, WakePrinterChangeWait and FindClosePrinterChangeNotification all notify.
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&look] { return look().has_value(); });
    }
    // Nothing pending when the wait ends counts as a timeout.
    return answer(look().value_or(ChangeWait::Timeout));
}

void SimulatedSpooler::WakePrinterChangeWait(ChangeHandle change)
{
    std::lock_guard lock(mutex_);
    if (const auto found = changes_.find(change); found != changes_.end()) {
        found->second.woken = true;
        changed_.notify_all();
    }
}

SpoolError SimulatedSpooler::FindNextPrinterChangeNotification(ChangeHandle change, uint32_t& changes)
{
    std::lock_guard lock(mutex_);
    changes = 0;
    const auto found = changes_.find(change);
    SpoolRequest request { "FindNextPrinterChangeNotification",
        found == changes_.end() ? "" : found->second.printer, "", {}, SPOOL_SUCCESS, 0 };
    if (!scenario_.running)
        request.result = SPOOL_RPC_S_SERVER_UNAVAILABLE;
    else if (found == changes_.end())
        request.result = SPOOL_ERROR_INVALID_HANDLE;
    else if (const auto fault = faultLocked(request.operation, request.argument))
        request.result = fault->error;
    if (request.result != SPOOL_SUCCESS)
        return record(std::move(request));
    // Hands over the collected bits and clears them, so each change is reported once: two job
    // additions before one call give a single PRINTER_CHANGE_ADD_JOB bit.
    changes = found->second.collected;
    found->second.collected = 0;
    return SPOOL_SUCCESS;
}

SpoolError SimulatedSpooler::FindClosePrinterChangeNotification(ChangeHandle change)
{
    std::lock_guard lock(mutex_);
    const auto found = changes_.find(change);
    SpoolRequest request { "FindClosePrinterChangeNotification",
        found == changes_.end() ? "" : found->second.printer, "", {}, SPOOL_SUCCESS, 0 };
    // Like ClosePrinter, this does not test the running flag.
    if (found == changes_.end())
        request.result = SPOOL_ERROR_INVALID_HANDLE;
    else
        changes_.erase(found);
    // Wakes any thread waiting on this watch so that it sees the watch gone and returns Failed.
    changed_.notify_all();
    return record(std::move(request));
}

void SimulatedSpooler::setSleeper(Sleeper sleeper)
{
    std::lock_guard lock(mutex_);
    // The sleeper takes the time-out in milliseconds and a predicate. It replaces the condition
    // variable wait in WaitForPrinterChange.
    sleeper_ = std::move(sleeper);
}

uint32_t SimulatedSpooler::addJob(
    const std::string& printerName, const std::string& document, const std::string& user)
{
    std::lock_guard lock(mutex_);
    SimPrinter* printer = printerLocked(printerName);
    // 0 means the printer is unknown.
    if (printer == nullptr)
        return 0;
    // Ids come from one counter shared by all printers, so they are unique across the spooler.
    const uint32_t id = nextJobId_++;
    printer->jobs.push_back({ id, document, user, 0 });
    signalLocked(printer->name, PRINTER_CHANGE_ADD_JOB);
    return id;
}

bool SimulatedSpooler::finishJob(const std::string& printerName, uint32_t jobId)
{
    std::lock_guard lock(mutex_);
    SimPrinter* printer = printerLocked(printerName);
    if (printer == nullptr)
        return false;
    // Removes every job with that id and signals only when something was removed. An unknown id
    // returns false and wakes no one.
    const auto removed = std::erase_if(printer->jobs, [jobId](const SimJob& job) { return job.id == jobId; });
    if (removed > 0)
        signalLocked(printer->name, PRINTER_CHANGE_DELETE_JOB);
    return removed > 0;
}

std::size_t SimulatedSpooler::openChangeHandleCount()
{
    std::lock_guard lock(mutex_);
    return changes_.size();
}

} // namespace veltrane::simspool
