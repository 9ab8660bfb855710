#include "platform/CupsSpooler.h"

#include "platform/CupsConnection.h"
#include "platform/Ipv4.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <optional>

namespace veltrane::platform {

using namespace cupsclient;

namespace {

    // What the program takes from one answer at most: state reasons of a queue.
    constexpr int kMaxReasons = 64;
    // Where the scheduler's programs are, unless CUPS_SERVERBIN says otherwise.
    constexpr const char* kDefaultServerBin = "/usr/lib/cups";

    std::string Lowered(std::string_view text)
    {
        std::string out(text);
        std::transform(out.begin(), out.end(), out.begin(),
            [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
        return out;
    }

    bool SameName(std::string_view a, std::string_view b)
    {
        return Lowered(a) == Lowered(b);
    }

    // The scheme of a device URI ("socket" of "socket://h:9100"); empty when the text is
    // no URI.
    std::string SchemeOf(std::string_view uri)
    {
        const std::size_t colon = uri.find(':');
        if (colon == std::string_view::npos || colon == 0 || colon + 1 >= uri.size())
            return {};
        for (std::size_t i = 0; i < colon; ++i) {
            const char c = uri[i];
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || c == '+' || c == '-' || c == '.';
            if (!ok)
                return {};
        }
        return Lowered(uri.substr(0, colon));
    }

    // A name the scheduler can take for a queue: printable, without "/", "#", "\" or blanks.
    bool IsQueueName(std::string_view name)
    {
        if (name.empty() || name.size() > 127)
            return false;
        for (const char c : name) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte <= 0x20 || byte == 0x7F || c == '/' || c == '#' || c == '\\')
                return false;
        }
        return true;
    }

    // The scheduler's reason of a queue that holds new jobs.
    constexpr std::string_view kHoldNewJobsReason = "hold-new-jobs";
    // The state message the scheduler gives a queue stopped without one.
    constexpr const char* kStopMessage = "Paused";

    // The printer of one group of attributes.
    struct QueueAttributes {
        PrinterInfo info;
        int type = 0;
        bool stopped = false;
        // printer-state-reasons as the scheduler gave them ("none" left out).
        std::vector<std::string> reasons;

        bool hasReason(std::string_view reason) const
        {
            return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
        }
        // Work Offline, paused and the hold of new jobs from the queue's state
        // (CupsSpooler.h): a queue that runs is neither offline nor paused, a stopped one
        // is paused, and offline too when it holds new jobs.
        void settleHold()
        {
            const bool holdsNew = hasReason(kHoldNewJobsReason);
            if (stopped && holdsNew)
                info.Attributes |= PRINTER_ATTRIBUTE_WORK_OFFLINE;
            if (stopped)
                info.Status |= PRINTER_STATUS_PAUSED;
            info.HoldsNewJobs = holdsNew && !stopped;
        }
    };

    void TakeAttribute(QueueAttributes& queue, ipp_attribute_t* attribute)
    {
        const char* name = cups.ippGetName(attribute);
        if (name == nullptr)
            return;
        const std::string_view key(name);
        if (key == "printer-name")
            queue.info.PrinterName = TextAttribute(attribute);
        else if (key == "device-uri")
            queue.info.PortName = TextAttribute(attribute);
        else if (key == "printer-make-and-model")
            queue.info.DriverName = TextAttribute(attribute);
        else if (key == "printer-info")
            queue.info.Comment = TextAttribute(attribute);
        else if (key == "printer-type")
            queue.type = cups.ippGetInteger(attribute, 0);
        else if (key == "printer-is-shared" && cups.ippGetBoolean(attribute, 0))
            queue.info.Attributes |= PRINTER_ATTRIBUTE_SHARED;
        else if (key == "printer-state")
            queue.stopped = cups.ippGetInteger(attribute, 0) == IPP_PSTATE_STOPPED;
        else if (key == "printer-state-message")
            queue.info.StateMessage = TextAttribute(attribute);
        else if (key == "printer-is-accepting-jobs")
            queue.info.AcceptsJobs = cups.ippGetBoolean(attribute, 0) != 0;
        else if (key == "printer-state-reasons") {
            const int count = std::min(cups.ippGetCount(attribute), kMaxReasons);
            for (int i = 0; i < count; ++i) {
                const char* reason = cups.ippGetString(attribute, i, nullptr);
                if (reason != nullptr && std::string_view(reason) != "none")
                    queue.reasons.emplace_back(reason);
            }
        }
    }

