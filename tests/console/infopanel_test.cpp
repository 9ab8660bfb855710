// The information panel against simulated LAN boards on the in-memory network: the
// labels and values of its groups, the transport each server is asked over, what a
// silent board shows, the panel's shapes, and a tree refresh that deletes the server's
// node while it is being asked.

#include "console/Infopanel.h"
#include "link/Debugprint.h"
#include "link/Transport.h"
#include "tests/support/FakeNet.h"
#include "servertree_fixture.h"
#include "tools/simboard/FakeNetBoard.h"

#include <QAction>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <functional>

using namespace veltrane;
using namespace veltrane::console;
using veltrane::testing::Found;
using veltrane::testing::ServerTreeFixture;

namespace {

// The general record is asked for with the extended opcode.
constexpr uint32_t kGeneralGet = link::OPCODE_GENERAL_EX;

// Tests the information panel against simulated LAN boards attached to the fake network. Board
// builds a board setup, FoundFor builds the matching discovery record, and the fixture's AddBoard
// keeps the board alive until TearDown. ShowServer selects a node and applies the click, and that
// is what makes the form query the board and fill InfoTreeView. Panel, Requests and Logged read
// back the tree lines, the configuration requests the board saw, and the link debug lines. Board
// puts the host number last in the MAC and in the 10.1.0.x address; for example, host 12 gives MAC
// ...:01:0C and IP 10.1.0.12. A wireless board gets the model RX300W and network type 1, and a
// wired one gets RX300 and 0.
simboard::BoardSetup Board(const std::string& name, uint8_t host, bool wireless)
{
    simboard::BoardSetup setup;
    setup.name = name;
    setup.mac = { 0x02, 0x00, 0x00, 0x00, 0x01, host };
    setup.ip = link::Ipv4Address { 10, 1, 0, host };
    setup.gateway = link::Ipv4Address { 10, 1, 0, 1 };
    setup.model = wireless ? "RX300W" : "RX300";
    setup.firmwareVersion = "1.3.0";
    setup.serialName = "SN" + std::to_string(host);
    setup.networkType = wireless ? 1 : 0;
    setup.restartAfterSetMs = -1;
    setup.restartAfterFirmware = false;
    return setup;
}

// The third argument is the board's last MAC byte. The default daemon version is 1.52, which is
// the version the transport test shows is queried; with 1.23 the board is not asked at all.
link::TDiscoveredServer FoundFor(
    const simboard::BoardSetup& setup, const std::string& configdVersion = "1.52")
{
    return Found(setup.name, link::Ipv4ToText(*setup.ip), setup.mac[5], setup.model, configdVersion,
        setup.networkType);
}

// The fixture collects every link debug line into logs_, so a test can check which transport a
// query used and whether a connection failed.
class InfoPanelTest : public ServerTreeFixture {
protected:
    void SetUp() override
    {
        ServerTreeFixture::SetUp();
        // The hook is installed after the base SetUp, so any lines logged while the base sets up
        // are not kept.
        link::SetDebugLogHook([this](const std::string& text) { logs_.push_back(text); });
    }

    void TearDown() override
    {
        // The hook captures this, so it is removed before the fixture and logs_ go away.
        link::SetDebugLogHook({});
        // The boards go before the network they are attached to.
        boards_.clear();
        ServerTreeFixture::TearDown();
    }

    // The main form with an adapter on 10.1.0.0/24 and the panel shown.
    TMainFm& CreatePanelForm()
    {
        AddAdapter("10.1.0.5");
        TMainFm& form = CreateQuietForm();
        // The flag is set first, and the action then applies it, so the panel is actually shown.
        form.HideInformation = false;
        form.Action_InfoDetailExecute();
        return form;
    }

    simboard::SimulatedBoard& AddBoard(const simboard::BoardSetup& setup)
    {
        // Each board is held through a unique_ptr, so the reference returned here stays valid when
        // boards_ grows. It lives until TearDown clears the vector.
        boards_.push_back(std::make_unique<simboard::FakeNetBoard>(Net(), "eth0", setup));
        return boards_.back()->board();
    }

