// The CPU time of one discovery pass (FindTarvelSend and FindTarvel) that finds 64
// LAN boards, on real sockets: the benchmark thread enters the lab host "pc", the boards
// are one veltrane-simboard process whose 64 boards each live in a lab host of their own
// on the same segment. Most of a pass is waiting (2 s of sending, 0.5 s after the last
// reply), so only the CPU time says something about the program's own cost.

#include "link/Discovery.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "platform/Net.h"
#include "tools/netlab/NetLab.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

using veltrane::netlab::NetLab;
namespace link = veltrane::link;

constexpr int kBoards = 64;
const std::string kSimboard = VELTRANE_BINARY_DIR "/tools/simboard/veltrane-simboard";

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The lab: "pc" at 10.80.0.1/16 and 64 boards at 10.80.1.1 to 10.80.1.64, all on "lan".
class BoardLab {
public:
    bool start(std::string& error)
    {
        char pattern[] = "/tmp/discovery-bench-XXXXXX";
        if (!mkdtemp(pattern)) {
            error = "no temporary folder";
            return false;
        }
        dir_ = pattern;
        lab_ = std::make_unique<NetLab>();
        lab_->addHost("pc", "10.80.0.1/16", "02:80:00:00:00:01");
        lab_->addHost("sim");
        std::ostringstream scenario;
        for (int i = 0; i < kBoards; ++i) {
            const std::string host = "b" + std::to_string(i);
            char mac[32];
            std::snprintf(mac, sizeof mac, "02:80:00:00:01:%02X", i + 1);
            lab_->addHost(host, "10.80.1." + std::to_string(i + 1) + "/16", mac);
            scenario << "[board]\nname = BENCH" << i << "\nmac = " << mac
                     << "\ninterface = eth0\nnetns = " << lab_->namespacePath(host) << "\n";
        }
        const std::string path = dir_ + "/boards.ini";
        std::ofstream(path) << scenario.str();
        const std::string out = dir_ + "/simboard.out";
        lab_->spawn("sim", { kSimboard, path }, out);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Count(ReadAll(out), "ready at") < kBoards) {
            if (std::chrono::steady_clock::now() > deadline) {
                error = "the boards did not come up: " + ReadAll(out);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    ~BoardLab()
    {
        lab_.reset();
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }

    NetLab& lab() { return *lab_; }

private:
    std::string dir_;
    std::unique_ptr<NetLab> lab_;
};

void BM_DiscoveryPassFinding64Boards(benchmark::State& state)
{
    if (!NetLab::available()) {
        state.SkipWithError("no rights to build network namespaces (run through scripts/in-netns)");
        return;
    }
    BoardLab boards;
    std::string error;
    if (!boards.start(error)) {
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
    std::array<link::TDiscoveredServer, link::kDiscoveryCapacity> found {};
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
        state.SkipWithError("a pass did not find all 64 boards");
    link::CloseAllSockets();
}

BENCHMARK(BM_DiscoveryPassFinding64Boards)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
