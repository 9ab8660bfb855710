// The configuration window as a whole: what a use loads and in which order, which pages
// it shows, that loads never enable Apply, that a failed load leaves nothing of an
// earlier server, and that every way of closing logs out.

#include "config_fixture.h"
#include "console/Ippanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>

#include <set>

namespace veltrane::testing {
namespace {

using link::OPCODE_GENERAL_EX;
using link::OPCODE_LOGOUT;
using link::OPCODE_PROTOCOL;
using link::OPCODE_PROTOCOL_EX;
using link::OPCODE_TCPIP;
using link::OPCODE_WIRELESS;

// ConfigTest provides boards, targets and the opened form; this fixture adds only a view of which
// pages are shown.
class VeltraneFormTest : public ConfigTest {
protected:
    // Walks the tabs in order and keeps the object names of the visible ones, so both the set and
    // the order of shown pages are compared.
    static std::vector<std::string> ShownTabs(const config::TVeltraneForm& form)
    {
        std::vector<std::string> tabs;
        for (int i = 0; i < form.PageControl->count(); ++i)
            if (form.PageControl->isTabVisible(i))
                tabs.push_back(form.PageControl->widget(i)->objectName().toStdString());
        return tabs;
    }
};

// A board of network type 1 over TCP; the values set here differ from its defaults, so each field
// shown proves it came from the board.
TEST_F(VeltraneFormTest, AWirelessBoardIsReadInTheLoadingOrderAndEveryVisiblePageFilled)
{
    simboard::BoardSetup setup = Board(20, "LANBOARD-A", 1);
    simboard::SimulatedBoard& board = AddBoard(setup);
    board.protocol().PrintDataTimeout = 120;
    board.protocol().RawPort1 = 9100;
    board.tcpIpSettings().Gateway = { 10, 0, 0, 254 };
    board.wireless().Security = 4;
    config::ConfigTarget target = TargetFor(setup);
    UseTcp(target);

    config::TVeltraneForm& form = Open(target);
    // Five records are read at open: general, TCP/IP, wireless, protocol, then TCP/IP a second
    // time.
    EXPECT_EQ(Opcodes(board),
        (std::vector<uint32_t> { OPCODE_GENERAL_EX, OPCODE_TCPIP, OPCODE_WIRELESS, OPCODE_PROTOCOL_EX, OPCODE_TCPIP }));
    // Network type 1 shows the wireless page between General and Protocol.
    EXPECT_EQ(ShownTabs(form), (std::vector<std::string> { "GeneralTabSt", "WirelessTabSt", "ProtocolTabSt",
                                   "UserAccountTabSt", "MaintainTabSt" }));
    EXPECT_EQ(form.ServerNameEdit->text(), "LANBOARD-A");
    EXPECT_EQ(form.WorkgroupEdit->text(), "WORKGROUP");
    EXPECT_EQ(form.CurrentIPText->text(), "10.0.0.20");
    EXPECT_EQ(form.StaticIPPanel->GetIPStr(), "10.0.0.20");
    EXPECT_EQ(form.GatewayPanel->GetIPStr(), "10.0.0.254");
    EXPECT_TRUE(form.StaticIPRadioBtn->isChecked());
    EXPECT_EQ(form.WSSIDLEdit->text(), "veltrane-lab");
    EXPECT_EQ(form.WSecurityComboBox->currentText(), "WPA2-PSK");
    EXPECT_EQ(form.Port1Edit->text(), "9100");
    // The second port field holds the print data timeout of 120, and its label names it so.
    EXPECT_EQ(form.Port2Edit->text(), "120");
    EXPECT_EQ(form.StaticText62->text(), "Timeout for print data : ");
    EXPECT_TRUE(form.EnableLPRCheckBox->isChecked());
    EXPECT_EQ(form.UserEdit->text(), "admin");
    // Filling controls from loaded records must not count as a change.
    EXPECT_FALSE(form.ApplyBtn->isEnabled()) << "a load enabled Apply";
    // A hidden note means that page's record loaded.
    for (QLabel* note : { form.GeneralLoadNote, form.TcpIpLoadNote, form.WirelessLoadNote, form.ProtocolLoadNote })
        EXPECT_TRUE(note->isHidden()) << note->objectName().toStdString();

    // Selecting the General page again reads nothing more.
    form.PageControl->setCurrentWidget(form.ProtocolTabSt);
    form.PageControl->setCurrentWidget(form.GeneralTabSt);
    // Still five requests: going back to a page uses what was read at open.
    EXPECT_EQ(Opcodes(board).size(), 5u);
    form.close();
    // Closing ends with a logout as the last request.
    EXPECT_EQ(Opcodes(board).back(), OPCODE_LOGOUT);
}

// Without UseTcp the target keeps its UDP socket.
TEST_F(VeltraneFormTest, OverUdpTheSameRecordsAreAskedForInTheSameOrder)
{
    simboard::BoardSetup setup = Board(20, "LANBOARD-U", 1);
    simboard::SimulatedBoard& board = AddBoard(setup);
    config::ConfigTarget target = TargetFor(setup);
    target.ConfigSocketIndex = 0; // the adapter the board was found on
    config::TVeltraneForm& form = Open(target);
    // Each query goes out as three copies over UDP; the board logs every copy.
    std::vector<uint32_t> requests = Opcodes(board);
    // std::unique drops only adjacent repeats, so three copies of each of the five queries
    // (fifteen entries) collapse to five, while the two TCP/IP reads, apart from each other, both
    // stay.
    requests.erase(std::unique(requests.begin(), requests.end()), requests.end());
    EXPECT_EQ(requests,
        (std::vector<uint32_t> { OPCODE_GENERAL_EX, OPCODE_TCPIP, OPCODE_WIRELESS, OPCODE_PROTOCOL_EX, OPCODE_TCPIP }));
    // Every logged copy, not only those kept above, must have come over UDP.
    for (const auto& entry : board.requestLog())
        EXPECT_EQ(entry.transport, simboard::BoardTransport::Udp);
    EXPECT_EQ(form.ServerNameEdit->text(), "LANBOARD-U");
    EXPECT_FALSE(form.ApplyBtn->isEnabled());
}

// With the language set to Japanese, tab, button, label and list item texts come from the Japanese
// captions instead of the form's own English ones.
TEST_F(VeltraneFormTest, JapaneseCaptionsReplaceTheFormsOwn)
{
    console::UiLanguage = "Japanese";
    simboard::BoardSetup setup = Board(20, "LANBOARD-J", 1);
    AddBoard(setup);
    config::ConfigTarget target = TargetFor(setup);
    UseTcp(target);
    config::TVeltraneForm& form = Open(target);
    EXPECT_EQ(form.PageControl->tabText(form.PageControl->indexOf(form.GeneralTabSt)), QString::fromUtf8("全般"));
    EXPECT_EQ(form.ApplyBtn->text(), QString::fromUtf8("適用"));
    EXPECT_EQ(form.StaticText62->text(), QString::fromUtf8("プリントタイムアウト時間："));
    EXPECT_EQ(form.WNetworkTypeComboBox->itemText(1), QString::fromUtf8("アドホック"));
    EXPECT_EQ(form.WSecurityComboBox->itemText(0), QString::fromUtf8("なし"));
}

// The target's copied location and the board's network type decide which pages show and whether
// the wireless record is read at all.
TEST_F(VeltraneFormTest, PagesFollowTheCopiedLocationAndNetworkType)
{
    const struct {
        const char* name;
        const char* location;
        uint32_t networkType;
        std::vector<std::string> tabs;
        bool wirelessRead;
    } cases[] = {
        { "another subnet: General only", "2", 1, { "GeneralTabSt" }, true },
        { "location never set counts as another subnet", "0", 0, { "GeneralTabSt" }, false },
        { "wired", "1", 0, { "GeneralTabSt", "ProtocolTabSt", "UserAccountTabSt", "MaintainTabSt" }, false },
        { "network type 2: read, page hidden", "3", 2,
            { "GeneralTabSt", "ProtocolTabSt", "UserAccountTabSt", "MaintainTabSt" }, true },
    };
    // Counter so each case adds a new board.
    int host = 30;
    for (const auto& c : cases) {
        simboard::BoardSetup setup = Board(++host, "B", c.networkType);
        simboard::SimulatedBoard& board = AddBoard(setup);
        config::ConfigTarget target = TargetFor(setup);
        // The location comes from the target, not the board, so one kind of board can be seen as
        // local or as on another subnet.
        target.Location = c.location;
        UseTcp(target);
        config::TVeltraneForm& form = Open(target);
        EXPECT_EQ(ShownTabs(form), c.tabs) << c.name;
        const auto opcodes = Opcodes(board);
        // Types 1 and 2 read the wireless record once, even when only General shows ("another
        // subnet", type 1); type 0 never reads it.
        EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), OPCODE_WIRELESS), c.wirelessRead ? 1 : 0) << c.name;
        // The form and its connection are closed before the next case's board.
        EndUse(form);
    }
}

