#pragma once
// What the user is told of a queue that auto-connect cannot guard: one it may not hold
// (the user may not stop it) and one whose spooler cannot be reached. The windows that
// bind a queue say it once when they bind, and the list window beside its binding.

#include "autoconnect/Printthread.h"
#include "autoconnect/Spoolercalls.h"

#include <string>

namespace veltrane::autoconnect {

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
