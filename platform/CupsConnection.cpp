#include "platform/CupsConnection.h"

#include "platform/CupsDeadlines.h"
#include "platform/DebugOutput.h"

#include <sys/socket.h>

#include <algorithm>

namespace veltrane::platform::cupsclient {

namespace {

    // Long enough for a scheduler that is busy; a missing one is refused at once.
    constexpr int kConnectMs = 5000;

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

    // However the scheduler paces its bytes (one now and then keeps the stall bound from
    // ending a request), a request fails when its answer is not complete within this many
    // stall bounds.
    constexpr int kRequestStalls = 6;
    // How often one request is sent when the scheduler asks for authentication or for
    // encryption first (libcups prepares either and makes the connection anew).
    constexpr int kRequestRounds = 3;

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

} // namespace

CupsSchedulerAddress SchedulerNamed(const std::string& named)
{
    CupsSchedulerAddress address;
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
    address.key
        = address.host.starts_with('/') ? address.host : address.host + ":" + std::to_string(address.port);
    return address;
}

Connection::Connection(const Scheduler& scheduler)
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

bool Connection::ok() const
{
    return t_kept.http != nullptr;
}

IppResponse Connection::run(ipp_t* request, const char* resource, SpoolError& error, bool* answered)
{
    const ipp_op_t operation = cups.ippGetOperation(request);
    ipp_t* spare = reused_ ? CopyOfRequest(request) : nullptr;
    Sent sent = DoRequestInTime(request, resource, stallMs_);
    if (sent.response == nullptr) {
        t_kept.close();
        // A scheduler that let the request outlast its time, or answered it (a refusal), is
        // not asked again.
        if (spare != nullptr && !sent.timedOut && !sent.answered && connect()) {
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

bool Connection::connect()
{
    t_kept.close();
    int64_t connectMs = std::min(kConnectMs, stallMs_);
    // A thread that is stopping connects only within what its stop leaves it.
    if (const SpoolerStop* stop = SpoolerStop::OfCallingThread(); stop != nullptr && stop->Stopped()) {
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

void Connection::bound()
{
    cups.httpSetTimeout(t_kept.http, stallMs_ / 1000.0, nullptr, nullptr);
}

std::string PrinterUri(const std::string& name)
{
    char uri[HTTP_MAX_URI] = {};
    cups.httpAssembleURIf(
        HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s", name.c_str());
    return uri;
}

std::string TextAttribute(ipp_attribute_t* attribute)
{
    const char* text = cups.ippGetString(attribute, 0, nullptr);
    return text ? text : "";
}

SpoolError RunOnUri(const Scheduler& scheduler, ipp_op_t operation, const std::string& printerUri,
    const char* resource, const std::function<void(ipp_t*)>& fill, IppResponse* answer, bool* answered)
{
    if (answered != nullptr)
        *answered = false;
    Connection connection(scheduler);
    if (!connection.ok())
        return SPOOL_RPC_S_SERVER_UNAVAILABLE;
    ipp_t* request = cups.ippNewRequest(operation);
    cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri.c_str());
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
    const char* resource, const std::function<void(ipp_t*)>& fill, IppResponse* answer)
{
    return RunOnUri(scheduler, operation, PrinterUri(name), resource, fill, answer);
}

} // namespace veltrane::platform::cupsclient
