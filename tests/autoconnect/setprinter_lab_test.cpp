// Set Printer on the program's main window in a lab network, with simulated boards on
// real sockets: the dialog's two requests go over TCP to a board on the program's subnet
// and over UDP to one on another subnet, and a board whose read fails shows nothing of the
// board shown before.

#include "autoconnect/Addprinterdialog.h"
#include "autoconnect/Printersetup.h"
#include "autoconnect/Setprinter.h"
#include "console/servertree_fixture.h"
#include "console/when_shown.h"
#include "e2e/lab_board.h"
#include "link/Configrecords.h"
#include "link/Netsocket.h"
#include "link/Transport.h"
#include "platform/Net.h"
#include "tools/netlab/NetLab.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <map>

namespace veltrane::testing {
namespace {

    // Long enough for a discovery pass; only a bound against a hang.
    constexpr int kLabPassMs = 45000;

    simboard::BoardSetup LabSetup(const std::string& name, uint8_t net, uint8_t host)
    {
        simboard::BoardSetup setup;
        setup.name = name;
        setup.mac = { 0x02, 0x00, 0x00, 0x48, net, host };
        setup.ip = link::Ipv4Address { 10, 48, net, host };
        setup.interfaceName = "eth0";
        setup.configdVersion = "1.52";
        return setup;
    }

    class SetPrinterLabTest : public ServerTreeFixture {
    protected:
        void SetUp() override
        {
            ServerTreeFixture::SetUp();
            // Without the rights to build namespaces, the test is skipped before any lab or board
            // exists.
            if (!netlab::NetLab::available())
                GTEST_SKIP() << "no rights to build network namespaces";
            platform::InstallNet(nullptr);
            lab_ = std::make_unique<netlab::NetLab>();
            lab_->addHost("pc", "10.48.0.1/24", "02:00:00:48:00:01");
        }

        void TearDown() override
        {
            // The dialog belongs to the main window: it goes first.
            addPrinter_.reset();
            // The setup form goes only after the dialog, because the dialog's callback returns
            // setup_.get().
            setup_.reset();
            // The program ends while the thread is still inside pc's namespace. After that the
            // namespace is left, and then the boards go, before the lab each LabBoard was built
            // on.
            EndProgram();
            inPc_.reset();
            boards_.clear();
            lab_.reset();
            ServerTreeFixture::TearDown();
        }

        // The hosts are all made before any socket opens.
        void StartBoards(
            const std::vector<simboard::BoardSetup>& setups, const std::vector<std::string>& cidrs)
        {
            // setups and cidrs are paired by index, so cidrs needs at least as many entries as
            // setups.
            for (std::size_t i = 0; i < setups.size(); ++i)
                lab_->addHost(setups[i].name, cidrs[i]);
            // Boards are keyed by name, so a second setup with the same name would replace the
            // first board.
            for (const auto& setup : setups)
                boards_[setup.name] = std::make_unique<test::LabBoard>(*lab_, setup.name, setup);
        }

        console::TMainFm& StartProgram()
        {
            // Entering pc before the main window is created makes the program's sockets open in
            // pc's namespace. Enter is held until TearDown.
            inPc_ = std::make_unique<netlab::NetLab::Enter>(*lab_, "pc");
            console::TMainFm& form = CreateMainForm();
            ShowAndFinishSearch(form);
            // The setup form is made before the dialog that reaches it through the callback.
            setup_ = std::make_unique<autoconnect::TPrinterSetupForm>();
            addPrinter_
                = std::make_unique<autoconnect::TAddPrinterForm>(&form, [this] { return setup_.get(); });
            return form;
        }

        // Set Printer on the board's node: what the dialog showed, and the board's requests.
        std::array<std::string, 2> SetPrinterOn(console::TMainFm& form, const std::string& board)
        {
            // The log is cleared so that ConfigRequests sees only the requests of this Set
            // Printer.
            boards_.at(board)->with([](simboard::SimulatedBoard& b) { b.clearRequestLog(); });
            QTreeWidgetItem* node = NodeNamed(form, board);
            EXPECT_NE(node, nullptr) << board;
            // A missing node gives an empty array, so the caller's comparisons fail and the loop
            // still goes on to the next board.
            if (node == nullptr)
                return {};
            Select(form, node);
            std::array<std::string, 2> shown;
            // WhenShown runs its action once the dialog is shown. The action copies the path and
            // the note, then clicks Close, so the SetPrinter call that follows returns.
            WhenShown(addPrinter_.get(), [&] {
                shown[0] = addPrinter_->Port1LEdit->text().toStdString();
                shown[1] = addPrinter_->LoadNoteSText->text().toStdString();
                addPrinter_->CloseBtn->click();
            });
            autoconnect::SetPrinter(form, *addPrinter_);
            return shown;
        }