    // Selects the server's node and applies the selection, as the delayed click does.
    static void ShowServer(TMainFm& form, const std::string& name)
    {
        QTreeWidgetItem* node = NodeNamed(form, name);
        ASSERT_NE(node, nullptr) << name;
        Select(form, node);
        form.Action_UDSClickExecute();
    }

    // The information tree, one line per node, indented by level.
    static std::vector<std::string> Panel(const TMainFm& form)
    {
        std::vector<std::string> lines;
        for (QTreeWidgetItemIterator it(form.InfoTreeView); *it != nullptr; ++it) {
            int level = 0;
            // The iterator walks the tree root first, depth first. The depth is found by counting
            // parents: a value under a group under the root is at level 2, so it gets four spaces,
            // as in "    Model Name : RX300".
            for (const QTreeWidgetItem* p = (*it)->parent(); p != nullptr; p = p->parent())
                ++level;
            lines.push_back(
                std::string(static_cast<std::size_t>(level) * 2, ' ') + (*it)->text(0).toStdString());
        }
        return lines;
    }

    // Configuration requests a board received: (transport, opcode) in order.
    static std::vector<std::pair<simboard::BoardTransport, uint32_t>> Requests(
        const simboard::SimulatedBoard& board)
    {
        std::vector<std::pair<simboard::BoardTransport, uint32_t>> requests;
        // Discovery traffic is dropped, so the list holds only the requests made by the panel's
        // query.
        for (const auto& entry : board.requestLog())
            if (!entry.discovery)
                requests.emplace_back(entry.transport, entry.opcode);
        return requests;
    }

