#pragma once
// A scanner device whose every call runs on a thread of its own, the device's line: the
// driver's open, the settings, the starts, the reads, the cancel and the close. No call
// that may block on a device then runs on the GUI thread, on either scanning path.
//
// A caller waits for its call's end. On the GUI thread the wait keeps the windows live: it
// runs the message pump (platform/MessagePump.h) every few milliseconds, and a read's
// progress is told on the calling thread, between two turns of the pump (the report of a
// page's last bytes waits for the caller's answer, which may still refuse the page). A
// call ends early, Cancelled, when
// - the device was abandoned (Abandon), a call in progress or to come; a read in
//   progress is refused at its next bytes;
// - a stop was asked (StopIfIdle) and the call has done nothing for kStopGrace since (a
//   read: delivered nothing); a call that has not begun, and any call asked afterwards
//   but a read, at once;
// - an open or a read has gone on without a byte for NoProgressBound(): IoError, with the
//   refusal NoProgress;
// - the open's giveUp said so (Cancelled).
// A call that ended early goes on on the line, unheard of. The device's end, its cancel
// when a page was started and its close, runs on the line after its last call, never
// waited for: a backend that never comes back keeps its line, never its caller. Such a
// line is left behind when the process ends (the process's end ends it).
//
// An open of a device waits, on its line, until the line of the device's previous opening
// has closed it (at most NoProgressBound()): the device is then free again.
//
// No Qt here.

#include "platform/Acquisition.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace veltrane::platform {

// How long a call may do nothing after a stop before it is given up: a page that
// delivers is read to its end, a start that comes back soon is heard.
inline constexpr std::chrono::milliseconds kStopGrace { 2000 };

// Opens the driver's device of that name on a line of its own; null with status set when
// it cannot be opened, when the open went on without an answer for NoProgressBound()
// (IoError), or when giveUp (asked between turns of the wait) said so (Cancelled).
std::unique_ptr<ScanDevice> OpenOnDeviceThread(ScanDriverApi& driver, const std::string& deviceName,
    ScanStatus& status, const std::function<bool()>& giveUp = {});

} // namespace veltrane::platform
