// The discovery thread over the in-memory network with simulated LAN boards: what a pass
// publishes, a busy mutex, no network, the loop's pause and its end, pause requests,
// and the hand-over of the tree update to the GUI thread. Network waits run on the
// virtual clock; waits for the thread only guard against a hang.

#include "link/Findtarvelthread.h"

#include "link/Stopscope.h"
#include "platform/Workerthread.h"
#include "thread_console_stub.h"
#include "transport_fixture.h"
#include "tests/support/Labfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <string_view>
#include <thread>

using namespace veltrane;
using namespace veltrane::link;
using test::BoardOn;
using test::Eventually;
using test::MutexHolder;

namespace {

using veltrane::test::kHangGuardMs;
// A pause between passes far longer than any test: a pass that follows "at once" cannot
// be the one after the pause.
constexpr int kEndlessPauseStepMs = 60 * 1000;

class FindTarvelThreadTest : public test::LinkOnFakeNet {
protected:
    static std::vector<std::string> listedNames()
    {
        std::vector<std::string> names;
        for (const auto& server : ServerInfoSnapshot())
            names.push_back(server.nameText());
        return names;
    }

    test::RecordingConsole console;
};

} // namespace

TEST_F(FindTarvelThreadTest, PassPublishesEveryFieldOfTheServersFoundInTheirOrderAndOnlyConfigdTypeZero)
{
    openAdapters();
    auto first = BoardOn(0, 20, 0xA1, "FIRST");
    first.model = "RX300";
    first.text32 = "thirty-two";
    first.firmwareVersion = "2.1.0";
    first.configdVersion = "1.24";
    first.networkType = 1;
    first.softwareBus = 1;
    first.usbPortCount = 4;
    addBoard("eth0", first);
    auto second = BoardOn(0, 21, 0xA2, "SECOND");
    second.faults.discoveryDelayMs = 100;
    addBoard("eth0", second);
    auto uds = BoardOn(0, 22, 0xA3, "UDS");
    uds.configdType = CONFIGD_UDS;
    addBoard("eth0", uds);

    TFindTarvelThread thread;
    EXPECT_EQ(thread.RunPass(), TFindTarvelThread::PassResult::Published);

    const auto listed = ServerInfoSnapshot();
    ASSERT_EQ(listed.size(), 2u) << "a server of ConfigdType 1 was listed";
    const TDiscoveredServer& a = listed[0];
    EXPECT_EQ(a.nameText(), "FIRST");
    EXPECT_EQ(a.ipText(), "10.0.0.20");
    EXPECT_EQ(a.Mac, first.mac);
    EXPECT_EQ(a.idText(), "0000A1");
    EXPECT_EQ(a.modelText(), "RX300");
    EXPECT_EQ(a.text32(), "thirty-two");
    EXPECT_EQ(a.firmwareVersionText(), "2.1.0");
    EXPECT_EQ(a.configdVersionText(), "1.24");
    EXPECT_EQ(a.NetworkType, 1u);
    EXPECT_EQ(a.SoftwareBus, 1u) << "SoftwareBus must reach the list copy";
    EXPECT_EQ(a.AdapterIndex, 0u);
    EXPECT_EQ(a.ConfigdType, 0u);
    EXPECT_EQ(a.UsbPortCount, 4u);
    EXPECT_EQ(listed[1].nameText(), "SECOND");
    EXPECT_EQ(console.names(), (std::vector<std::string> { "HideNetworkNotReady", "RefreshServerTree" }));
}

TEST_F(FindTarvelThreadTest, SegmentWithMoreThanSixtyFourBoardsIsListedWholeOnEveryPass)
{
    // A pass once held 64 servers: the rest were never listed, and which 64 changed.
    constexpr int kBoards = 99;
    openAdapters();
    std::vector<std::string> expected;
    for (int i = 0; i < kBoards; ++i) {
        const auto setup = BoardOn(0, 10 + i, static_cast<uint8_t>(i + 1));
        addBoard("eth0", setup);
        expected.push_back(setup.name);
    }
    std::sort(expected.begin(), expected.end());
    TFindTarvelThread thread;
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(thread.RunPass(), TFindTarvelThread::PassResult::Published);
        auto names = listedNames();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, expected) << "pass " << pass;
    }
}

