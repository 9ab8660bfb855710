// The discovery thread on a segment far larger than a few boards: 250 simulated LAN
// boards on the program's subnet and three on another subnet of the same segment (they
// answer by broadcast), all played by one veltrane-simboard process whose boards each
// live in a lab host of their own. A pass must be able to list every one of them (a
// table of fixed size would drop some in every pass), with the address each answered
// from, and never list a server twice or one that does not exist. How many boards the
// very first pass finds on a machine under load is a benchmark's question
// (bench/first_pass_bench.cpp), not a test's.

#include "discovery_lab_fixture.h"

#include <cstdio>
#include <set>

using namespace veltrane;
using namespace veltrane::test;
using link::TFindTarvelThread;
using netlab::NetLab;

namespace {

constexpr int kNearBoards = 250;
constexpr int kFarBoards = 3;
// Pauses between passes of a tenth of the usual, should more than one pass be needed.
constexpr int kShortPauseStepMs = 50;
// Bounds against a hang only: building 250 namespaces on a loaded machine takes a while.
constexpr int kBoardsReadyMs = 180000;
constexpr int kPassesMs = 180000;

std::string MacOf(int segment, int n)
{
    char mac[32];
    std::snprintf(mac, sizeof mac, "02:47:00:%02X:%02X:%02X", segment, n / 256, n % 256);
    return mac;
}

int CountOf(const std::string& text, const std::string& part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

TEST_F(DiscoveryLab, TwoHundredFiftyBoardsAreAllListedByAPassEachOnceWithItsAddress)
{
    NetLab lab;
    struct Board {
        std::string host, name, cidr, mac;
    };
    std::vector<Board> boards;
    for (int i = 1; i <= kNearBoards; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "NEAR%03d", i);
        boards.push_back(
            { "n" + std::to_string(i), name, "10.47.1." + std::to_string(i) + "/16", MacOf(1, i) });
    }
    for (int i = 1; i <= kFarBoards; ++i)
        boards.push_back({ "f" + std::to_string(i), "FAR" + std::to_string(i),
            "10.48.0." + std::to_string(20 + i) + "/24", MacOf(2, i) });

    std::vector<NetLab::HostSpec> hosts { { "pc", "10.47.0.1/16", "02:47:00:00:00:01" } };
    for (const auto& board : boards)
        hosts.push_back({ board.host, board.cidr, board.mac });
    lab.addHosts(hosts);

    std::ostringstream scenario;
    std::vector<std::string> expected;
    for (const auto& board : boards) {
        scenario << "[board]\nname = " << board.name << "\nmac = " << board.mac
                 << "\ninterface = eth0\nnetns = " << lab.namespacePath(board.host) << "\n";
        expected.push_back(board.name);
    }
    std::sort(expected.begin(), expected.end());
    const std::string scenarioPath = dir_ + "/boards.ini";
    std::ofstream(scenarioPath) << scenario.str();
    const std::string out = dir_ + "/boards.out";
    lab.spawn("pc", { kSimboardProgram, scenarioPath }, out);
    ASSERT_TRUE(
        Eventually([&] { return CountOf(ReadFileText(out), "ready at") == static_cast<int>(boards.size()); },
            kBoardsReadyMs))
        << ReadFileText(out);

    NetLab::Enter in(lab, "pc");
    platform::GuiThreadScope gui;
    link::InitNetwork();
    ASSERT_TRUE(link::OpenSocket(false));
    // What each pass published, as the tree update sees it (on this thread).
    std::vector<std::vector<std::string>> published;
    console.onRefresh = [&] { published.push_back(listedNames()); };
    TFindTarvelThread discovery(kShortPauseStepMs);
    discovery.SetPriority(platform::ThreadPriority::Higher);
    link::FindTarvelThread = &discovery;
    discovery.Start();

    // Passes until one lists every board; each must list only boards that exist, once.
    const auto complete = [&] { return !published.empty() && published.back() == expected; };
    const bool listedAll = serveUntil(complete, kPassesMs);
    shutDown(discovery, nullptr);
    ASSERT_TRUE(listedAll) << published.size() << " passes, none listed all " << expected.size()
                           << " boards; the last listed "
                           << (published.empty() ? 0 : published.back().size());
    std::printf("[ measure  ] the first pass listed %zu of %zu boards; %zu passes until one listed all\n",
        published.front().size(), expected.size(), published.size());
    for (std::size_t pass = 0; pass < published.size(); ++pass) {
        const auto& names = published[pass];
        std::vector<std::string> strangers;
        std::set_difference(
            names.begin(), names.end(), expected.begin(), expected.end(), std::back_inserter(strangers));
        EXPECT_TRUE(strangers.empty()) << "pass " << pass + 1 << " listed servers that do not exist "
                                       << ::testing::PrintToString(strangers);
        EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end())
            << "pass " << pass + 1 << " listed a server twice";
    }
    for (const auto& server : link::ServerInfoSnapshot()) {
        const bool far = server.nameText().rfind("FAR", 0) == 0;
        EXPECT_EQ(server.ipText().rfind(far ? "10.48.0." : "10.47.1.", 0), 0u) << server.nameText();
    }
}
