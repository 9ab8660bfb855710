#include "platform/CupsSpooler.h"

#include "platform/DebugOutput.h"
#include "platform/Ipv4.h"
#include "platform/Sharedlibrary.h"

#include <cups/cups.h>
#include <cups/ipp.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace veltrane::platform {

namespace {

// clang-format off
// The functions of libcups this spooler calls. The library is opened at the first request
// to the scheduler (platform/Sharedlibrary.h), not when the program starts.
#define VELTRANE_CUPS_CALLS(X)                                                                               \
    X(cupsEncryption) X(cupsGetResponse) X(cupsLastError) X(cupsLastErrorString) X(cupsSendRequest)           \
    X(cupsServer) X(cupsSetPasswordCB2) X(cupsSetServer) X(cupsUser) X(httpAssembleURI) X(httpAssembleURIf)  \
    X(httpClose) X(httpConnect2) X(httpGetFd) X(httpGetStatus) X(httpSetTimeout) X(ippAddInteger)            \
    X(ippAddIntegers) X(ippAddString) X(ippAddStrings) X(ippCopyAttributes) X(ippDelete) X(ippErrorString)   \
    X(ippFindAttribute) X(ippFirstAttribute) X(ippGetBoolean) X(ippGetCount) X(ippGetGroupTag)               \
    X(ippGetInteger) X(ippGetName) X(ippGetOperation) X(ippGetRequestId) X(ippGetStatusCode) X(ippGetString) \
    X(ippGetVersion) X(ippLength) X(ippNew) X(ippNewRequest) X(ippNextAttribute) X(ippOpString) X(ippPort)   \
    X(ippSetOperation) X(ippSetRequestId) X(ippSetVersion)
    // clang-format on

    struct CupsCalls {
#define VELTRANE_CUPS_POINTER(name) decltype(&::name) name = nullptr;
        VELTRANE_CUPS_CALLS(VELTRANE_CUPS_POINTER)
#undef VELTRANE_CUPS_POINTER
    };
    // Filled once by CupsLoaded; nothing reads it before that has answered true.
    CupsCalls cups;

    // The soname of the CUPS 2 library the spooler is built against.
    constexpr const char* kCupsLibrary = "libcups.so.2";

    // Opens libcups at the first call; false (traced once) when it is missing or lacks a
    // function: the scheduler is then unreachable, as when none runs.
    bool CupsLoaded()
    {
        static std::once_flag once;
        static bool loaded = false;
        std::call_once(once, [] {
            std::string error;
#define VELTRANE_CUPS_SLOT(name) FunctionSlot(#name, cups.name),
            loaded = SharedLibrary::OpenSystemFunctions(
                kCupsLibrary, { VELTRANE_CUPS_CALLS(VELTRANE_CUPS_SLOT) }, error);
#undef VELTRANE_CUPS_SLOT
            if (!loaded)
                OutputDebugLine("VL:CUPS: " + error + ": printing is not available");
        });
        return loaded;
    }

    // A response of the scheduler, freed with libcups' own function.
    struct IppDeleter {
        void operator()(ipp_t* ipp) const { cups.ippDelete(ipp); }
    };
    using IppResponse = std::unique_ptr<ipp_t, IppDeleter>;

    // Long enough for a scheduler that is busy; a missing one is refused at once.
    constexpr int kConnectMs = 5000;
    // The change handles' events are read this often, all of a scheduler's in one request;
    // 10 s after the last change, less often (each request costs the scheduler and the
    // program about a millisecond, and the scheduler cannot wait for events itself).
    constexpr int64_t kNotificationPollMs = 1000;
    constexpr int64_t kQuietNotificationPollMs = 3000;
    constexpr int64_t kQuietAfterMs = 10000;
    // What the program takes from one answer at most: state reasons of a queue.
    constexpr int kMaxReasons = 64;
    // The life of a subscription: a program that ends without cancelling its own leaves
    // nothing behind for longer; a handle kept longer fails its wait and is made anew.
    constexpr int kSubscriptionLeaseSeconds = 86400;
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