TEST_F(FindTarvelThreadTest, ServerThatStopsAnsweringIsGoneAfterTheNextPassAndBackAfterItReturns)
{
    openAdapters();
    addBoard("eth0", BoardOn(0, 20, 0xA1, "STAYS"));
    addBoard("eth0", BoardOn(0, 21, 0xA2, "LEAVES"));
    TFindTarvelThread thread;

    thread.RunPass();
    EXPECT_EQ(listedNames(), (std::vector<std::string> { "STAYS", "LEAVES" }));
    boards.pop_back();
    thread.RunPass();
    EXPECT_EQ(listedNames(), (std::vector<std::string> { "STAYS" }));
    auto back = BoardOn(0, 21, 0xA2, "LEAVES");
    back.faults.discoveryDelayMs = 100;
    addBoard("eth0", back);
    thread.RunPass();
    EXPECT_EQ(listedNames(), (std::vector<std::string> { "STAYS", "LEAVES" }));
}

TEST_F(FindTarvelThreadTest, BusyMutexDropsThePassAndKeepsThePreviousList)
{
    openAdapters();
    addBoard("eth0", BoardOn(0, 20, 0xA1, "KEPT"));
    TFindTarvelThread thread;
    thread.RunPass();
    boards.clear();
    {
        MutexHolder holder;
        EXPECT_EQ(thread.RunPass(), TFindTarvelThread::PassResult::MutexBusy);
    }
    EXPECT_EQ(listedNames(), (std::vector<std::string> { "KEPT" })) << "a dropped pass replaced the list";
    EXPECT_EQ(console.count("RefreshServerTree"), 1) << "a dropped pass handed over a tree update";
}

TEST_F(FindTarvelThreadTest, PassThatChangesNothingWakesNoGuiThreadAndAnyChangeStillHandsTheCallsOver)
{
    openAdapters();
    struct Change {
        const char* name; // the fault the case guards against
        std::vector<simboard::BoardSetup> boards; // on the second pass
        bool noticeSettled;
        bool treeSettled;
        std::vector<std::string> calls; // of the second pass
    };
    const auto a = BoardOn(0, 20, 0xA1, "ALPHA");
    const auto b = BoardOn(0, 21, 0xA2, "BRAVO");
    auto aLate = a; // answers after B: the same servers in another order
    aLate.faults.discoveryDelayMs = 100;
    auto aUpdated = a;
    aUpdated.firmwareVersion = "9.9.9";
    const std::vector<Change> changes {
        { "quiet pass woke the GUI thread", { a, b }, true, true, { "ServerTreeUnchanged" } },
        { "reply order alone woke the GUI thread", { aLate, b }, true, true, { "ServerTreeUnchanged" } },
        { "changed field left out", { aUpdated, b }, true, true, { "RefreshServerTree" } },
        { "server gone left out", { b }, true, true, { "RefreshServerTree" } },
        { "server added left out", { a, b, BoardOn(0, 22, 0xA3, "CHARLIE") }, true, true, { "RefreshServerTree" } },
        { "unsettled tree left out", { a, b }, true, false, { "RefreshServerTree" } },
        { "unsettled note left out", { a, b }, false, true, { "HideNetworkNotReady", "ServerTreeUnchanged" } },
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        boards.clear();
        addBoard("eth0", a);
        addBoard("eth0", b);
        console.noticeSettled = false;
        console.treeSettled = false;
        console.clear();
        TFindTarvelThread thread;
        ASSERT_EQ(thread.RunPass(), TFindTarvelThread::PassResult::Published);
        ASSERT_EQ(console.names(), (std::vector<std::string> { "HideNetworkNotReady", "RefreshServerTree" }));

        boards.clear();
        std::vector<std::string> expected;
        for (const auto& setup : change.boards) {
            addBoard("eth0", setup);
            expected.push_back(setup.name);
        }
        console.noticeSettled = change.noticeSettled;
        console.treeSettled = change.treeSettled;
        console.clear();
        ASSERT_EQ(thread.RunPass(), TFindTarvelThread::PassResult::Published);
        EXPECT_EQ(console.names(), change.calls);
        EXPECT_EQ(thread.TreeUpdatesLeftOut(), change.calls.back() == "ServerTreeUnchanged" ? 1 : 0);
        // The list follows every pass, in the order of its replies, handed over or not.
        auto listed = listedNames();
        if (&change == &changes[1]) {
            EXPECT_EQ(listed, (std::vector<std::string> { "BRAVO", "ALPHA" }));
        }
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, expected);
    }
}