// Pages are hidden with their tabs; no key may bring one back: Ctrl+Tab and
// Ctrl+Shift+Tab on the window, the arrows on the tabs. On a board of another subnet only
// General shows, and the actions of the hidden pages send nothing even when run.
TEST_F(VeltraneFormTest, HiddenPagesAreReachedByNoKeyAndTheirActionsSendNothing)
{
    const struct {
        const char* name;
        const char* location;
        uint32_t networkType;
        std::vector<std::string> tabs;
    } cases[] = {
        { "another subnet", "2", 1, { "GeneralTabSt" } },
        { "wired", "1", 0, { "GeneralTabSt", "ProtocolTabSt", "UserAccountTabSt", "MaintainTabSt" } },
        { "wireless", "1", 1,
            { "GeneralTabSt", "WirelessTabSt", "ProtocolTabSt", "UserAccountTabSt", "MaintainTabSt" } },
    };
    // Four ways a key could move between pages: the two Ctrl keys go to the window's tab control,
    // the arrows to its tab bar.
    const struct {
        const char* name;
        std::function<void(config::TVeltraneForm&)> press;
        bool cycles; // goes round every shown page (the arrows stop at the ends)
    } keys[] = {
        { "Ctrl+Tab", [](config::TVeltraneForm& f) { QTest::keyClick(f.PageControl, Qt::Key_Tab, Qt::ControlModifier); },
            true },
        { "Ctrl+Shift+Tab",
            [](config::TVeltraneForm& f) {
                QTest::keyClick(f.PageControl, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
            },
            true },
        { "Right on the tabs", [](config::TVeltraneForm& f) { QTest::keyClick(f.PageControl->tabBar(), Qt::Key_Right); },
            false },
        { "Left on the tabs", [](config::TVeltraneForm& f) { QTest::keyClick(f.PageControl->tabBar(), Qt::Key_Left); },
            false },
    };
    int host = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        simboard::BoardSetup setup = Board(++host, "B", c.networkType);
        simboard::SimulatedBoard& board = AddBoard(setup);
        config::ConfigTarget target = TargetFor(setup);
        target.Location = c.location;
        UseTcp(target);
        config::TVeltraneForm& form = Open(target);
        for (const auto& key : keys) {
            SCOPED_TRACE(key.name);
            std::set<std::string> visited;
            // count() includes hidden tabs, so twice that many presses go round any shown set at
            // least twice.
            for (int i = 0; i < 2 * form.PageControl->count(); ++i) {
                key.press(form);
                const std::string page = form.PageControl->currentWidget()->objectName().toStdString();
                // The page reached after every press must be one of the shown ones.
                EXPECT_NE(std::find(c.tabs.begin(), c.tabs.end(), page), c.tabs.end()) << page << " was reached";
                visited.insert(page);
            }
            // The arrows stop at the last shown tab, so only the cycling keys must reach every
            // shown page.
            if (key.cycles) {
                EXPECT_EQ(visited, std::set<std::string>(c.tabs.begin(), c.tabs.end()));
            }
        }
        // Only on another subnet are the pages with these buttons hidden; the buttons are clicked
        // directly anyway.
        if (std::string(c.location) == "2") {
            board.clearRequestLog();
            platform::ClearShownMessageBoxes();
            // A Yes is queued for any confirmation, so a send that did not happen cannot be put
            // down to a refused question.
            platform::SetNextAnswer(platform::MessageAnswer::Yes);
            form.RestartBitBtn->click();
            form.DefaultBitBtn->click();
            form.SetBitBtn->click();
            // No request and no message: the hidden actions do nothing at all.
            EXPECT_TRUE(Opcodes(board).empty());
            EXPECT_TRUE(test::ShownMessageTexts().empty());
            platform::ClearNextAnswers();
        }
        EndUse(form);
    }
}

