// The merge of the discovery list into the server tree: drop, update, add and sort, the
// captions, the Location by subnet, manually added servers, the mutex and the records'
// life (their TCP connection, and the copies other threads read).

#include "link/Transport.h"
#include "tests/support/FakeNet.h"
#include "servertree_fixture.h"

#include <QAction>
#include <QTreeWidget>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace veltrane;
using namespace veltrane::console;
using veltrane::testing::Found;
using veltrane::testing::ServerTreeFixture;

namespace {

// Adds nothing of its own to ServerTreeFixture; the merge tests use the fixture's helpers
// (CreateQuietForm, Merge, SetServerList, Captions, NodeNamed) under their own suite name.
class ServerTreeMergeTest : public ServerTreeFixture { };

TEST(ServerTreeRulesTest, LocationFollowsTheSubnetOfAnyLocalAddress)
{
    // Each case holds a name for the failure message, the local table as rows of address and mask
    // text, the address to test and whether it should count as local.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> rows;
        const char* address;
        bool local;
    } cases[] = {
        { "same /24", { { "10.1.0.5", "255.255.255.0" } }, "10.1.0.200", true },
        { "other /24", { { "10.1.0.5", "255.255.255.0" } }, "10.1.1.200", false },
        { "second row matches", { { "10.1.0.5", "255.255.255.0" }, { "10.9.0.1", "255.255.0.0" } },
            "10.9.77.3", true },
        { "wide mask", { { "10.1.0.5", "255.0.0.0" } }, "10.200.3.4", true },
        { "empty table", {}, "10.1.0.200", false },
        { "row not dotted text", { { "garbage", "255.255.255.0" } }, "10.1.0.200", false },
    };
    for (const auto& c : cases) {
        {
            veltrane::testing::SetLocalAddresses(c.rows);
        }
        // value() needs the test address to parse; every case's address is dotted text, and only a
        // table row ("garbage") is left unparsable, which must then match nothing.
        EXPECT_EQ(IsInLocalSubnet(platform::ParseIpv4(c.address).value()), c.local) << c.name;
    }
    // Puts link::LocalAddressCount back to zero after the loop, so the table of the last case is
    // not left to tests that run after this one in the same process.
    link::LocalAddressCount.store(0);
}

// Only ASCII letters are folded, and they are folded down. With "_x" against "Ax", '_' (0x5F) is
// below the folded 'a' (0x61), giving a negative result. Folding up would compare '_' with 'A'
// (0x41) and give a positive one. Other bytes compare as unsigned: 0xC3 sorts after 'z' (0x7A),
// and 0xA9 sorts after 0x89 unfolded.
TEST(ServerTreeRulesTest, CaptionsCompareCaseInsensitivelyInAsciiLettersOnly)
{
    const struct {
        const char* name;
        std::string a;
        std::string b;
        int sign;
    } cases[] = {
        { "letters differ only in case", "LANBOARD - 10.0.0.1", "lanboard - 10.0.0.1", 0 },
        { "upper-case is folded down, not lower-case up", "_x", "Ax", -1 },
        { "digits by code", "A1", "a2", -1 },
        { "a prefix sorts first", "abc", "ABCD", -1 },
        { "non-ASCII bytes are not folded", "\xC3\xA9", "\xC3\x89", 1 },
        { "bytes above 127 after ASCII", "\xC3\xA9", "z", 1 },
    };
    for (const auto& c : cases) {
        const int result = CompareCaptions(c.a, c.b);
        // The sign is reduced to -1, 0 or 1, so CompareCaptions may return any magnitude; only its
        // sign is checked.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.name;
        // Swapping the arguments must flip the sign. Without this antisymmetry, sorting the tree
        // with the comparison would not give one consistent order.
        const int reverse = CompareCaptions(c.b, c.a);
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign) << c.name;
    }
}