        std::vector<simboard::RequestLogEntry> ConfigRequests(const std::string& board)
        {
            std::vector<simboard::RequestLogEntry> requests;
            // Discovery traffic is dropped, which leaves only the dialog's configuration requests.
            for (const auto& entry : boards_.at(board)->requests())
                if (!entry.discovery)
                    requests.push_back(entry);
            return requests;
        }

        std::unique_ptr<autoconnect::TAddPrinterForm> addPrinter_;

    private:
        std::unique_ptr<netlab::NetLab> lab_;
        std::unique_ptr<netlab::NetLab::Enter> inPc_;
        std::map<std::string, std::unique_ptr<test::LabBoard>> boards_;
        std::unique_ptr<autoconnect::TPrinterSetupForm> setup_;
    };

    TEST_F(SetPrinterLabTest, TheTwoReadsGoOverTcpToALocalBoardAndOverUdpToAnotherSubnet)
    {
        simboard::BoardSetup local = LabSetup("LB-NEAR", 0, 11);
        local.share1 = "LP";
        simboard::BoardSetup far = LabSetup("LB-FAR", 1, 20);
        far.share1 = "FP";
        simboard::BoardSetup failing = LabSetup("LB-FAIL", 0, 12);
        // The printer-info read of LB-FAIL answers with status 5, so its share read fails.
        failing.faults.statusFor[link::OPCODE_PRINTER_INFO] = 5;
        StartBoards({ local, far, failing }, { "10.48.0.11/24", "10.48.1.20/24", "10.48.0.12/24" });
        console::TMainFm& form = StartProgram();
        // Waits, up to kLabPassMs, until discovery has put all three boards in the tree. On
        // failure it prints the captions the tree had.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return NodeNamed(form, "LB-NEAR") != nullptr && NodeNamed(form, "LB-FAR") != nullptr
                    && NodeNamed(form, "LB-FAIL") != nullptr;
            },
            kLabPassMs))
            << ::testing::PrintToString(Captions(form));

        const struct {
            const char* board;
            simboard::BoardTransport transport;
            std::string path;
        } cases[] = {
            { "LB-NEAR", simboard::BoardTransport::Tcp, "\\\\10.48.0.11\\LP" },
            { "LB-FAR", simboard::BoardTransport::Udp, "\\\\10.48.1.20\\FP" },
        };
        for (const auto& c : cases) {
            const std::array<std::string, 2> shown = SetPrinterOn(form, c.board);
            EXPECT_EQ(shown[0], c.path) << c.board;
            std::vector<uint32_t> opcodes;
            for (const auto& entry : ConfigRequests(c.board)) {
                // A run of requests with the same opcode counts once. The order of opcodes must
                // then be PRINTER_INFO followed by PROTOCOL_EX, and each request must use the
                // case's transport.
                if (opcodes.empty() || opcodes.back() != entry.opcode)
                    opcodes.push_back(entry.opcode);
                EXPECT_EQ(entry.transport, c.transport) << c.board << " opcode " << entry.opcode;
            }
            EXPECT_EQ(
                opcodes, (std::vector<uint32_t> { link::OPCODE_PRINTER_INFO, link::OPCODE_PROTOCOL_EX }))
                << c.board;
            // After each dialog, the config socket index is back on the selected server's UDP
            // socket, and the adapter's config slot holds no socket.
            EXPECT_EQ(link::ConfigSocketIndex.load(), form.SelectedServerIdentity()->UdpSocketIndex)
                << c.board << ": the transport is back on the adapter";
            EXPECT_EQ(link::AdapterSocket[link::kConfigSocketSlot].load(), platform::kNoSocket) << c.board;
        }

        // The board before showed its share; this one's read fails: none of it stays.
        const std::array<std::string, 2> shown = SetPrinterOn(form, "LB-FAIL");
        EXPECT_EQ(shown[0], "");
        EXPECT_EQ(shown[1], "The printer shares of this server could not be read.");
        // LB-FAR, the board shown just before, had share "FP". The dialog's stored share and its
        // Apply button must keep nothing of it.
        EXPECT_EQ(addPrinter_->ShareName[0], "");
        EXPECT_FALSE(addPrinter_->ApplyBtn->isEnabled());
    }

} // namespace
} // namespace veltrane::testing
