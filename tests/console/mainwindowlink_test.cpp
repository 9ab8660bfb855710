// The main window through the interface later subsystems use: copies that outlive the
// nodes, reselection by MAC, and the tree's nodes as records.

#include "console/Mainwindowlink.h"
#include "servertree_fixture.h"

#include <QTreeWidget>

using namespace veltrane;
using namespace veltrane::console;
using veltrane::testing::Found;
using veltrane::testing::ServerTreeFixture;

namespace {

// Each test builds a quiet form from the fixture and reaches it only through a MainWindowLink
// reference. It fills the server tree with Merge calls of Found records and selects nodes through
// the fixture before asking the link for identities, sockets or node lists. A later Merge replaces
// the tree's servers, so the tests use it to delete or re-create nodes under a held selection.
class MainWindowLinkTest : public ServerTreeFixture { };

// A configuration window keeps the selected server's identity across its waits, while a
// tree refresh may delete the node.
TEST_F(MainWindowLinkTest, SelectedIdentityIsACopyThatOutlivesItsNode)
{
    TMainFm& form = CreateQuietForm();
    MainWindowLink& window = form;
    // The third argument of Found ends the MAC text: 0x20 reads back as "02:00:00:00:01:20".
    Merge(form, { Found("A", "10.1.0.20", 0x20, "RX300", "1.52", 1) });
    // Nothing is selected yet, so the optional is empty.
    EXPECT_FALSE(window.SelectedServerIdentity());
    Select(form, NodeNamed(form, "A"));
    const std::optional<ServerIdentity> identity = window.SelectedServerIdentity();
    ASSERT_TRUE(identity);
    // An empty merge removes node A, yet the copy taken above must still hold every field.
    Merge(form, {});
    ASSERT_EQ(NodeNamed(form, "A"), nullptr);
    EXPECT_EQ(identity->Name, "A");
    EXPECT_EQ(identity->Ip, "10.1.0.20");
    EXPECT_EQ(identity->MacText, "02:00:00:00:01:20");
    EXPECT_EQ(identity->Location, LOCATION_LOCAL);
    EXPECT_EQ(identity->ConfigdVersion, "1.52");
    EXPECT_EQ(identity->NetworkType, 1);
    EXPECT_EQ(identity->UsbPortCount, 2);
    // With its node gone, the selection is gone as well.
    EXPECT_FALSE(window.SelectedServerIdentity());

    // A device node is no server.
    Merge(form, { Found("B", "10.1.0.21", 0x21) });
    // The selection is B's device child, not B, so no identity comes back.
    Select(form, AddDevice(NodeNamed(form, "B"), "PRINTER - Maker - Model"));
    EXPECT_FALSE(window.SelectedServerIdentity());
}

TEST_F(MainWindowLinkTest, ServerIsFoundAgainByMacAfterItsAddressChanged)
{
    TMainFm& form = CreateQuietForm();
    MainWindowLink& window = form;
    Merge(form, { Found("A", "10.1.0.20", 0x20), Found("B", "10.1.0.21", 0x21) });
    Select(form, NodeNamed(form, "A"));
    const std::string mac = window.SelectedServerIdentity()->MacText;
    EXPECT_TRUE(window.SetServerTcpSocket(mac, 42));
    EXPECT_EQ(window.SelectedServerIdentity()->TcpSocket, 42);

    // The same MAC with a new address; the selection must be found again by MAC.
    Merge(form, { Found("A", "10.1.0.99", 0x20), Found("B", "10.1.0.21", 0x21) });
    EXPECT_TRUE(window.ReselectServer(mac));
    ASSERT_TRUE(window.SelectedServerIdentity());
    EXPECT_EQ(window.SelectedServerIdentity()->Ip, "10.1.0.99");
    // The new node starts without the old one's connection.
    EXPECT_EQ(window.SelectedServerIdentity()->TcpSocket, 0);

    // An unknown MAC fails, and the failed reselect leaves nothing selected.
    EXPECT_FALSE(window.ReselectServer("02:00:00:00:01:77"));
    EXPECT_FALSE(window.SelectedServerIdentity());
    EXPECT_FALSE(window.SetServerTcpSocket("02:00:00:00:01:77", 5));
}

TEST_F(MainWindowLinkTest, NodesComeAsRecordsInTreeOrder)
{
    TMainFm& form = CreateQuietForm();
    MainWindowLink& window = form;
    // B is merged before A, yet the records come back with A first.
    Merge(form, { Found("B", "10.1.0.21", 0x21), Found("A", "10.1.0.20", 0x20) });
    AddDevice(NodeNamed(form, "B"), "device 1");
    AddDevice(NodeNamed(form, "B"), "device 2");
    std::vector<std::string> names;
    for (const ServerIdentity& server : window.ServerNodes())
        names.push_back(server.Name);
    EXPECT_EQ(names, (std::vector<std::string> { "A", "B" }));
    // Each device record holds its server's MAC, its index under that server from 0, and its text.
    EXPECT_EQ(window.DeviceNodes(),
        (std::vector<DeviceNodeInfo> {
            { "02:00:00:00:01:21", 0, "device 1" }, { "02:00:00:00:01:21", 1, "device 2" } }));
}

} // namespace