    // What the scheduler's refusal means as a system error.
    SpoolError ErrorOf(ipp_status_t status)
    {
        if (status < IPP_STATUS_REDIRECTION_OTHER_SITE)
            return SPOOL_SUCCESS;
        switch (status) {
        case IPP_STATUS_ERROR_FORBIDDEN:
        case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
        case IPP_STATUS_ERROR_NOT_AUTHORIZED:
        case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
        case IPP_STATUS_ERROR_CUPS_PKI:
        case IPP_STATUS_ERROR_CUPS_UPGRADE_REQUIRED:
            return SPOOL_ERROR_ACCESS_DENIED;
        case IPP_STATUS_ERROR_NOT_FOUND:
            return SPOOL_ERROR_INVALID_PRINTER_NAME;
        case IPP_STATUS_ERROR_NOT_POSSIBLE:
        case IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES:
        case IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED:
            return SPOOL_ERROR_NOT_SUPPORTED;
        case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
            return SPOOL_RPC_S_SERVER_UNAVAILABLE;
        default:
            return SPOOL_ERROR_GEN_FAILURE;
        }
    }

    const char* NoPassword(const char*, http_t*, const char*, const char*, void*)
    {
        return nullptr;
    }

    // The connection a thread keeps to its scheduler between requests, as libcups keeps
    // its own per thread: opening one for every request costs more than the request (a
    // print thread asks a few times a second). One at a time: a thread that turns to
    // another scheduler closes the first.
    struct KeptConnection {
        std::string server;
        http_t* http = nullptr;

        ~KeptConnection() { close(); }
        void close()
        {
            if (http != nullptr)
                cups.httpClose(http);
            http = nullptr;
            server.clear();
        }
    };
    thread_local KeptConnection t_kept;

    // A copy of a request, to send again on a new connection.
    ipp_t* CopyOfRequest(ipp_t* request)
    {
        ipp_t* copy = cups.ippNew();
        cups.ippSetOperation(copy, cups.ippGetOperation(request));
        cups.ippSetRequestId(copy, cups.ippGetRequestId(request));
        int minor = 0;
        const int major = cups.ippGetVersion(request, &minor);
        cups.ippSetVersion(copy, major, minor);
        cups.ippCopyAttributes(copy, request, 0, nullptr, nullptr);
        return copy;
    }

    int64_t SteadyMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // The scheduler a request goes to, and how long it may keep the program waiting for
    // the next bytes of an answer.
    struct Scheduler {
        CupsSpooler::SchedulerAddress address;
        int stallMs = kDefaultCupsStallMs;
    };

    // The scheduler that `named` names, or the server setting when it is empty, as libcups
    // reads it on the calling thread: CUPS_SERVER, else the ServerName of the client.conf
    // files libcups reads, else its default; a socket file, or a host with or without
    // ":port" (the port apart, the default one else), with the encryption libcups would use.
    CupsSpooler::SchedulerAddress SchedulerNamed(const std::string& named)
    {
        CupsSpooler::SchedulerAddress address;
        if (!CupsLoaded()) {
            address.key = address.host = named;
            return address;
        }
        // libcups keeps the setting of a thread once read: forgotten first, it is read anew
        // (and a port an earlier name gave goes with it).
        cups.cupsSetServer(nullptr);
        if (!named.empty())
            cups.cupsSetServer(named.c_str());
        const char* host = cups.cupsServer();
        address.host = host != nullptr ? host : "";
        address.port = cups.ippPort();
        address.encryption = static_cast<int>(cups.cupsEncryption());
        address.key = address.host.starts_with('/') ? address.host
                                                    : address.host + ":" + std::to_string(address.port);
        return address;
    }

    // However the scheduler paces its bytes (one now and then keeps the stall bound from
    // ending a request), a request fails when its answer is not complete within this many
    // stall bounds.
    constexpr int kRequestStalls = 6;
    // How often one request is sent when the scheduler asks for authentication or for
    // encryption first (libcups prepares either and makes the connection anew).
    constexpr int kRequestRounds = 3;

    // Whether two descriptors are the same socket.
    bool SameSocket(int a, int b)
    {
        struct stat first { };
        struct stat second { };
        return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev
            && first.st_ino == second.st_ino;
    }

    // Ends the requests that outlast their time: at a request's deadline its connection's
    // socket is shut down, so that libcups' read fails and the request returns. The watch
    // holds a descriptor of its own of that socket, so it never reaches another socket
    // that has taken the number after libcups closed the request's connection; when libcups
    // makes the connection anew inside the request, the watch moves to the new one (rebind).
    // A stop of the request's thread (SpoolerStop) moves the deadline of the requests the
    // thread runs or starts to one stall bound after the stop, and cuts at once a request
    // that only reads events (or any, for a stop that cuts running requests). One thread
    // for every connection, started at the first request.
    class RequestDeadlines {
    public:
        static RequestDeadlines& instance()
        {
            static RequestDeadlines deadlines;
            return deadlines;
        }
        ~RequestDeadlines()
        {
            {
                std::lock_guard lock(mutex_);
                stopping_ = true;
            }
            wake_.notify_all();
            if (thread_.joinable())
                thread_.join();
            for (const auto& [ticket, armed] : armed_)
                if (armed.fd >= 0)
                    ::close(armed.fd);
        }