TEST(ServerTreeRulesTest, RecordTextsStopAtTheirFieldWidth)
{
    // Fields filled to their width carry no terminator; the next field must not leak in.
    link::TDiscoveredServer found = Found("", "10.1.0.20", 0x20);
    // fill leaves no terminator in the whole field. The expected 16 'N's and 8 'F's are the widths
    // of Name and FirmwareVersion, so the copy must stop at the width and not read on into the
    // next field.
    found.Name.fill('N');
    found.FirmwareVersion.fill('F');
    found.ConfigdVersion = { '1', '.', '5', '2' };
    ServerData server;
    RefreshServerData(server, found);
    EXPECT_EQ(server.Name, std::string(16, 'N'));
    EXPECT_EQ(server.FirmwareVersion, std::string(8, 'F'));
    EXPECT_EQ(server.ConfigdVersion, "1.52");
    // Id is the last three MAC bytes in hex. Found with 0x20 gives MAC 02:00:00:00:01:20, so Id is
    // 00, 01 and 20 joined: "000120".
    EXPECT_EQ(server.Id, "000120");
    EXPECT_EQ(server.MacText, "02:00:00:00:01:20");
}

TEST_F(ServerTreeMergeTest, MergeDropsUpdatesAndAddsAsTheListSays)
{
    TMainFm& form = CreateQuietForm();
    const auto a = Found("ALPHA", "10.1.0.20", 0x20);
    const auto b = Found("BRAVO", "10.1.0.21", 0x21);
    const auto c = Found("CHARLIE", "10.2.0.22", 0x22, "RX302");
    const struct {
        const char* name;
        std::vector<link::TDiscoveredServer> list;
        std::vector<std::string> captions;
    } passes[] = {
        { "first servers are added and sorted: local before remote", { c, b, a },
            { "ALPHA - 10.1.0.20", "BRAVO - 10.1.0.21", "CHARLIE - 10.2.0.22 [ Model : RX302 ]" } },
        { "a server missing from the list is dropped", { c, a },
            { "ALPHA - 10.1.0.20", "CHARLIE - 10.2.0.22 [ Model : RX302 ]" } },
        { "a server that comes back is added in sort order", { a, b, c },
            { "ALPHA - 10.1.0.20", "BRAVO - 10.1.0.21", "CHARLIE - 10.2.0.22 [ Model : RX302 ]" } },
        { "same name on two addresses gives two nodes", { a, b, c, Found("ALPHA", "10.1.0.30", 0x30) },
            { "ALPHA - 10.1.0.20", "ALPHA - 10.1.0.30", "BRAVO - 10.1.0.21",
                "CHARLIE - 10.2.0.22 [ Model : RX302 ]" } },
        { "an empty pass deletes every discovered node", {}, {} },
    };
    // The passes run in order on one form, so each expectation is about the tree the pass before
    // it left. For example, "dropped" removes BRAVO from the three nodes of the first pass.
    for (const auto& pass : passes) {
        Merge(form, pass.list);
        EXPECT_EQ(Captions(form), pass.captions) << pass.name;
    }
}

// Each discovery pass hands the tree an update and restores the normal icons. A pass that
// finds the servers as the tree shows them once still disabled and enabled the tree, which
// repaints it whole, and set every icon again: now it leaves both alone, and a pass that
// changes something updates the tree as before.
TEST_F(ServerTreeMergeTest, APassThatChangesNothingLeavesTheTreeAndTheIconsAlone)
{
    TMainFm& form = CreateQuietForm();
    struct Counter : QObject {
        int enabledChanges = 0;
        int iconChanges = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            enabledChanges += event->type() == QEvent::EnabledChange ? 1 : 0;
            iconChanges += event->type() == QEvent::WindowIconChange
                    || event->type() == QEvent::ApplicationWindowIconChange
                ? 1
                : 0;
            // Returning false lets every event go on to the tree and the form; the filter only
            // counts.
            return false;
        }
    } counter;
    form.UDSTreeView->installEventFilter(&counter);
    // Installed on the form as well as the tree, so that icon changes and enabled changes that
    // reach the window are counted too.
    form.installEventFilter(&counter);
    const auto a = Found("ALPHA", "10.1.0.20", 0x20);
    auto b = Found("BRAVO", "10.1.0.21", 0x21);
    SetServerList({ a, b });
    // HideNetworkNotReady followed by RefreshServerTree is what a discovery pass does to the
    // window: it restores the icons and merges.
    form.HideNetworkNotReady();
    form.RefreshServerTree();
    ASSERT_EQ(Captions(form), (std::vector<std::string> { "ALPHA - 10.1.0.20", "BRAVO - 10.1.0.21" }));

    // Resets the counts after the first pass, which did change the tree, so only the unchanged
    // pass below is measured.
    counter.enabledChanges = counter.iconChanges = 0;
    // The same two servers in reversed list order. Order in the list is not a change, because the
    // tree sorts its nodes itself.
    SetServerList({ b, a });
    form.HideNetworkNotReady();
    form.RefreshServerTree();
    EXPECT_EQ(counter.enabledChanges, 0) << "an unchanged pass disabled the tree";
    EXPECT_EQ(counter.iconChanges, 0) << "an unchanged pass set the icons again";
    EXPECT_TRUE(form.UDSTreeView->isEnabled());

    // Only the firmware differs and the captions stay the same, so the check for an unchanged pass
    // must compare record fields, not just captions.
    link::SetText(b.FirmwareVersion, "1.3.0");
    SetServerList({ a, b });
    form.RefreshServerTree();
    EXPECT_GT(counter.enabledChanges, 0);
    EXPECT_TRUE(form.UDSTreeView->isEnabled());
    EXPECT_EQ(console::ServerOf(NodeNamed(form, "BRAVO"))->FirmwareVersion, "1.3.0");
    SetServerList({ a });
    form.RefreshServerTree();
    EXPECT_EQ(Captions(form), (std::vector<std::string> { "ALPHA - 10.1.0.20" }));
    // The filters are removed because counter is a local that is destroyed at the end of the test
    // while the form lives on in the fixture.
    form.UDSTreeView->removeEventFilter(&counter);
    form.removeEventFilter(&counter);
}

