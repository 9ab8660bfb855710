// The debug panel's Restart Server and Upgrade Firmware under the tests' debug-mode
// setting, end to end: the question, the login, the request over a TCP connection of
// their own in the configuration slot (the transport's index and the slot given back, the
// connection closed), the restart wait, the image byte for byte, the gauge, the failure
// messages, a second click refused, and every node of the server selected again. The
// board runs on the in-memory network, and once over real sockets with the real wait.

#include "config/Configsubsystem.h"
#include "config/Firmwarefile.h"
#include "config/Restartingdlg.h"
#include "config/Restartwait.h"
#include "configure_lab_fixture.h"
#include "console/Debugpanel.h"
#include "console/Filedialog.h"
#include "console/Reconst.h"
#include "console/servertree_fixture.h"
#include "link/Transport.h"
#include "tests/support/Debugmodeon.h"
#include "tests/support/FakeNet.h"
#include "tests/support/Shownmessages.h"
#include "tools/simboard/FakeNetBoard.h"
#include "tools/simboard_test_helpers.h"
#include "window_script.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::testing {
namespace {

    // Every panel board accepts this administrator password, and the login dialog in SetUp answers
    // with it.
    constexpr const char* kPanelPassword = "Panel-Pw-3";
    // This text is expected when the board is listed on the program's subnet but nothing answers
    // TCP at that address.
    constexpr const char* kSameLan = "Please configure your PC's TCP/IP and Server's to the same LAN !";
    // This text is expected when the board refuses a firmware chunk.
    constexpr const char* kNoMemory
        = "System memory is not enough now. Please reboot manually and then do the firmware upgrade again.";

    simboard::BoardSetup PanelBoard(uint8_t host)
    {
        simboard::BoardSetup setup;
        setup.name = "LANBOARD-P" + std::to_string(host);
        setup.mac = { 0x02, 0x00, 0x00, 0x00, 0x01, host };
        setup.ip = link::Ipv4Address { 10, 1, 0, host };
        setup.adminPassword = kPanelPassword;
        setup.restartAfterSetMs = -1;
        setup.restartAfterFirmware = false;
        return setup;
    }

    using simboard::testing::Image;

    class DebugServerButtonsTest : public ServerTreeFixture {
    protected:
        void SetUp() override
        {
            ServerTreeFixture::SetUp();
            ASSERT_TRUE(dir_.isValid());
            config::InstallConfig();
            // By default the restart wait only records its target and answers Found, so no test
            // waits for a real restart; a test can install its own runner, and TearDown clears it.
            config::SetRestartWaitRunner([this](QWidget*, const config::RestartWaitTarget& target) {
                waits_.push_back(target);
                return config::RestartWaitOutcome::Found;
            });
            // Every login dialog the panel opens is answered with the panel password.
            script_.On("LoginDlg", [](QWidget* w) { AnswerLogin(w, "admin", kPanelPassword); });
        }

        void TearDown() override
        {
            // The runner and the queued file names are cleared before the subsystem and the boards
            // go, so nothing set in one test reaches the next.
            config::SetRestartWaitRunner(nullptr);
            console::ClearNextOpenFileNames();
            config::RemoveConfig();
            boards_.clear();
            ServerTreeFixture::TearDown();
        }

        // The main window in debug mode with the board listed and its node selected.
        simboard::SimulatedBoard& ListBoard(const simboard::BoardSetup& setup)
        {
            // The adapter is on the board's 10.1.0.x subnet; the message boxes are cleared last,
            // so later checks see only what the click shows.
            AddAdapter("10.1.0.5");
            console::TMainFm& form = CreateQuietForm();
            boards_.push_back(std::make_unique<simboard::FakeNetBoard>(Net(), "eth0", setup));
            Merge(form, { Found(setup.name, link::Ipv4ToText(*setup.ip), setup.mac[5]) });
            Select(form, NodeNamed(form, setup.name));
            platform::ClearShownMessageBoxes();
            return boards_.back()->board();
        }

        // Form reaches the main window through console::MainFm, the form CreateQuietForm made.
        static console::TMainFm& Form() { return *console::MainFm; }
        // The button is looked up by its object name and is null if the form has none.
        QPushButton* Button(const char* name) { return Form().findChild<QPushButton*>(name); }