        // Watches the socket on fd until disarm; returns the ticket. A request whose time is
        // up already (its thread's stop was more than a stall bound ago) is cut before it
        // starts. readsEvents: the request only reads events, and a stop cuts it at once.
        uint64_t arm(int fd, int64_t deadlineMs, const SpoolerStop* stop, int stallMs, bool readsEvents)
        {
            const int own = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
            std::lock_guard lock(mutex_);
            if (!thread_.joinable())
                thread_ = std::thread([this] { run(); });
            Armed armed { own, deadlineMs, stop, stallMs, readsEvents };
            // Read under the lock that a stop takes: either the stop is seen here, or it sees
            // this request.
            if (stop != nullptr && stop->Stopped())
                stopLocked(armed);
            if (armed.deadlineMs <= SteadyMs())
                armed.cut = true;
            const uint64_t ticket = ++lastTicket_;
            armed_.emplace(ticket, armed);
            wake_.notify_all();
            return ticket;
        }
        // The request is on the connection of fd now.
        void rebind(uint64_t ticket, int fd)
        {
            if (fd < 0)
                return;
            std::unique_lock lock(mutex_);
            const auto found = armed_.find(ticket);
            if (found == armed_.end() || (found->second.fd >= 0 && SameSocket(found->second.fd, fd)))
                return;
            const int old = found->second.fd;
            found->second.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            // A request that was cut already does not go on on another connection.
            if (found->second.cut && found->second.fd >= 0)
                ::shutdown(found->second.fd, SHUT_RDWR);
            lock.unlock();
            if (old >= 0)
                ::close(old);
        }
        // Whether the request was cut (its time was up, or its thread stopped).
        bool cut(uint64_t ticket)
        {
            std::lock_guard lock(mutex_);
            const auto found = armed_.find(ticket);
            return found != armed_.end() && found->second.cut;
        }
        // How a watched request's connection ended.
        struct Watched {
            bool cut = false; // its time was up, or its thread stopped
            bool peerClosed = true; // the scheduler has closed it (or it is not known)
        };
        // Ends the watch: the socket is not touched after it.
        Watched disarm(uint64_t ticket)
        {
            Armed armed;
            {
                std::lock_guard lock(mutex_);
                const auto found = armed_.find(ticket);
                if (found == armed_.end())
                    return {};
                armed = found->second;
                armed_.erase(found);
            }
            Watched watched { armed.cut, true };
            if (armed.fd >= 0) {
                pollfd hangUp { armed.fd, POLLRDHUP, 0 };
                watched.peerClosed
                    = ::poll(&hangUp, 1, 0) != 0 && (hangUp.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
                ::close(armed.fd);
            }
            return watched;
        }
        // The requests that run under the stop end as it says.
        void stopped(const SpoolerStop& stop)
        {
            {
                std::lock_guard lock(mutex_);
                for (auto& [ticket, armed] : armed_)
                    if (armed.stop == &stop)
                        stopLocked(armed);
            }
            wake_.notify_all();
        }

    private:
        struct Armed {
            int fd = -1; // the watch's own descriptor of the request's socket
            int64_t deadlineMs = 0;
            const SpoolerStop* stop = nullptr;
            int stallMs = 0;
            bool readsEvents = false;
            bool cut = false;
        };
        RequestDeadlines() = default;

        static void stopLocked(Armed& armed)
        {
            if (armed.readsEvents || armed.stop->RunningRequests() == SpoolerStop::Running::Cut)
                cutLocked(armed);
            else
                armed.deadlineMs = std::min(armed.deadlineMs, armed.stop->StoppedAtMs() + armed.stallMs);
        }

        static void cutLocked(Armed& armed)
        {
            if (armed.cut)
                return;
            armed.cut = true;
            if (armed.fd >= 0)
                ::shutdown(armed.fd, SHUT_RDWR);
        }

        void run()
        {
            std::unique_lock lock(mutex_);
            while (!stopping_) {
                const int64_t now = SteadyMs();
                int64_t next = std::numeric_limits<int64_t>::max();
                for (auto& [ticket, armed] : armed_) {
                    if (armed.cut)
                        continue;
                    if (armed.deadlineMs <= now)
                        cutLocked(armed);
                    else
                        next = std::min(next, armed.deadlineMs);
                }
                if (next == std::numeric_limits<int64_t>::max())
                    wake_.wait(lock);
                else
                    wake_.wait_for(lock, std::chrono::milliseconds(next - now));
            }
        }

        std::mutex mutex_;
        std::condition_variable wake_;
        std::map<uint64_t, Armed> armed_;
        uint64_t lastTicket_ = 0;
        bool stopping_ = false;
        std::thread thread_;
    };

