// The main window's shutdown end to end: the program on host "pc" of a lab network with
// its discovery thread and address-change watcher running, a simulated LAN board on its
// subnet answering over real sockets, and a close request at the moments that used to be
// fragile: in the middle of a discovery pass, while the information panel waits for the
// board, and while the configuration window waits for the board. Each time the window
// closes, both threads have ended, no UDP or TCP socket of the program is left open, the
// settings are saved, and no synchronised call is left waiting (the test would hang).

#include "config/Logindlg.h"
#include "configure_lab_fixture.h"
#include "link/Configrecords.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

using namespace veltrane;
using veltrane::testing::ConfigureLabTest;
using veltrane::testing::kLabPassMs;
using veltrane::testing::LabBoardSetup;

namespace {

// A bound against a hang only.
constexpr int kEndMs = 60000;

constexpr const char* kBoardName = "LANBOARD-Q1";

// The UDP and TCP sockets open in the network namespace of the calling thread: on the
// program's host, the program's own (the boards live on hosts of their own).
int HostSockets()
{
    int sockets = 0;
    for (const char* table : { "/proc/thread-self/net/udp", "/proc/thread-self/net/tcp" }) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the header
        while (std::getline(in, line))
            ++sockets;
    }
    return sockets;
}

// Runs `action` once, from whatever loop is running, as soon as `condition` holds; the
// condition is looked at every few milliseconds. Waits of the program run pending events,
// so the action can land in the middle of one.
class WhenTrue : public QObject {
public:
    WhenTrue(std::function<bool()> condition, std::function<void()> action)
        : condition_(std::move(condition))
        , action_(std::move(action))
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (!condition_())
                return;
            timer_.stop();
            action_();
        });
        timer_.start(5);
    }
    bool Done() const { return !timer_.isActive(); }

private:
    std::function<bool()> condition_;
    std::function<void()> action_;
    QTimer timer_;
};

class ShutdownLabTest : public ConfigureLabTest {
protected:
    void SetUp() override
    {
        ConfigureLabTest::SetUp();
        if (IsSkipped())
            return;
        board_ = &StartBoards({ LabBoardSetup(kBoardName, 11, "1.52") });
    }

    // The program past its start-up search (the watcher runs), the board listed.
    console::TMainFm& StartListingProgram()
    {
        console::TMainFm& form = StartProgram();
        EXPECT_TRUE(QTest::qWaitFor([&] { return NodeNamed(form, kBoardName) != nullptr; }, kLabPassMs))
            << ::testing::PrintToString(Captions(form));
        discovery_ = form.FindThread();
        watcher_ = form.AddrChangeThread();
        EXPECT_NE(discovery_, nullptr);
        EXPECT_NE(watcher_, nullptr);
        // Whatever the close saves replaces this.
        SetUserValue("MainForm Width", "before the close");
        return form;
    }

    test::LabBoard& Board() { return *board_; }

    int Requests(const std::function<bool(const simboard::RequestLogEntry&)>& which)
    {
        const auto log = board_->requests();
        return static_cast<int>(std::count_if(log.begin(), log.end(), which));
    }

    // The window closed and everything the shutdown owes is done.
    void ExpectShutDown(console::TMainFm& form)
    {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return form.Closing.load() && !form.ClosePending() && !form.isVisible(); }, kEndMs));
        ASSERT_NE(discovery_, nullptr);
        ASSERT_NE(watcher_, nullptr);
        EXPECT_TRUE(discovery_->Finished());
        EXPECT_TRUE(watcher_->Finished());
        EXPECT_EQ(link::FindTarvelThread.load(), nullptr);
        EXPECT_EQ(link::NotifyAddrChangeThread.load(), nullptr);
        for (int slot = 0; slot < link::kSocketSlots; ++slot)
            EXPECT_EQ(link::AdapterSocket[slot].load(), platform::kNoSocket) << "slot " << slot;
        EXPECT_EQ(HostSockets(), 0);
        EXPECT_EQ(UserValue("MainForm Width"), std::to_string(form.width()));
        EXPECT_EQ(form.UDSTreeView->topLevelItemCount(), 0);
        EXPECT_FALSE(console::WaitCloseFm->isVisible());
    }

private:
    test::LabBoard* board_ = nullptr;
    link::TFindTarvelThread* discovery_ = nullptr;
    link::TNotifyAddrChangeThread* watcher_ = nullptr;
};