// Each of the three ways closes the form, sends exactly one logout and leaves no session open.
TEST_F(VeltraneFormTest, EveryWayOfClosingLogsOutOnce)
{
    simboard::BoardSetup setup = Board(20, "LANBOARD-A");
    simboard::SimulatedBoard& board = AddBoard(setup);
    config::ConfigTarget target = TargetFor(setup);
    UseTcp(target);
    const struct {
        const char* name;
        std::function<void(config::TVeltraneForm&)> close;
    } cases[] = {
        { "Close button", [](config::TVeltraneForm& f) { f.CloseBtn->click(); } },
        { "close box", [](config::TVeltraneForm& f) { f.close(); } },
        { "Esc", [](config::TVeltraneForm& f) { QTest::keyClick(&f, Qt::Key_Escape); } },
    };
    for (const auto& c : cases) {
        // The same target is opened again for each case.
        config::TVeltraneForm& form = Open(target);
        // Cleared after Open, so only the close's requests remain.
        board.clearRequestLog();
        c.close(form);
        EXPECT_FALSE(form.isVisible()) << c.name;
        EXPECT_EQ(Opcodes(board), (std::vector<uint32_t> { OPCODE_LOGOUT })) << c.name;
        EXPECT_FALSE(form.SessionOpen()) << c.name;
    }
}

