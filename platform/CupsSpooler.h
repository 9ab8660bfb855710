#pragma once
// The host's print spooler on Linux: CUPS, spoken to through libcups.
//
// - A printer is a local queue (classes and remote printers are left out); its port is
//   the queue's device URI, and the port's description follows the URI's scheme:
//   "usb:" a USB port, the network backends ("socket:", "lpd:", "ipp:", "ipps:", "http:",
//   "https:", "dnssd:") a Standard TCP/IP Port, "smb:" and "file:" a Local Port,
//   "parallel:" a Local Port of the LPT kind, "serial:" one of the COM kind.
// - The ports are the device URIs of the queues, and the ports made through the monitors
//   that no queue uses yet: those live in this object only, named as they were made,
//   until a queue is moved onto them. An LPR port becomes "lpd://HOST/QUEUE", a raw one
//   "socket://HOST:PORT", a Local Port named "\\HOST\share" becomes "smb://HOST/share"
//   (when the scheduler's smb backend is installed); no other Local Port can be made.
// - Setting a printer's port sets the queue's device URI (CUPS-Add-Modify-Printer); the
//   scheduler decides who may, and a refusal is access denied. The other settings stay.
// - Work Offline and pause both keep the queue's jobs from its device, and only a stopped
//   queue does that: the scheduler (2.4) sends the pending jobs of a queue that is only
//   marked "hold-new-jobs". So a paused printer is a stopped queue (Pause-Printer,
//   Resume-Printer; the scheduler gives it the reason "paused"), and a printer that works
//   offline is a stopped queue that holds new jobs (Hold-New-Jobs, Release-Held-New-Jobs).
//   A queue that runs is neither; one that runs and holds new jobs (the user's "hold new
//   jobs") says so in HoldsNewJobs. One that works offline without a pause is stopped the
//   same way: this object remembers that it resumed it (or stopped it for Work Offline
//   alone) while it stays so, and GetPrinter and the printer list (EnumPrinters) read it
//   as not paused; other programs read it as paused.
//   The state reasons are never written as a list (CUPS-Add-Modify-Printer takes only the
//   whole list, which would drop a reason set since it was read): each changes through the
//   operation that owns it. The printer's state message is the queue's; it is written on
//   its own.
// - Opening a queue with the rights to administer it asks the scheduler, without changing
//   the queue, whether its policy lets this user stop and change it, and is refused
//   (access denied) where it does not: a desktop user outside the scheduler's system group
//   may use a queue but not stop it.
// - Jobs are the queue's jobs that are not completed (Get-Jobs), in the scheduler's order;
//   cancelling and deleting a job both cancel it (Cancel-Job).
// - A change handle is a pull subscription of the queue's job and printer events
//   (Create-Printer-Subscriptions, notify-pull-method "ippget"), cancelled with the handle.
//   The scheduler does not wait for events (it ignores notify-wait), so they are read with
//   Get-Notifications while a wait runs, every handle's in one request: once a second, or
//   once every 3 s from 10 s after a handle last got a change. Events of other
//   printers, which the scheduler also sends, are left out. A handle fails when the
//   scheduler says it does not know its subscription (or refuses to read its events);
//   a request for events that gets no answer in time fails no handle and is made again
//   at the next poll. A stop of the polling thread (SpoolerStop) ends the poll at once.
// - Without a scheduler to reach, or when it does not answer in time, no printer is
//   listed and every change is refused (SPOOL_RPC_S_SERVER_UNAVAILABLE).
//
// The scheduler is the one the server setting names at each call, read as libcups reads it
// (CUPS_SERVER, else the client.conf files libcups reads, else its default: a socket file,
// or a host with or without ":port"), unless the object was made for another. No call ever
// asks for a password: what needs one is refused.

#include "platform/Spooler.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::platform {

// The port description of a device URI, by its scheme.
std::string CupsPortDescription(std::string_view deviceUri);
// The device URI of a port made through the Local Port monitor: "\\HOST\share" with a
// host IsPortHostName takes and a share IsPrinterShareName takes; nothing for anything else.
std::optional<std::string> SmbUriOfPortName(std::string_view portName);
// The device URI of a Standard TCP/IP port record: raw TCP "socket://HOST:PORT" (1 to
// 65535), LPR "lpd://HOST/QUEUE" (":PORT" after the host unless it is 515); nothing when
// the host, the queue or the port number is no good or the protocol is neither.
std::optional<std::string> DeviceUriOfPortData(const PortData1& data);

// How long the scheduler may keep the program waiting for the next bytes of an answer
// before the request fails. An answer that is not complete within six such spans fails
// the request too, however the scheduler paces its bytes; a thread's requests after its
// stop (SpoolerStop) end within one span of the stop.
inline constexpr int kDefaultCupsStallMs = 10000;

class CupsSpooler : public SpoolerApi {
public:
    // server: the scheduler to use, empty for the server setting as libcups reads it at
    // each call; serverBin: the scheduler's program folder, where its backends are, empty for
    // CUPS_SERVERBIN (else libcups' default); stallMs: how long the scheduler may leave a
    // request without a byte.
    explicit CupsSpooler(
        std::string server = {}, std::string serverBin = {}, int stallMs = kDefaultCupsStallMs);

