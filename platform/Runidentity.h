#pragma once
// Who this run of the program is, in a text that another run can check: the host's name,
// the boot, the process id namespace, the process id and the process's start time. A mark
// that the program leaves on something shared (a print queue's hold) carries it, so that a
// later run tells a mark of a run that still lives from one left by a run that ended
// without its clean-up. A run this one cannot look at (another host's, another process id
// namespace's, as a sandboxed program runs, or a process hidden from this user) may live.

#include <string>
#include <string_view>

namespace veltrane::platform {

// "HOST/BOOT/PIDNS/PID/START": the host's name, the first eight characters of the boot's
// id, the process id namespace's number, the process id and the process's start time in
// clock ticks after the boot.
std::string ThisRunId();

enum class RunState {
    ThisRun, // the calling process
    Live, // another process of this host and boot that still runs
    Gone, // a process of this host that has ended, or of an earlier boot; or no run id
    Unknown, // another host's run, another process id namespace's, or one whose process
             // this user may not look at: it may live
};

// The state of the run an id (ThisRunId) names.
RunState StateOfRun(std::string_view id);

} // namespace veltrane::platform
