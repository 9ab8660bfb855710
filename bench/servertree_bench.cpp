// The time of one merge of the discovery list into the server tree (UpdateServerTree)
// with 1024 servers listed (as many as a discovery pass holds) and 1024 server nodes in
// the tree, of which one server changed (its firmware), one is gone and one is new; and
// of the first merge, which adds all 1024 to an empty tree. The main window runs on Qt's offscreen
// platform over the in-memory network, with its discovery thread stopped; the two lists
// are made in advance and swapped in, so only the merge is timed.

#include "offscreen_app.h"
#include "console/Guibridge.h"
#include "console/Main.h"
#include "console/Uitexts.h"
#include "link/Discoveryrecords.h"
#include "link/Findtarvelthread.h"
#include "link/Netadapter.h"
#include "link/Wire.h"
#include "tests/support/FakeNet.h"

#include <QApplication>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace console = veltrane::console;
namespace link = veltrane::link;
namespace platform = veltrane::platform;

using ServerList = std::vector<std::unique_ptr<link::TDiscoveredServer>>;

constexpr int kServers = 1024;

link::TDiscoveredServer Server(int n, const char* firmware = "1.2.7")
{
    link::TDiscoveredServer server;
    link::SetText(server.Name, "BOARD-" + std::to_string(n));
    // Every other server on this PC's subnet.
    const std::string ip
        = (n % 2 == 0 ? "10.1." : "10.2.") + std::to_string(n / 200) + "." + std::to_string(10 + n % 200);
    link::SetText(server.IpText, ip);
    server.Address = platform::ParseIpv4(ip).value_or(0);
    server.Mac = { 0x02, 0, 0, 0x01, static_cast<uint8_t>(n / 256), static_cast<uint8_t>(n % 256) };
    server.Id = link::ServerIdFromMac(server.Mac);
    link::SetText(server.Model, "RX300");
    link::SetText(server.FirmwareVersion, firmware);
    link::SetText(server.ConfigdVersion, "1.52");
    return server;
}

ServerList List(const std::vector<link::TDiscoveredServer>& servers)
{
    ServerList list;
    for (const auto& server : servers)
        list.push_back(std::make_unique<link::TDiscoveredServer>(server));
    return list;
}

// The main window as the program makes it, in a private settings folder, without network.
class BenchProgram {
public:
    BenchProgram()
    {
        veltrane::bench::OffscreenApp();
        char folder[] = "/tmp/veltrane-bench-XXXXXX";
        if (mkdtemp(folder) != nullptr) {
            folder_ = folder;
            setenv("VELTRANE_USER_REG", (folder_ + "/user.reg").c_str(), 1);
            setenv("VELTRANE_SYSTEM_REG", (folder_ + "/system.reg").c_str(), 1);
        }
        console::ProgramName = "Veltrane";
        form_ = std::make_unique<console::TMainFm>(nullptr);
        if (link::TFindTarvelThread* thread = form_->FindThread()) {
            thread->Terminate();
            thread->WaitFor();
        }
        std::lock_guard lock(link::ServerListMutex);
        link::LocalAddressTable ips {};
        link::LocalAddressTable masks {};
        link::SetText(ips[0], "10.1.0.5");
        link::SetText(masks[0], "255.255.0.0");
        link::LocalIpTable.publish(ips);
        link::LocalMaskTable.publish(masks);
        link::LocalAddressCount.store(1);
    }

    ~BenchProgram()
    {
        form_->close();
        form_.reset();
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }

    console::TMainFm& Form() { return *form_; }

private:
    platform::ScopedFakeNet net_;
    console::GuiBridgeScope bridge_;
    std::string folder_;
    std::unique_ptr<console::TMainFm> form_;
};

// The one main window of the benchmarks, ended with the application.
console::TMainFm& Form()
{
    static std::unique_ptr<BenchProgram> program;
    if (!program) {
        program = std::make_unique<BenchProgram>();
        veltrane::bench::AtAppEnd([] { program.reset(); });
    }
    return program->Form();
}

// Merges `list` as the discovery list and gives the previous list back in it.
bool Merge(console::TMainFm& form, ServerList& list)
{
    {
        std::lock_guard lock(link::ServerListMutex);
        link::ServerInfoList.swap(list);
    }
    const bool merged = form.UpdateServerTree();
    std::lock_guard lock(link::ServerListMutex);
    link::ServerInfoList.swap(list);
    return merged;
}

void BM_UpdateServerTree1024(benchmark::State& state)
{
    console::TMainFm& form = Form();

    // Two lists, each the other with server 5 changed, server 9 gone and server 1024 new;
    // merging them in turn merges that difference every time.
    std::vector<link::TDiscoveredServer> first;
    std::vector<link::TDiscoveredServer> second;
    for (int n = 0; n < kServers; ++n) {
        first.push_back(Server(n));
        if (n != 9)
            second.push_back(n == 5 ? Server(n, "2.0.0") : Server(n));
    }
    second.push_back(Server(kServers));
    ServerList lists[2] = { List(first), List(second) };

    auto merge = [&form](ServerList& list) { return Merge(form, list); };
    merge(lists[0]);
    int next = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(merge(lists[next]));
        next = 1 - next;
    }
    if (form.UDSTreeView->topLevelItemCount() != kServers)
        state.SkipWithError("the tree does not hold 1024 servers");
}
BENCHMARK(BM_UpdateServerTree1024)->Unit(benchmark::kMicrosecond);

// The first pass on a large segment: every server is new, and the tree is sorted after
// each one added.
void BM_UpdateServerTreeAdding1024(benchmark::State& state)
{
    console::TMainFm& form = Form();
    std::vector<link::TDiscoveredServer> servers;
    for (int n = 0; n < kServers; ++n)
        servers.push_back(Server(n));
    ServerList full = List(servers);
    ServerList empty;
    auto merge = [&form](ServerList& list) { return Merge(form, list); };
    int listed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        merge(empty);
        state.ResumeTiming();
        benchmark::DoNotOptimize(merge(full));
        listed = form.UDSTreeView->topLevelItemCount();
    }
    if (listed != kServers)
        state.SkipWithError("the tree does not hold 1024 servers");
}
BENCHMARK(BM_UpdateServerTreeAdding1024)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
