#pragma once
// The scanning benchmark's pause case: the longest pause of the GUI thread (the longest
// gap between the ticks of a 5-ms timer) during one scan of a scanner whose sane_start and
// sane_cancel each take SLOW_MS milliseconds (the tests' SANE backend "faulty", its device
// "slow"), through the scan window and through the WIA-style path, beside the scan window
// shown idle for as long. Each run is a process of its own.

#include <string>

namespace veltrane::bench {

// The parent's side: ROUNDS rounds of the three runs, in turns, and their table (medians
// and the worst of each). 0 when every run ran.
int PauseBench(const std::string& self, int slowMs, int rounds);

// The child's side: one run ("window", "wia" or "idle") with its files in folder; writes
// the longest pause in milliseconds and the run's seconds to folder/pause. 0 when the
// run ran (a scan: one page arrived).
int PauseRun(const std::string& run, const std::string& folder, int slowMs);

} // namespace veltrane::bench