// New nodes of one merge are sorted in together; the tree must still end in the order a
// sort after each new node gives: ties keep the order the earlier sorts left, and an
// update after the last new node is not sorted in.
TEST_F(ServerTreeMergeTest, NewNodesEndWhereASortAfterEachPutsThemAcrossKeyChangingUpdates)
{
    TMainFm& form = CreateQuietForm();
    const auto lower = [](const char* model) { return Found("ab", "10.2.0.7", 0x20, model); };
    const auto upper = [](const char* model) { return Found("AB", "10.2.0.7", 0x21, model); };
    const auto late = Found("zz", "10.2.0.8", 0x22, "M");
    const auto first = Found("aa", "10.2.0.9", 0x23, "M");
    const struct {
        const char* name;
        std::vector<link::TDiscoveredServer> list;
        std::vector<std::string> captions;
    } passes[] = {
        { "one remote server", { lower("N") }, { "ab - 10.2.0.7 [ Model : N ]" } },
        { "a new node sorted before an old one stays before it when an update makes them tie",
            { upper("M"), lower("M"), late },
            { "AB - 10.2.0.7 [ Model : M ]", "ab - 10.2.0.7 [ Model : M ]", "zz - 10.2.0.8 [ Model : M ]" } },
        { "an update after the last new node keeps its place", { first, lower("M"), late, upper("Z") },
            { "aa - 10.2.0.9 [ Model : M ]", "AB - 10.2.0.7 [ Model : Z ]", "ab - 10.2.0.7 [ Model : M ]",
                "zz - 10.2.0.8 [ Model : M ]" } },
    };
    // In the second pass, AB is new and sorts before ab (M < N); then the update of ab to M makes
    // them tie, and the tie keeps AB first. In the third pass, aa is the only new node; AB's
    // update to Z comes after it in the list and is not sorted in, so AB stays before ab although
    // Z > M.
    for (const auto& pass : passes) {
        Merge(form, pass.list);
        EXPECT_EQ(Captions(form), pass.captions) << pass.name;
    }
}

