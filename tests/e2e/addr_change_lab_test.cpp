// The address-change watcher on real sockets and rtnetlink: adding and removing an
// address on the pc makes it reopen the adapter sockets and reread the local addresses,
// and discovery goes on finding the board; closing right after a change while the pc
// has no address, wherever the close lands, ends the watcher. Costs real
// seconds (the watcher's own waits: 3 s before each re-initialisation, 5 s before a
// repeat).

#include "discovery_lab_fixture.h"

#include <cstdio>

using namespace veltrane;
using namespace veltrane::test;
using link::TFindTarvelThread;
using link::TNotifyAddrChangeThread;
using netlab::NetLab;

namespace {

std::vector<std::string> localAddresses()
{
    std::vector<std::string> out;
    for (int i = 0; i < link::LocalAddressCount.load(); ++i)
        out.push_back(link::TextOf(link::LocalIpTable[static_cast<std::size_t>(i)]));
    return out;
}

} // namespace

TEST_F(DiscoveryLab, AddressAddedOrRemovedReopensSocketsRereadsAddressesAndDiscoveryGoesOn)
{
    NetLab lab;
    lab.addHost("pc", "10.66.1.1/24", "02:66:01:00:00:01");
    addBoardHost(lab, "BOARD1", "10.66.1.21/24", "02:00:00:00:66:21");
    startBoard(lab, "BOARD1");

    NetLab::Enter in(lab, "pc");
    platform::GuiThreadScope gui;
    link::InitNetwork();
    ASSERT_TRUE(link::OpenSocket(false));
    link::RefillLocalAddresses();
    TFindTarvelThread discovery;
    link::FindTarvelThread = &discovery;
    discovery.Start();
    ASSERT_TRUE(serveUntil([&] { return discovery.PublishedPasses() >= 1; }));
    ASSERT_EQ(listedNames(), (std::vector<std::string> { "BOARD1" }));
    TNotifyAddrChangeThread watcher;
    watcher.SetPriority(platform::ThreadPriority::Lower);
    link::NotifyAddrChangeThread = &watcher;
    watcher.Start();
    // A change made before the watcher's first wait subscribed it would go unheard.
    ASSERT_TRUE(serveUntil([&] { return watcher.Subscribed(); }));

    lab.addAddress("pc", "eth0", "10.66.9.1/24");
    // The first change after start runs the re-initialisation twice.
    ASSERT_TRUE(serveUntil([&] { return watcher.Reinitialisations() >= 2; }));
    EXPECT_EQ(localAddresses(), (std::vector<std::string> { "10.66.1.1", "10.66.9.1" }));
    EXPECT_TRUE(link::SocketsOpen.load());
    EXPECT_GE(tracedCount("OpenSocket ok."), 2) << "the sockets were not reopened";
    EXPECT_EQ(console.count("GetLocalAddresses"), 2);
    EXPECT_EQ(namesOfNextPass(discovery), (std::vector<std::string> { "BOARD1" }))
        << "discovery lost the board after the sockets were reopened";

    const int before = watcher.Reinitialisations();
    lab.removeAddress("pc", "eth0", "10.66.9.1/24");
    ASSERT_TRUE(serveUntil([&] { return watcher.Reinitialisations() > before; }));
    EXPECT_EQ(localAddresses(), (std::vector<std::string> { "10.66.1.1" }));
    EXPECT_EQ(namesOfNextPass(discovery), (std::vector<std::string> { "BOARD1" }));

    shutDown(discovery, &watcher);
    EXPECT_EQ(watcher.Reinitialisations(), before + 1)
        << "a later change must run the re-initialisation once";
}

