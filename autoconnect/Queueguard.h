#pragma once
// What the user is told of a queue that auto-connect cannot guard: one it may not hold
// (the user may not stop it) and one whose spooler cannot be reached. The windows that
// bind a queue say it once when they bind, and the list window beside its binding.

#include "autoconnect/Printthread.h"

#include <string>

namespace veltrane::autoconnect {

// The words for a queue auto-connect cannot guard, in the interface's language; empty
// when it can (or nothing is known).
std::string QueueGuardNotice(QueueGuard guard, const std::string& queue);

// Says, in a message box, what keeps auto-connect from guarding the queue just bound, as
// CheckQueueGuard finds it; nothing when it can.
void TellQueueGuard(const std::string& queue);

} // namespace veltrane::autoconnect