        // Adjacent equal opcodes are folded, so a repeated request counts once.
        static std::vector<uint32_t> Opcodes(const simboard::SimulatedBoard& board)
        {
            std::vector<uint32_t> opcodes;
            for (const auto& entry : board.requestLog())
                if (!entry.discovery && (opcodes.empty() || opcodes.back() != entry.opcode))
                    opcodes.push_back(entry.opcode);
            return opcodes;
        }

        // The result is also true for a log with no configuration requests.
        static bool AllOverTcp(const simboard::SimulatedBoard& board)
        {
            for (const auto& entry : board.requestLog())
                if (!entry.discovery && entry.transport != simboard::BoardTransport::Tcp)
                    return false;
            return true;
        }

        // The transport as it was before the click, and no connection left open.
        void ExpectTransportGivenBack(const char* name)
        {
            // savedIndex_ must be read by the test before its click, since it starts at 0.
            EXPECT_EQ(link::ConfigSocketIndex.load(), savedIndex_) << name;
            EXPECT_EQ(link::AdapterSocket[link::kConfigSocketSlot].load(), platform::kNoSocket) << name;
            for (const platform::SocketHandle s : Net().openSockets())
                EXPECT_NE(Net().socketInfo(s)->kind, platform::SocketKind::Tcp) << name << ": a connection stays open";
        }

        // The file is truncated on open; if it cannot be opened, the failure is recorded and the
        // path is still returned.
        QString WriteFile(const QString& name, const std::vector<uint8_t>& bytes)
        {
            const QString path = dir_.filePath(name);
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
            return path;
        }

        // Debug mode stays on for the fixture's lifetime, and the debug panel buttons depend on
        // it.
        DebugModeOn debugMode_;
        WindowScript script_;
        std::vector<config::RestartWaitTarget> waits_;
        // savedIndex_ is the ConfigSocketIndex captured before a click, and
        // ExpectTransportGivenBack compares against it.
        int savedIndex_ = 0;
        // SetUp asserts the temporary directory is valid; the firmware files are written into it.
        QTemporaryDir dir_;
        std::vector<std::unique_ptr<simboard::FakeNetBoard>> boards_;
    };

    TEST_F(DebugServerButtonsTest, RestartAnsweredYesGoesOverTcpEndsInTheWaitAndSelectsTheServerAgain)
    {
        const simboard::BoardSetup setup = PanelBoard(11);
        simboard::SimulatedBoard& board = ListBoard(setup);
        savedIndex_ = link::ConfigSocketIndex.load();
        // The button is disabled while the request runs.
        bool disabledDuringWait = false;
        // The runner checks that the button is disabled, enables it and clicks again to show that
        // the second click asks and sends nothing, then records the wait.
        config::SetRestartWaitRunner([&](QWidget*, const config::RestartWaitTarget& target) {
            disabledDuringWait = !Button("BitBtn_Use1")->isEnabled();
            // A click meanwhile is refused: nothing more is asked or sent.
            Button("BitBtn_Use1")->setEnabled(true);
            Form().BitBtn_Use1Click();
            waits_.push_back(target);
            return config::RestartWaitOutcome::Found;
        });
        platform::SetNextAnswer(platform::MessageAnswer::Yes);
        Button("BitBtn_Use1")->click();

        // Exactly one message box appears, the question, so the second click inside the wait asked
        // nothing.
        ASSERT_EQ(platform::ShownMessageBoxes().size(), 1u) << ::testing::PrintToString(test::ShownMessageTexts());
        const platform::MessageBoxRequest question = platform::ShownMessageBoxes()[0].request;
        EXPECT_EQ(question.caption, console::ProgramName);
        EXPECT_EQ(question.buttons, platform::MessageButtons::YesNo);
        EXPECT_EQ(question.text,
            console::LoadResourceString(console::SRestart_Server) + "\n\n"
                + console::LoadResourceString(console::SRestart_Disconnect));
        EXPECT_EQ(script_.Shown("LoginDlg"), 1);
        // No logout follows the restart request.
        EXPECT_EQ(Opcodes(board), (std::vector<uint32_t> { link::OPCODE_LOGIN, link::OPCODE_RESTART }));
        EXPECT_TRUE(AllOverTcp(board));
        ASSERT_EQ(waits_.size(), 1u);
        EXPECT_EQ(waits_[0].ServerIp, "10.1.0.11");
        EXPECT_TRUE(disabledDuringWait);
        // The button and the form are both enabled again once the wait is over.
        EXPECT_TRUE(Button("BitBtn_Use1")->isEnabled());
        EXPECT_TRUE(Form().isEnabled());
        ExpectTransportGivenBack("restart");
        const std::optional<console::ServerIdentity> selected = Form().SelectedServerIdentity();
        ASSERT_TRUE(selected);
        EXPECT_EQ(selected->Name, setup.name);
        // The selection was applied again: the panel shows the server's summary.
        EXPECT_NE(Form().DebugPanel->InfoMemo->toPlainText().indexOf(QString::fromStdString(setup.name)), -1);
    }

