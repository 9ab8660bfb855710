// Configure Server from the main window, end to end: a double click on a board's node, the
// login dialog answered, the statuses' messages, the configuration window filled from the
// board and closed, the logout, and the server list refreshed with the same server
// selected again. The board runs on the in-memory network, and in a lab over real sockets.

#include "config/Configsubsystem.h"
#include "config/Logindlg.h"
#include "config/Restartwait.h"
#include "config/Veltraneform.h"
#include "console/Ippanel.h"
#include "console/servertree_fixture.h"
#include "configure_lab_fixture.h"
#include "window_script.h"
#include "link/Configrecords.h"
#include "link/Transport.h"
#include "tests/support/FakeNet.h"
#include "tests/support/Shownmessages.h"
#include "tools/simboard/FakeNetBoard.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <map>
#include <memory>
#include <optional>

using namespace veltrane;
using veltrane::testing::Found;
using veltrane::testing::ConfigureLabTest;
using veltrane::testing::kLabPassMs;
using veltrane::testing::LabBoardSetup;
using veltrane::testing::ServerTreeFixture;
using veltrane::testing::AnswerLogin;
using veltrane::testing::WindowScript;

namespace {

// Every board built by Board accepts this administrator password, so a login answered with it
// succeeds and any other text is refused.
constexpr const char* kAdminPassword = "Board-Pw-77";

simboard::BoardSetup Board(const std::string& name, uint8_t host)
{
    simboard::BoardSetup setup;
    setup.name = name;
    setup.mac = { 0x02, 0x00, 0x00, 0x00, 0x01, host };
    setup.ip = link::Ipv4Address { 10, 1, 0, host };
    setup.adminPassword = kAdminPassword;
    setup.restartAfterSetMs = -1;
    return setup;
}

// The texts of the message boxes shown since they were last cleared.

class ConfigureTest : public ServerTreeFixture {
protected:
    // The base fixture is set up first, so the configure subsystem is installed on top of its
    // network and tree.
    void SetUp() override
    {
        ServerTreeFixture::SetUp();
        config::InstallConfig();
    }

    // TearDown runs in the reverse order of SetUp: the configure subsystem goes first, then the
    // boards, which were made on Net(), and only then the base fixture.
    void TearDown() override
    {
        config::RemoveConfig();
        boards_.clear();
        ServerTreeFixture::TearDown();
    }

    console::TMainFm& CreateBoardForm()
    {
        AddAdapter("10.1.0.5");
        return CreateQuietForm();
    }

    simboard::SimulatedBoard& AddBoard(const simboard::BoardSetup& setup)
    {
        // The returned reference points into boards_, so it stays valid until TearDown clears the
        // list.
        boards_.push_back(std::make_unique<simboard::FakeNetBoard>(Net(), "eth0", setup));
        return boards_.back()->board();
    }

    // The board LANBOARD-A1 (10.1.0.11), its node in the tree.
    simboard::SimulatedBoard& AddListedBoard(console::TMainFm& form)
    {
        // Host 11 gives the node's MAC its last byte 0x0B.
        const simboard::BoardSetup setup = Board("LANBOARD-A1", 11);
        simboard::SimulatedBoard& board = AddBoard(setup);
        // Merge lists the board through FoundFor with the default version "1.52", which the tests
        // below pair with a TCP connection.
        Merge(form, { FoundFor(setup) });
        return board;
    }

    // The version is passed through as the discovered daemon version; the cases below expect
    // "1.52" to lead to TCP and "1.23" to UDP.
    static link::TDiscoveredServer FoundFor(const simboard::BoardSetup& setup, const std::string& version = "1.52")
    {
        return Found(setup.name, link::Ipv4ToText(*setup.ip), setup.mac[5], setup.model, version);
    }

