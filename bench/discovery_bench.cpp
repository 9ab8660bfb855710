// The CPU time of one discovery pass (FindTarvelSend and FindTarvel) that finds 250
// LAN boards, on real sockets: the benchmark thread enters the lab host "pc", the boards
// are one veltrane-simboard process whose 250 boards each live in a lab host of their own
// on the same segment. Most of a pass is waiting (2 s of sending, 0.5 s after the last
// reply), so only the CPU time says something about the program's own cost.

#include "link/Discovery.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "board_lab.h"
#include "platform/Net.h"
#include "tools/netlab/NetLab.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using veltrane::netlab::NetLab;
namespace link = veltrane::link;

constexpr int kBoards = 250;
// The lab: "pc" at 10.80.0.1/16 and 250 boards at 10.80.1.1 to 10.80.1.250, all on "lan".
bool StartBoards(veltrane::bench::BoardLab& boards, std::string& error)
{
    return boards.create(error) && boards.startSegment("10.80", "02:80:00:00", "BENCH", kBoards, error);
}

void BM_DiscoveryPassFinding250Boards(benchmark::State& state)
{
    if (!NetLab::available()) {
        state.SkipWithError("no rights to build network namespaces (run through scripts/in-netns)");
        return;
    }
    veltrane::bench::BoardLab boards;
    std::string error;
    if (!StartBoards(boards, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    NetLab::Enter in(boards.lab(), "pc");
    veltrane::platform::InstallNet(nullptr);
    link::InitNetwork();
    if (!link::OpenSocket(false)) {
        state.SkipWithError("the adapter sockets did not open");
        return;
    }
    std::vector<link::TDiscoveredServer> found(link::kDiscoveryCapacity);
    // One pass before timing: the fresh segment may drop the first frames.
    link::FindTarvelSend();
    link::FindTarvel(found, 0, 1);

    int servers = 0;
    for (auto _ : state) {
        link::FindTarvelSend();
        servers = link::FindTarvel(found, 0, 1);
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["servers"] = servers;
    if (servers != kBoards)
        state.SkipWithError("a pass did not find all 250 boards");
    link::CloseAllSockets();
}

BENCHMARK(BM_DiscoveryPassFinding250Boards)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