    const char* const kQueueAttributes[] = { "printer-name", "device-uri", "printer-make-and-model",
        "printer-info", "printer-type", "printer-is-shared", "printer-state", "printer-state-message",
        "printer-state-reasons", "printer-is-accepting-jobs" };

    // Every printer group of a response.
    std::vector<QueueAttributes> QueuesOf(ipp_t* response)
    {
        std::vector<QueueAttributes> queues;
        bool inPrinter = false;
        for (ipp_attribute_t* attribute = cups.ippFirstAttribute(response); attribute != nullptr;
             attribute = cups.ippNextAttribute(response)) {
            if (cups.ippGetGroupTag(attribute) != IPP_TAG_PRINTER) {
                inPrinter = false;
                continue;
            }
            if (!inPrinter || cups.ippGetName(attribute) == nullptr) {
                // A separator (no name) starts the next printer's group.
                queues.emplace_back();
                inPrinter = true;
                queues.back().info.Attributes = PRINTER_ATTRIBUTE_LOCAL;
                if (cups.ippGetName(attribute) == nullptr)
                    continue;
            }
            TakeAttribute(queues.back(), attribute);
        }
        std::erase_if(queues, [](const QueueAttributes& q) { return q.info.PrinterName.empty(); });
        for (QueueAttributes& queue : queues)
            queue.settleHold();
        return queues;
    }

    // A printer's attributes, or the error.
    SpoolError QueryQueue(const Scheduler& scheduler, const std::string& name, QueueAttributes& queue)
    {
        Connection connection(scheduler);
        if (!connection.ok())
            return SPOOL_RPC_S_SERVER_UNAVAILABLE;
        ipp_t* request = cups.ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        cups.ippAddString(
            request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(name).c_str());
        cups.ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
            static_cast<int>(std::size(kQueueAttributes)), nullptr, kQueueAttributes);
        SpoolError error = SPOOL_SUCCESS;
        auto response = connection.run(request, "/", error);
        if (error != SPOOL_SUCCESS)
            return error;
        std::vector<QueueAttributes> queues = QueuesOf(response.get());
        if (queues.empty())
            return SPOOL_ERROR_INVALID_PRINTER_NAME;
        queue = std::move(queues.front());
        return SPOOL_SUCCESS;
    }

    SpoolError QueryQueue(const Scheduler& scheduler, const std::string& name, PrinterInfo& info)
    {
        QueueAttributes queue;
        const SpoolError error = QueryQueue(scheduler, name, queue);
        if (error == SPOOL_SUCCESS)
            info = std::move(queue.info);
        return error;
    }

    std::optional<std::string> AssembleUri(
        const char* scheme, const std::string& host, int port, const std::string& resource)
    {
        char uri[HTTP_MAX_URI] = {};
        if (!CupsLoaded())
            return std::nullopt;
        if (cups.httpAssembleURI(
                HTTP_URI_CODING_ALL, uri, sizeof uri, scheme, nullptr, host.c_str(), port, resource.c_str())
            < HTTP_URI_STATUS_OK)
            return std::nullopt;
        return std::string(uri);
    }

    // Stops the queue (Pause-Printer), with the state message when one is given (else the
    // scheduler says "Paused").
    SpoolError StopQueue(const Scheduler& scheduler, const std::string& name, const std::string& message)
    {
        return RunOnQueue(scheduler, IPP_OP_PAUSE_PRINTER, name, "/admin/", [&message](ipp_t* request) {
            if (!message.empty())
                cups.ippAddString(
                    request, IPP_TAG_OPERATION, IPP_TAG_TEXT, "printer-state-message", nullptr, message.c_str());
        });
    }

