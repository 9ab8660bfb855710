// The simulated spooler's seed file (README.md): whether the service runs and the user may
// administer it, its ports, its printers and the faults it is to show.
#pragma once

#include "tools/simspool/SimulatedSpooler.h"

#include <string>
#include <string_view>
#include <vector>

namespace veltrane::simspool {

struct SpoolScenarioResult {
    SpoolScenario scenario;
    // "line N: ..." for each line that could not be taken; such a scenario must not be run.
    std::vector<std::string> errors;
};

SpoolScenarioResult ParseSpoolScenario(std::string_view text);
// Reads and parses a file; an unreadable file gives one error.
SpoolScenarioResult LoadSpoolScenarioFile(const std::string& path);

// One line per port, printer and fault, as --check prints them.
std::string DescribeSpoolScenario(const SpoolScenario& scenario);

} // namespace veltrane::simspool