// Board A loads fully, then every read of board B fails in the same form; nothing of A may stay
// visible.
TEST_F(VeltraneFormTest, AFailedLoadOfBoardBShowsNothingOfBoardA)
{
    simboard::BoardSetup setupA = Board(20, "BOARD-A", 1);
    simboard::SimulatedBoard& boardA = AddBoard(setupA);
    // A WEP key and static addressing are set on A so that any of A left in B's view would show.
    boardA.wireless().WepKeys[0] = "0123456789";
    boardA.tcpIpSettings().DhcpOn = 0;
    simboard::BoardSetup setupB = Board(21, "BOARD-B", 1);
    simboard::SimulatedBoard& boardB = AddBoard(setupB);
    // Status 5 for each record, the older protocol record included, so every read and the protocol
    // fallback fail.
    for (uint32_t opcode :
        { OPCODE_GENERAL_EX, OPCODE_TCPIP, OPCODE_WIRELESS, OPCODE_PROTOCOL_EX, link::OPCODE_PROTOCOL })
        boardB.faults().statusFor[opcode] = 5;

    config::ConfigTarget targetA = TargetFor(setupA);
    UseTcp(targetA);
    config::TVeltraneForm& form = Open(targetA);
    ASSERT_EQ(form.ServerNameEdit->text(), "BOARD-A");
    EndUse(form);

    config::ConfigTarget targetB = TargetFor(setupB);
    UseTcp(targetB);
    Open(targetB);
    // form is the reference from A's use: opening B fills the same form object.
    EXPECT_TRUE(form.ServerNameEdit->text().isEmpty());
    EXPECT_TRUE(form.WorkgroupEdit->text().isEmpty());
    EXPECT_EQ(form.StaticIPPanel->GetMemoText(1), "");
    EXPECT_FALSE(form.StaticIPRadioBtn->isChecked());
    EXPECT_FALSE(form.AutoIPRadioBtn->isChecked());
    EXPECT_TRUE(form.WSSIDLEdit->text().isEmpty());
    EXPECT_TRUE(form.WKeyLEdit[0]->text().isEmpty());
    // Port 1 shows "0" rather than an empty field after the failed load.
    EXPECT_EQ(form.Port1Edit->text(), "0");
    EXPECT_FALSE(form.EnableLPRCheckBox->isChecked());
    // None of the load flags is set after B.
    EXPECT_FALSE(form.LoadedGeneral || form.LoadedTcpIp || form.LoadedWireless || form.LoadedProtocol);
    for (QLabel* note : { form.GeneralLoadNote, form.TcpIpLoadNote, form.WirelessLoadNote, form.ProtocolLoadNote })
        EXPECT_FALSE(note->isHidden()) << note->objectName().toStdString();
    EXPECT_FALSE(form.ApplyBtn->isEnabled());
    EXPECT_TRUE(test::ShownMessageTexts().empty()) << "a failed load is told on the page, not in a box";
}

