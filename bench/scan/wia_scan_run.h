#pragma once
// One run of the WIA-style path for the scanning benchmark: the device's settings dialog
// answered with the paper's source, area and resolution in colour, the name step with a
// group of the format (0 JPG, 1 BMP) in folder, and the transfer step's pages taken as it
// takes them (a second after it shows). It leaves the transfer's seconds (less the step's
// designed second) and the window's longest pause meanwhile in folder (scan_run.h).
// The pages that arrived; -1 when the path could not run.

#include "bench/scan/scan_run.h"

#include <string>

namespace veltrane::bench {

int WiaScanRun(const std::string& folder, int format, const Paper& paper);

} // namespace veltrane::bench