TEST_F(ServerTreeMergeTest, ListedServerIsRefreshedInPlaceAndKeepsItsBusAndSocketFields)
{
    TMainFm& form = CreateQuietForm();
    Merge(form, { Found("ALPHA", "10.1.0.20", 0x20), Found("BRAVO", "10.1.0.21", 0x21) });
    QTreeWidgetItem* node = NodeNamed(form, "ALPHA");
    ASSERT_NE(node, nullptr);
    ServerData* server = ServerOf(node);
    // These fields come from nothing in a discovery record; the in-place refresh must keep them as
    // they are.
    server->BusHandle = 7;
    server->BusPath = "bus-path";
    server->StorageMode = STORAGE_TETHRA_MODE;
    server->Online = 1;
    Select(form, node);

    // The extra Found arguments are the model, the configd version and the network type, as the
    // expectations below read them back.
    auto changed = Found("ALPHA", "10.1.0.20", 0x20, "RX300W", "1.60", 1);
    link::SetText(changed.FirmwareVersion, "2.0.1");
    // AdapterIndex arrives in the record's UdpSocketIndex, as checked below.
    changed.AdapterIndex = 3;
    changed.UsbPortCount = 4;
    Merge(form, { Found("BRAVO", "10.1.0.21", 0x21), changed });

    // The same node pointer: the record is refreshed, not rebuilt. That keeps the selection and
    // the ServerData pointer taken above valid.
    EXPECT_EQ(NodeNamed(form, "ALPHA"), node);
    EXPECT_TRUE(node->isSelected());
    EXPECT_EQ(server->Model, "RX300W");
    EXPECT_EQ(server->FirmwareVersion, "2.0.1");
    EXPECT_EQ(server->ConfigdVersion, "1.60");
    EXPECT_EQ(server->NetworkType, 1);
    EXPECT_EQ(server->UdpSocketIndex, 3);
    EXPECT_EQ(server->UsbPortCount, 4);
    EXPECT_EQ(server->BusHandle, 7);
    EXPECT_EQ(server->BusPath, "bus-path");
    EXPECT_EQ(server->StorageMode, STORAGE_TETHRA_MODE);
    EXPECT_EQ(server->Online, 1);
}

TEST_F(ServerTreeMergeTest, NewRecordsStartWithoutBusOrConnectionAndWithImageOne)
{
    TMainFm& form = CreateQuietForm();
    Merge(form, { Found("ALPHA", "10.1.0.20", 0x20) });
    QTreeWidgetItem* node = form.UDSTreeView->topLevelItem(0);
    const ServerData* server = ServerOf(node);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->BusHandle, -1);
    EXPECT_TRUE(server->BusPath.empty());
    EXPECT_EQ(server->TcpSocket, 0);
    EXPECT_EQ(server->StorageMode, STORAGE_SERVER_MODE);
    EXPECT_EQ(server->Online, 0);
    // Location "1" marks a server on this subnet; the lab test reads "2" for the board on another
    // subnet.
    EXPECT_EQ(server->Location, "1");
    EXPECT_EQ(server->DisplayText, "ALPHA - 10.1.0.20");
    EXPECT_EQ(server->Id, "000120");
    EXPECT_EQ(NodeImageIndex(node), kUdsServerImage);
}

TEST_F(ServerTreeMergeTest, ChangedAddressOrNameReplacesTheNodeWithAnUnselectedOne)
{
    const struct {
        const char* name;
        link::TDiscoveredServer after;
        const char* caption;
    } cases[] = {
        { "address changed", Found("ALPHA", "10.1.0.99", 0x20), "ALPHA - 10.1.0.99" },
        { "name changed", Found("ALPHA2", "10.1.0.20", 0x20), "ALPHA2 - 10.1.0.20" },
    };
    TMainFm& form = CreateQuietForm();
    for (const auto& c : cases) {
        // Found gives the same MAC (0x20) in every case, yet a new name or address still replaces
        // the node, so the MAC does not keep a node.
        Merge(form, { Found("ALPHA", "10.1.0.20", 0x20), Found("BRAVO", "10.1.0.21", 0x21) });
        QTreeWidgetItem* old = NodeNamed(form, "ALPHA");
        Select(form, old);
        Merge(form, { c.after, Found("BRAVO", "10.1.0.21", 0x21) });
        EXPECT_EQ(Captions(form), (std::vector<std::string> { c.caption, "BRAVO - 10.1.0.21" })) << c.name;
        EXPECT_TRUE(form.UDSTreeView->selectedItems().isEmpty()) << c.name;
        EXPECT_EQ(form.SelectedNode(), nullptr) << c.name;
        // Empties the tree so that the next case starts again from the same two nodes.
        Merge(form, {});
    }
}