    // Each case builds a fresh form and board on host 12 and ends them, so no connection or answer
    // carries over.
    TEST_F(DebugServerButtonsTest, RestartRefusalsSendNothingOrGiveTheLoginBack)
    {
        const struct {
            const char* name;
            platform::MessageAnswer answer;
            bool refuseRestart; // the board answers the restart with a non-zero status
            std::vector<uint32_t> opcodes;
        } cases[] = {
            { "answered No: nothing sent", platform::MessageAnswer::No, false, {} },
            { "a refused request shows nothing and logs out", platform::MessageAnswer::Yes, true,
                { link::OPCODE_LOGIN, link::OPCODE_RESTART, link::OPCODE_LOGOUT } },
        };
        for (const auto& c : cases) {
            simboard::BoardSetup setup = PanelBoard(12);
            // Status 20 replaces the board's answer to the restart request only.
            if (c.refuseRestart)
                setup.faults.statusFor[link::OPCODE_RESTART] = 20;
            simboard::SimulatedBoard& board = ListBoard(setup);
            savedIndex_ = link::ConfigSocketIndex.load();
            platform::SetNextAnswer(c.answer);
            Button("BitBtn_Use1")->click();
            // In both cases the only message is the question; a refused restart adds none.
            EXPECT_EQ(test::ShownMessageTexts().size(), 1u) << c.name << ::testing::PrintToString(test::ShownMessageTexts());
            EXPECT_EQ(Opcodes(board), c.opcodes) << c.name;
            EXPECT_TRUE(waits_.empty()) << c.name;
            EXPECT_TRUE(Button("BitBtn_Use1")->isEnabled()) << c.name;
            ExpectTransportGivenBack(c.name);
            // The program and the boards are ended inside the loop, so the next case can build its
            // own.
            EndProgram();
            boards_.clear();
        }
    }

    // Both buttons are tried against two listings in which no request may reach the board.
    TEST_F(DebugServerButtonsTest, AServerOfAnotherSubnetOrOneWithoutTcpGetsNoRequest)
    {
        const struct {
            const char* name;
            const char* listedIp; // where the tree has the board
            bool lanMessage; // else nothing is asked or said at all
        } cases[] = {
            { "another subnet: nothing at all", "10.2.0.13", false },
            { "nothing answers TCP there: the message", "10.1.0.99", true },
        };
        for (const char* button : { "BitBtn_Use1", "BitBtn_Use2" }) {
            const bool upgrade = std::string(button) == "BitBtn_Use2";
            for (const auto& c : cases) {
                const simboard::BoardSetup setup = PanelBoard(13);
                AddAdapter("10.1.0.5");
                console::TMainFm& form = CreateQuietForm();
                boards_.push_back(std::make_unique<simboard::FakeNetBoard>(Net(), "eth0", setup));
                Merge(form, { Found(setup.name, c.listedIp, setup.mac[5]) });
                Select(form, NodeNamed(form, setup.name));
                platform::ClearShownMessageBoxes();
                // script_ counts across all cases, so logins are compared against the count taken
                // before this click.
                const int loginsBefore = script_.Shown("LoginDlg");
                savedIndex_ = link::ConfigSocketIndex.load();
                // Upgrade needs a chosen file and Restart needs its question answered, so each
                // gets only what it asks for.
                if (upgrade)
                    console::SetNextOpenFileName(WriteFile("fw.bin", Image(600)));
                else
                    platform::SetNextAnswer(platform::MessageAnswer::Yes);
                Button(button)->click();

                const std::string name = std::string(button) + ": " + c.name;
                std::vector<std::string> shown = test::ShownMessageTexts();
                // Restart Server asks its question first.
                if (c.lanMessage && !upgrade && !shown.empty())
                    shown.erase(shown.begin());
                EXPECT_EQ(shown, c.lanMessage ? std::vector<std::string> { kSameLan } : std::vector<std::string> {})
                    << name;
                // A server on the subnet still gets its login dialog before the missing TCP answer
                // is found.
                EXPECT_EQ(script_.Shown("LoginDlg") - loginsBefore, c.lanMessage ? 1 : 0) << name;
                EXPECT_TRUE(Opcodes(boards_.back()->board()).empty()) << name;
                EXPECT_TRUE(waits_.empty()) << name;
                EXPECT_TRUE(Button(button)->isEnabled()) << name;
                ExpectTransportGivenBack(name.c_str());
                console::ClearNextOpenFileNames();
                EndProgram();
                boards_.clear();
            }
        }
    }