    // Writes the queue's state message alone, with the rights the hold itself needs: on a
    // stopped queue a stop again (Pause-Printer keeps the queue as it is and takes the
    // message), on one that refuses jobs a reject again (CUPS-Reject-Jobs likewise). So a
    // user whose policy lets them stop a queue but not change it still marks the hold.
    // The state reasons are never written: the scheduler takes them only as a whole list,
    // which would drop a reason that the scheduler, a backend or another user set since
    // the list was read. The program's own reasons come and go with the operations that
    // own them (a stop's "paused", Hold-New-Jobs' "hold-new-jobs").
    SpoolError WriteQueueMessage(
        const Scheduler& scheduler, const std::string& name, bool stopped, const std::string& message)
    {
        if (stopped)
            return StopQueue(scheduler, name, message);
        return RunOnQueue(scheduler, IPP_OP_CUPS_REJECT_JOBS, name, "/admin/", [&message](ipp_t* request) {
            if (!message.empty())
                cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_TEXT, "printer-state-message", nullptr,
                    message.c_str());
        });
    }

    // The scheduler's job states as the system's job status bits.
    uint32_t JobStatusOf(int state)
    {
        switch (state) {
        case IPP_JSTATE_HELD:
        case IPP_JSTATE_STOPPED:
            return JOB_STATUS_PAUSED;
        case IPP_JSTATE_PROCESSING:
            return JOB_STATUS_PRINTING;
        default:
            return 0;
        }
    }

} // namespace

std::string CupsPortDescription(std::string_view deviceUri)
{
    const std::string scheme = SchemeOf(deviceUri);
    if (scheme == "usb")
        return "USB Printer Port";
    // Every network backend: a queue that prints to another host.
    if (scheme == "socket" || scheme == "lpd" || scheme == "ipp" || scheme == "ipps" || scheme == "http"
        || scheme == "https" || scheme == "dnssd")
        return std::string(kTcpIpPortMonitor);
    if (scheme == "smb" || scheme == "file" || scheme == "parallel" || scheme == "serial")
        return std::string(kLocalPortMonitor);
    return scheme.empty() ? std::string("Unknown Port") : scheme + " Port";
}

std::optional<std::string> SmbUriOfPortName(std::string_view portName)
{
    if (portName.size() < 5 || portName.substr(0, 2) != "\\\\")
        return std::nullopt;
    const std::string_view rest = portName.substr(2);
    const std::size_t slash = rest.find('\\');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::string host(rest.substr(0, slash));
    const std::string share(rest.substr(slash + 1));
    if (!IsPortHostName(host) || !IsPrinterShareName(share))
        return std::nullopt;
    return AssembleUri("smb", host, 0, "/" + share);
}

std::optional<std::string> DeviceUriOfPortData(const PortData1& data)
{
    if (!IsPortHostName(data.HostAddress))
        return std::nullopt;
    if (data.Protocol == PROTOCOL_RAWTCP_TYPE) {
        if (data.PortNumber < 1 || data.PortNumber > 65535)
            return std::nullopt;
        return AssembleUri("socket", data.HostAddress, static_cast<int>(data.PortNumber), "");
    }
    if (data.Protocol == PROTOCOL_LPR_TYPE) {
        if (!IsPrinterShareName(data.Queue) || data.PortNumber < 1 || data.PortNumber > 65535)
            return std::nullopt;
        return AssembleUri("lpd", data.HostAddress,
            data.PortNumber == 515 ? 0 : static_cast<int>(data.PortNumber), "/" + data.Queue);
    }
    return std::nullopt;
}

CupsSpooler::CupsSpooler(std::string server, std::string serverBin, int stallMs)
    : server_(std::move(server))
    , serverBin_(std::move(serverBin))
    , stallMs_(stallMs)
{
}

CupsSpooler::SchedulerAddress CupsSpooler::Address() const
{
    return SchedulerNamed(server_);
}

std::string CupsSpooler::ServerName() const
{
    return Address().key;
}

bool CupsSpooler::backendInstalled(std::string_view scheme) const
{
    std::string folder = serverBin_;
    if (folder.empty()) {
        const char* named = std::getenv("CUPS_SERVERBIN");
        folder = (named != nullptr && *named != '\0') ? named : kDefaultServerBin;
    }
    return ::access((folder + "/backend/" + std::string(scheme)).c_str(), X_OK) == 0;
}

SpoolError CupsSpooler::queues(std::vector<PrinterInfo>& printers)
{
    printers.clear();
    const Scheduler scheduler = SchedulerOf(*this);
    Connection connection(scheduler);
    if (!connection.ok())
        return SPOOL_RPC_S_SERVER_UNAVAILABLE;
    ipp_t* request = cups.ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    cups.ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
        static_cast<int>(std::size(kQueueAttributes)), nullptr, kQueueAttributes);
    SpoolError error = SPOOL_SUCCESS;
    auto response = connection.run(request, "/", error);
    // A scheduler without queues answers "not found".
    if (error == SPOOL_ERROR_INVALID_PRINTER_NAME)
        return SPOOL_SUCCESS;
    if (error != SPOOL_SUCCESS)
        return error;
    for (const QueueAttributes& queue : QueuesOf(response.get()))
        if ((queue.type & (CUPS_PRINTER_CLASS | CUPS_PRINTER_REMOTE)) == 0) {
            printers.push_back(queue.info);
            // Listed as GetPrinter reads it: one that works offline alone is not paused.
            settleOfflineAlone(scheduler.address.key, printers.back().PrinterName, printers.back());
        }
    return SPOOL_SUCCESS;
}

