// How many of 250 LAN boards the very first discovery pass on a fresh segment finds, beside
// the pass that follows it on the same segment (the baseline: by then every board and the
// program know each other's hardware address). Each run builds a new lab, so the first
// pass meets boards that have never heard of the program: the figure a user sees in the
// tree right after the start on a large segment. A pass that misses boards is the
// protocol's waits meeting a slow machine, not a fault, so this is measured, not tested.

#include "board_lab.h"
#include "link/Discovery.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "platform/Net.h"
#include "tools/netlab/NetLab.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using veltrane::netlab::NetLab;
namespace link = veltrane::link;

constexpr int kBoards = 250;

int OnePass(std::vector<link::TDiscoveredServer>& found)
{
    link::FindTarvelSend();
    return link::FindTarvel(found, 0, 1);
}

void BM_FirstPassOnAFreshSegmentOf250Boards(benchmark::State& state)
{
    if (!NetLab::available()) {
        state.SkipWithError("no rights to build network namespaces (run through scripts/in-netns)");
        return;
    }
    std::vector<link::TDiscoveredServer> found(link::kDiscoveryCapacity);
    double firstFound = 0;
    double nextFound = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto boards = std::make_unique<veltrane::bench::BoardLab>();
        std::string error;
        if (!boards->create(error)
            || !boards->startSegment("10.81", "02:81:00:00", "FRESH", kBoards, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        int first = 0;
        int next = 0;
        {
            NetLab::Enter in(boards->lab(), "pc");
            veltrane::platform::InstallNet(nullptr);
            link::InitNetwork();
            if (!link::OpenSocket(false)) {
                state.SkipWithError("the adapter sockets did not open");
                return;
            }
            state.ResumeTiming();
            first = OnePass(found);
            state.PauseTiming();
            next = OnePass(found);
            link::CloseAllSockets();
        }
        boards.reset();
        firstFound += first;
        nextFound += next;
        ++runs;
        state.ResumeTiming();
    }
    if (runs > 0) {
        state.counters["boards"] = kBoards;
        state.counters["first_pass_found"] = firstFound / runs;
        state.counters["next_pass_found"] = nextFound / runs;
    }
}

BENCHMARK(BM_FirstPassOnAFreshSegmentOf250Boards)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
