#pragma once
// The host's spooler's requests to the scheduler (platform/CupsSpooler.h): the scheduler a
// request goes to, read as libcups reads the server setting, and the connection each
// thread keeps to it between requests, as libcups keeps its own per thread (opening one
// for every request costs more than the request: a print thread asks a few times a
// second). A request never asks for a password, and ends within its deadline
// (platform/CupsDeadlines.h). For the spooler's own units only.

#include "platform/CupsLibrary.h"
#include "platform/CupsScheduler.h"
#include "platform/Spooler.h"

#include <functional>
#include <string>

namespace veltrane::platform::cupsclient {

// The scheduler a request goes to, and how long it may keep the program waiting for
// the next bytes of an answer.
struct Scheduler {
    CupsSchedulerAddress address;
    int stallMs = kDefaultCupsStallMs;
};

// The scheduler that `named` names, or the server setting when it is empty, as libcups
// reads it on the calling thread: CUPS_SERVER, else the ServerName of the client.conf
// files libcups reads, else its default; a socket file, or a host with or without
// ":port" (the port apart, the default one else), with the encryption libcups would use.
CupsSchedulerAddress SchedulerNamed(const std::string& named);

// The scheduler a spooler's request goes to now (CupsSpooler).
template <class Spooler> Scheduler SchedulerOf(const Spooler& spooler)
{
    return { spooler.Address(), spooler.StallMs() };
}

// The calling thread's connection to the scheduler. One at a time: a thread that turns
// to another scheduler closes the first.
class Connection {
public:
    explicit Connection(const Scheduler& scheduler);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const;

    // Sends the request (which it takes) and gives the response, or null with the
    // error set; answered (when given) tells whether the scheduler answered at all. A
    // kept connection that the scheduler has closed meanwhile (it was restarted, say)
    // is opened again and the request sent once more.
    IppResponse run(ipp_t* request, const char* resource, SpoolError& error, bool* answered = nullptr);

private:
    bool connect();
    // Without a time-out libcups waits on a silent scheduler for ever; with one (and no
    // callback to extend it) a read or write that gets no byte within it fails.
    void bound();

    CupsSchedulerAddress address_;
    int stallMs_;
    bool reused_ = false;
};

// The scheduler's URI of a queue.
std::string PrinterUri(const std::string& name);
// The first value of a text attribute; empty when it has none.
std::string TextAttribute(ipp_attribute_t* attribute);

// A request about the printer at that URI (or the scheduler's "ipp://localhost/"), as the
// program's user, to the scheduler's resource.
SpoolError RunOnUri(const Scheduler& scheduler, ipp_op_t operation, const std::string& printerUri,
    const char* resource, const std::function<void(ipp_t*)>& fill = {}, IppResponse* answer = nullptr,
    bool* answered = nullptr);
// The same about a queue.
SpoolError RunOnQueue(const Scheduler& scheduler, ipp_op_t operation, const std::string& name,
    const char* resource, const std::function<void(ipp_t*)>& fill = {}, IppResponse* answer = nullptr);

} // namespace veltrane::platform::cupsclient