    SpoolError EnumPrinters(uint32_t flags, std::vector<PrinterInfo>& printers) override;
    SpoolError EnumPorts(std::vector<PortInfo>& ports) override;
    SpoolError EnumPrintersWithPorts(uint32_t flags, std::vector<PrinterInfo>& printers,
        std::vector<PortInfo>& ports, SpoolError& portsError) override;
    SpoolError OpenPrinter(const std::string& name, uint32_t desiredAccess, PrinterHandle& handle) override;
    SpoolError GetPrinter(PrinterHandle handle, PrinterInfo& info) override;
    SpoolError SetPrinter(PrinterHandle handle, const PrinterInfo& info) override;
    SpoolError ClosePrinter(PrinterHandle handle) override;
    SpoolError DeletePort(const std::string& portName) override;
    SpoolError XcvData(PrinterHandle handle, const std::string& command, std::span<const uint8_t> input,
        std::size_t outputSize, std::vector<uint8_t>& output, uint32_t& status) override;
    SpoolError AddPortEx(const std::string& portName, const std::string& monitorName) override;
    SpoolError EnumJobs(
        PrinterHandle handle, uint32_t firstJob, uint32_t count, std::vector<JobInfo>& jobs) override;
    SpoolError SetJob(PrinterHandle handle, uint32_t jobId, uint32_t command) override;
    SpoolError ControlPrinter(PrinterHandle handle, uint32_t command) override;
    SpoolError FindFirstPrinterChangeNotification(
        PrinterHandle handle, uint32_t filter, ChangeHandle& change) override;
    ChangeWait WaitForPrinterChange(ChangeHandle change, int timeoutMs) override;
    void WakePrinterChangeWait(ChangeHandle change) override;
    SpoolError FindNextPrinterChangeNotification(ChangeHandle change, uint32_t& changes) override;
    SpoolError FindClosePrinterChangeNotification(ChangeHandle change) override;

    // A scheduler as libcups names it: where to connect, and the text that tells it apart.
    struct SchedulerAddress {
        std::string key; // the socket file, or host:port
        std::string host; // a socket file or a host
        int port = 0;
        int encryption = 0; // libcups' http_encryption_t
    };
    // The scheduler a call from the calling thread reaches now, and its key.
    SchedulerAddress Address() const;
    std::string ServerName() const;
    int StallMs() const { return stallMs_; }

private:
    enum class HandleKind { Printer, LocalMonitor, TcpIpMonitor };
    struct OpenHandle {
        HandleKind kind = HandleKind::Printer;
        std::string name;
        uint32_t access = 0;
    };
    struct MadePort {
        std::string name;
        std::string monitor;
        std::string uri;
    };
    // The key of a queue of a scheduler in offlineAlone_.
    static std::string queueKey(const std::string& server, const std::string& name);
    // Reads a queue that works offline as not paused while this object holds it so, and
    // forgets that once the queue no longer works offline.
    void settleOfflineAlone(const std::string& server, const std::string& name, PrinterInfo& info);
    void markOfflineAlone(const std::string& server, const std::string& name, bool alone);

    // A subscription behind a change handle.
    struct Subscription {
        SchedulerAddress scheduler; // the scheduler that keeps it
        std::string printer;
        int id = 0;
        int64_t lastSequence = 0; // the number of the last event read
        uint32_t filter = 0;
        uint32_t collected = 0;
        bool woken = false;
        // The scheduler no longer knows it, refused the request for its events, or its
        // event numbers ran out: waits fail.
        bool failed = false;
    };
    // How the scheduler took a request for events.
    enum class EventsAnswer {
        Read, // the events came
        Unknown, // it does not know (one of) the subscriptions
        Refused, // any other refusal, or an answer that is no sound one
        None, // no answer in time, the connection was lost, or none could be made
    };

    bool backendInstalled(std::string_view scheme) const;
    SpoolError queues(std::vector<PrinterInfo>& printers);
    // The ports: the queues' device URIs and the ports made here that no queue uses.
    void portsOf(const std::vector<PrinterInfo>& queues, std::vector<PortInfo>& ports);
    // A made port by name (any case); null when none. Under mutex_.
    MadePort* madePortLocked(std::string_view name);
    // The device URI a port name stands for: a made port's, a device URI itself, or
    // "\\HOST\share"'s smb URI.
    SpoolError deviceUriOf(const std::string& portName, std::string& uri);
    SpoolError addLocalPort(const std::string& portName);
    SpoolError addTcpIpPort(const PortData1& data, bool reconfigure);
    // The queue an open printer handle names, and the rights it was opened with.
    SpoolError printerOf(PrinterHandle handle, std::string& name, uint32_t* access = nullptr);
    // Reads every subscription's new events into its collected changes; whether a handle
    // got a change or failed. A scheduler that does not answer in time changes nothing: it
    // is asked again at the next poll.
    bool pollSubscriptions();
    // Asks one scheduler for the events after these (subscription, sequence number) pairs;
    // news is set when a handle got a change or failed.
    EventsAnswer askForEvents(
        const SchedulerAddress& scheduler, const std::vector<std::pair<int, int>>& asked, bool& news);

    std::string server_;
    std::string serverBin_;
    int stallMs_;
    mutable std::mutex mutex_;
    std::map<PrinterHandle, OpenHandle> handles_;
    PrinterHandle nextHandle_ = 0x1000;
    std::vector<MadePort> madePorts_;
    // The queues this object holds offline without a pause (queueKey).
    std::set<std::string> offlineAlone_;
    std::map<ChangeHandle, Subscription> subscriptions_;
    std::condition_variable subscriptionWake_;
    ChangeHandle nextChange_ = 0x3000;
    // When the events were last asked for (steady clock; -1 never), and whether a wait is
    // asking now.
    int64_t lastPollMs_ = -1;
    bool polling_ = false;
    // When a handle last got a change or failed, or was made (steady clock).
    int64_t lastNewsMs_ = 0;
    // The wait that keeps the time of the next request sleeps on keeperWake_, the others
    // on subscriptionWake_ (sleepers_ of them).
    bool keeperTaken_ = false;
    int sleepers_ = 0;
    std::condition_variable keeperWake_;
};

} // namespace veltrane::platform