TEST(ServerSetTest, SameRecordsInAnyOrderMatchUnlessTwoShareANameAndAddress)
{
    const auto server = [](const char* name, const char* ip, char firmware = '1') {
        TDiscoveredServer record;
        std::copy_n(name, std::strlen(name), record.Name.begin());
        std::copy_n(ip, std::strlen(ip), record.IpText.begin());
        record.FirmwareVersion[0] = firmware;
        return record;
    };
    const auto a = server("A", "10.0.0.1");
    const auto b = server("B", "10.0.0.2");
    const auto b2 = server("B", "10.0.0.2", '2'); // another server of the same name and address
    struct Case {
        const char* name;
        std::vector<TDiscoveredServer> handed, found;
        bool matches;
    };
    const std::vector<Case> cases {
        { "same order", { a, b }, { a, b }, true },
        { "other order", { a, b }, { b, a }, true },
        { "both empty", {}, {}, true },
        { "one field differs", { a, b }, { a, b2 }, false },
        { "one more", { a }, { a, b }, false },
        { "one less", { a, b }, { a }, false },
        { "the same record twice against two", { a, b }, { a, a }, false },
        // The later of two records for one node wins the merge: their order matters.
        { "two of one name and address", { b, b2 }, { b, b2 }, false },
    };
    for (const Case& c : cases) {
        ServerSet set;
        EXPECT_FALSE(set.Matches(c.found)) << c.name << ": nothing was handed over yet";
        set.Assign(c.handed);
        EXPECT_EQ(set.Matches(c.found), c.matches) << c.name;
    }
}

TEST_F(FindTarvelThreadTest, WithoutNetworkThePassPublishesAnEmptyListAndAsksForTheNote)
{
    openAdapters();
    addBoard("eth0", BoardOn(0, 20, 0xA1, "GONE"));
    TFindTarvelThread thread;
    thread.RunPass();
    ASSERT_EQ(listedNames().size(), 1u);
    CloseAllSockets();
    net.clearSent();
    console.clear();

    EXPECT_EQ(thread.RunPass(), TFindTarvelThread::PassResult::Published);
    EXPECT_TRUE(listedNames().empty()) << "the tree must drop its servers when the network is gone";
    EXPECT_EQ(console.names(), (std::vector<std::string> { "ShowNetworkNotReady", "RefreshServerTree" }));
    EXPECT_TRUE(traced("network NG"));
    EXPECT_TRUE(net.sent().empty()) << "nothing may be sent without sockets";
}

TEST_F(FindTarvelThreadTest, BusyMutexStartsTheNextPassAtOnceAndTheLongPauseEndsOnTerminate)
{
    openAdapters();
    addBoard("eth0", BoardOn(0, 20, 0xA1, "LOOP"));
    TFindTarvelThread thread(kEndlessPauseStepMs);
    {
        MutexHolder holder;
        thread.Start();
        ASSERT_TRUE(Eventually([&] { return thread.Passes() >= 3; }))
            << "a dropped pass must be followed at once by the next";
        EXPECT_EQ(thread.PublishedPasses(), 0);
    }
    ASSERT_TRUE(Eventually([&] { return thread.PublishedPasses() >= 1; }));
    EXPECT_EQ(listedNames(), (std::vector<std::string> { "LOOP" }));

    thread.Terminate(); // the thread now sits in its ten-minute pause
    EXPECT_TRUE(thread.WaitFor(kHangGuardMs)) << "the pause did not end on terminate";
    EXPECT_TRUE(traced("TFindTarvelThread Start"));
    EXPECT_TRUE(traced("FindTarvelThread End"));
}

