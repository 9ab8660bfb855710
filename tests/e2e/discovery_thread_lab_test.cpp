// The discovery thread against simulated LAN boards on real sockets: boards appear in
// ServerInfoList within one pass, a board that stops answering (stopped or ended) is
// gone after the next pass and back after it returns; stopping the discovery thread and
// the watcher, wherever the stop lands in a pass, ends both and leaves no thread behind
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

TEST_F(DiscoveryLab, StoppingBothThreadsDuringAPassEndsThemAndLeavesNoThread)
{
    NetLab lab;
    lab.addHost("pc", "10.65.2.1/24", "02:65:02:00:00:01");
    addBoardHost(lab, "BOARD1", "10.65.2.21/24", "02:00:00:00:65:31");
    const pid_t board = startBoard(lab, "BOARD1");

    NetLab::Enter in(lab, "pc");
    platform::GuiThreadScope gui;
    // Tools such as ThreadSanitizer start a helper thread with the process's first thread.
    std::thread([] {}).join();
    // Where in the pass the stop lands, found by the broadcasts sent so far: during the
    // broadcasts (after the second of five), while the replies are awaited (all five
    // sent, the board answering), and while the first reply is awaited from a board that
    // does not answer. How quickly each wait ends on a stop is measured on the virtual
    // clock (FindTarvelThreadTest); here real threads and sockets must end cleanly.
    const struct {
        const char* name;
        uint32_t sentBeforeStop;
        bool boardSilent;
    } cases[] = { { "during the broadcasts", 2, false },
        { "while replies are awaited", link::kDiscoverySendsPerAdapter, false },
        { "while the first reply is awaited", link::kDiscoverySendsPerAdapter, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.boardSilent) {
            ASSERT_EQ(kill(board, SIGSTOP), 0);
        }
        // A machine slow enough to finish the pass between the look and the stop gets
        // another try; every try must end cleanly all the same.
        bool landedInThePass = false;
        for (int attempt = 0; attempt < 5 && !landedInThePass; ++attempt) {
            ResetLinkState();
            console.closing = false;
            const int threadsBefore = ThreadCount();
            link::InitNetwork();
            ASSERT_TRUE(link::OpenSocket(false));
            TFindTarvelThread discovery;
            link::FindTarvelThread = &discovery;
            TNotifyAddrChangeThread watcher;
            link::NotifyAddrChangeThread = &watcher;
            const uint32_t sequence = link::DiscoverySequence.load();
            discovery.Start();
            watcher.Start();
            ASSERT_TRUE(
                serveUntil([&] { return link::DiscoverySequence.load() - sequence >= c.sentBeforeStop; }));

            const double seconds = shutDown(discovery, &watcher);
            landedInThePass = discovery.PublishedPasses() == 0;
            std::printf("[ measure  ] stop %s: %.3f s%s\n", c.name, seconds,
                landedInThePass ? "" : " (after the pass ended: tried again)");
            EXPECT_TRUE(discovery.Finished());
            EXPECT_TRUE(watcher.Finished());
            EXPECT_EQ(ThreadCount(), threadsBefore) << "a thread was left behind";
            EXPECT_TRUE(traced("FindTarvelThread End"));
            EXPECT_TRUE(traced("__finally"));
        }
        EXPECT_TRUE(landedInThePass) << "the stop never came inside the first pass";
    }
    kill(board, SIGCONT);
}