    thread_local SpoolerStop* t_spoolerStop = nullptr;

    // How one request went.
    struct Sent {
        ipp_t* response = nullptr;
        // The request outlasted its time (a stall bound without a byte, or its deadline), or
        // its thread's stop cut it.
        bool timedOut = false;
        // The scheduler answered: a response, or (in time, on a connection it kept open) an
        // HTTP error or an answer that is no sound IPP message.
        bool answered = false;
    };

    // Sends the request (which it takes) on the kept connection and reads its answer within
    // the request's time, as libcups' own request does: a scheduler that asks for
    // authentication or encryption gets the request once more on the connection libcups
    // has prepared. The watch follows the connection the request is on (RequestDeadlines).
    Sent DoRequestInTime(ipp_t* request, const char* resource, int stallMs)
    {
        Sent sent;
        const int64_t start = SteadyMs();
        RequestDeadlines& deadlines = RequestDeadlines::instance();
        const uint64_t ticket = deadlines.arm(cups.httpGetFd(t_kept.http),
            start + int64_t { stallMs } * kRequestStalls, SpoolerStop::OfCallingThread(), stallMs,
            cups.ippGetOperation(request) == IPP_OP_GET_NOTIFICATIONS);
        http_status_t status = HTTP_STATUS_ERROR;
        for (int round = 0; round < kRequestRounds && sent.response == nullptr && !deadlines.cut(ticket);
             ++round) {
            deadlines.rebind(ticket, cups.httpGetFd(t_kept.http));
            status = cups.cupsSendRequest(t_kept.http, request, resource, cups.ippLength(request));
            // libcups may have made the connection anew to send it.
            deadlines.rebind(ticket, cups.httpGetFd(t_kept.http));
            if (status <= HTTP_STATUS_CONTINUE || status == HTTP_STATUS_OK) {
                sent.response = cups.cupsGetResponse(t_kept.http, resource);
                status = cups.httpGetStatus(t_kept.http);
            }
            if (status != HTTP_STATUS_UNAUTHORIZED && status != HTTP_STATUS_UPGRADE_REQUIRED)
                break;
        }
        const RequestDeadlines::Watched watched = deadlines.disarm(ticket);
        sent.timedOut = watched.cut || (sent.response == nullptr && SteadyMs() - start >= stallMs);
        sent.answered = sent.response != nullptr || (!sent.timedOut && !watched.peerClosed);
        cups.ippDelete(request);
        return sent;
    }

    // The calling thread's connection to the scheduler.
    class Connection {
    public:
        explicit Connection(const Scheduler& scheduler)
            : address_(scheduler.address)
            , stallMs_(std::max(scheduler.stallMs, 1))
        {
            if (!CupsLoaded())
                return;
            // Per thread in libcups: nothing here may ever wait on a password prompt.
            cups.cupsSetPasswordCB2(NoPassword, nullptr);
            if (t_kept.http != nullptr && t_kept.server == address_.key) {
                reused_ = true;
                bound();
                return;
            }
            connect();
        }
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;

        bool ok() const { return t_kept.http != nullptr; }

        // Sends the request (which it takes) and gives the response, or null with the
        // error set; answered (when given) tells whether the scheduler answered at all. A
        // kept connection that the scheduler has closed meanwhile (it was restarted, say)
        // is opened again and the request sent once more.
        IppResponse run(ipp_t* request, const char* resource, SpoolError& error, bool* answered = nullptr)
        {
            const ipp_op_t operation = cups.ippGetOperation(request);
            ipp_t* spare = reused_ ? CopyOfRequest(request) : nullptr;
            Sent sent = DoRequestInTime(request, resource, stallMs_);
            if (sent.response == nullptr) {
                t_kept.close();
                // A scheduler that let the request outlast its time is not asked again.
                if (spare != nullptr && !sent.timedOut && connect()) {
                    sent = DoRequestInTime(spare, resource, stallMs_);
                    spare = nullptr;
                    if (sent.response == nullptr)
                        t_kept.close();
                }
            }
            if (spare != nullptr)
                cups.ippDelete(spare);
            IppResponse response(sent.response);
            if (answered != nullptr)
                *answered = sent.answered;
            // What libcups last said is this request's answer only when one came.
            error = sent.answered ? ErrorOf(cups.cupsLastError()) : SPOOL_RPC_S_SERVER_UNAVAILABLE;
            if (error == SPOOL_SUCCESS && !response)
                error = SPOOL_ERROR_GEN_FAILURE;
            if (error != SPOOL_SUCCESS) {
                const char* detail = sent.answered ? cups.cupsLastErrorString() : "no answer in time";
                OutputDebugLine(std::string("VL:CUPS ") + cups.ippOpString(operation) + ": "
                    + (sent.answered ? cups.ippErrorString(cups.cupsLastError()) : "") + " "
                    + (detail ? detail : ""));
            }
            return response;
        }