    // The image is sent in full, the gauge ends at 100, and the flow finishes in the restart wait.
    TEST_F(DebugServerButtonsTest, UpgradeSendsTheImageByteForByteTheGaugeReachesAHundredAndEndsInTheWait)
    {
        const simboard::BoardSetup setup = PanelBoard(14);
        simboard::SimulatedBoard& board = ListBoard(setup);
        savedIndex_ = link::ConfigSocketIndex.load();
        std::vector<int> gauge;
        // Every value the gauge takes is recorded in order, so the last one can be checked.
        QObject::connect(Form().DebugPanel->CGauge, &QProgressBar::valueChanged, [&](int v) { gauge.push_back(v); });
        // The image is 5 * 512 + 77 = 2637 bytes, a size that is not a whole multiple of 512.
        const std::vector<uint8_t> image = Image(5 * 512 + 77);
        // The ".Bin" extension is in mixed case and is still accepted, while the case below shows
        // that "x.img" is ignored.
        console::SetNextOpenFileName(WriteFile("x.Bin", image));
        Button("BitBtn_Use2")->click();

        EXPECT_TRUE(test::ShownMessageTexts().empty()) << ::testing::PrintToString(test::ShownMessageTexts());
        EXPECT_EQ(console::ShownFileDialogs().back().filter, "Binaryfiles (*.bin)");
        // The board's stored image must equal the file byte for byte.
        EXPECT_TRUE(board.firmwareImage() == image) << "the image differs";
        const std::vector<uint32_t> opcodes = Opcodes(board);
        ASSERT_EQ(opcodes.size(), 2u) << ::testing::PrintToString(opcodes);
        EXPECT_EQ(opcodes[0], link::OPCODE_LOGIN);
        EXPECT_EQ(opcodes[1], link::OPCODE_UPGRADE_FIRMWARE);
        EXPECT_TRUE(AllOverTcp(board));
        ASSERT_FALSE(gauge.empty());
        EXPECT_EQ(gauge.back(), 100);
        EXPECT_EQ(Form().DebugPanel->CGauge->text(), "100%");
        ASSERT_EQ(waits_.size(), 1u);
        EXPECT_EQ(waits_[0].ServerIp, "10.1.0.14");
        EXPECT_TRUE(Button("BitBtn_Use2")->isEnabled());
        EXPECT_TRUE(Form().isEnabled());
        ExpectTransportGivenBack("upgrade");
        ASSERT_TRUE(Form().SelectedServerIdentity());
        EXPECT_EQ(Form().SelectedServerIdentity()->Name, setup.name);
    }