SpoolError CupsSpooler::EnumPrinters(uint32_t flags, std::vector<PrinterInfo>& printers)
{
    printers.clear();
    if ((flags & PRINTER_ENUM_LOCAL) == 0)
        return SPOOL_SUCCESS;
    return queues(printers);
}

SpoolError CupsSpooler::EnumPorts(std::vector<PortInfo>& ports)
{
    ports.clear();
    std::vector<PrinterInfo> printers;
    if (const SpoolError error = queues(printers); error != SPOOL_SUCCESS)
        return error;
    portsOf(printers, ports);
    return SPOOL_SUCCESS;
}

SpoolError CupsSpooler::EnumPrintersWithPorts(
    uint32_t flags, std::vector<PrinterInfo>& printers, std::vector<PortInfo>& ports, SpoolError& portsError)
{
    // One request for both: the ports are the queues' device URIs.
    ports.clear();
    portsError = queues(printers);
    if (portsError != SPOOL_SUCCESS)
        return portsError;
    portsOf(printers, ports);
    if ((flags & PRINTER_ENUM_LOCAL) == 0)
        printers.clear();
    return SPOOL_SUCCESS;
}

void CupsSpooler::portsOf(const std::vector<PrinterInfo>& printers, std::vector<PortInfo>& ports)
{
    ports.clear();
    const auto listed = [&ports](std::string_view name) {
        return std::any_of(
            ports.begin(), ports.end(), [name](const PortInfo& p) { return SameName(p.PortName, name); });
    };
    for (const PrinterInfo& printer : printers) {
        if (printer.PortName.empty() || listed(printer.PortName))
            continue;
        const std::string description = CupsPortDescription(printer.PortName);
        ports.push_back({ printer.PortName, description, description });
    }
    std::lock_guard lock(mutex_);
    for (const MadePort& made : madePorts_)
        if (!listed(made.name))
            ports.push_back({ made.name, made.monitor, made.monitor });
}

SpoolError CupsSpooler::OpenPrinter(const std::string& name, uint32_t desiredAccess, PrinterHandle& handle)
{
    handle = kNoPrinterHandle;
    OpenHandle open;
    open.access = desiredAccess;
    open.name = name;
    if (name == kLocalPortXcvName || name == kTcpIpPortXcvName) {
        open.kind = name == kLocalPortXcvName ? HandleKind::LocalMonitor : HandleKind::TcpIpMonitor;
        Connection connection(SchedulerOf(*this));
        if (!connection.ok())
            return SPOOL_RPC_S_SERVER_UNAVAILABLE;
    } else {
        if (!IsQueueName(name))
            return SPOOL_ERROR_INVALID_PRINTER_NAME;
        const Scheduler scheduler = SchedulerOf(*this);
        PrinterInfo info;
        if (const SpoolError error = QueryQueue(scheduler, name, info); error != SPOOL_SUCCESS)
            return error;
    }
    std::lock_guard lock(mutex_);
    handle = nextHandle_++;
    handles_[handle] = open;
    return SPOOL_SUCCESS;
}

SpoolError CupsSpooler::GetPrinter(PrinterHandle handle, PrinterInfo& info)
{
    std::string name;
    {
        std::lock_guard lock(mutex_);
        const auto found = handles_.find(handle);
        if (found == handles_.end() || found->second.kind != HandleKind::Printer)
            return SPOOL_ERROR_INVALID_HANDLE;
        name = found->second.name;
    }
    const Scheduler scheduler = SchedulerOf(*this);
    const SpoolError error = QueryQueue(scheduler, name, info);
    if (error == SPOOL_SUCCESS)
        settleOfflineAlone(scheduler.address.key, name, info);
    return error;
}

std::string CupsSpooler::queueKey(const std::string& server, const std::string& name)
{
    // The scheduler names its queues without regard to case: a handle opened with the
    // name in another case than the list's is the same queue.
    return server + '\n' + Lowered(name);
}