    private:
        bool connect()
        {
            t_kept.close();
            int64_t connectMs = std::min(kConnectMs, stallMs_);
            // A thread that is stopping connects only within what its stop leaves it.
            if (const SpoolerStop* stop = SpoolerStop::OfCallingThread();
                stop != nullptr && stop->Stopped()) {
                connectMs = std::min(connectMs, stop->StoppedAtMs() + stallMs_ - SteadyMs());
                if (connectMs <= 0)
                    return false;
            }
            t_kept.http = cups.httpConnect2(address_.host.c_str(), address_.port, nullptr, AF_UNSPEC,
                static_cast<http_encryption_t>(address_.encryption), 1, static_cast<int>(connectMs), nullptr);
            if (t_kept.http == nullptr)
                return false;
            t_kept.server = address_.key;
            bound();
            return true;
        }

        // Without a time-out libcups waits on a silent scheduler for ever; with one (and no
        // callback to extend it) a read or write that gets no byte within it fails.
        void bound() { cups.httpSetTimeout(t_kept.http, stallMs_ / 1000.0, nullptr, nullptr); }

        CupsSpooler::SchedulerAddress address_;
        int stallMs_;
        bool reused_ = false;
    };
    std::string PrinterUri(const std::string& name)
    {
        char uri[HTTP_MAX_URI] = {};
        cups.httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
            "/printers/%s", name.c_str());
        return uri;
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

