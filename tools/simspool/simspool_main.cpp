// veltrane-simspool --check SEED: reads a simulated spooler's seed file and lists its
// ports, printers and faults, or one message per bad line (exit status 2). The spooler
// itself runs in-process: tests install it with platform::InstallSpooler.
#include "tools/simspool/SpoolScenario.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--check") != 0) {
        std::fprintf(stderr, "usage: %s --check SEED\n", argv[0]);
        return 2;
    }
    const auto result = veltrane::simspool::LoadSpoolScenarioFile(argv[2]);
    for (const auto& error : result.errors)
        std::fprintf(stderr, "veltrane-simspool: %s\n", error.c_str());
    if (!result.errors.empty())
        return 2;
    std::fputs(veltrane::simspool::DescribeSpoolScenario(result.scenario).c_str(), stdout);
    return 0;
}