TEST_F(DiscoveryLab, ChangeDuringAPassWithTwoAdaptersReopensTheSocketsInTheFirstReinitialisation)
{
    NetLab lab;
    lab.addHost("pc");
    lab.connect("pc", "lan", "eth0", "10.67.1.1/24", "02:67:01:00:00:01");
    lab.addSegment("other");
    lab.connect("pc", "other", "eth1", "10.67.2.1/24", "02:67:02:00:00:01");
    addBoardHost(lab, "BOARD1", "10.67.1.21/24", "02:00:00:00:67:21");
    startBoard(lab, "BOARD1");
    lab.addHost("BOARD2");
    lab.connect("BOARD2", "other", "eth0", "10.67.2.22/24", "02:00:00:00:67:22");
    addBoardMac("BOARD2", "02:00:00:00:67:22");
    startBoard(lab, "BOARD2");

    NetLab::Enter in(lab, "pc");
    platform::GuiThreadScope gui;
    link::InitNetwork();
    ASSERT_EQ(link::AdapterCount.load(), 2);
    ASSERT_TRUE(link::OpenSocket(false));
    link::RefillLocalAddresses();
    link::PreviousAddressCount = 2; // an address was seen before: one re-initialisation
    TFindTarvelThread discovery;
    link::FindTarvelThread = &discovery;
    discovery.Start();
    ASSERT_TRUE(serveUntil([&] { return discovery.PublishedPasses() >= 1; }));
    ASSERT_EQ(listedNames(), (std::vector<std::string> { "BOARD1", "BOARD2" }));
    TNotifyAddrChangeThread watcher;
    link::NotifyAddrChangeThread = &watcher;
    watcher.Start();
    ASSERT_TRUE(serveUntil([&] { return watcher.Subscribed(); }));

    // The change lands while a pass broadcasts.
    ASSERT_TRUE(serveUntil([&] { return discovery.Passes() > discovery.PublishedPasses(); }));
    const int opened = tracedCount("OpenSocket ok.");
    const int looks = loggedCount("GetMacAddress() : macn : ");
    const int published = discovery.PublishedPasses();
    const auto changed = std::chrono::steady_clock::now();
    lab.addAddress("pc", "eth1", "10.67.9.1/24");
    ASSERT_TRUE(serveUntil([&] { return tracedCount("OpenSocket ok.") > opened; }))
        << "the sockets were not reopened";
    const double seconds = SecondsSince(changed);
    std::printf("[ measure  ] sockets reopened after a change during a pass, two adapters: %.3f s\n", seconds);
    // The time is the watcher's own settling wait (3 s) and the work after it, as long
    // as nothing on the way waits: the pass running at the change was cut short instead
    // of run to its end (up to 7 s with two adapters), the first look found both
    // adapters and the first open succeeded. Each of those is checked instead of a
    // clock that a loaded machine could stretch.
    EXPECT_EQ(discovery.PublishedPasses(), published) << "the watcher waited for the running pass to end";
    EXPECT_EQ(loggedCount("GetMacAddress() : macn : ") - looks, 1) << "the re-enumeration had to look again";
    EXPECT_EQ(tracedCount("Retry~~~~~"), 0) << "the sockets opened only after retries";
    EXPECT_EQ(link::AdapterCount.load(), 2);
    EXPECT_TRUE(link::SocketsOpen.load());
    EXPECT_EQ(namesOfNextPass(discovery), (std::vector<std::string> { "BOARD1", "BOARD2" }))
        << "discovery lost a board after the sockets were reopened";
    shutDown(discovery, &watcher);
    EXPECT_EQ(watcher.Reinitialisations(), 1);
}

TEST_F(DiscoveryLab, ClosingRightAfterAChangeWithoutAnyAddressEndsTheWatcher)
{
    // Where the stop lands: while the watcher settles before it looks at the adapters
    // (a settling wait of an hour, so that a terminate that did not end it would hang
    // the test), and inside the pauses of its re-enumeration, which finds no adapter.
    // How quickly each wait ends is measured on the virtual clock (ReadThreadTest,
    // StopScopeTest); here real threads and rtnetlink must end cleanly.
    const struct {
        const char* name;
        bool inReEnumeration;
        int settleMs;
    } cases[] = {
        { "while settling", false, 3600 * 1000 },
        { "during the re-enumeration's pauses", true, 10 },
    };
    int subnet = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pcAddress = "10.66." + std::to_string(subnet) + ".1/24";
        NetLab lab;
        lab.addHost("pc", pcAddress, "02:66:0" + std::to_string(subnet) + ":00:00:01");
        ++subnet;
        NetLab::Enter in(lab, "pc");
        platform::GuiThreadScope gui;
        ResetLinkState();
        console.closing = false;
        console.clear();
        link::InitNetwork();
        ASSERT_TRUE(link::OpenSocket(false));
        TFindTarvelThread discovery;
        link::FindTarvelThread = &discovery;
        discovery.Start();
        link::AddrChangeTimings timings;
        timings.settleMs = c.settleMs;
        TNotifyAddrChangeThread watcher(platform::MakeAddressWatch(), timings);
        link::NotifyAddrChangeThread = &watcher;
        watcher.Start();
        ASSERT_TRUE(serveUntil([&] { return watcher.Subscribed(); }));
        const int threadsRunning = ThreadCount();
        const int suspends = tracedCount("ReadThread Do Suspend");
        const int looks = loggedCount("GetMacAddress() : macn : 0");

        lab.removeAddress("pc", "eth0", pcAddress);
        ASSERT_TRUE(serveUntil([&] { return tracedCount("ReadThread Do Suspend") > suspends; }));
        if (c.inReEnumeration) {
            // The first look and the first extra look find no adapter; the pause follows.
            ASSERT_TRUE(serveUntil([&] { return loggedCount("GetMacAddress() : macn : 0") >= looks + 2; }));
        }
        const int opened = tracedCount("OpenSocket Start");
        const double seconds = shutDown(discovery, &watcher);
        std::printf("[ measure  ] stop right after a change without address, %s: %.3f s\n", c.name, seconds);
        EXPECT_EQ(ThreadCount(), threadsRunning - 2) << "a thread was left behind";
        EXPECT_EQ(console.count("GetLocalAddresses"), 0) << "the watcher went on with the re-initialisation";
        EXPECT_EQ(tracedCount("OpenSocket Start"), opened) << "the watcher reopened sockets while closing";
    }
}