bool IsDiscovery(const simboard::RequestLogEntry& entry)
{
    return entry.discovery;
}

bool IsConfiguration(const simboard::RequestLogEntry& entry)
{
    return !entry.discovery;
}

TEST_F(ShutdownLabTest, CloseDuringADiscoveryPassEndsThePassAndBothThreads)
{
    // The board answers late, so the pass stays in its wait for replies a while.
    Board().with([](simboard::SimulatedBoard& b) { b.faults().discoveryDelayMs = 1500; });
    console::TMainFm& form = StartListingProgram();
    const int asked = Requests(IsDiscovery);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Requests(IsDiscovery) > asked; }, kLabPassMs));

    form.close();

    ExpectShutDown(form);
}

// The panel's query ran the event loop while it waited for the board; a close taken there
// closed the sockets and freed the tree beneath the query, which went on reading. A second
// request while the first waits runs nothing twice.
TEST_F(ShutdownLabTest, CloseTwiceWhileTheInformationPanelWaitsForTheBoard)
{
    SetUserValue("Hide Information", "0");
    console::TMainFm& form = StartListingProgram();
    ASSERT_TRUE(form.InfoPanelShown());
    // Every configuration reply comes long after the query has given up.
    Board().with([](simboard::SimulatedBoard& b) { b.faults().replyDelayMs = 120000; });
    int sentAtClose = -1;
    WhenTrue closeWhenAsked([&] { return Requests(IsConfiguration) > 0; },
        [&] {
            sentAtClose = Requests(IsConfiguration);
            form.close();
            form.close();
        });
    QTreeWidgetItem* node = NodeNamed(form, kBoardName);
    ASSERT_NE(node, nullptr);
    Select(form, node);

    form.Action_UDSClickExecute();

    ASSERT_TRUE(closeWhenAsked.Done());
    ExpectShutDown(form);
    EXPECT_EQ(Requests(IsConfiguration), sentAtClose);
    const auto traces = Traces();
    // The discovery thread and the watcher, each stopped once.
    EXPECT_EQ(
        std::count_if(traces.begin(), traces.end(),
            [](const std::string& line) { return line.find("): TerminateAllThread") != std::string::npos; }),
        2)
        << ::testing::PrintToString(traces);
}

// The configuration window reads the TCP/IP group again as it is shown, inside its modal
// loop; the close comes during that read.
TEST_F(ShutdownLabTest, CloseWhileTheConfigurationWindowWaitsForTheBoard)
{
    console::TMainFm& form = StartListingProgram();
    // The TCP/IP reads answer after one receive time-out: the first, while the window
    // loads, still succeeds; the close comes during the second.
    Board().with([](simboard::SimulatedBoard& b) {
        b.faults().replyDelayMs = 1500;
        b.faults().delayOpcodes = { link::OPCODE_TCPIP };
    });
    auto tcpIpReads = [this] {
        return Requests(
            [](const auto& entry) { return !entry.discovery && entry.opcode == link::OPCODE_TCPIP; });
    };
    bool configShown = false;
    WhenTrue login(
        [&] {
            auto* dialog = qobject_cast<config::TLoginDlg*>(QApplication::activeModalWidget());
            return dialog != nullptr && dialog->isVisible();
        },
        [&] {
            auto* dialog = qobject_cast<config::TLoginDlg*>(QApplication::activeModalWidget());
            // The board's default administrator: "admin" with an empty password.
            dialog->LabeledEdit1->setText("admin");
            dialog->LabeledEdit2->setText("");
            dialog->OKBtn->click();
        });
    int sentAtClose = -1;
    WhenTrue closeDuringSecondRead([&] { return tcpIpReads() >= 2; },
        [&] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->isVisible() && window->objectName() == "VeltraneForm")
                    configShown = true;
            sentAtClose = Requests(IsConfiguration);
            form.close();
        });
    Select(form, NodeNamed(form, kBoardName));

    form.UDSTreeViewDblClick();

    EXPECT_TRUE(login.Done());
    ASSERT_TRUE(closeDuringSecondRead.Done());
    EXPECT_TRUE(configShown);
    ExpectShutDown(form);
    // The window closed with the main window and Configure came to its end.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Nothing more goes to the board once the close was asked for: neither the rest of
    // the window's reads nor a logout.
    EXPECT_EQ(Requests(IsConfiguration), sentAtClose);
}

} // namespace