TEST_F(ServerTreeMergeTest, EmptyPassClearsTheSelectionAndTheShownPanelFallsBackToItsEmptyShape)
{
    TMainFm& form = CreateQuietForm();
    // false means the information panel is shown, so the merge has to reset it; the hidden case is
    // the test further down.
    form.HideInformation = false;
    Merge(form, { Found("ALPHA", "10.1.0.20", 0x20) });
    Select(form, form.UDSTreeView->topLevelItem(0));
    // The panel as a shown server left it.
    form.BuildInfoTree(0);
    form.SetInfoTreeImages(0);
    form.InfoTreeView->topLevelItem(0)->setText(0, "ALPHA");
    form.InfoTreeView->expandAll();

    Merge(form, {});

    EXPECT_EQ(form.UDSTreeView->topLevelItemCount(), 0);
    EXPECT_TRUE(form.UDSTreeView->selectedItems().isEmpty());
    ASSERT_EQ(form.InfoTreeView->topLevelItemCount(), 1);
    QTreeWidgetItem* root = form.InfoTreeView->topLevelItem(0);
    EXPECT_EQ(root->text(0), "Pendrake");
    EXPECT_EQ(root->childCount(), 0);
    EXPECT_EQ(NodeImageIndex(root), kInfoRootImage);
    EXPECT_FALSE(root->isExpanded());
}

TEST_F(ServerTreeMergeTest, SelectedDeviceOfADroppedServerCountsAsTheSelectionGone)
{
    TMainFm& form = CreateQuietForm();
    form.HideInformation = false;
    Merge(form, { Found("ALPHA", "10.1.0.20", 0x20), Found("BRAVO", "10.1.0.21", 0x21) });
    Select(form, AddDevice(NodeNamed(form, "ALPHA"), "PRINTER - Maker - Model"));
    form.BuildInfoTree(0);
    form.InfoTreeView->topLevelItem(0)->setText(0, "ALPHA");

    // Dropping ALPHA takes its device child with it, so the selection on the device goes too, and
    // the shown panel resets to its empty root.
    Merge(form, { Found("BRAVO", "10.1.0.21", 0x21) });

    EXPECT_EQ(form.SelectedNode(), nullptr);
    EXPECT_EQ(form.InfoTreeView->topLevelItem(0)->text(0), "Pendrake");
    EXPECT_EQ(form.InfoTreeView->topLevelItem(0)->childCount(), 0);
}

TEST_F(ServerTreeMergeTest, HiddenPanelIsLeftAloneWhenTheSelectedServerGoes)
{
    TMainFm& form = CreateQuietForm();
    // The form starts with the panel hidden. A merge that drops the selected server then leaves
    // the panel's text as it was.
    ASSERT_TRUE(form.HideInformation);
    Merge(form, { Found("ALPHA", "10.1.0.20", 0x20) });
    Select(form, form.UDSTreeView->topLevelItem(0));
    form.InfoTreeView->topLevelItem(0)->setText(0, "ALPHA");
    Merge(form, {});
    EXPECT_EQ(form.InfoTreeView->topLevelItem(0)->text(0), "ALPHA");
}

TEST_F(ServerTreeMergeTest, ManuallyAddedServersSurviveEveryMergeAndSortFirst)
{
    // Discovery never lists a server added by hand: a merge that dropped it would undo
    // the user's own entry at the next pass.
    TMainFm& form = CreateQuietForm();
    // The manual node's caption is "Server - <address> [Offline]", and it sorts ahead of every
    // discovered node.
    QTreeWidgetItem* manual = AddManualServer(form, "192.0.2.7");
    Select(form, manual);
    Merge(form, { Found("B", "10.1.0.21", 0x21), Found("A", "10.2.0.22", 0x22, "RX302") });
    // The example order: the manual one, then B (this subnet), then A (another subnet).
    EXPECT_EQ(Captions(form),
        (std::vector<std::string> {
            "Server - 192.0.2.7 [Offline]", "B - 10.1.0.21", "A - 10.2.0.22 [ Model : RX302 ]" }));
    Merge(form, { Found("A", "10.2.0.22", 0x22, "RX302") });
    // Neither pass lists the manual server, yet it stays, the same node and still selected.
    Merge(form, {});
    EXPECT_EQ(Captions(form), (std::vector<std::string> { "Server - 192.0.2.7 [Offline]" }));
    EXPECT_EQ(form.UDSTreeView->topLevelItem(0), manual);
    EXPECT_TRUE(manual->isSelected());
}