    // Double-clicks the server's node, as the user starts Configure.
    static void DoubleClick(console::TMainFm& form, const std::string& name)
    {
        // A failed ASSERT here returns only from this helper and not from the calling test, so the
        // caller's own checks still run and report the missing node.
        QTreeWidgetItem* node = NodeNamed(form, name);
        ASSERT_NE(node, nullptr) << name;
        Select(form, node);
        // The whole Configure flow runs inside this call, and the WindowScript handlers answer its
        // dialogs, so the caller checks the outcome as soon as it returns.
        form.UDSTreeViewDblClick();
    }

    // Every non-discovery request is kept in arrival order, repeats included, so a request that
    // UDP sends twice is counted twice.
    static std::vector<uint32_t> Opcodes(const simboard::SimulatedBoard& board)
    {
        std::vector<uint32_t> opcodes;
        for (const auto& entry : board.requestLog())
            if (!entry.discovery)
                opcodes.push_back(entry.opcode);
        return opcodes;
    }

    // The result runs in step with Opcodes: the entry at each index is the transport of the
    // request at the same index.
    static std::vector<simboard::BoardTransport> Transports(const simboard::SimulatedBoard& board)
    {
        std::vector<simboard::BoardTransport> transports;
        for (const auto& entry : board.requestLog())
            if (!entry.discovery)
                transports.push_back(entry.transport);
        return transports;
    }