TEST_F(FindTarvelThreadTest, PauseRequestedDuringAPassIsAcknowledgedOnlyAfterItAndResumeStartsTheNextAtOnce)
{
    openAdapters();
    addBoard("eth0", BoardOn(0, 20, 0xA1, "PAUSED"));
    std::atomic<bool> requested { false };
    std::atomic<bool> inRefresh { false };
    console.onRefresh = [&] {
        inRefresh = true;
        // Hold the pass here until the pause request has been made.
        Eventually([&] { return requested.load(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        inRefresh = false;
    };
    TFindTarvelThread thread(kEndlessPauseStepMs);
    thread.Start();
    ASSERT_TRUE(Eventually([&] { return inRefresh.load(); }));

    requested = true;
    thread.RequestPause();
    EXPECT_TRUE(thread.Parked());
    EXPECT_FALSE(inRefresh.load()) << "the pause was acknowledged inside a pass";
    EXPECT_EQ(thread.Passes(), 1);
    EXPECT_EQ(thread.PublishedPasses(), 1) << "the pass was cut short by the pause";

    console.onRefresh = nullptr;
    net.clearSent();
    const uint64_t resumedAt = net.nowMs();
    thread.Resume();
    ASSERT_TRUE(Eventually([&] { return thread.PublishedPasses() >= 2; }));
    ASSERT_FALSE(net.sent().empty());
    EXPECT_EQ(net.sent().front().atMs, resumedAt) << "after Resume the next pass must not wait out the pause";
    thread.Terminate();
    EXPECT_TRUE(thread.WaitFor(kHangGuardMs));
}

TEST_F(FindTarvelThreadTest, PauseRequestedWhileAPassWaitsEndsThatPassAtOnceUnpublished)
{
    // The address-change watcher waits for this pause before its settling wait; a pass
    // run to its end held it for up to a whole pass. The request is made from the
    // thread's own wait at a virtual time, as in the terminate test below.
    const struct {
        const char* name;
        uint64_t pauseAtMs;
    } cases[] = { { "during the broadcasts", 700 }, { "while replies are awaited", 2250 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openAdapters(2);
        addBoard("eth0", BoardOn(0, 20, 0xA1, "ANSWERS"));
        console.clear();
        TFindTarvelThread thread(kEndlessPauseStepMs);
        const uint64_t start = net.nowMs();
        net.scheduleAt(start + c.pauseAtMs, [&thread] { thread.RequestPause(); });
        thread.Start();
        ASSERT_TRUE(Eventually([&] { return thread.Parked(); }));

        EXPECT_EQ(net.nowMs() - start, c.pauseAtMs) << "the pass ran on after the pause request";
        EXPECT_EQ(thread.PublishedPasses(), 0) << "a pass cut short was published";
        thread.Resume();
        ASSERT_TRUE(Eventually([&] { return thread.PublishedPasses() >= 1; }))
            << "after Resume the next pass must begin at once";
        thread.Terminate();
        EXPECT_TRUE(thread.WaitFor(kHangGuardMs));
        boards.clear();
        test::ResetLinkState();
        net.setAdapters({});
    }
}

TEST_F(FindTarvelThreadTest, TreeUpdateRunsOnTheGuiThreadWhoseWaitForServesIt)
{
    openAdapters();
    addBoard("eth0", BoardOn(0, 20, 0xA1, "GUI"));
    platform::GuiThreadScope gui;
    TFindTarvelThread thread(kEndlessPauseStepMs);
    thread.Start();
    ASSERT_TRUE(Eventually([&] {
        platform::ServeSynchronizedCalls();
        return thread.PublishedPasses() >= 1;
    }));
    for (const auto& call : console.calls())
        EXPECT_EQ(call.thread, std::this_thread::get_id()) << call.name << " ran off the GUI thread";
    const auto names = console.names();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "HideNetworkNotReady");
    EXPECT_EQ(names[1], "RefreshServerTree");

    // Stopping while the next pass waits for the GUI thread must not deadlock.
    thread.RequestPause();
    thread.Resume();
    thread.Terminate();
    EXPECT_TRUE(thread.WaitFor(kHangGuardMs));
}

TEST_F(FindTarvelThreadTest, GuiThreadWaitingForTheListServesTheCallThatTheHolderWaitsFor)
{
    platform::GuiThreadScope gui;
    std::atomic<bool> holding { false };
    // Like the watcher: holds the mutex while it waits for a call that only the GUI thread runs.
    std::thread holder([&] {
        std::lock_guard hold(ServerListMutex);
        holding = true;
        platform::Synchronize([] {});
    });
    ASSERT_TRUE(Eventually([&] { return holding.load(); }));
    LockServerListServingCalls(); // a plain lock would deadlock here
    ServerListMutex.unlock();
    holder.join();
}

TEST_F(FindTarvelThreadTest, BusyMutexWithoutNetworkDoesNotMakeThePassesSpin)
{
    TFindTarvelThread thread(kEndlessPauseStepMs);
    MutexHolder holder;
    const uint64_t start = net.nowMs();
    thread.Start();
    ASSERT_TRUE(Eventually([&] { return thread.Passes() >= 4; }));
    thread.Terminate();
    EXPECT_TRUE(thread.WaitFor(kHangGuardMs));
    // A pass without network costs nothing: each one after the first waits its turn on the
    // clock (the last wait may be cut short by the terminate).
    const uint64_t passes = static_cast<uint64_t>(thread.Passes());
    EXPECT_GE(net.nowMs() - start, (passes - 1) * TFindTarvelThread::kIdleRetryMs);
    EXPECT_LE(net.nowMs() - start, passes * TFindTarvelThread::kIdleRetryMs);
    EXPECT_EQ(thread.PublishedPasses(), 0);
}

// The pause between passes: ten steps of 0.5 s, on the virtual clock, from the tree
// update of one pass to the first broadcast of the next.
TEST_F(FindTarvelThreadTest, PassesFollowEachOtherAfterAFiveSecondPause)
{
    openAdapters();
    addBoard("eth0", BoardOn(0, 20, 0xA1, "PAUSED"));
    std::vector<uint64_t> refreshed;
    console.onRefresh = [&] { refreshed.push_back(net.nowMs()); };
    TFindTarvelThread thread;
    thread.Start();
    ASSERT_TRUE(Eventually([&] { return thread.PublishedPasses() >= 3; }));
    thread.Terminate();
    ASSERT_TRUE(thread.WaitFor(kHangGuardMs));

    std::vector<uint64_t> broadcasts;
    for (const auto& send : net.sent())
        if (std::string_view(reinterpret_cast<const char*>(send.bytes.data()), send.bytes.size())
                .starts_with("WHERE ARE YOU"))
            broadcasts.push_back(send.atMs);
    ASSERT_GE(refreshed.size(), 3u);
    for (std::size_t pass = 0; pass + 1 < refreshed.size(); ++pass) {
        const auto next = std::upper_bound(broadcasts.begin(), broadcasts.end(), refreshed[pass]);
        ASSERT_NE(next, broadcasts.end()) << pass;
        EXPECT_EQ(*next - refreshed[pass], 5000u) << "pause after pass " << pass;
    }
}

TEST_F(FindTarvelThreadTest, TerminateAnywhereInAPassEndsTheThreadAtOnceOnTheVirtualClock)
{
    // The terminate request is made from the discovery thread's own wait, at a virtual
    // time, so the clock tells exactly how long the thread went on after it. The pass
    // starts at 0: 2 s of broadcasts, then up to 3 s for a first reply (0.5 s after one).
    const struct {
        const char* name;
        bool boardAnswers;
        uint64_t terminateAtMs;
    } cases[] = {
        { "during the broadcasts", true, 700 },
        { "while replies are awaited", true, 2250 },
        { "while the first reply is awaited, nobody answering", false, 3500 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openAdapters();
        if (c.boardAnswers)
            addBoard("eth0", BoardOn(0, 20, 0xA1, "ANSWERS"));
        console.clear();
        TFindTarvelThread thread(kEndlessPauseStepMs);
        const uint64_t start = net.nowMs();
        net.scheduleAt(start + c.terminateAtMs, [&thread] { thread.Terminate(); });
        thread.Start();
        ASSERT_TRUE(thread.WaitFor(kHangGuardMs));

        EXPECT_EQ(net.nowMs() - start, c.terminateAtMs)
            << "the thread went on waiting after it was asked to end";
        EXPECT_EQ(thread.PublishedPasses(), 0) << "a pass cut short was published";
        EXPECT_EQ(console.count("RefreshServerTree"), 0);
        EXPECT_TRUE(traced("FindTarvelThread End"));
        boards.clear();
        test::ResetLinkState();
        net.setAdapters({});
    }
}