TEST_F(ServerTreeMergeTest, SortKeepsDeviceNodesInTheirOrder)
{
    TMainFm& form = CreateQuietForm();
    Merge(form, { Found("BRAVO", "10.1.0.21", 0x21) });
    QTreeWidgetItem* server = form.UDSTreeView->topLevelItem(0);
    for (const char* caption : { "Zeta printer", "Alpha scanner", "Mid storage" })
        AddDevice(server, caption);
    server->setExpanded(true);
    // Adding ALPHA makes the sort move BRAVO to second place; its three devices go with it in the
    // order they were added.
    Merge(form, { Found("BRAVO", "10.1.0.21", 0x21), Found("ALPHA", "10.1.0.20", 0x20) });
    ASSERT_EQ(Captions(form), (std::vector<std::string> { "ALPHA - 10.1.0.20", "BRAVO - 10.1.0.21" }));
    ASSERT_EQ(server->childCount(), 3);
    EXPECT_EQ(server->child(0)->text(0), "Zeta printer");
    EXPECT_EQ(server->child(1)->text(0), "Alpha scanner");
    EXPECT_EQ(server->child(2)->text(0), "Mid storage");
    // The comparison returns 0 for two devices and for a server against its own device, so the
    // sort orders only the top level.
    EXPECT_EQ(UDSTreeViewCompare(server->child(0), server->child(1)), 0);
    EXPECT_EQ(UDSTreeViewCompare(server, server->child(0)), 0);
}

TEST_F(ServerTreeMergeTest, BusyMutexLeavesTheTreeUntouched)
{
    TMainFm& form = CreateQuietForm();
    Merge(form, { Found("ALPHA", "10.1.0.20", 0x20) });
    // Had the merge run, this empty list would drop ALPHA; the unchanged captions at the end show
    // it did not.
    SetServerList({});
    std::atomic<bool> held { false };
    std::atomic<bool> release { false };
    std::thread holder([&] {
        std::lock_guard lock(link::ServerListMutex);
        held = true;
        while (!release)
            std::this_thread::yield();
    });
    // Waits until the holder owns the mutex, so UpdateServerTree cannot take it first and pass for
    // the wrong reason.
    while (!held)
        std::this_thread::yield();
    // The merge gives up on a held mutex and returns false at once. Blocking here would hang the
    // test, since the holder is released only after this call.
    EXPECT_FALSE(form.UpdateServerTree());
    release = true;
    holder.join();
    EXPECT_EQ(Captions(form), (std::vector<std::string> { "ALPHA - 10.1.0.20" }));
}

TEST_F(ServerTreeMergeTest, FailedMergeReportsFailureReleasesTheMutexAndKeepsWhatWasDone)
{
    TMainFm& form = CreateQuietForm();
    Merge(form, { Found("ALPHA", "10.1.0.20", 0x20), Found("BRAVO", "10.1.0.21", 0x21) });
    // The hook throws between the drop and the add, as the expectation below shows.
    TServerTree::UpdateServerTreeHookForTests = [] { throw std::runtime_error("merge broke"); };
    SetServerList({ Found("BRAVO", "10.1.0.21", 0x21), Found("DELTA", "10.1.0.23", 0x23) });
    EXPECT_FALSE(form.UpdateServerTree());
    // The drop ran before the failure; the add did not.
    EXPECT_EQ(Captions(form), (std::vector<std::string> { "BRAVO - 10.1.0.21" }));
    EXPECT_TRUE(Traced("merge broke"));
    bool lockedElsewhere = false;
    // The try_lock runs on another thread. A try_lock from the GUI thread, which may still hold
    // the mutex, would not show whether the failed merge released it.
    std::thread other([&] {
        lockedElsewhere = link::ServerListMutex.try_lock();
        if (lockedElsewhere)
            link::ServerListMutex.unlock();
    });
    other.join();
    EXPECT_TRUE(lockedElsewhere);
    TServerTree::UpdateServerTreeHookForTests = nullptr;
    // With the hook cleared, the same list merges fully and DELTA, left out before, is added.
    EXPECT_TRUE(form.UpdateServerTree());
    EXPECT_EQ(Captions(form), (std::vector<std::string> { "BRAVO - 10.1.0.21", "DELTA - 10.1.0.23" }));
}