    // The check is true as soon as any open socket on the in-memory network is TCP, so a false
    // result means no TCP connection is open at all.
    bool TcpConnectionOpen()
    {
        for (const platform::SocketHandle s : Net().openSockets())
            if (Net().socketInfo(s)->kind == platform::SocketKind::Tcp)
                return true;
        return false;
    }

private:
    // Each FakeNetBoard is owned here, and the references that AddBoard returns point into them.
    std::vector<std::unique_ptr<simboard::FakeNetBoard>> boards_;
};

// All cases reuse one board and one node, so each case resets the board's faults, its request log
// and the shown message boxes before trying.
TEST_F(ConfigureTest, RefusedLoginsShowTheirMessageAndOpenNoWindow)
{
    console::TMainFm& form = CreateBoardForm();
    simboard::SimulatedBoard& board = AddListedBoard(form);

    // requests holds the non-discovery opcodes expected for a case; an empty user name is refused
    // before anything is sent, so its list is empty.
    const struct {
        const char* name;
        QString user;
        QString password;
        std::optional<int32_t> forcedStatus;
        std::vector<std::string> messages;
        std::vector<uint32_t> requests;
    } cases[] = {
        { "empty user name: nothing sent", "", kAdminPassword, std::nullopt, { "User Name is empty !" }, {} },
        { "wrong password", "admin", "wrong", std::nullopt, { "User Name or Password is incorrect !" },
            { link::OPCODE_LOGIN } },
        { "someone else logged in", "admin", kAdminPassword, link::CONFIG_ALREADY_LOGGED_IN,
            { "User already logged in !" }, { link::OPCODE_LOGIN } },
        { "any other status", "admin", kAdminPassword, 7, { "Please login again." }, { link::OPCODE_LOGIN } },
    };
    for (const auto& c : cases) {
        // Clearing first stops the status forced by an earlier case from reaching the next one.
        board.faults().statusFor.clear();
        if (c.forcedStatus)
            board.faults().statusFor[link::OPCODE_LOGIN] = *c.forcedStatus;
        board.clearRequestLog();
        platform::ClearShownMessageBoxes();
        WindowScript script;
        // The handler captures c by reference, and the script itself lives for one iteration only.
        script.On("LoginDlg", [&](QWidget* w) { AnswerLogin(w, c.user, c.password); });
        // Should the window open anyway, it is closed at once so the loop cannot hang, while the
        // check below still catches that it was shown.
        script.On("VeltraneForm", [](QWidget* w) { w->close(); });

        DoubleClick(form, "LANBOARD-A1");

        EXPECT_EQ(script.Shown("LoginDlg"), 1) << c.name;
        EXPECT_EQ(script.Shown("VeltraneForm"), 0) << c.name;
        EXPECT_EQ(test::ShownMessageTexts(), c.messages) << c.name;
        EXPECT_EQ(Opcodes(board), c.requests) << c.name;
    }
    // A refused login leaves its connection with the server's node for the next attempt.
    EXPECT_GT(console::ServerOf(NodeNamed(form, "LANBOARD-A1"))->TcpSocket, 0);
    // The connection opened for the refused logins is still open after the last case.
    EXPECT_TRUE(TcpConnectionOpen());
}

// A login cancelled in its dialog must end the attempt before any socket is opened.
TEST_F(ConfigureTest, CancelledLoginSendsNothingAndOpensNoConnection)
{
    console::TMainFm& form = CreateBoardForm();
    simboard::SimulatedBoard& board = AddListedBoard(form);
    WindowScript script;
    // The cancel is a real button click on the dialog.
    script.On("LoginDlg", [](QWidget* w) { qobject_cast<config::TLoginDlg*>(w)->CancelBtn->click(); });

    DoubleClick(form, "LANBOARD-A1");

    EXPECT_EQ(script.Shown("LoginDlg"), 1);
    EXPECT_TRUE(Opcodes(board).empty());
    EXPECT_FALSE(TcpConnectionOpen());
    // A cancelled login leaves the selection's model and firmware fields as they were.
    EXPECT_EQ(form.SelModel, "RX300");
    EXPECT_EQ(form.SelFirmwareVersion, "1.2.7");
}

// A second board is listed, so the reselection after closing has to find A1 among other servers.
TEST_F(ConfigureTest, RightPasswordOpensTheFilledWindowAndClosingLogsOutRefreshesAndReselects)
{
    console::TMainFm& form = CreateBoardForm();
    const simboard::BoardSetup other = Board("LANBOARD-B2", 12);
    const simboard::BoardSetup setup = Board("LANBOARD-A1", 11);
    AddBoard(other);
    simboard::SimulatedBoard& board = AddBoard(setup);
    // Both nodes are merged into the tree before the cases run.
    Merge(form, { FoundFor(setup), FoundFor(other) });

    const struct {
        const char* name;
        std::string version;
        simboard::BoardTransport transport;
    } cases[] = {
        { "daemon 1.52 on this subnet: TCP", "1.52", simboard::BoardTransport::Tcp },
        { "daemon 1.23: UDP", "1.23", simboard::BoardTransport::Udp },
    };
    for (const auto& c : cases) {
        // Each case merges A1 again with its own daemon version, and that version alone decides
        // the transport; B2 stays listed as before.
        Merge(form, { FoundFor(setup, c.version), FoundFor(other) });
        board.clearRequestLog();
        platform::ClearShownMessageBoxes();
        QString shownName;
        WindowScript script;
        script.On("LoginDlg", [](QWidget* w) { AnswerLogin(w, "admin", kAdminPassword); });
        script.On("VeltraneForm", [&](QWidget* w) {
            auto* window = qobject_cast<config::TVeltraneForm*>(w);
            // The name is read while the window shows the board, before the renamed list replaces
            // the tree.
            shownName = window->ServerNameEdit->text();
            // Discovery meanwhile finds the board under a new name and lists it first.
            auto renamed = FoundFor(setup, c.version);
            // The renamed entry keeps A1's MAC, and it is listed after B2, so after closing the
            // board can only be found by its MAC and not by its name or place.
            link::SetText(renamed.Name, "AAA-RENAMED");
            SetServerList({ FoundFor(other), renamed });
            window->CloseBtn->click();
        });

        DoubleClick(form, "LANBOARD-A1");

        EXPECT_EQ(script.Shown("VeltraneForm"), 1) << c.name;
        EXPECT_TRUE(test::ShownMessageTexts().empty()) << c.name;
        EXPECT_EQ(shownName, "LANBOARD-A1") << c.name;
        const std::vector<uint32_t> opcodes = Opcodes(board);
        // At least the login, one load request and the logout were sent.
        ASSERT_GE(opcodes.size(), 3u) << c.name;
        EXPECT_EQ(opcodes.front(), link::OPCODE_LOGIN) << c.name;
        EXPECT_EQ(opcodes.back(), link::OPCODE_LOGOUT) << c.name;
        // One logout, sent as the transport sends the login (UDP repeats each request).
        EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), link::OPCODE_LOGOUT),
            std::count(opcodes.begin(), opcodes.end(), link::OPCODE_LOGIN))
            << c.name;
        // Every request, the logout included, must use the case's transport.
        for (const simboard::BoardTransport transport : Transports(board))
            EXPECT_EQ(transport, c.transport) << c.name;
        // The connection went with the window.
        EXPECT_FALSE(TcpConnectionOpen()) << c.name;
        // The configuration socket slot is empty again after the window closes.
        EXPECT_EQ(link::AdapterSocket[link::kConfigSocketSlot].load(), platform::kNoSocket) << c.name;
        // The tree shows the refreshed list, and the same board is selected again.
        const std::optional<console::ServerIdentity> selected = form.SelectedServerIdentity();
        ASSERT_TRUE(selected) << c.name;
        EXPECT_EQ(selected->MacText, "02:00:00:00:01:0B") << c.name;
        EXPECT_EQ(selected->Name, "AAA-RENAMED") << c.name;
        // The node now comes from the refreshed list, so it carries no connection.
        EXPECT_EQ(selected->TcpSocket, 0) << c.name;
    }
}

