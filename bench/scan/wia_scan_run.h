#pragma once
// One run of the WIA-style path for the scanning benchmark: the device's settings dialog
// answered with its feeder (200 x 200 mm, 300 dpi, colour), the name step with a JPG group
// in folder, and the transfer step's pages taken as it takes them (a second after it
// shows).
// The pages that arrived; -1 when the path could not run.

#include <string>

namespace veltrane::bench {

int WiaScanRun(const std::string& folder);

} // namespace veltrane::bench