void CupsSpooler::settleOfflineAlone(const std::string& server, const std::string& name, PrinterInfo& info)
{
    std::lock_guard lock(mutex_);
    const std::string key = queueKey(server, name);
    if ((info.Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) == 0)
        offlineAlone_.erase(key);
    else if (offlineAlone_.count(key) != 0)
        info.Status &= ~PRINTER_STATUS_PAUSED;
}

void CupsSpooler::markOfflineAlone(const std::string& server, const std::string& name, bool alone)
{
    std::lock_guard lock(mutex_);
    if (alone)
        offlineAlone_.insert(queueKey(server, name));
    else
        offlineAlone_.erase(queueKey(server, name));
}

SpoolError CupsSpooler::SetPrinter(PrinterHandle handle, const PrinterInfo& info)
{
    std::string name;
    {
        std::lock_guard lock(mutex_);
        const auto found = handles_.find(handle);
        if (found == handles_.end() || found->second.kind != HandleKind::Printer)
            return SPOOL_ERROR_INVALID_HANDLE;
        if ((found->second.access & PRINTER_ACCESS_ADMINISTER) == 0)
            return SPOOL_ERROR_ACCESS_DENIED;
        name = found->second.name;
    }
    const Scheduler scheduler = SchedulerOf(*this);
    QueueAttributes queue;
    if (const SpoolError error = QueryQueue(scheduler, name, queue); error != SPOOL_SUCCESS)
        return error;
    PrinterInfo& current = queue.info;
    settleOfflineAlone(scheduler.address.key, name, current);
    // The queue keeps every setting but its device URI, Work Offline, the hold of new jobs
    // and the state message: bidirectional support has no meaning here, and the other
    // attributes are the scheduler's.
    if (!SameName(info.PortName, current.PortName)) {
        std::string uri;
        if (const SpoolError error = deviceUriOf(info.PortName, uri); error != SPOOL_SUCCESS)
            return error;
        const SpoolError error = RunOnQueue(
            SchedulerOf(*this), IPP_OP_CUPS_ADD_MODIFY_PRINTER, name, "/admin/", [&uri](ipp_t* request) {
                cups.ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, uri.c_str());
            });
        if (error != SPOOL_SUCCESS)
            return error;
    }
    const bool offline = (info.Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0;
    const bool wasOffline = (current.Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0;
    const bool paused = (current.Status & PRINTER_STATUS_PAUSED) != 0;
    // The message the queue shows as the steps below leave it.
    std::string message = current.StateMessage;
    const auto run = [&](ipp_op_t operation) { return RunOnQueue(scheduler, operation, name, "/admin/"); };
    if (offline && !wasOffline) {
        // Stopped before it holds new jobs, so that no job slips out in between: the
        // scheduler sends the pending jobs of a queue that only holds new ones.
        if (!queue.stopped) {
            if (const SpoolError error = StopQueue(scheduler, name, info.StateMessage); error != SPOOL_SUCCESS)
                return error;
            message = info.StateMessage.empty() ? kStopMessage : info.StateMessage;
            // Stopped for Work Offline alone: not paused, although the scheduler marks
            // every stopped queue so.
            markOfflineAlone(scheduler.address.key, name, !paused);
        }
        if (!queue.hasReason(kHoldNewJobsReason))
            if (const SpoolError error = run(IPP_OP_HOLD_NEW_JOBS); error != SPOOL_SUCCESS)
                return error;
    } else if (!offline && wasOffline) {
        // Online again; a queue that runs afterwards may go on holding new jobs.
        if (!(info.HoldsNewJobs && !paused))
            if (const SpoolError error = run(IPP_OP_RELEASE_HELD_NEW_JOBS); error != SPOOL_SUCCESS)
                return error;
        if (!paused) {
            // Free: the jobs go, and the scheduler forgets the state message.
            if (const SpoolError error = run(IPP_OP_RESUME_PRINTER); error != SPOOL_SUCCESS)
                return error;
            markOfflineAlone(scheduler.address.key, name, false);
            message.clear();
        }
    } else if (!offline && !paused && info.HoldsNewJobs != current.HoldsNewJobs) {
        if (const SpoolError error
            = run(info.HoldsNewJobs ? IPP_OP_HOLD_NEW_JOBS : IPP_OP_RELEASE_HELD_NEW_JOBS);
            error != SPOOL_SUCCESS)
            return error;
    }
    // A message says why a queue holds its jobs or refuses new ones; a queue that takes
    // and sends its jobs has only the scheduler's.
    const bool holds = offline || paused;
    if ((!holds && current.AcceptsJobs) || message == info.StateMessage)
        return SPOOL_SUCCESS;
    return WriteQueueMessage(scheduler, name, holds, info.StateMessage);
}

SpoolError CupsSpooler::ClosePrinter(PrinterHandle handle)
{
    std::lock_guard lock(mutex_);
    return handles_.erase(handle) == 1 ? SPOOL_SUCCESS : SPOOL_ERROR_INVALID_HANDLE;
}

CupsSpooler::MadePort* CupsSpooler::madePortLocked(std::string_view name)
{
    const auto found = std::find_if(madePorts_.begin(), madePorts_.end(),
        [name](const MadePort& made) { return SameName(made.name, name); });
    return found == madePorts_.end() ? nullptr : &*found;
}

SpoolError CupsSpooler::deviceUriOf(const std::string& portName, std::string& uri)
{
    {
        std::lock_guard lock(mutex_);
        if (const MadePort* made = madePortLocked(portName)) {
            uri = made->uri;
            return SPOOL_SUCCESS;
        }
    }
    if (const std::optional<std::string> smb = SmbUriOfPortName(portName)) {
        if (!backendInstalled("smb"))
            return SPOOL_ERROR_NOT_SUPPORTED;
        uri = *smb;
        return SPOOL_SUCCESS;
    }
    // A device URI names itself; a list of ports ("a,b") is no port of a queue.
    if (!SchemeOf(portName).empty() && portName.find(',') == std::string::npos
        && portName.find_first_of(" \t\r\n") == std::string::npos) {
        uri = portName;
        return SPOOL_SUCCESS;
    }
    return SPOOL_ERROR_UNKNOWN_PORT;
}

SpoolError CupsSpooler::DeletePort(const std::string& portName)
{
    std::vector<PrinterInfo> printers;
    if (const SpoolError error = queues(printers); error != SPOOL_SUCCESS)
        return error;
    std::lock_guard lock(mutex_);
    MadePort* made = madePortLocked(portName);
    const bool inUse = std::any_of(printers.begin(), printers.end(), [&](const PrinterInfo& p) {
        return SameName(p.PortName, portName) || (made != nullptr && p.PortName == made->uri);
    });
    if (inUse) {
        // A queue's device URI goes with its queue, never on its own.
        return SPOOL_ERROR_BUSY;
    }
    if (made == nullptr)
        return SPOOL_ERROR_UNKNOWN_PORT;
    madePorts_.erase(madePorts_.begin() + (made - madePorts_.data()));
    return SPOOL_SUCCESS;
}

SpoolError CupsSpooler::addLocalPort(const std::string& portName)
{
    const std::optional<std::string> uri = SmbUriOfPortName(portName);
    // Only a network path makes a local port of a queue here; the scheduler refuses an
    // smb URI without its smb backend (from smbclient).
    if (!uri || !backendInstalled("smb"))
        return SPOOL_ERROR_NOT_SUPPORTED;
    std::vector<PortInfo> ports;
    if (const SpoolError error = EnumPorts(ports); error != SPOOL_SUCCESS)
        return error;
    if (std::any_of(ports.begin(), ports.end(),
            [&portName](const PortInfo& p) { return SameName(p.PortName, portName); }))
        return SPOOL_ERROR_ALREADY_EXISTS;
    std::lock_guard lock(mutex_);
    madePorts_.push_back({ portName, std::string(kLocalPortMonitor), *uri });
    return SPOOL_SUCCESS;
}

SpoolError CupsSpooler::addTcpIpPort(const PortData1& data, bool reconfigure)
{
    const std::optional<std::string> uri = DeviceUriOfPortData(data);
    if (!uri || data.Version != 1 || data.PortName.empty())
        return SPOOL_ERROR_INVALID_PARAMETER;
    std::vector<PortInfo> ports;
    if (const SpoolError error = EnumPorts(ports); error != SPOOL_SUCCESS)
        return error;
    std::lock_guard lock(mutex_);
    MadePort* made = madePortLocked(data.PortName);
    if (reconfigure) {
        if (made == nullptr)
            return SPOOL_ERROR_UNKNOWN_PORT;
        made->uri = *uri;
        return SPOOL_SUCCESS;
    }
    if (made != nullptr || std::any_of(ports.begin(), ports.end(), [&data](const PortInfo& p) {
            return SameName(p.PortName, data.PortName);
        }))
        return SPOOL_ERROR_ALREADY_EXISTS;
    madePorts_.push_back({ data.PortName, std::string(kTcpIpPortMonitor), *uri });
    return SPOOL_SUCCESS;
}

SpoolError CupsSpooler::XcvData(PrinterHandle handle, const std::string& command,
    std::span<const uint8_t> input, std::size_t, std::vector<uint8_t>& output, uint32_t& status)
{
    output.clear();
    HandleKind kind;
    uint32_t access = 0;
    {
        std::lock_guard lock(mutex_);
        const auto found = handles_.find(handle);
        if (found == handles_.end() || found->second.kind == HandleKind::Printer)
            return SPOOL_ERROR_INVALID_HANDLE;
        kind = found->second.kind;
        access = found->second.access;
    }
    if ((access & SERVER_ACCESS_ADMINISTER) == 0) {
        status = SPOOL_ERROR_ACCESS_DENIED;
        return SPOOL_SUCCESS;
    }
    if (kind == HandleKind::LocalMonitor && command == "AddPort") {
        status = addLocalPort(TextFromUtf16Bytes(input));
    } else if (kind == HandleKind::TcpIpMonitor && (command == "AddPort" || command == "ConfigPort")) {
        const std::optional<PortData1> data = DecodePortData1(input);
        status = data ? addTcpIpPort(*data, command == "ConfigPort") : SPOOL_ERROR_INVALID_PARAMETER;
    } else if (command == "DeletePort") {
        status = DeletePort(TextFromUtf16Bytes(input));
    } else {
        status = SPOOL_ERROR_INVALID_FUNCTION;
    }
    return SPOOL_SUCCESS;
}

SpoolError CupsSpooler::AddPortEx(const std::string& portName, const std::string& monitorName)
{
    if (monitorName != kLocalPortMonitor)
        return SPOOL_ERROR_NOT_SUPPORTED;
    return addLocalPort(portName);
}

SpoolError CupsSpooler::printerOf(PrinterHandle handle, std::string& name, uint32_t* access)
{
    std::lock_guard lock(mutex_);
    const auto found = handles_.find(handle);
    if (found == handles_.end() || found->second.kind != HandleKind::Printer)
        return SPOOL_ERROR_INVALID_HANDLE;
    name = found->second.name;
    if (access != nullptr)
        *access = found->second.access;
    return SPOOL_SUCCESS;
}

SpoolError CupsSpooler::EnumJobs(
    PrinterHandle handle, uint32_t firstJob, uint32_t count, std::vector<JobInfo>& jobs)
{
    jobs.clear();
    std::string name;
    if (const SpoolError error = printerOf(handle, name); error != SPOOL_SUCCESS)
        return error;
    if (count == 0)
        return SPOOL_SUCCESS;
    static const char* const kJobAttributes[]
        = { "job-id", "job-name", "job-originating-user-name", "job-state" };
    IppResponse response;
    const SpoolError error = RunOnQueue(
        SchedulerOf(*this), IPP_OP_GET_JOBS, name, "/",
        [firstJob, count](ipp_t* request) {
            cups.ippAddString(
                request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
            // No more jobs than were asked for.
            const uint64_t limit = std::min<uint64_t>(
                uint64_t { firstJob } + count, static_cast<uint64_t>(std::numeric_limits<int>::max()));
            cups.ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "limit", static_cast<int>(limit));
            cups.ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kJobAttributes)), nullptr, kJobAttributes);
        },
        &response);
    if (error != SPOOL_SUCCESS)
        return error;
    std::vector<JobInfo> all;
    bool inJob = false;
    for (ipp_attribute_t* attribute = cups.ippFirstAttribute(response.get()); attribute != nullptr;
         attribute = cups.ippNextAttribute(response.get())) {
        if (cups.ippGetGroupTag(attribute) != IPP_TAG_JOB) {
            inJob = false;
            continue;
        }
        if (!inJob || cups.ippGetName(attribute) == nullptr) {
            // A job without a number of its own is none; a scheduler that sends more than
            // it was asked for is read no further.
            if (!all.empty() && all.back().JobId == 0)
                all.pop_back();
            if (all.size() >= uint64_t { firstJob } + count)
                break;
            all.emplace_back();
            all.back().PrinterName = name;
            inJob = true;
            if (cups.ippGetName(attribute) == nullptr)
                continue;
        }
        const std::string_view key(cups.ippGetName(attribute));
        JobInfo& job = all.back();
        if (key == "job-id")
            job.JobId = static_cast<uint32_t>(std::max(cups.ippGetInteger(attribute, 0), 0));
        else if (key == "job-name")
            job.DocumentName = TextAttribute(attribute);
        else if (key == "job-originating-user-name")
            job.UserName = TextAttribute(attribute);
        else if (key == "job-state")
            job.Status = JobStatusOf(cups.ippGetInteger(attribute, 0));
    }
    std::erase_if(all, [](const JobInfo& job) { return job.JobId == 0; });
    for (std::size_t i = firstJob; i < all.size() && jobs.size() < count; ++i) {
        jobs.push_back(all[i]);
        jobs.back().Position = static_cast<uint32_t>(i + 1);
    }
    return SPOOL_SUCCESS;
}