// Only the first page's load is interrupted here; the later close must still send exactly one
// logout.
TEST_F(ConfigureTest, CloseWhileTheFirstPageLoadsIsRefusedAndALaterCloseEndsConfigure)
{
    console::TMainFm& form = CreateBoardForm();
    simboard::SimulatedBoard& board = AddListedBoard(form);
    WindowScript script;
    // With waitForLoad off, the handler runs while the first page is still being fetched instead
    // of after the window has filled.
    script.waitForLoad = false;
    script.On("LoginDlg", [](QWidget* w) { AnswerLogin(w, "admin", kAdminPassword); });
    std::vector<uint32_t> sentWhileLoading;
    bool visibleAfterRefusedClose = false;
    // Runs inside the wait of the first page's get: the Close is refused, so no logout
    // goes out in the middle of the load; once the load is over a Close ends the window.
    script.On("VeltraneForm", [&](QWidget* w) {
        auto* window = qobject_cast<config::TVeltraneForm*>(w);
        EXPECT_TRUE(window->Busy());
        // Both the Close button and the window's own close are tried, and both must be refused
        // while the load is busy.
        window->CloseBtn->click();
        window->close();
        // The log is read before the load finishes, so any logout sent by the refused closes would
        // show up in it.
        sentWhileLoading = Opcodes(board);
        visibleAfterRefusedClose = window->isVisible();
        // waitForLoad is set again before the queued click, so that click runs only once the
        // window has finished loading.
        script.waitForLoad = true;
        script.Queue(window, [](QWidget* shown) { qobject_cast<config::TVeltraneForm*>(shown)->CloseBtn->click(); });
    });

    DoubleClick(form, "LANBOARD-A1");

    EXPECT_EQ(script.Shown("VeltraneForm"), 1);
    EXPECT_TRUE(visibleAfterRefusedClose);
    EXPECT_EQ(std::count(sentWhileLoading.begin(), sentWhileLoading.end(), link::OPCODE_LOGOUT), 0);
    const std::vector<uint32_t> opcodes = Opcodes(board);
    // Counted over the whole attempt, only the one logout from the later close was sent.
    EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), link::OPCODE_LOGOUT), 1);
    EXPECT_EQ(opcodes.back(), link::OPCODE_LOGOUT);
    EXPECT_FALSE(TcpConnectionOpen());
    ASSERT_TRUE(form.SelectedServerIdentity());
    EXPECT_EQ(form.SelectedServerIdentity()->MacText, "02:00:00:00:01:0B");
}

