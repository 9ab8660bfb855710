#pragma once
// Whether auto-connect guards a binding's queue (holds its jobs until the device is this
// computer's), and what the user is told of a queue it cannot guard: one it may not hold
// (the user may not stop it) and one whose spooler cannot be reached. The windows that
// bind a queue say it once when they bind, and the list window beside its binding.

#include "platform/Spooler.h"

#include <cstdint>
#include <optional>
#include <string>

namespace veltrane::autoconnect {

class SpoolerCalls;

// What a binding's queue lets auto-connect do.
enum class QueueGuard {
    Unknown, // not looked at yet, or no such printer
    Holds, // the printer is held until its device is connected
    CannotHold, // this user may not hold the printer: jobs are not kept from its port
    Unreachable, // the spooler cannot be reached: nothing is held until it can be
};

// What an open of the queue with these rights says auto-connect can do with it; nothing
// for a failure that tells nothing of that (the open is tried again later).
std::optional<QueueGuard> GuardOfOpen(platform::SpoolError error, uint32_t rights);
// What auto-connect can do with the queue, found as the print thread finds it (opening it
// with all rights), without changing it. For the windows that bind a queue.
QueueGuard CheckQueueGuard(const std::string& queue);

// The words for a queue auto-connect cannot guard, in the interface's language; empty
// when it can (or nothing is known).
std::string QueueGuardNotice(QueueGuard guard, const std::string& queue);

// Says, in a message box, what keeps auto-connect from guarding the queue just bound, as
// CheckQueueGuard finds it; nothing when it can. The check is one of the calls (a thread
// of its own), so that a print service that answers slowly or not at all never stalls the
// window, and the box comes when it is done: a service that did not answer in time is said
// as one that cannot be reached.
void TellQueueGuard(SpoolerCalls& calls, const std::string& queue);

} // namespace veltrane::autoconnect