SpoolError CupsSpooler::SetJob(PrinterHandle handle, uint32_t jobId, uint32_t command)
{
    std::string name;
    if (const SpoolError error = printerOf(handle, name); error != SPOOL_SUCCESS)
        return error;
    ipp_op_t operation = IPP_OP_CANCEL_JOB;
    switch (command) {
    case JOB_CONTROL_CANCEL:
    case JOB_CONTROL_DELETE:
        break;
    case JOB_CONTROL_PAUSE:
        operation = IPP_OP_HOLD_JOB;
        break;
    case JOB_CONTROL_RESUME:
        operation = IPP_OP_RELEASE_JOB;
        break;
    case JOB_CONTROL_RESTART:
        operation = IPP_OP_RESTART_JOB;
        break;
    default:
        return SPOOL_ERROR_INVALID_PARAMETER;
    }
    if (jobId == 0 || jobId > INT32_MAX)
        return SPOOL_ERROR_INVALID_PARAMETER;
    const SpoolError error = RunOnQueue(SchedulerOf(*this), operation, name, "/jobs/", [jobId](ipp_t* request) {
        cups.ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", static_cast<int>(jobId));
    });
    // "Not found" of a queue that is still there names the job, as the system's own answer does.
    PrinterInfo queue;
    if (error == SPOOL_ERROR_INVALID_PRINTER_NAME && QueryQueue(SchedulerOf(*this), name, queue) == SPOOL_SUCCESS)
        return SPOOL_ERROR_INVALID_PARAMETER;
    return error;
}