// Apply moves the board to a new address, and the restart wait must still lead the tree back to
// the same board.
TEST_F(ConfigureTest, ABoardRestartedByApplyAtANewAddressIsShownThereAndSelectedAgain)
{
    console::TMainFm& form = CreateBoardForm();
    const simboard::BoardSetup setup = Board("LANBOARD-A1", 11);
    simboard::SimulatedBoard& board = AddBoard(setup);
    // The board is given a gateway on its own subnet.
    board.tcpIpSettings().Gateway = { 10, 1, 0, 254 };
    const link::TDiscoveredServer moved = Found(setup.name, "10.1.0.21", setup.mac[5]);

    const struct {
        const char* name;
        bool listedWhenTheWaitEnds; // else discovery lists it only after the window closed
    } cases[] = {
        { "discovery listed it during the wait", true },
        { "discovery lists it after the window closed", false },
    };
    for (const auto& c : cases) {
        // Each case starts from the board listed at its old address.
        Merge(form, { FoundFor(setup) });
        std::vector<config::RestartWaitTarget> waits;
        // Discovery's next pass, once the main window waits for it (disabled meanwhile).
        struct NextPass : QObject {
            std::function<void()> pass;
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                if (event->type() == QEvent::EnabledChange && !static_cast<QWidget*>(watched)->isEnabled() && pass)
                    QMetaObject::invokeMethod(this, std::exchange(pass, nullptr), Qt::QueuedConnection);
                // Returning false lets every event go on to the form.
                return false;
            }
        } nextPass;
        form.installEventFilter(&nextPass);
        config::SetRestartWaitRunner([&](QWidget*, const config::RestartWaitTarget& target) {
            waits.push_back(target);
            if (c.listedWhenTheWaitEnds)
                SetServerList({ moved });
            else
                nextPass.pass = [&] { Merge(form, { moved }); };
            return config::RestartWaitOutcome::Found;
        });
        WindowScript script;
        script.On("LoginDlg", [](QWidget* w) { AnswerLogin(w, "admin", kAdminPassword); });
        script.On("VeltraneForm", [](QWidget* w) {
            auto* window = qobject_cast<config::TVeltraneForm*>(w);
            // The new address goes into the static IP panel, and the next message box, which is
            // Apply's question, is answered Yes.
            window->StaticIPPanel->SetIPStr("10.1.0.21");
            platform::SetNextAnswer(platform::MessageAnswer::Yes);
            window->ApplyBtnClick();
        });

        DoubleClick(form, "LANBOARD-A1");
        // The runner and the filter capture locals of this iteration, so both are removed before
        // the iteration ends and the next case installs its own.
        config::SetRestartWaitRunner(nullptr);
        form.removeEventFilter(&nextPass);

        ASSERT_EQ(waits.size(), 1u) << c.name;
        EXPECT_EQ(waits[0].ServerIp, "10.1.0.21") << c.name;
        const std::optional<console::ServerIdentity> selected = form.SelectedServerIdentity();
        ASSERT_TRUE(selected) << c.name;
        EXPECT_EQ(selected->MacText, "02:00:00:00:01:0B") << c.name;
        // The board is selected again at the address Apply gave it, whichever way discovery listed
        // it.
        EXPECT_EQ(selected->Ip, "10.1.0.21") << c.name;
        // The form was disabled during the wait and must be enabled again.
        EXPECT_TRUE(form.isEnabled()) << c.name;
        EXPECT_EQ(Opcodes(board).back(), link::OPCODE_LOGOUT) << c.name;
    }
}