    std::string TextAttribute(ipp_attribute_t* attribute)
    {
        const char* text = cups.ippGetString(attribute, 0, nullptr);
        return text ? text : "";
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

    // A request about the printer at that URI (or the scheduler's "ipp://localhost/"), as the
    // program's user, to the scheduler's resource.
    SpoolError RunOnUri(const Scheduler& scheduler, ipp_op_t operation, const std::string& printerUri,
        const char* resource, const std::function<void(ipp_t*)>& fill = {}, IppResponse* answer = nullptr,
        bool* answered = nullptr)
    {
        if (answered != nullptr)
            *answered = false;
        Connection connection(scheduler);
        if (!connection.ok())
            return SPOOL_RPC_S_SERVER_UNAVAILABLE;
        ipp_t* request = cups.ippNewRequest(operation);
        cups.ippAddString(
            request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri.c_str());
        cups.ippAddString(
            request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cups.cupsUser());
        if (fill)
            fill(request);
        SpoolError error = SPOOL_SUCCESS;
        auto response = connection.run(request, resource, error, answered);
        if (answer != nullptr)
            *answer = std::move(response);
        return error;
    }

    SpoolError RunOnQueue(const Scheduler& scheduler, ipp_op_t operation, const std::string& name,
        const char* resource, const std::function<void(ipp_t*)>& fill = {}, IppResponse* answer = nullptr)
    {
        return RunOnUri(scheduler, operation, PrinterUri(name), resource, fill, answer);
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

    // Writes the queue's state message alone. The state reasons are never written: the
    // scheduler takes them only as a whole list, which would drop a reason that the
    // scheduler, a backend or another user set since the list was read. The program's
    // own reasons come and go with the operations that own them (a stop's "paused",
    // Hold-New-Jobs' "hold-new-jobs").
    SpoolError WriteQueueMessage(
        const Scheduler& scheduler, const std::string& name, const std::string& message)
    {
        return RunOnQueue(
            scheduler, IPP_OP_CUPS_ADD_MODIFY_PRINTER, name, "/admin/", [&message](ipp_t* request) {
                cups.ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-state-message", nullptr,
                    message.c_str());
            });
    }

    // Whether the user may stop and change the queue, asked without changing it: a change
    // whose only value the scheduler refuses once it has found the user allowed (a printer
    // state that is none), so the scheduler's answer is either its policy's refusal or the
    // bad value.
    SpoolError MayAdminister(const Scheduler& scheduler, const std::string& name)
    {
        const SpoolError error
            = RunOnQueue(scheduler, IPP_OP_CUPS_ADD_MODIFY_PRINTER, name, "/admin/", [](ipp_t* request) {
                  cups.ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", 0);
              });
        if (error == SPOOL_SUCCESS
            || (error == SPOOL_ERROR_GEN_FAILURE && cups.cupsLastError() == IPP_STATUS_ERROR_BAD_REQUEST))
            return SPOOL_SUCCESS;
        return error;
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

    // The scheduler's events that stand for each change a handle may watch.
    struct EventOfChange {
        uint32_t change;
        const char* event;
    };
    constexpr EventOfChange kChangeEvents[] = {
        { PRINTER_CHANGE_ADD_JOB, "job-created" },
        { PRINTER_CHANGE_DELETE_JOB, "job-completed" },
        { PRINTER_CHANGE_SET_JOB, "job-state-changed" },
        { PRINTER_CHANGE_SET_JOB, "job-config-changed" },
        { PRINTER_CHANGE_SET_PRINTER, "printer-state-changed" },
        { PRINTER_CHANGE_SET_PRINTER, "printer-config-changed" },
    };

    Scheduler SchedulerOf(const CupsSpooler& spooler)
    {
        return { spooler.Address(), spooler.StallMs() };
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
        // The rights to administer are the rights to stop and change the queue: refused
        // where the scheduler's policy keeps this user from them.
        if ((desiredAccess & PRINTER_ACCESS_ADMINISTER) != 0)
            if (const SpoolError error = MayAdminister(scheduler, name); error != SPOOL_SUCCESS)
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
    return WriteQueueMessage(scheduler, name, info.StateMessage);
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

SpoolError CupsSpooler::FindFirstPrinterChangeNotification(
    PrinterHandle handle, uint32_t filter, ChangeHandle& change)
{
    change = kNoChangeHandle;
    std::string name;
    if (const SpoolError error = printerOf(handle, name); error != SPOOL_SUCCESS)
        return error;
    std::vector<const char*> events;
    for (const EventOfChange& each : kChangeEvents)
        if ((filter & each.change) != 0)
            events.push_back(each.event);
    if (events.empty())
        return SPOOL_ERROR_INVALID_PARAMETER;
    const Scheduler scheduler = SchedulerOf(*this);
    IppResponse response;
    const SpoolError error = RunOnQueue(
        scheduler, IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS, name, "/",
        [&events](ipp_t* request) {
            cups.ippAddString(
                request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
            cups.ippAddStrings(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events",
                static_cast<int>(events.size()), nullptr, events.data());
            cups.ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                kSubscriptionLeaseSeconds);
        },
        &response);
    if (error != SPOOL_SUCCESS)
        return error;
    ipp_attribute_t* id = cups.ippFindAttribute(response.get(), "notify-subscription-id", IPP_TAG_INTEGER);
    if (id == nullptr || cups.ippGetInteger(id, 0) <= 0)
        return SPOOL_ERROR_GEN_FAILURE;
    std::lock_guard lock(mutex_);
    // A new handle is watched closely at first.
    lastNewsMs_ = SteadyMs();
    change = nextChange_++;
    Subscription& subscription = subscriptions_[change];
    subscription.scheduler = scheduler.address;
    subscription.printer = name;
    subscription.id = cups.ippGetInteger(id, 0);
    subscription.filter = filter;
    return SPOOL_SUCCESS;
}

namespace {

    // One event of a Get-Notifications answer.
    struct NotifiedEvent {
        int subscription = 0;
        int sequence = 0;
        std::string event;
        std::optional<std::string> printer;
    };

    std::vector<NotifiedEvent> EventsOf(ipp_t* response)
    {
        std::vector<NotifiedEvent> events;
        bool inEvent = false;
        for (ipp_attribute_t* attribute = cups.ippFirstAttribute(response); attribute != nullptr;
             attribute = cups.ippNextAttribute(response)) {
            const char* name = cups.ippGetName(attribute);
            if (cups.ippGetGroupTag(attribute) != IPP_TAG_EVENT_NOTIFICATION || name == nullptr) {
                // A separator or another group ends the event.
                inEvent = false;
                continue;
            }
            if (!inEvent) {
                events.emplace_back();
                inEvent = true;
            }
            NotifiedEvent& event = events.back();
            const std::string_view key(name);
            if (key == "notify-subscription-id")
                event.subscription = cups.ippGetInteger(attribute, 0);
            else if (key == "notify-sequence-number")
                event.sequence = cups.ippGetInteger(attribute, 0);
            else if (key == "notify-subscribed-event")
                event.event = TextAttribute(attribute);
            else if (key == "printer-name")
                event.printer = TextAttribute(attribute);
        }
        return events;
    }

} // namespace

CupsSpooler::EventsAnswer CupsSpooler::askForEvents(
    const SchedulerAddress& scheduler, const std::vector<std::pair<int, int>>& asked, bool& news)
{
    std::vector<int> ids;
    std::vector<int> sequences;
    for (const auto& [id, sequence] : asked) {
        ids.push_back(id);
        sequences.push_back(sequence);
    }
    IppResponse response;
    bool answered = false;
    const SpoolError error = RunOnUri(
        Scheduler { scheduler, stallMs_ }, IPP_OP_GET_NOTIFICATIONS, "ipp://localhost/", "/",
        [&ids, &sequences](ipp_t* request) {
            cups.ippAddIntegers(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids",
                static_cast<int>(ids.size()), ids.data());
            cups.ippAddIntegers(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers",
                static_cast<int>(sequences.size()), sequences.data());
        },
        &response, &answered);
    if (error != SPOOL_SUCCESS) {
        if (!answered)
            return EventsAnswer::None;
        return error == SPOOL_ERROR_INVALID_PRINTER_NAME ? EventsAnswer::Unknown : EventsAnswer::Refused;
    }
    const std::vector<NotifiedEvent> events = EventsOf(response.get());
    std::lock_guard lock(mutex_);
    for (const NotifiedEvent& event : events) {
        const auto found = std::find_if(subscriptions_.begin(), subscriptions_.end(), [&](const auto& each) {
            return each.second.scheduler.key == scheduler.key && each.second.id == event.subscription;
        });
        // Only events the handle has not seen count; the numbers are the scheduler's, so
        // nothing it sends can make the next request's number overflow: a subscription whose
        // numbers have run out is done, and its handle makes a new one.
        if (found == subscriptions_.end() || event.sequence <= found->second.lastSequence)
            continue;
        Subscription& subscription = found->second;
        subscription.lastSequence = event.sequence;
        if (subscription.lastSequence >= std::numeric_limits<int>::max()) {
            subscription.failed = true;
            news = true;
        }
        // The scheduler tells every printer subscription of every printer's state.
        if (event.printer && *event.printer != subscription.printer)
            continue;
        for (const EventOfChange& each : kChangeEvents)
            if (event.event == each.event && (each.change & subscription.filter) != 0) {
                subscription.collected |= each.change & subscription.filter;
                news = true;
            }
    }
    if (news)
        lastNewsMs_ = SteadyMs();
    return EventsAnswer::Read;
}

bool CupsSpooler::pollSubscriptions()
{
    bool news = false;
    // Every handle's new events in one request to each scheduler.
    std::map<std::string, std::pair<SchedulerAddress, std::vector<std::pair<int, int>>>> asked;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [change, subscription] : subscriptions_)
            if (!subscription.failed) {
                auto& [scheduler, subscriptions] = asked[subscription.scheduler.key];
                scheduler = subscription.scheduler;
                subscriptions.emplace_back(subscription.id, static_cast<int>(subscription.lastSequence + 1));
            }
    }
    // A stop of the polling thread ends the poll: the other waits ask again.
    const auto stopped = [] {
        const SpoolerStop* stop = SpoolerStop::OfCallingThread();
        return stop != nullptr && stop->Stopped();
    };
    for (const auto& [key, request] : asked) {
        const auto& [scheduler, subscriptions] = request;
        if (stopped())
            break;
        const EventsAnswer answer = askForEvents(scheduler, subscriptions, news);
        // A scheduler that did not answer in time is asked again at the next poll.
        if (answer == EventsAnswer::Read || answer == EventsAnswer::None)
            continue;
        std::vector<int> gone;
        if (answer == EventsAnswer::Unknown && subscriptions.size() > 1) {
            // One subscription the scheduler no longer knows fails the whole request: each is
            // asked alone, and only those it refuses alone are given up.
            for (const auto& one : subscriptions) {
                if (stopped())
                    break;
                const EventsAnswer alone = askForEvents(scheduler, { one }, news);
                if (alone == EventsAnswer::None)
                    break;
                if (alone != EventsAnswer::Read)
                    gone.push_back(one.first);
            }
        } else {
            for (const auto& one : subscriptions)
                gone.push_back(one.first);
        }
        std::lock_guard lock(mutex_);
        for (auto& [change, subscription] : subscriptions_)
            if (subscription.scheduler.key == key
                && std::find(gone.begin(), gone.end(), subscription.id) != gone.end()) {
                subscription.failed = true;
                news = true;
            }
    }
    return news;
}

ChangeWait CupsSpooler::WaitForPrinterChange(ChangeHandle change, int timeoutMs)
{
    // The scheduler keeps the events; they are asked for once a second at most, for every
    // handle at once. One wait keeps the time and asks; the others sleep until it brings
    // them news, or until their own time is up, so that idle waits cost nothing.
    const int64_t deadline = SteadyMs() + std::max(timeoutMs, 0);
    std::unique_lock lock(mutex_);
    bool keeper = false;
    // A wait asks once at most after its time is up: a scheduler slower than the polls'
    // interval must not keep it asking.
    bool asked = false;
    const auto leave = [&](ChangeWait result) {
        if (keeper)
            keeperTaken_ = false;
        // A sleeping wait takes the time over.
        if (!keeperTaken_ && sleepers_ > 0)
            subscriptionWake_.notify_one();
        return result;
    };
    for (;;) {
        const auto found = subscriptions_.find(change);
        if (found == subscriptions_.end())
            return leave(ChangeWait::Failed);
        Subscription& subscription = found->second;
        if (subscription.woken) {
            subscription.woken = false;
            return leave(ChangeWait::Timeout);
        }
        if (subscription.collected != 0)
            return leave(ChangeWait::Signaled);
        if (subscription.failed)
            return leave(ChangeWait::Failed);
        const int64_t now = SteadyMs();
        const int64_t interval
            = now - lastNewsMs_ < kQuietAfterMs ? kNotificationPollMs : kQuietNotificationPollMs;
        const int64_t nextPoll = lastPollMs_ < 0 ? 0 : lastPollMs_ + interval;
        if (now >= nextPoll && !polling_ && (now < deadline || !asked)) {
            asked = true;
            polling_ = true;
            lastPollMs_ = now;
            lock.unlock();
            const bool news = pollSubscriptions();
            lock.lock();
            polling_ = false;
            keeperWake_.notify_all();
            if (news)
                subscriptionWake_.notify_all();
            continue;
        }
        if (now >= deadline)
            return leave(ChangeWait::Timeout);
        if (!keeperTaken_) {
            keeperTaken_ = true;
            keeper = true;
        }
        if (keeper) {
            // While another wait asks, until it is done.
            const int64_t until = polling_ ? deadline : std::min(deadline, nextPoll);
            keeperWake_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(until - now, 1)));
        } else {
            ++sleepers_;
            subscriptionWake_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(deadline - now, 1)));
            --sleepers_;
        }
    }
}