SpoolError CupsSpooler::ControlPrinter(PrinterHandle handle, uint32_t command)
{
    std::string name;
    uint32_t access = 0;
    if (const SpoolError error = printerOf(handle, name, &access); error != SPOOL_SUCCESS)
        return error;
    if (command != PRINTER_CONTROL_PAUSE && command != PRINTER_CONTROL_RESUME)
        return SPOOL_ERROR_INVALID_PARAMETER;
    if ((access & PRINTER_ACCESS_ADMINISTER) == 0)
        return SPOOL_ERROR_ACCESS_DENIED;
    const Scheduler scheduler = SchedulerOf(*this);
    QueueAttributes queue;
    if (const SpoolError error = QueryQueue(scheduler, name, queue); error != SPOOL_SUCCESS)
        return error;
    settleOfflineAlone(scheduler.address.key, name, queue.info);
    const bool offline = (queue.info.Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0;
    if (command == PRINTER_CONTROL_PAUSE) {
        if (!queue.stopped)
            return RunOnQueue(scheduler, IPP_OP_PAUSE_PRINTER, name, "/admin/");
        // Stopped already (working offline): paused too, its state message kept.
        markOfflineAlone(scheduler.address.key, name, false);
        return SPOOL_SUCCESS;
    }
    // A queue that works offline stays stopped: only the pause goes.
    if (offline) {
        markOfflineAlone(scheduler.address.key, name, true);
        return SPOOL_SUCCESS;
    }
    return queue.stopped ? RunOnQueue(scheduler, IPP_OP_RESUME_PRINTER, name, "/admin/") : SPOOL_SUCCESS;
}

// --- The process-wide spooler ---

namespace {
    std::atomic<SpoolerApi*> g_installed { nullptr };
} // namespace

SpoolerApi& Spooler()
{
    static CupsSpooler host;
    SpoolerApi* installed = g_installed.load();
    return installed ? *installed : host;
}

void InstallSpooler(SpoolerApi* spooler)
{
    g_installed.store(spooler);
}

} // namespace veltrane::platform