// Two lab boards, one with daemon 1.52 and one with 1.23, check the same flow over real sockets
// and each transport.
TEST_F(ConfigureLabTest, ConfigureOverRealSocketsLogsInLoadsTheWindowAndLogsOutOnItsTransport)
{
    StartBoards({ LabBoardSetup("LANBOARD-T1", 11, "1.52"), LabBoardSetup("LANBOARD-U2", 12, "1.23") });
    console::TMainFm& form = StartProgram();
    // Discovery over real sockets takes time, so the test waits up to kLabPassMs for both nodes
    // and prints the tree's captions if they never appear.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return NodeNamed(form, "LANBOARD-T1") != nullptr && NodeNamed(form, "LANBOARD-U2") != nullptr; },
        kLabPassMs))
        << ::testing::PrintToString(Captions(form));

    const struct {
        const char* name;
        std::string board;
        std::string mac;
        simboard::BoardTransport transport;
    } cases[] = {
        { "daemon 1.52 on this subnet: TCP", "LANBOARD-T1", "02:00:00:47:01:0B", simboard::BoardTransport::Tcp },
        { "daemon 1.23: UDP", "LANBOARD-U2", "02:00:00:47:01:0C", simboard::BoardTransport::Udp },
    };
    for (const auto& c : cases) {
        test::LabBoard& board = BoardNamed(c.board);
        // Each case clears only its own board's log, so the checks below see only this case's
        // requests.
        board.with([](simboard::SimulatedBoard& b) { b.clearRequestLog(); });
        platform::ClearShownMessageBoxes();
        QString shownName;
        WindowScript script;
        // The board's default administrator: "admin" with an empty password.
        script.On("LoginDlg", [](QWidget* w) { AnswerLogin(w, "admin", ""); });
        script.On("VeltraneForm", [&](QWidget* w) {
            auto* window = qobject_cast<config::TVeltraneForm*>(w);
            shownName = window->ServerNameEdit->text();
            window->CloseBtn->click();
        });

        QTreeWidgetItem* node = NodeNamed(form, c.board);
        ASSERT_NE(node, nullptr) << c.name;
        Select(form, node);
        form.UDSTreeViewDblClick();

        EXPECT_EQ(script.Shown("LoginDlg"), 1) << c.name;
        EXPECT_EQ(script.Shown("VeltraneForm"), 1) << c.name;
        EXPECT_TRUE(test::ShownMessageTexts().empty()) << ::testing::PrintToString(test::ShownMessageTexts()) << c.name;
        EXPECT_EQ(shownName, QString::fromStdString(c.board)) << c.name;
        // ConfigOpcodes folds UDP's repeated requests, so both transports must produce the same
        // sequence.
        const auto log = board.requests();
        // A wired board on the program's subnet: its records in the loading order, no wireless.
        EXPECT_EQ(ConfigOpcodes(log),
            (std::vector<uint32_t> { link::OPCODE_LOGIN, link::OPCODE_GENERAL_EX, link::OPCODE_TCPIP,
                link::OPCODE_PROTOCOL_EX, link::OPCODE_TCPIP, link::OPCODE_LOGOUT }))
            << c.name;
        for (const auto& entry : log) {
            if (!entry.discovery) {
                EXPECT_EQ(entry.transport, c.transport) << c.name << " opcode " << entry.opcode;
            }
        }
        // Over real sockets the refreshed list arrives later, so the reselection is polled by MAC
        // rather than checked at once.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const std::optional<console::ServerIdentity> selected = form.SelectedServerIdentity();
                return selected && selected->MacText == c.mac;
            },
            kLabPassMs))
            << c.name;
    }
}

// A set request's record as the board received it.
template <typename Record> Record ReceivedRecord(const simboard::RequestLogEntry& entry)
{
    // The payload after the first TRequestHeader::kSize bytes of the raw request is unpacked; if
    // unpacking fails, the failure is recorded and the default-built record is returned, so the
    // comparison fails as well.
    Record record;
    EXPECT_TRUE(record.unpack(std::span(entry.raw).subspan(link::TRequestHeader::kSize)));
    return record;
}