    TEST_F(DebugServerButtonsTest, UpgradeIgnoresOtherFilesSilentlyAndSaysSoWhenTheTransferFails)
    {
        // lastMessage is compared only with the last box shown, and sent tells whether any upgrade
        // request reached the board; the cases with no refused chunk use failChunk 0.
        const struct {
            const char* name;
            const char* file;
            std::size_t size;
            int failChunk;
            std::string lastMessage; // empty: no message at all
            bool sent;
            bool changedWhileRead = false; // the file grows as the upload thread reads it
        } cases[] = {
            { "x.img: ignored without a word", "x.img", 600, 0, "", false },
            { "an empty file: refused before anything is sent", "empty.bin", 0, 0,
                "The firmware file is empty : " + dir_.filePath("empty.bin").toStdString(), false },
            // The transfer's own status message comes before it.
            { "the second chunk refused", "fw.bin", 1500, 2, kNoMemory, true },
            { "a file changed since the choice: nothing sent", "grown.bin", 1500, 0,
                "The firmware file has changed since it was chosen. Please choose it again : "
                    + dir_.filePath("grown.bin").toStdString(),
                false, true },
        };
        for (const auto& c : cases) {
            simboard::BoardSetup setup = PanelBoard(15);
            // failChunk is set before ListBoard builds the board from the setup.
            setup.faults.firmwareFailChunk = c.failChunk;
            simboard::SimulatedBoard& board = ListBoard(setup);
            savedIndex_ = link::ConfigSocketIndex.load();
            const QString path = WriteFile(c.file, Image(c.size));
            console::SetNextOpenFileName(path);
            // The hook appends "more" when the file is read for upload, so the file's size changes
            // after it was chosen.
            if (c.changedWhileRead)
                config::FirmwareReadHookForTests = [path] {
                    QFile file(path);
                    if (file.open(QIODevice::Append))
                        file.write("more");
                };
            Button("BitBtn_Use2")->click();
            // The hook is cleared right after the click so it cannot reach the next case.
            config::FirmwareReadHookForTests = nullptr;

            const std::vector<std::string> shown = test::ShownMessageTexts();
            if (c.lastMessage.empty()) {
                EXPECT_TRUE(shown.empty()) << c.name << ::testing::PrintToString(shown);
            } else {
                ASSERT_FALSE(shown.empty()) << c.name;
                EXPECT_EQ(shown.back(), c.lastMessage) << c.name;
            }
            // In every case the board ends with no completed upload, even when chunks were sent.
            EXPECT_EQ(board.firmwareUploads(), 0) << c.name;
            const std::vector<uint32_t> opcodes = Opcodes(board);
            // An upgrade request reaches the board only in the chunk-refused case.
            EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), link::OPCODE_UPGRADE_FIRMWARE) > 0, c.sent) << c.name;
            EXPECT_TRUE(waits_.empty()) << c.name;
            EXPECT_TRUE(Button("BitBtn_Use2")->isEnabled()) << c.name;
            ExpectTransportGivenBack(c.name);
            EndProgram();
            boards_.clear();
        }
    }

    // A Configure started from the debug-mode form adds the UDP / TCP line to the panel's summary.
    TEST_F(DebugServerButtonsTest, ConfigureOverTcpAddsTheTransportLineToTheSummary)
    {
        const simboard::BoardSetup setup = PanelBoard(16);
        ListBoard(setup);
        QString summary;
        script_.On("VeltraneForm", [&](QWidget* w) {
            summary = Form().DebugPanel->InfoMemo->toPlainText();
            qobject_cast<config::TVeltraneForm*>(w)->CloseBtn->click();
        });
        // ListBoard has already selected the node, so the double click starts Configure directly.
        Form().UDSTreeViewDblClick();
        ASSERT_EQ(script_.Shown("VeltraneForm"), 1);
        const QStringList lines = summary.split('\n');
        ASSERT_FALSE(lines.isEmpty());
        // The line ends the summary, with the node's UDP slot and its new connection.
        const QRegularExpression line(R"(^ UDP / TCP : \[0\] / \[([0-9]+)\]$)");
        const QRegularExpressionMatch match = line.match(lines.back());
        ASSERT_TRUE(match.hasMatch()) << summary.toStdString();
        // The captured TCP value must be a positive handle, showing that a connection was open
        // while the window was shown.
        EXPECT_GT(match.captured(1).toInt(), 0);
    }

    // Over real sockets: the board in a lab, the real restart wait (shortened) finding it.
    class DebugServerButtonsLabTest : public ConfigureLabTest {
    protected:
        // When the lab cannot be built, the base SetUp skips the test, and nothing is set up;
        // otherwise the wait is shortened and the runner removed, so the real wait searches for
        // the board.
        void SetUp() override
        {
            ConfigureLabTest::SetUp();
            if (IsSkipped())
                return;
            config::RestartWaitTimings timings;
            timings.InitialWait = std::chrono::milliseconds(300);
            timings.PassPause = std::chrono::milliseconds(300);
            config::SetRestartWaitTimings(timings);
            config::SetRestartWaitRunner(nullptr);
        }

        void TearDown() override
        {
            // Empty timings put the wait back on its defaults before the lab is torn down.
            config::SetRestartWaitTimings({});
            ConfigureLabTest::TearDown();
        }

        // Debug mode stays on for the fixture's lifetime, so the panel's buttons are present.
        DebugModeOn debugMode_;
    };

    TEST_F(DebugServerButtonsLabTest, RestartOverRealSocketsFindsTheBoardAgainAndSelectsIt)
    {
        simboard::BoardSetup setup = LabBoardSetup("LANBOARD-R1", 11, "1.52");
        // StartBoards returns the first board of the map, and it is the only one here.
        test::LabBoard& board = StartBoards({ setup });
        console::TMainFm& form = StartProgram();
        ASSERT_TRUE(QTest::qWaitFor([&] { return NodeNamed(form, "LANBOARD-R1") != nullptr; }, kLabPassMs))
            << ::testing::PrintToString(Captions(form));
        Select(form, NodeNamed(form, "LANBOARD-R1"));
        board.with([](simboard::SimulatedBoard& b) { b.clearRequestLog(); });
        platform::ClearShownMessageBoxes();
        // The index is read before the click so that it can be compared after the wait.
        const int savedIndex = link::ConfigSocketIndex.load();
        WindowScript script;
        // The board's default administrator: "admin" with an empty password.
        script.On("LoginDlg", [](QWidget* w) { AnswerLogin(w, "admin", ""); });
        // The wait says what it found and is closed by hand.
        QString waitMessage;
        script.On("RestartingDlg", [&](QWidget* w) {
            auto* wait = qobject_cast<config::TRestartingDlg*>(w);
            ASSERT_NE(wait, nullptr);
            // If the wait never enables Close, the dialog is rejected so the test cannot hang;
            // waitMessage then stays empty and the check below fails.
            if (!QTest::qWaitFor([wait] { return wait->CloseBtn->isEnabled(); }, kLabPassMs)) {
                wait->done(QDialog::Rejected);
                return;
            }
            waitMessage = wait->StaticText2->text();
            wait->CloseBtn->click();
        });
        platform::SetNextAnswer(platform::MessageAnswer::Yes);
        // The Yes answer is queued for the restart question before the click.
        form.findChild<QPushButton*>("BitBtn_Use1")->click();

        EXPECT_EQ(script.Shown("RestartingDlg"), 1);
        EXPECT_EQ(waitMessage, "LAN board restarted successfully !");
        const auto log = board.requests();
        EXPECT_EQ(ConfigOpcodes(log), (std::vector<uint32_t> { link::OPCODE_LOGIN, link::OPCODE_RESTART }));
        for (const auto& entry : log)
            if (!entry.discovery) {
                EXPECT_EQ(entry.transport, simboard::BoardTransport::Tcp) << entry.opcode;
            }
        // The question only: the wait found the board, with nothing to say.
        EXPECT_EQ(platform::ShownMessageBoxes().size(), 1u);
        // The transport index and the configuration slot are given back once the restart is over.
        EXPECT_EQ(link::ConfigSocketIndex.load(), savedIndex);
        EXPECT_EQ(link::AdapterSocket[link::kConfigSocketSlot].load(), platform::kNoSocket);
        const std::optional<console::ServerIdentity> selected = form.SelectedServerIdentity();
        ASSERT_TRUE(selected);
        EXPECT_EQ(selected->Name, "LANBOARD-R1");
        // The button is enabled again after the real wait ends.
        EXPECT_TRUE(form.findChild<QPushButton*>("BitBtn_Use1")->isEnabled());
    }

} // namespace
} // namespace veltrane::testing