    bool Logged(const std::string& part) const
    {
        return std::any_of(logs_.begin(), logs_.end(),
            [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }

    std::vector<std::string> logs_;

private:
    std::vector<std::unique_ptr<simboard::FakeNetBoard>> boards_;
};

TEST(InfoPanelRulesTest, SignalLevelsAndTheNeededTreeHeight)
{
    // The cases pin the signal levels: 0 and below give 0, 1 to 25 give 1, 26 to 51 give 2, 52 to
    // 77 give 3, and 78 and above give 4. For example, -5 gives 0 and 250 gives 4.
    const struct {
        int value;
        int level;
    } levels[] = { { 0, 0 }, { 1, 1 }, { 25, 1 }, { 26, 2 }, { 51, 2 }, { 52, 3 }, { 77, 3 }, { 78, 4 },
        { 100, 4 }, { -5, 0 }, { 250, 4 } };
    for (const auto& c : levels)
        EXPECT_EQ(SignalLevel(c.value), c.level) << c.value;
    // The needed height never falls below 100. Above that it grows by 20 per node: 6 nodes give
    // 160 and 10 nodes give 240.
    const struct {
        int nodes;
        int height;
    } heights[] = { { 0, 100 }, { 2, 100 }, { 3, 100 }, { 6, 160 }, { 10, 240 } };
    for (const auto& c : heights)
        EXPECT_EQ(InfoTreeNeededHeight(c.nodes), c.height) << c.nodes;
}

TEST_F(InfoPanelTest, WirelessBoardFillsTheThreeGroupsWithLabelsValuesAndImages)
{
    TMainFm& form = CreatePanelForm();
    const simboard::BoardSetup setup = Board("LANBOARD-B2", 12, true);
    AddBoard(setup);
    Merge(form, { FoundFor(setup) });
    ShowServer(form, "LANBOARD-B2");

    // The MAC's last byte 12 is shown as 0C, and DHCP off shows as "(Static IP)". Lease time 0 is
    // written in the singular, "0 second".
    EXPECT_EQ(Panel(form),
        (std::vector<std::string> { "LANBOARD-B2", "  LAN board Information", "    Model Name : RX300W",
            "    Firmware Version : 1.3.0", "    Serial Number : SN12", "    MAC Address : 02:00:00:00:01:0C",
            "  TCP/IP Status", "    IP Address : 10.1.0.12 (Static IP)", "    Subnet Mask : 255.255.255.0",
            "    Default Gateway : 10.1.0.1", "    DHCP Server : 0.0.0.0", "    Lease Time : 0 second",
            "  Wireless LAN Status", "    SSID : veltrane-lab", "    BSSID : 02:AA:00:00:01:0C",
            "    ChannelNo : 6", "    Network Type : Infrastructure", "    Link Quality : Excellent",
            "    Signal Strength : Good", "    Security System : None" }));
    QTreeWidgetItem* root = form.InfoTreeView->topLevelItem(0);
    EXPECT_EQ(NodeImageIndex(root), kInfoRootImage);
    EXPECT_EQ(NodeImageIndex(root->child(0)), kInfoGeneralImage);
    EXPECT_EQ(NodeImageIndex(root->child(1)), kInfoTcpIpImage);
    EXPECT_EQ(NodeImageIndex(root->child(2)), kInfoWirelessImage);
    // The images follow SignalLevel: link quality is at level 4 and signal strength at level 3,
    // counted from kInfoSignalImageFirst.
    EXPECT_EQ(NodeImageIndex(root->child(2)->child(kLinkQualityChild)), kInfoSignalImageFirst + 4);
    EXPECT_EQ(NodeImageIndex(root->child(2)->child(kSignalStrengthChild)), kInfoSignalImageFirst + 3);
    EXPECT_TRUE(root->isExpanded());
    EXPECT_TRUE(root->child(0)->isExpanded());
    EXPECT_TRUE(root->child(1)->isExpanded());
    EXPECT_TRUE(root->child(2)->isExpanded());
    // Once the query has finished, the actions are enabled for the server and the window takes
    // input again.
    EXPECT_TRUE(form.Action_Goto->isEnabled());
    EXPECT_TRUE(form.Action_Configure->isEnabled());
    EXPECT_TRUE(form.isEnabled());
}

TEST_F(InfoPanelTest, JapaneseLabelsComeFromTheJapaneseSet)
{
    TMainFm& form = CreatePanelForm();
    const simboard::BoardSetup setup = Board("LANBOARD-A1", 11, false);
    AddBoard(setup);
    Merge(form, { FoundFor(setup) });
    // The labels are fixed when the panel is filled, so Japanese is switched on only around
    // ShowServer. The language is then put back so later lines read English.
    UiLanguage = "Japanese";
    ShowServer(form, "LANBOARD-A1");
    UiLanguage = "English";
    const auto panel = Panel(form);
    // A wired board gives 12 lines: the root, then 2 groups with 4 and 5 values under them.
    ASSERT_EQ(panel.size(), 12U);
    EXPECT_EQ(panel[1], "  " + std::string(UiTexts[202]));
    EXPECT_EQ(panel[2], "    " + std::string(UiTexts[203]) + "RX300");
    EXPECT_EQ(panel[6], "  " + std::string(UiTexts[207]));
    EXPECT_EQ(panel[11], "    " + std::string(UiTexts[212]) + "0 second");
}

TEST_F(InfoPanelTest, TransportFollowsLocationAndDaemonVersion)
{
    TMainFm& form = CreatePanelForm();
    const simboard::BoardSetup setup = Board("LANBOARD-A1", 11, false);
    simboard::SimulatedBoard& board = AddBoard(setup);
    using simboard::BoardTransport;
    // On this subnet with daemon 1.52, the board gets one TCP request for each record. From
    // another subnet, UDP is used and each record is requested three times. With daemon 1.23
    // nothing is requested, though the log still names UDP.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> localAddresses;
        std::string version;
        std::vector<std::pair<BoardTransport, uint32_t>> requests;
        const char* logLine;
    } cases[] = {
        { "this subnet, daemon 1.52: TCP", { { "10.1.0.5", "255.255.255.0" } }, "1.52",
            { { BoardTransport::Tcp, kGeneralGet }, { BoardTransport::Tcp, link::OPCODE_TCPIP_STATUS } },
            "10.1.0.11 : Use TCP to ShowInfoDetail sk=" },
        { "other subnet: UDP through the server's adapter", { { "10.7.0.1", "255.255.255.0" } }, "1.52",
            { { BoardTransport::Udp, kGeneralGet }, { BoardTransport::Udp, kGeneralGet },
                { BoardTransport::Udp, kGeneralGet }, { BoardTransport::Udp, link::OPCODE_TCPIP_STATUS },
                { BoardTransport::Udp, link::OPCODE_TCPIP_STATUS },
                { BoardTransport::Udp, link::OPCODE_TCPIP_STATUS } },
            "10.1.0.11 : Use UDP to ShowInfoDetail sk=0" },
        { "this subnet, daemon 1.23: not asked", { { "10.1.0.5", "255.255.255.0" } }, "1.23", {},
            "10.1.0.11 : Use UDP to ShowInfoDetail sk=0" },
    };
    for (const auto& c : cases) {
        // The tree is emptied first, so the next Merge makes a fresh node carrying this case's
        // daemon version.
        Merge(form, {});
        veltrane::testing::SetLocalAddresses(c.localAddresses);
        Merge(form, { FoundFor(setup, c.version) });
        board.clearRequestLog();
        logs_.clear();
        ShowServer(form, "LANBOARD-A1");
        EXPECT_EQ(Requests(board), c.requests) << c.name;
        EXPECT_TRUE(Logged(c.logLine)) << c.name;
        // The connection lives only for the query.
        EXPECT_EQ(link::AdapterSocket[link::kConfigSocketSlot].load(), platform::kNoSocket) << c.name;
        EXPECT_EQ(link::ConfigSocketIndex.load(), 0) << c.name;
        EXPECT_EQ(ServerOf(NodeNamed(form, "LANBOARD-A1"))->TcpSocket, 0) << c.name;
        if (c.requests.empty()) {
            // The panel keeps what it showed: here its empty shape.
            EXPECT_EQ(Panel(form), (std::vector<std::string> { "Pendrake" })) << c.name;
        } else {
            EXPECT_EQ(Panel(form).at(2), "    Model Name : RX300") << c.name;
        }
    }
    // Every case has now run, and no TCP socket may still be open on the fake network.
    for (const platform::SocketHandle s : Net().openSockets())
        EXPECT_NE(Net().socketInfo(s)->kind, platform::SocketKind::Tcp) << "a TCP connection was left open";
}

TEST_F(InfoPanelTest, UnreachableLocalServerIsLoggedAndLeavesThePanel)
{
    TMainFm& form = CreatePanelForm();
    // Nothing listens at this address: the connection fails and the server is not asked.
    Merge(form, { Found("GHOST", "10.1.0.77", 0x77) });
    ShowServer(form, "GHOST");
    EXPECT_TRUE(Logged("OpenSocketTCPIP Fail 10.1.0.77 : ")) << "no failure line";
    EXPECT_TRUE(Logged("10.1.0.77 : Use UDP to ShowInfoDetail sk=0"));
    EXPECT_EQ(Panel(form), (std::vector<std::string> { "Pendrake" }));
    // The window is enabled again even though the query failed.
    EXPECT_TRUE(form.isEnabled());
}

TEST_F(InfoPanelTest, SilentBoardShowsQuestionMarksAndIsAskedNothingMore)
{
    TMainFm& form = CreatePanelForm();
    const simboard::BoardSetup setup = Board("LANBOARD-B2", 12, true);
    simboard::SimulatedBoard& board = AddBoard(setup);
    Merge(form, { FoundFor(setup) });
    // The board drops its first 1000 requests, so it ignores every request this test sends.
    board.faults().dropFirst = 1000;
    ShowServer(form, "LANBOARD-B2");

    EXPECT_EQ(Panel(form),
        (std::vector<std::string> { "LANBOARD-B2", "  LAN board Information", "    Model Name : ?",
            "    Firmware Version : ?", "    Serial Number : ?", "    MAC Address : ?", "  TCP/IP Status",
            "    IP Address : ?", "    Subnet Mask : ?", "    Default Gateway : ?", "    DHCP Server : ?",
            "    Lease Time : ?", "  Wireless LAN Status", "    SSID : ?", "    BSSID : ?",
            "    ChannelNo : ?", "    Network Type : ?", "    Link Quality : ?", "    Signal Strength : ?",
            "    Security System : ?" }));
    const auto requests = Requests(board);
    ASSERT_FALSE(requests.empty());
    // Every request is a general request, possibly sent more than once. A general request that
    // fails stops the query before the other records are asked for.
    for (const auto& [transport, opcode] : requests)
        EXPECT_EQ(opcode, kGeneralGet) << "a request after the failed one";
}

TEST_F(InfoPanelTest, ValuesAsTheyAreShownFromAScriptedServer)
{
    TMainFm& form = CreatePanelForm();
    // A server on another subnet answering over UDP with records the test sets.
    const auto found = Found("SCRIPTED", "10.2.0.40", 0x40, "RX300W", "1.52", 1);
    link::TGeneralConfig general;
    general.ModelName = "RX300W";
    link::TTcpIpConfig tcpIp;
    link::TWirelessConfig wireless;
    // The peer captures the three records by reference, so changes made to them before each
    // ShowServer show up in the next reply.
    Net().addUdpPeer("eth0", 0x0A020028u, link::kServerUdpPort, [&](const platform::FakeDatagram& d) {
        std::vector<platform::FakeReply> replies;
        link::TRequestHeader header;
        // A datagram of the wrong size, one that does not unpack, or one for another server Id
        // gets no reply at all.
        if (d.bytes.size() != link::TRequestHeader::kSize || !header.unpack(d.bytes)
            || header.ServerId != found.Id)
            return replies;
        std::vector<uint8_t> payload;
        auto take = [&payload](const auto& record) {
            const auto packed = record.packed();
            payload.assign(packed.begin(), packed.end());
        };
        if (header.Opcode == kGeneralGet)
            take(general);
        else if (header.Opcode == link::OPCODE_TCPIP_STATUS)
            take(tcpIp);
        else if (header.Opcode == link::OPCODE_WIRELESS)
            take(wireless);
        else
            return replies;
        // The reply header repeats the request's Id, opcode and direction, and the packed record
        // follows right after the header bytes.
        link::TReplyHeader reply;
        reply.ServerId = header.ServerId;
        reply.Opcode = header.Opcode;
        reply.Direction = header.Direction;
        std::vector<uint8_t> bytes(link::TReplyHeader::kSize + payload.size());
        reply.pack(bytes);
        std::copy(payload.begin(), payload.end(), bytes.begin() + link::TReplyHeader::kSize);
        platform::FakeReply answer;
        answer.bytes = std::move(bytes);
        replies.push_back(std::move(answer));
        return replies;
    });
    Merge(form, { found });

    auto child = [&form](int group, int index) {
        return form.InfoTreeView->topLevelItem(0)->child(group)->child(index);
    };
    const struct {
        int value;
        const char* word;
    } signal[] = { { 0, "Not available" }, { 25, "Bad" }, { 26, "Fair" }, { 77, "Good" }, { 78, "Excellent" },
        { 100, "Excellent" } };
    // Link quality and signal strength get the same value, so both lines should show the same word
    // and image. For example, 77 gives "Good" and level 3.
    for (const auto& c : signal) {
        wireless.LinkQuality = c.value;
        wireless.SignalStrength = c.value;
        ShowServer(form, "SCRIPTED");
        const int image = kInfoSignalImageFirst + SignalLevel(c.value);
        EXPECT_EQ(child(2, kLinkQualityChild)->text(0).toStdString(), std::string("Link Quality : ") + c.word)
            << c.value;
        EXPECT_EQ(
            child(2, kSignalStrengthChild)->text(0).toStdString(), std::string("Signal Strength : ") + c.word)
            << c.value;
        EXPECT_EQ(NodeImageIndex(child(2, kLinkQualityChild)), image) << c.value;
        EXPECT_EQ(NodeImageIndex(child(2, kSignalStrengthChild)), image) << c.value;
    }
    const struct {
        int32_t security;
        const char* text;
    } security[] = { { 1, "WEP" }, { 2, "WPA-PSK" }, { 3, "None" }, { 4, "WPA2-PSK" }, { 0, "None" } };
    // Security 1 shows WEP, 2 WPA-PSK and 4 WPA2-PSK, while both 3 and 0 show None.
    for (const auto& c : security) {
        wireless.Security = c.security;
        ShowServer(form, "SCRIPTED");
        EXPECT_EQ(child(2, 6)->text(0).toStdString(), std::string("Security System : ") + c.text)
            << c.security;
    }
    const struct {
        int32_t lease;
        uint8_t dhcp;
        uint8_t dhcpFailed;
        const char* address;
        const char* leaseText;
    } leases[] = {
        { 0, 0, 0, "IP Address : 10.2.0.40 (Static IP)", "Lease Time : 0 second" },
        { 86400, 1, 0, "IP Address : 10.2.0.40 (DHCP)", "Lease Time : 86400 seconds" },
        { 3600, 1, 1, "IP Address : 10.2.0.40 (DHCP Failed)", "Lease Time : 3600 seconds" },
    };
    tcpIp.Ip = { 10, 2, 0, 40 };
    // DHCP off shows "(Static IP)", DHCP on shows "(DHCP)", and DHCP on with the failed flag shows
    // "(DHCP Failed)". The unit is "second" for 0 and "seconds" for any other lease.
    for (const auto& c : leases) {
        tcpIp.LeaseTime = c.lease;
        tcpIp.DhcpOn = c.dhcp;
        tcpIp.DhcpFailed = c.dhcpFailed;
        ShowServer(form, "SCRIPTED");
        EXPECT_EQ(child(1, 0)->text(0).toStdString(), c.address) << c.lease;
        EXPECT_EQ(child(1, 4)->text(0).toStdString(), c.leaseText) << c.lease;
    }
    // NetworkMode 1 shows Ad Hoc. Earlier lines showed Infrastructure while the record kept its
    // default mode.
    wireless.NetworkMode = 1;
    ShowServer(form, "SCRIPTED");
    EXPECT_EQ(child(2, 3)->text(0), "Network Type : Ad Hoc");
}

TEST_F(InfoPanelTest, PanelShapeFollowsTheShownServer)
{
    TMainFm& form = CreatePanelForm();
    const simboard::BoardSetup wired = Board("WIRED", 11, false);
    const simboard::BoardSetup wireless = Board("WIRELESS", 12, true);
    AddBoard(wired);
    AddBoard(wireless);
    Merge(form, { FoundFor(wired), FoundFor(wireless) });
    auto groups = [&form] {
        std::vector<std::string> texts;
        QTreeWidgetItem* root = form.InfoTreeView->topLevelItem(0);
        for (int i = 0; i < root->childCount(); ++i)
            texts.push_back(root->child(i)->text(0).toStdString());
        return texts;
    };
    const std::vector<std::string> two { "LAN board Information", "TCP/IP Status" };
    const std::vector<std::string> three { "LAN board Information", "TCP/IP Status", "Wireless LAN Status" };
    ShowServer(form, "WIRED");
    EXPECT_EQ(groups(), two);
    ShowServer(form, "WIRELESS");
    EXPECT_EQ(groups(), three);
    ShowServer(form, "WIRED");
    EXPECT_EQ(groups(), two);

    // Two servers of one name share the shape: group 3 comes and goes in place.
    Merge(form, {});
    simboard::BoardSetup twinWired = Board("TWIN", 21, false);
    simboard::BoardSetup twinWireless = Board("TWIN", 22, true);
    AddBoard(twinWired);
    AddBoard(twinWireless);
    Merge(form, { FoundFor(twinWired), FoundFor(twinWireless) });
    Select(form, form.UDSTreeView->topLevelItem(0));
    form.Action_UDSClickExecute();
    QTreeWidgetItem* general = form.InfoTreeView->topLevelItem(0)->child(0);
    EXPECT_EQ(groups(), two);
    Select(form, form.UDSTreeView->topLevelItem(1));
    form.Action_UDSClickExecute();
    EXPECT_EQ(groups(), three);
    EXPECT_EQ(form.InfoTreeView->topLevelItem(0)->child(0), general) << "the tree was rebuilt";
    Select(form, form.UDSTreeView->topLevelItem(0));
    form.Action_UDSClickExecute();
    EXPECT_EQ(groups(), two);
    EXPECT_EQ(form.InfoTreeView->topLevelItem(0)->child(0), general) << "the tree was rebuilt";
}

TEST_F(InfoPanelTest, TreeRefreshDuringTheQueryDeletesTheNodeSafely)
{
    TMainFm& form = CreatePanelForm();
    const simboard::BoardSetup setup = Board("LANBOARD-A1", 11, false);
    simboard::SimulatedBoard& board = AddBoard(setup);
    Merge(form, { FoundFor(setup) });
    bool enabledDuringQuery = true;
    platform::SocketHandle connection = platform::kNoSocket;
    bool refreshed = false;
    // The observer acts only on the first general request. From inside the query it records
    // whether the window was enabled and which socket was open. It then queues a refresh that
    // empties the server list and the tree, and the query's own wait runs that refresh.
    board.setRequestObserver([&](const simboard::RequestLogEntry& entry) {
        if (refreshed || entry.opcode != kGeneralGet)
            return;
        refreshed = true;
        enabledDuringQuery = form.isEnabled();
        connection = link::AdapterSocket[link::kConfigSocketSlot].load();
        // The discovery thread's refresh, run by the query's wait: the server is gone.
        QMetaObject::invokeMethod(
            &form,
            [&form] {
                SetServerList({});
                form.UpdateServerTree();
            },
            Qt::QueuedConnection);
    });

    ShowServer(form, "LANBOARD-A1");

    ASSERT_TRUE(refreshed);
    // The window must be disabled while the query runs, and enabled again once it ends, even
    // though the node was deleted.
    EXPECT_FALSE(enabledDuringQuery) << "the window took input during the query";
    EXPECT_TRUE(form.isEnabled());
    EXPECT_EQ(form.UDSTreeView->topLevelItemCount(), 0);
    EXPECT_EQ(Panel(form), (std::vector<std::string> { "Pendrake" }));
    // Only the first general request went out: the query stopped once its server was gone.
    EXPECT_EQ(Requests(board),
        (std::vector<std::pair<simboard::BoardTransport, uint32_t>> {
            { simboard::BoardTransport::Tcp, kGeneralGet } }));
    ASSERT_GT(connection, platform::kNoSocket);
    // The socket seen during the query must no longer exist on the fake network.
    EXPECT_FALSE(Net().socketInfo(connection).has_value()) << "the query's connection was left open";
    EXPECT_EQ(link::AdapterSocket[link::kConfigSocketSlot].load(), platform::kNoSocket);
    EXPECT_EQ(link::ConfigSocketIndex.load(), 0);
    // The observer captures this test's locals, so it is removed before they go away.
    board.setRequestObserver({});
}

TEST_F(InfoPanelTest, HiddenPanelAsksNothingAndDevicesOnlySetTheirMenu)
{
    AddAdapter("10.1.0.5");
    TMainFm& form = CreateQuietForm();
    // A quiet form starts with the panel hidden.
    ASSERT_TRUE(form.HideInformation);
    const simboard::BoardSetup setup = Board("LANBOARD-A1", 11, false);
    simboard::SimulatedBoard& board = AddBoard(setup);
    Merge(form, { FoundFor(setup) });
    ShowServer(form, "LANBOARD-A1");
    // With the panel hidden, the board is never asked, but Go to is still enabled for the server.
    EXPECT_TRUE(Requests(board).empty());
    EXPECT_TRUE(form.Action_Goto->isEnabled());

    QTreeWidgetItem* device = AddDevice(NodeNamed(form, "LANBOARD-A1"), "PRINTER - Maker - Model");
    Select(form, device);
    form.Action_UDSClickExecute();
    // A device node disables Go to and Configure and hides the connect and disconnect items.
    EXPECT_FALSE(form.Action_Goto->isEnabled());
    EXPECT_FALSE(form.Action_Configure->isEnabled());
    EXPECT_FALSE(form.MItem_Connect->isVisible());
    EXPECT_FALSE(form.MItem_Disconnect->isVisible());
}

TEST_F(InfoPanelTest, ShownPanelLeavesTheTreeTheHeightItsNodesNeed)
{
    TMainFm& form = CreateQuietForm();
    ASSERT_TRUE(form.HideInformation);
    // Four servers plus the two devices added below make 6 nodes, and InfoTreeNeededHeight(6) is
    // 160.
    Merge(form,
        { Found("A", "10.1.0.20", 0x20), Found("B", "10.1.0.21", 0x21), Found("C", "10.1.0.22", 0x22),
            Found("D", "10.1.0.23", 0x23) });
    AddDevice(NodeNamed(form, "A"), "device 1");
    AddDevice(NodeNamed(form, "A"), "device 2");
    // The window is made tall enough to hold the needed tree height. The frame is subtracted on
    // both sides before comparing.
    form.resize(form.width(), 900);
    form.HideInformation = false;
    form.Action_InfoDetailExecute();
    EXPECT_EQ(form.UDSTreeViewHeight() - 2 * form.UDSTreeView->frameWidth(), 160);

    form.HideInformation = true;
    form.Action_InfoDetailExecute();
    // A goes with its two devices: two nodes are left.
    Merge(form, { Found("B", "10.1.0.21", 0x21), Found("C", "10.1.0.22", 0x22) });
    form.HideInformation = false;
    form.Action_InfoDetailExecute();
    EXPECT_EQ(form.UDSTreeViewHeight() - 2 * form.UDSTreeView->frameWidth(), 100);
}

// A panel shown from the start used to take the stored tree height of a session with the
// panel hidden, where the tree filled the window, and was left a strip a few pixels high.
TEST_F(InfoPanelTest, PanelShownAtStartIsAsHighAsWhenShownLater)
{
    // The window height, tree height and hidden flag are stored before the form is made, because
    // the form reads them when it starts. EndProgram closes and frees the form, so each call
    // starts from the stored values.
    const auto panelHeight = [this](const std::string& windowHeight, const std::string& treeHeight,
                                 bool hiddenAtStart) {
        SetUserValue("MainForm Height", windowHeight);
        SetUserValue("UDSTreeView Height", treeHeight);
        SetUserValue("Hide Information", hiddenAtStart ? "1" : "0");
        TMainFm& form = CreateQuietForm();
        Merge(form, { Found("A", "10.1.0.20", 0x20) });
        if (hiddenAtStart) {
            form.HideInformation = false;
            form.Action_InfoDetailExecute();
        }
        Select(form, NodeNamed(form, "A"));
        form.Action_UDSClickExecute();
        const int height = form.InfoTreeView->height();
        EndProgram();
        return height;
    };
    // A first start (nothing stored), and a start after a session with the panel hidden.
    // Showing a hidden panel first takes the splitter's height from the tree.
    const int fresh = panelHeight("", "", false);
    // The panel may differ by at most the splitter's height, which is taken from the tree when a
    // hidden panel is shown.
    EXPECT_NEAR(fresh, panelHeight("", "", true), TMainFm::kSplitterHeight);
    // A session with the panel hidden is run and ended, so the heights it saves can be read back.
    SetUserValue("Hide Information", "1");
    CreateQuietForm();
    EndProgram();
    const std::string hiddenWindow = UserValue("MainForm Height");
    const std::string hiddenTree = UserValue("UDSTreeView Height");
    const int afterHiddenSession = panelHeight(hiddenWindow, hiddenTree, false);
    EXPECT_NEAR(afterHiddenSession, panelHeight(hiddenWindow, hiddenTree, true), TMainFm::kSplitterHeight);
    // Even after a hidden session, the panel must leave the tree at least the height one node
    // needs.
    EXPECT_GE(afterHiddenSession, InfoTreeNeededHeight(1));
}

} // namespace
