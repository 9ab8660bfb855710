// The discovery thread against simulated LAN boards on real sockets: boards appear in
// ServerInfoList within one pass, a board that stops answering (stopped or ended) is
// gone after the next pass and back after it returns; stopping the discovery thread and
// the watcher, wherever the stop lands in a pass, is quick and leaves no thread behind
// and no synchronised call waiting. Each test costs real seconds (a pass is about 8 s).

#include "discovery_lab_fixture.h"

#include <cstdio>

using namespace veltrane;
using namespace veltrane::test;
using link::TFindTarvelThread;
using link::TNotifyAddrChangeThread;
using netlab::NetLab;

TEST_F(DiscoveryLab, BoardsAppearWithinOnePassVanishWhenSilentAndReturnWhenBack)
{
    NetLab lab;
    lab.addHost("pc", "10.65.1.1/24", "02:65:01:00:00:01");
    addBoardHost(lab, "BOARD1", "10.65.1.21/24", "02:00:00:00:65:21");
    addBoardHost(lab, "BOARD2", "10.65.1.22/24", "02:00:00:00:65:22");
    pid_t board1 = startBoard(lab, "BOARD1");
    const pid_t board2 = startBoard(lab, "BOARD2");

    NetLab::Enter in(lab, "pc");
    platform::GuiThreadScope gui;
    link::InitNetwork();
    ASSERT_TRUE(link::OpenSocket(false));
    TFindTarvelThread discovery;
    discovery.SetPriority(platform::ThreadPriority::Higher);
    link::FindTarvelThread = &discovery;
    discovery.Start();

    ASSERT_TRUE(serveUntil([&] { return discovery.PublishedPasses() >= 1; }));
    EXPECT_EQ(listedNames(), (std::vector<std::string> { "BOARD1", "BOARD2" }))
        << "not found by the first pass";
    for (const auto& server : link::ServerInfoSnapshot()) {
        EXPECT_EQ(server.ipText(), server.nameText() == "BOARD1" ? "10.65.1.21" : "10.65.1.22");
        EXPECT_EQ(server.AdapterIndex, 0u);
    }

    // One board stops answering (its process stopped), the other ends.
    ASSERT_EQ(kill(board2, SIGSTOP), 0);
    lab.stop(board1);
    EXPECT_TRUE(namesOfNextPass(discovery).empty()) << "a silent board stayed in the list";

    ASSERT_EQ(kill(board2, SIGCONT), 0);
    board1 = startBoard(lab, "BOARD1");
    EXPECT_EQ(namesOfNextPass(discovery), (std::vector<std::string> { "BOARD1", "BOARD2" }))
        << "a board that came back was not found again";
    EXPECT_GE(console.count("RefreshServerTree"), 3);
    for (const auto& call : console.calls())
        EXPECT_EQ(call.thread, std::this_thread::get_id()) << call.name << " ran off the GUI thread";

    shutDown(discovery, nullptr);
}

TEST_F(DiscoveryLab, StoppingBothThreadsDuringAPassEndsThemPromptlyAndLeavesNoThread)
{
    NetLab lab;
    lab.addHost("pc", "10.65.2.1/24", "02:65:02:00:00:01");
    addBoardHost(lab, "BOARD1", "10.65.2.21/24", "02:00:00:00:65:31");
    const pid_t board = startBoard(lab, "BOARD1");

    NetLab::Enter in(lab, "pc");
    platform::GuiThreadScope gui;
    // Tools such as ThreadSanitizer start a helper thread with the process's first thread.
    std::thread([] {}).join();
    // Where in the pass the stop lands: during the broadcasts (they take 2 s), while the
    // replies are awaited (0.5 s once the board answered), and while the first reply is
    // awaited from a board that does not answer (a 3-s wait). Each lands halfway through
    // a slice of those waits, not at its end.
    const struct {
        const char* name;
        int msIntoPass;
        bool boardSilent;
    } cases[] = { { "during the broadcasts", 750, false }, { "while replies are awaited", 2150, false },
        { "while the first reply is awaited", 2550, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.boardSilent) {
            ASSERT_EQ(kill(board, SIGSTOP), 0);
        }
        ResetLinkState();
        console.closing = false;
        const int threadsBefore = ThreadCount();
        link::InitNetwork();
        ASSERT_TRUE(link::OpenSocket(false));
        TFindTarvelThread discovery;
        link::FindTarvelThread = &discovery;
        TNotifyAddrChangeThread watcher;
        link::NotifyAddrChangeThread = &watcher;
        discovery.Start();
        watcher.Start();
        const auto passStart = std::chrono::steady_clock::now();
        ASSERT_TRUE(serveUntil([&] { return SecondsSince(passStart) * 1000 >= c.msIntoPass; }));
        ASSERT_EQ(discovery.PublishedPasses(), 0) << "the first pass already ended";

        const double seconds = shutDown(discovery, &watcher);
        std::printf("[ measure  ] stop %s: %.3f s\n", c.name, seconds);
        // The stop ends every wait within a tenth of a second; the bound leaves room for
        // slow and instrumented builds.
        EXPECT_LT(seconds, 3.0) << "a wait of the pass ran out in full";
        EXPECT_TRUE(discovery.Finished());
        EXPECT_TRUE(watcher.Finished());
        EXPECT_EQ(ThreadCount(), threadsBefore) << "a thread was left behind";
        EXPECT_TRUE(traced("FindTarvelThread End"));
        EXPECT_TRUE(traced("__finally"));
    }
    kill(board, SIGCONT);
}