TEST_F(ServerTreeMergeTest, DeletedNodeClosesItsConnectionParkedInSlotTen)
{
    AddAdapter("10.1.0.5");
    TMainFm& form = CreateQuietForm();
    Merge(form, { Found("ALPHA", "10.1.0.20", 0x20), Found("BRAVO", "10.1.0.21", 0x21) });
    const platform::SocketHandle parked = Net().socket(platform::SocketKind::Tcp);
    const platform::SocketHandle stale = Net().socket(platform::SocketKind::Tcp);
    ASSERT_GT(parked, 0);
    ServerOf(NodeNamed(form, "ALPHA"))->TcpSocket = parked;
    ServerOf(NodeNamed(form, "ALPHA"))->UdpSocketIndex = 0;
    // BRAVO's number is not in the slot: it was closed by someone else and may belong to
    // another socket now, so it must be left alone.
    ServerOf(NodeNamed(form, "BRAVO"))->TcpSocket = stale;
    // Parks ALPHA's socket in the config slot and points ConfigSocketIndex at that slot, as a live
    // configuration connection would be held.
    link::AdapterSocket[link::kConfigSocketSlot].store(parked);
    link::ConfigSocketIndex.store(link::kConfigSocketSlot);

    // The empty pass deletes both nodes. Only ALPHA's number matches the parked slot, so only that
    // socket is closed, and the slot and index are reset.
    Merge(form, {});

    const auto open = Net().openSockets();
    EXPECT_EQ(std::count(open.begin(), open.end(), parked), 0);
    EXPECT_EQ(std::count(open.begin(), open.end(), stale), 1);
    EXPECT_EQ(link::AdapterSocket[link::kConfigSocketSlot].load(), platform::kNoSocket);
    EXPECT_EQ(link::ConfigSocketIndex.load(), 0);
    // The merge left BRAVO's stale socket open, so the test closes it itself.
    Net().closeSocket(stale);
}

TEST_F(ServerTreeMergeTest, OtherThreadsReadCopiesThatTheMergeReplacesSafely)
{
    TMainFm& form = CreateQuietForm();
    const std::vector<link::TDiscoveredServer> first { Found("ALPHA", "10.1.0.20", 0x20),
        Found("BRAVO", "10.1.0.21", 0x21) };
    const std::vector<link::TDiscoveredServer> second { Found("CHARLIE", "10.1.0.22", 0x22) };
    Merge(form, first);
    // ServerDataSnapshot returns copies of the records in tree order; the first copy equals the
    // first node's record.
    const auto snapshot = ServerDataSnapshot();
    ASSERT_EQ(snapshot.size(), 2U);
    EXPECT_EQ(snapshot[0], *ServerOf(form.UDSTreeView->topLevelItem(0)));

    // A reader thread takes copies while the GUI thread deletes and adds records.
    std::atomic<bool> stop { false };
    std::atomic<int> bad { 0 };
    std::atomic<int> reads { 0 };
    std::thread reader([&] {
        while (!stop) {
            for (const ServerData& server : ServerDataSnapshot()) {
                const bool known = (server.Name == "ALPHA" && server.Ip == "10.1.0.20")
                    || (server.Name == "BRAVO" && server.Ip == "10.1.0.21")
                    || (server.Name == "CHARLIE" && server.Ip == "10.1.0.22");
                // A copy counts as bad unless its name and address are one of the three known
                // pairs and its DisplayText is built from those same fields. A record copied while
                // half replaced would fail this.
                bad += known && server.DisplayText == server.Name + " - " + server.Ip ? 0 : 1;
            }
            ++reads;
        }
    });
    // Even rounds merge CHARLIE alone and odd rounds ALPHA and BRAVO, so every round deletes every
    // record and adds new ones while the reader copies.
    for (int round = 0; round < 200; ++round) {
        SetServerList(round % 2 == 0 ? second : first);
        // The merge only tries the mutex, which the reader holds now and then.
        while (!form.UpdateServerTree())
            std::this_thread::yield();
    }
    // Waits for at least ten reader passes, so the check below covers reads made during the
    // merges.
    while (reads.load() < 10)
        std::this_thread::yield();
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