// An Apply with nothing changed must send each record back exactly as the board reported it.
TEST_F(ConfigureLabTest, AnUnchangedApplyOverRealSocketsSendsBackTheRecordsTheBoardSent)
{
    simboard::BoardSetup tcp = LabBoardSetup("LANBOARD-T1", 11, "1.52");
    simboard::BoardSetup udp = LabBoardSetup("LANBOARD-U2", 12, "1.23");
    // Both boards get a gateway on the lab subnet before they start.
    for (simboard::BoardSetup* setup : { &tcp, &udp })
        setup->gateway = { 10, 47, 0, 254 };
    StartBoards({ tcp, udp });
    console::TMainFm& form = StartProgram();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return NodeNamed(form, "LANBOARD-T1") != nullptr && NodeNamed(form, "LANBOARD-U2") != nullptr; },
        kLabPassMs));

    for (const char* name : { "LANBOARD-T1", "LANBOARD-U2" }) {
        test::LabBoard& board = BoardNamed(name);
        board.with([](simboard::SimulatedBoard& b) { b.clearRequestLog(); });
        // The records are copied from the board before the window loads them, to be compared with
        // what Apply sends back.
        const auto [general, tcpIp, protocol] = board.with([](simboard::SimulatedBoard& b) {
            return std::make_tuple(b.general(), b.tcpIpSettings(), b.protocol());
        });
        std::vector<config::RestartWaitTarget> waits;
        config::SetRestartWaitRunner([&](QWidget*, const config::RestartWaitTarget& target) {
            waits.push_back(target);
            return config::RestartWaitOutcome::Found;
        });
        WindowScript script;
        script.On("LoginDlg", [](QWidget* w) { AnswerLogin(w, "admin", ""); });
        script.On("VeltraneForm", [](QWidget* w) {
            platform::SetNextAnswer(platform::MessageAnswer::Yes);
            qobject_cast<config::TVeltraneForm*>(w)->ApplyBtnClick();
        });
        platform::ClearShownMessageBoxes();

        QTreeWidgetItem* node = NodeNamed(form, name);
        ASSERT_NE(node, nullptr) << name;
        Select(form, node);
        form.UDSTreeViewDblClick();
        config::SetRestartWaitRunner(nullptr);

        // The only message box is Apply's own question, which SetNextAnswer answered Yes.
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { "Save All Configuration ?\n\nLAN board will restart !" })
            << name;
        ASSERT_EQ(waits.size(), 1u) << name;
        int sets = 0;
        for (const auto& entry : board.requests()) {
            // Only set requests made by Apply are checked: discovery, gets and the login's set are
            // skipped.
            if (entry.discovery || entry.direction != link::kDirectionSet || entry.opcode == link::OPCODE_LOGIN)
                continue;
            ++sets;
            // Every field as the board sent it, except the format flags Apply sets.
            if (entry.opcode == link::OPCODE_GENERAL_EX) {
                link::TGeneralConfig expected = general;
                // Format is the one field Apply changes in the general and TCP/IP records; the
                // protocol record goes back unchanged.
                expected.Format = 1;
                EXPECT_EQ(ReceivedRecord<link::TGeneralConfig>(entry), expected) << name;
            } else if (entry.opcode == link::OPCODE_TCPIP_EX) {
                link::TTcpIpConfig expected = tcpIp;
                expected.Format = 1;
                EXPECT_EQ(ReceivedRecord<link::TTcpIpConfig>(entry), expected) << name;
            } else if (entry.opcode == link::OPCODE_PROTOCOL_EX) {
                EXPECT_EQ(ReceivedRecord<link::TProtocolConfig>(entry), protocol) << name;
            } else {
                ADD_FAILURE() << name << ": unexpected set " << entry.opcode;
            }
        }
        // A minimum is used rather than an exact count because UDP can repeat requests.
        EXPECT_GE(sets, 3) << name;
        // The reselection is polled by name, since over real sockets it comes later.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const std::optional<console::ServerIdentity> selected = form.SelectedServerIdentity();
                return selected && selected->Name == name;
            },
            kLabPassMs))
            << name;
    }
}

} // namespace
