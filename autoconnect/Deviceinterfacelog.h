#pragma once
// A trace of what device identification finds for one USB device: one log line per
// function it has, with the printer, fax and scanner names that belong to it. The lines
// go to the log sink (link/Debugprint.h).

#include <string>

namespace veltrane::autoconnect {

void LogDeviceInterfaces(const std::string& vid, const std::string& pid, const std::string& serial);

} // namespace veltrane::autoconnect
