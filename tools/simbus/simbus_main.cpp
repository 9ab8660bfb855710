// veltrane-simbus --check SCENARIO: reads a simulated bus driver's scenario and lists
// its buses and devices, or one message per bad line (exit status 2). The driver itself
// runs in-process: tests and the demo install it with platform::InstallBusDriver.
#include "tools/simbus/BusScenario.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--check") != 0) {
        std::fprintf(stderr, "usage: %s --check SCENARIO\n", argv[0]);
        return 2;
    }
    const auto result = veltrane::simbus::LoadBusScenarioFile(argv[2]);
    for (const auto& error : result.errors)
        std::fprintf(stderr, "veltrane-simbus: %s\n", error.c_str());
    if (!result.errors.empty())
        return 2;
    std::fputs(veltrane::simbus::DescribeBusScenario(result.scenario).c_str(), stdout);
    return 0;
}
