// The restart wait in real time on a lab network: the program's link layer on host "pc"
// with its discovery thread running, a veltrane-simboard process on a host of its own. The
// board is given a new static address; it restarts, stays silent past the wait's first
// pass, and comes back at the new address, where the wait finds it by its Id. One run
// costs the wait's 20 s and a few passes.

#include "config/Restartingdlg.h"
#include "config/Restartwait.h"
#include "console/Uitexts.h"
#include "link/Configops.h"
#include "link/Configrecords.h"
#include "link/Findtarvelthread.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "link/Transport.h"
#include "platform/Net.h"
#include "tests/support/LinkState.h"
#include "tools/netlab/NetLab.h"
#include "tests/support/Labfiles.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace veltrane;

namespace {

using veltrane::test::kSimboard;
using veltrane::test::kBoardReadyMs;
using veltrane::test::kWholeWaitMs;
constexpr int kDiscoveryPassMs = 30000;

using veltrane::test::ReadAll;

int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class RestartWaitLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!netlab::NetLab::available())
            GTEST_SKIP() << "no rights to build network namespaces";
        char pattern[] = "/tmp/restartwait-lab-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        platform::InstallNet(nullptr);
        test::ResetLinkState();
        config::SetRestartWaitTimings({});
        console::UiLanguage = "English";
    }

    void TearDown() override
    {
        test::ResetLinkState();
        console::UiLanguage.clear();
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }

    std::string dir_;
};

} // namespace

TEST_F(RestartWaitLab, BoardGivenANewStaticAddressIsSilentThenFoundThereByItsId)
{
    netlab::NetLab lab;
    lab.addHost("pc", "10.47.0.1/24", "02:00:00:47:00:01");
    lab.addHost("board", "10.47.0.21/24", "02:00:00:47:00:21");
    const std::string log = dir_ + "/requests.log";
    const std::string out = dir_ + "/board.out";
    // Silent until well after the wait's first pass (20 s after the dialog opens).
    std::ofstream(dir_ + "/board.ini") << "[simboard]\nlog = " << log
                                       << "\n[board]\nname = MOVING\nmac = 02:00:00:47:00:21\n"
                                          "interface = eth0\nadmin_password = lab-pw\n"
                                          "restart_after_set_ms = 300\nrestart_silence_ms = 24000\n";
    const pid_t pid = lab.spawn("board", { kSimboard, dir_ + "/board.ini" }, out);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ReadAll(out).find("ready at 10.47.0.21") != std::string::npos; }, kBoardReadyMs))
        << ReadAll(out);

    netlab::NetLab::Enter in(lab, "pc");
    link::InitNetwork();
    ASSERT_TRUE(link::OpenSocket(false));
    link::TFindTarvelThread discovery;
    link::FindTarvelThread.store(&discovery);
    struct Unpublish {
        ~Unpublish() { link::FindTarvelThread.store(nullptr); }
    } unpublish;
    ASSERT_TRUE(discovery.Start());

    // What Apply does for a new static address: login, the TCP/IP record, logout.
    const link::ServerIdChars id { '4', '7', '0', '0', '2', '1' };
    link::ConfigSocketIndex = 0;
    // The board just started is ready once it answers: on a loaded machine its first
    // answers may come after all three attempts of one login have given up.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return link::Login(id, "admin", "lab-pw", 0) == link::CONFIG_OK; }, kBoardReadyMs));
    link::TTcpIpConfig tcpIp;
    ASSERT_EQ(link::GetTcpIpConfig(id, &tcpIp, false), link::CONFIG_OK);
    tcpIp.DhcpOn = 0;
    tcpIp.Ip = { 10, 47, 0, 32 };
    tcpIp.SubnetMask = { 255, 255, 255, 0 };
    ASSERT_EQ(link::SetTcpIpConfig(id, tcpIp), link::CONFIG_OK);
    link::Logout(id);

    config::RestartWaitTarget target;
    target.ServerIp = "10.47.0.32";
    target.ServerId = id;
    QString message;
    bool ended = false;
    int passes = 0;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<config::TRestartingDlg*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        ended = QTest::qWaitFor([dialog] { return dialog->CloseBtn->isEnabled(); }, kWholeWaitMs);
        message = dialog->StaticText2->text();
        passes = dialog->SearchThread()->Passes();
        if (ended)
            QTest::mouseClick(dialog->CloseBtn, Qt::LeftButton);
        else
            dialog->done(QDialog::Rejected);
    });
    const auto outcome = config::ShowRestartWait(nullptr, target);
    EXPECT_TRUE(ended);
    EXPECT_EQ(outcome, config::RestartWaitOutcome::Found);
    EXPECT_EQ(message.toStdString(), "LAN board restarted successfully !");
    EXPECT_GE(passes, 2) << "the first pass, while the board was silent, found it";

    // The discovery thread goes on after the wait and lists the board at its new address.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& server : link::ServerInfoSnapshot())
                if (server.Id == id)
                    return server.ipText() == "10.47.0.32";
            return false;
        },
        kDiscoveryPassMs));
    discovery.Terminate();
    discovery.WaitFor();

    lab.stop(pid);
    const std::string lines = ReadAll(log);
    EXPECT_GE(Count(lines, "outcome=silent"), 1) << lines;
    EXPECT_NE(lines.find("Ip=10.47.0.32"), std::string::npos) << lines;
}
