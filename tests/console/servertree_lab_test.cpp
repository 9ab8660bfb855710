// The server tree end to end: the program's main window with its own discovery thread
// on a lab network with simulated LAN boards, two on its subnet and one on another
// subnet that answers by broadcast; passes that find nothing new leave the window alone,
// and whatever changes it meanwhile is still put right. Each test builds its own lab and costs real seconds
// (a discovery pass takes several).

#include "e2e/lab_board.h"
#include "link/Findtarvelthread.h"
#include "platform/Net.h"
#include "servertree_fixture.h"
#include "tools/netlab/NetLab.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QPlainTextEdit>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

using namespace veltrane;
using namespace veltrane::console;
using veltrane::testing::ServerTreeFixture;

namespace {

// Long enough for two discovery passes; only a bound against a hang.
constexpr int kPassesMs = 45000;

class ServerTreeLabTest : public ServerTreeFixture {
protected:
    void SetUp() override
    {
        ServerTreeFixture::SetUp();
        if (!netlab::NetLab::available())
            GTEST_SKIP() << "no rights to build network namespaces";
        // Real sockets, inside the lab's namespaces.
        platform::InstallNet(nullptr);
        lab_ = std::make_unique<netlab::NetLab>();
        lab_->addHost("pc", "10.46.0.1/24", "02:00:00:46:00:01");
    }

    void TearDown() override
    {
        EndProgram();
        inPc_.reset();
        boards_.clear();
        lab_.reset();
        ServerTreeFixture::TearDown();
    }

    // The boards' hosts, all made before any socket opens: a host's namespace is held by
    // a child process, which would otherwise keep copies of the sockets open at its fork
    // (a board could then not listen again on a host after a restart).
    void AddHosts(const std::map<std::string, std::string>& hosts)
    {
        for (const auto& [host, cidr] : hosts) {
            lab_->addHost(host, cidr);
            hosts_[host] = cidr;
        }
    }

    // A board on its host.
    void StartBoard(
        const std::string& host, const std::string& name, uint8_t macLast, const std::string& model = "RX300")
    {
        const std::string& cidr = hosts_.at(host);
        simboard::BoardSetup setup;
        setup.name = name;
        setup.mac = { 0x02, 0x00, 0x00, 0x46, 0x01, macLast };
        const std::string address = cidr.substr(0, cidr.find('/'));
        setup.ip = *link::Ipv4FromText(address);
        setup.model = model;
        setup.interfaceName = "eth0";
        boards_[host] = std::make_unique<test::LabBoard>(*lab_, host, setup);
    }

    void StopBoard(const std::string& host) { boards_.erase(host); }

    void AddPcAddress(const std::string& cidr) { lab_->addAddress("pc", "eth0", cidr); }

    // The program on host "pc": its threads start there and stay there.
    TMainFm& StartProgram()
    {
        inPc_ = std::make_unique<netlab::NetLab::Enter>(*lab_, "pc");
        TMainFm& form = CreateMainForm();
        ShowAndFinishSearch(form);
        return form;
    }

    static bool TreeShows(TMainFm& form, const std::vector<std::string>& captions)
    {
        return QTest::qWaitFor([&] { return Captions(form) == captions; }, kPassesMs);
    }

