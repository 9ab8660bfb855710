// Idle CPU of the link side: the discovery thread and the address-change watcher run
// for a minute against ten simulated LAN boards in a network lab, and the process's
// own CPU time (the boards run in another process) is compared with the wall time.
// The goal is at most 0.5 % of one core.
//
//   scripts/in-netns build/bench/veltrane_bench --benchmark_filter=IdleCpu
//
// VELTRANE_IDLE_SECONDS sets the measured span (default 60).

#include "link/Discovery.h"
#include "link/Findtarvelthread.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "link/Readthread.h"
#include "platform/Net.h"
#include "tools/netlab/NetLab.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace veltrane;

// The run expects this many boards: each one gets a MAC ending in 0x20 + i and the address
// 10.67.0.(20 + i), and the closing check wants exactly this many servers listed.
constexpr int kBoards = 10;

// Sums the CPU time of every thread in this process only, so the boards' simulator, which runs as
// another process, is left out.
double processCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// atoi gives 0 for text that is not a number, so an unset, zero, negative or unreadable value
// falls back to 60; for example "abc" gives 60 and "5" gives 5.
int measuredSeconds()
{
    const char* text = std::getenv("VELTRANE_IDLE_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 60;
}

void BM_IdleCpuWithDiscoveryAgainstTenBoards(benchmark::State& state)
{
    if (!netlab::NetLab::available()) {
        state.SkipWithError("no rights to build network namespaces (run under scripts/in-netns)");
        return;
    }
    // mkdtemp replaces the XXXXXX in place, so pattern holds the folder's real name from here on.
    char pattern[] = "/tmp/idle-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string dir = pattern;

    netlab::NetLab lab;
    lab.addHost("pc", "10.67.0.1/24", "02:67:00:00:00:01");
    std::ostringstream scenario;
    for (int i = 0; i < kBoards; ++i) {
        const std::string host = "board" + std::to_string(i);
        char mac[32];
        std::snprintf(mac, sizeof mac, "02:00:00:00:67:%02X", 0x20 + i);
        lab.addHost(host, "10.67.0." + std::to_string(20 + i) + "/24", mac);
        // Each board gets its own section naming its namespace path, so the simulator can place
        // each board in its own namespace.
        scenario << "[board]\nname = IDLE" << i << "\nmac = " << mac
                 << "\ninterface = eth0\nnetns = " << lab.namespacePath(host) << "\n";
    }
    std::ofstream(dir + "/boards.ini") << scenario.str();
    const std::string out = dir + "/boards.out";
    const pid_t boards = lab.spawn(
        "pc", { VELTRANE_BINARY_DIR "/tools/simboard/veltrane-simboard", dir + "/boards.ini" }, out);
    // Waits at most 500 × 20 ms = 10 s for ten "ready at" lines. After that the run goes on
    // anyway, and the final listed count shows any board that never came up.
    for (int tries = 0; tries < 500; ++tries) {
        const std::string text = readAll(out);
        int ready = 0;
        // Counts every occurrence in the output; each search restarts one character past the last
        // hit.
        for (auto at = text.find("ready at"); at != std::string::npos; at = text.find("ready at", at + 1))
            ++ready;
        if (ready >= kBoards)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    double cpuPercent = 0;
    int found = 0;
    int passes = 0;
    for (auto _ : state) {
        netlab::NetLab::Enter in(lab, "pc");
        // The stop flag is cleared before the threads start, since the shutdown below leaves it
        // set.
        platform::InstallNet(nullptr);
        link::DiscoveryStopFlag = false;
        link::InitNetwork();
        // If the sockets fail to open, the loop ends before either thread starts, so no shutdown
        // is needed.
        if (!link::OpenSocket(false)) {
            state.SkipWithError("the adapter sockets did not open");
            break;
        }
        link::TFindTarvelThread discovery;
        discovery.SetPriority(platform::ThreadPriority::Higher);
        // The globals point at these stack objects only until each thread has been joined below.
        link::FindTarvelThread = &discovery;
        link::TNotifyAddrChangeThread watcher;
        watcher.SetPriority(platform::ThreadPriority::Lower);
        link::NotifyAddrChangeThread = &watcher;
        discovery.Start();
        watcher.Start();
        // The measured span starts once the first pass has published.
        while (discovery.PublishedPasses() < 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Passes are counted from here on, so passes reports only those inside the measured span.
        const int startPasses = discovery.PublishedPasses();

        const double cpuStart = processCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(measuredSeconds()));
        const double cpu = processCpuSeconds() - cpuStart;
        const double wall
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        // For example, 0.18 s of CPU over 60 s of wall time gives 0.3 % of one core.
        cpuPercent = 100.0 * cpu / wall;
        passes = discovery.PublishedPasses() - startPasses;
        found = static_cast<int>(link::ServerInfoSnapshot().size());

        // Discovery is stopped through the flag and its sockets are closed before its thread is
        // terminated and joined. Each global pointer is cleared only after WaitFor has returned.
        link::DiscoveryStopFlag = true;
        link::CloseAllSockets();
        discovery.Terminate();
        discovery.WaitFor();
        link::FindTarvelThread = nullptr;
        watcher.Terminate();
        watcher.CancelAddrWatch();
        watcher.WaitFor();
        link::NotifyAddrChangeThread = nullptr;
        // With manual time, the reported time is the measured span alone, without the setup or the
        // shutdown.
        state.SetIterationTime(wall);
    }
    // The counters keep the values of the single iteration; they stay 0 if it was skipped before
    // measuring.
    state.counters["cpu_percent_of_one_core"] = cpuPercent;
    state.counters["servers_listed"] = found;
    state.counters["passes"] = passes;
    std::printf("idle CPU of the link side: %.3f %% of one core, %d of %d boards listed, %d passes\n",
        cpuPercent, found, kBoards, passes);
    if (found != kBoards)
        state.SkipWithError("not every simulated board was listed");

    lab.stop(boards);
    {
        // The server list is emptied under its mutex, so that a later benchmark in the same binary
        // starts with no servers.
        std::lock_guard lock(link::ServerListMutex);
        link::ServerInfoList.clear();
    }
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_IdleCpuWithDiscoveryAgainstTenBoards)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