void CupsSpooler::WakePrinterChangeWait(ChangeHandle change)
{
    {
        std::lock_guard lock(mutex_);
        const auto found = subscriptions_.find(change);
        if (found == subscriptions_.end())
            return;
        found->second.woken = true;
    }
    subscriptionWake_.notify_all();
    keeperWake_.notify_all();
}

SpoolError CupsSpooler::FindNextPrinterChangeNotification(ChangeHandle change, uint32_t& changes)
{
    std::lock_guard lock(mutex_);
    const auto found = subscriptions_.find(change);
    if (found == subscriptions_.end())
        return SPOOL_ERROR_INVALID_HANDLE;
    changes = found->second.collected;
    found->second.collected = 0;
    return SPOOL_SUCCESS;
}

SpoolError CupsSpooler::FindClosePrinterChangeNotification(ChangeHandle change)
{
    Subscription subscription;
    {
        std::lock_guard lock(mutex_);
        const auto found = subscriptions_.find(change);
        if (found == subscriptions_.end())
            return SPOOL_ERROR_INVALID_HANDLE;
        subscription = found->second;
        subscriptions_.erase(found);
    }
    subscriptionWake_.notify_all();
    keeperWake_.notify_all();
    // The scheduler forgets the subscription too; when it cannot be reached the lease ends it.
    RunOnQueue(Scheduler { subscription.scheduler, stallMs_ }, IPP_OP_CANCEL_SUBSCRIPTION,
        subscription.printer, "/", [&subscription](ipp_t* request) {
            cups.ippAddInteger(
                request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", subscription.id);
        });
    return SPOOL_SUCCESS;
}

// --- The stop of a thread's requests ---

SpoolerStop::Scope::Scope(SpoolerStop& stop)
    : outer_(t_spoolerStop)
{
    t_spoolerStop = &stop;
}

SpoolerStop::Scope::~Scope()
{
    t_spoolerStop = outer_;
}

SpoolerStop* SpoolerStop::OfCallingThread()
{
    return t_spoolerStop;
}

void SpoolerStop::Stop()
{
    int64_t never = -1;
    if (stoppedAtMs_.compare_exchange_strong(never, SteadyMs()))
        RequestDeadlines::instance().stopped(*this);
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