// Records load or fail one by one: general and wireless fail, while TCP/IP and protocol show.
TEST_F(VeltraneFormTest, ABoardAnsweringPartOfTheRecordsShowsWhatItCouldRead)
{
    simboard::BoardSetup setup = Board(20, "LANBOARD-P", 1);
    setup.faults.exUnknown = true; // the general record and the protocol's first try go unanswered
    // Wireless answers with status 5 as well.
    setup.faults.statusFor[OPCODE_WIRELESS] = 5;
    simboard::SimulatedBoard& board = AddBoard(setup);
    board.protocol().RawPort1 = 9200;
    config::ConfigTarget target = TargetFor(setup);
    UseTcp(target);
    config::TVeltraneForm& form = Open(target);
    EXPECT_FALSE(form.GeneralLoadNote->isHidden());
    EXPECT_TRUE(form.ServerNameEdit->text().isEmpty());
    EXPECT_TRUE(form.TcpIpLoadNote->isHidden());
    EXPECT_EQ(form.StaticIPPanel->GetIPStr(), "10.0.0.20");
    EXPECT_FALSE(form.WirelessLoadNote->isHidden());
    EXPECT_TRUE(form.ProtocolLoadNote->isHidden());
    // 9200 shows the protocol record came through the fallback request.
    EXPECT_EQ(form.Port1Edit->text(), "9200");
    const auto opcodes = Opcodes(board);
    // The older protocol opcode is asked for after the extended one went unanswered.
    EXPECT_NE(std::find(opcodes.begin(), opcodes.end(), OPCODE_PROTOCOL), opcodes.end());
    EXPECT_FALSE(form.ApplyBtn->isEnabled());
}

// Loading a DHCP board after a static one switches the address mode without turning Apply on.
TEST_F(VeltraneFormTest, LoadingADhcpBoardAfterAStaticOneLeavesApplyOff)
{
    simboard::BoardSetup setupA = Board(20, "STATIC");
    // Each board is added once; the loop then opens them in turn, static first.
    AddBoard(setupA).tcpIpSettings().DhcpOn = 0;
    simboard::BoardSetup setupB = Board(21, "DHCP");
    AddBoard(setupB).tcpIpSettings().DhcpOn = 1;
    for (const simboard::BoardSetup* setup : { &setupA, &setupB }) {
        config::ConfigTarget target = TargetFor(*setup);
        UseTcp(target);
        config::TVeltraneForm& form = Open(target);
        EXPECT_FALSE(form.ApplyBtn->isEnabled()) << setup->name;
        EXPECT_EQ(form.AutoIPRadioBtn->isChecked(), setup == &setupB) << setup->name;
        // The address mode's controls follow the loaded mode.
        EXPECT_EQ(form.StaticIPPanel->Memo1->isEnabled(), setup == &setupA) << setup->name;
        EndUse(form);
    }
}

// Whether the SMB checkbox is enabled depends on the firmware version and whether it shows on the
// model; its checked state is the board's Ethernet priority.
TEST_F(VeltraneFormTest, TheSmbRowFollowsFirmwareAndModel)
{
    simboard::BoardSetup setup = Board(20, "LANBOARD");
    simboard::SimulatedBoard& board = AddBoard(setup);
    // SMB off and priority on, so a checked box can only come from the priority field.
    board.protocol().SmbOn = 0;
    board.protocol().EthernetPriority = 1;
    // 1.15 is disabled and 1.16 enabled; 1.2 counts as above 1.16 and 1.100 as below it, so the
    // parts after the dot are not compared as whole integers.
    const struct {
        const char* firmware;
        const char* model;
        bool enabled;
        bool shown;
    } cases[] = {
        { "1.15", "RX300", false, true },
        { "1.16", "RX300", true, true },
        { "1.2", "RX300", true, true },
        { "1.100", "RX300", false, true },
        { "1.20", "UM7-ORV4", true, false },
    };
    for (const auto& c : cases) {
        // Firmware and model are fields of the target, so one board serves every case.
        config::ConfigTarget target = TargetFor(setup);
        target.FirmwareVersion = c.firmware;
        target.Model = c.model;
        UseTcp(target);
        config::TVeltraneForm& form = Open(target);
        // The Protocol page is selected so the row's visibility is checked within it.
        form.PageControl->setCurrentWidget(form.ProtocolTabSt);
        EXPECT_EQ(form.EnableSMBCheckBox->isEnabled(), c.enabled) << c.firmware << " " << c.model;
        EXPECT_EQ(form.EnableSMBCheckBox->isVisibleTo(form.ProtocolTabSt), c.shown) << c.model;
        EXPECT_EQ(form.Label10->text(), "Priority to Ethernet.");
        // The row is the Ethernet priority: it shows that field, not the SMB switch.
        EXPECT_TRUE(form.EnableSMBCheckBox->isChecked());
        EndUse(form);
    }
}

} // namespace
} // namespace veltrane::testing
