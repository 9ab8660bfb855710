#pragma once
// The deadlines of the host's spooler's requests to the scheduler (platform/CupsSpooler.h),
// and the stop of a thread's requests (platform/Spooler.h's SpoolerStop). For the
// spooler's own units only.

#include "platform/Spooler.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace veltrane::platform::cupsclient {

inline int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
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
    static RequestDeadlines& instance();
    ~RequestDeadlines();

    // Watches the socket on fd until disarm; returns the ticket. A request whose time is
    // up already (its thread's stop was more than a stall bound ago) is cut before it
    // starts. readsEvents: the request only reads events, and a stop cuts it at once.
    uint64_t arm(int fd, int64_t deadlineMs, const SpoolerStop* stop, int stallMs, bool readsEvents);
    // The request is on the connection of fd now.
    void rebind(uint64_t ticket, int fd);
    // Whether the request was cut (its time was up, or its thread stopped).
    bool cut(uint64_t ticket);
    // How a watched request's connection ended.
    struct Watched {
        bool cut = false; // its time was up, or its thread stopped
        bool peerClosed = true; // the scheduler has closed it (or it is not known)
    };
    // Ends the watch: the socket is not touched after it.
    Watched disarm(uint64_t ticket);
    // The requests that run under the stop end as it says.
    void stopped(const SpoolerStop& stop);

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

    static void stopLocked(Armed& armed);
    static void cutLocked(Armed& armed);
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<uint64_t, Armed> armed_;
    uint64_t lastTicket_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace veltrane::platform::cupsclient