    // Waits for a pass that leaves the window alone: the tree and the note are settled.
    static bool PassLeavesTheWindowAlone(TMainFm& form)
    {
        const int before = form.FindThread()->TreeUpdatesLeftOut();
        return QTest::qWaitFor([&] { return form.FindThread()->TreeUpdatesLeftOut() > before; }, kPassesMs);
    }

private:
    std::unique_ptr<netlab::NetLab> lab_;
    std::unique_ptr<netlab::NetLab::Enter> inPc_;
    std::map<std::string, std::string> hosts_;
    std::map<std::string, std::unique_ptr<test::LabBoard>> boards_;
};

TEST_F(ServerTreeLabTest, StartUpListsEveryBoardInOrderAndASilentBoardLeavesAPassLater)
{
    AddHosts({ { "b1", "10.46.0.11/24" }, { "b2", "10.46.0.12/24" }, { "b3", "10.46.1.20/24" } });
    StartBoard("b1", "LANBOARD-A1", 0x11);
    StartBoard("b2", "LANBOARD-B2", 0x12);
    StartBoard("b3", "LANBOARD-C3", 0x20, "RX302");
    TMainFm& form = StartProgram();

    ASSERT_TRUE(TreeShows(form,
        { "LANBOARD-A1 - 10.46.0.11", "LANBOARD-B2 - 10.46.0.12",
            "LANBOARD-C3 - 10.46.1.20 [ Model : RX302 ]" }))
        << ::testing::PrintToString(Captions(form));
    const QColor navy(0, 0, 128);
    const QColor red(255, 0, 0);
    const QColor white(255, 255, 255);
    const std::vector<std::pair<std::string, QColor>> textColours { { "LANBOARD-A1", navy },
        { "LANBOARD-B2", navy }, { "LANBOARD-C3", red } };
    for (const auto& [name, colour] : textColours) {
        QTreeWidgetItem* node = NodeNamed(form, name);
        ASSERT_NE(node, nullptr) << name;
        EXPECT_EQ(UDSTreeViewCustomDrawItem(node, false), (NodeColours { white, colour })) << name;
        EXPECT_EQ(NodeImageIndex(node), kUdsServerImage) << name;
    }
    EXPECT_EQ(ServerOf(NodeNamed(form, "LANBOARD-C3"))->Location, "2");
    EXPECT_EQ(ServerOf(NodeNamed(form, "LANBOARD-A1"))->MacText, "02:00:00:46:01:11");

    StopBoard("b2");
    EXPECT_TRUE(TreeShows(form, { "LANBOARD-A1 - 10.46.0.11", "LANBOARD-C3 - 10.46.1.20 [ Model : RX302 ]" }))
        << ::testing::PrintToString(Captions(form));
}

TEST_F(ServerTreeLabTest, BoardThatChangesItsNameOrAddressIsReplaced)
{
    AddHosts({ { "b1", "10.46.0.11/24" }, { "b3", "10.46.1.20/24" }, { "b4", "10.46.0.40/24" } });
    StartBoard("b1", "LANBOARD-A1", 0x11);
    StartBoard("b3", "LANBOARD-C3", 0x20, "RX302");
    TMainFm& form = StartProgram();
    ASSERT_TRUE(TreeShows(form, { "LANBOARD-A1 - 10.46.0.11", "LANBOARD-C3 - 10.46.1.20 [ Model : RX302 ]" }))
        << ::testing::PrintToString(Captions(form));
    const auto renamed = static_cast<TUdsNode*>(NodeNamed(form, "LANBOARD-A1"))->LifeToken();
    const auto moved = static_cast<TUdsNode*>(NodeNamed(form, "LANBOARD-C3"))->LifeToken();
    Select(form, NodeNamed(form, "LANBOARD-C3"));

    // A1 comes back under a new name; C3 comes back on the program's subnet.
    StopBoard("b1");
    StartBoard("b1", "LANBOARD-A1X", 0x11);
    StopBoard("b3");
    StartBoard("b4", "LANBOARD-C3", 0x20, "RX302");

    EXPECT_TRUE(TreeShows(form, { "LANBOARD-A1X - 10.46.0.11", "LANBOARD-C3 - 10.46.0.40" }))
        << ::testing::PrintToString(Captions(form));
    EXPECT_TRUE(renamed.expired());
    EXPECT_TRUE(moved.expired());
    EXPECT_EQ(form.SelectedNode(), nullptr);
    EXPECT_EQ(ServerOf(NodeNamed(form, "LANBOARD-C3"))->Location, "1");
}

TEST_F(ServerTreeLabTest, QuietPassesLeaveTheWindowAloneAndEveryChangeStillReachesIt)
{
    AddHosts({ { "b1", "10.46.0.11/24" }, { "b3", "10.46.1.20/24" } });
    StartBoard("b1", "LANBOARD-A1", 0x11);
    StartBoard("b3", "LANBOARD-C3", 0x20, "RX302");
    // Short pauses between passes: the test waits for several.
    const int pauseStepMs = std::exchange(TMainFm::DiscoveryPauseStepMs, 50);
    struct RestorePause {
        int ms;
        ~RestorePause() { TMainFm::DiscoveryPauseStepMs = ms; }
    } restore { pauseStepMs };
    TMainFm& form = StartProgram();
    const std::vector<std::string> listed { "LANBOARD-A1 - 10.46.0.11", "LANBOARD-C3 - 10.46.1.20 [ Model : RX302 ]" };
    ASSERT_TRUE(TreeShows(form, listed)) << ::testing::PrintToString(Captions(form));
    ASSERT_TRUE(PassLeavesTheWindowAlone(form)) << "every pass still wakes the GUI thread";

    // Whatever changes the window behind the passes' back, a later pass puts it right.
    // Each round changes the tree and the note at once: either one left unseen stays.
    const auto noticeIsNormal = [&] {
        return form.MsgMemo->isHidden() && QApplication::windowIcon().cacheKey() == form.TrayIconOk.cacheKey();
    };
    QPixmap otherPicture(16, 16);
    otherPicture.fill(Qt::red);
    const std::vector<std::pair<std::string, std::function<void()>>> rounds {
        { "a server node deleted, the note shown",
            [&] {
                {
                    std::lock_guard lock(link::ServerListMutex);
                    delete NodeNamed(form, "LANBOARD-A1");
                }
                form.MsgMemo->show();
            } },
        { "a caption changed, another application icon",
            [&] {
                NodeNamed(form, "LANBOARD-C3")->setText(0, "changed");
                QApplication::setWindowIcon(QIcon(otherPicture));
            } },
    };
    for (const auto& [round, change] : rounds) {
        change();
        EXPECT_TRUE(TreeShows(form, listed)) << round << ": " << ::testing::PrintToString(Captions(form));
        EXPECT_TRUE(QTest::qWaitFor(noticeIsNormal, kPassesMs)) << round;
        ASSERT_TRUE(PassLeavesTheWindowAlone(form)) << round;
    }

    // A new address of the pc puts C3 on its subnet: the same servers, but another caption.
    AddPcAddress("10.46.1.1/24");
    EXPECT_TRUE(TreeShows(form, { "LANBOARD-A1 - 10.46.0.11", "LANBOARD-C3 - 10.46.1.20" }))
        << ::testing::PrintToString(Captions(form));
    EXPECT_EQ(ServerOf(NodeNamed(form, "LANBOARD-C3"))->Location, "1");
}

} // namespace
