// The simulated bus driver's scenario file (README.md): the driver's host name and
// faults, its buses with their replies and faults, and each bus's devices.
#pragma once

#include "tools/simbus/SimulatedBusDriver.h"

#include <string>
#include <string_view>
#include <vector>

namespace veltrane::simbus {

struct BusScenarioResult {
    BusScenario scenario;
    // "line N: ..." for each line that could not be taken; such a scenario must not be run.
    std::vector<std::string> errors;
};

BusScenarioResult ParseBusScenario(std::string_view text);
// Reads and parses a file; an unreadable file gives one error.
BusScenarioResult LoadBusScenarioFile(const std::string& path);

// One line per bus and per device, as --check prints them.
std::string DescribeBusScenario(const BusScenario& scenario);

} // namespace veltrane::simbus
