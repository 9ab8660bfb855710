// The Maintenance page over real sockets: the program on host "pc" of a lab, a simulated
// LAN board on a host of its own. The firmware upload with the configuration over TCP or
// over UDP (the upload then on a TCP connection of its own), images up to about 4 MB
// compared byte for byte with what the board put together; Restart and Factory Default
// against a veltrane-simboard process that restarts, ending in the real restart wait with
// the board found again.

#include "config/Configtarget.h"
#include "config/Restartingdlg.h"
#include "config/Restartwait.h"
#include "config/Veltraneform.h"
#include "console/Filedialog.h"
#include "console/Guibridge.h"
#include "console/Uitexts.h"
#include "e2e/lab_board.h"
#include "link/Configops.h"
#include "link/Discoveryrecords.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "link/Transport.h"
#include "platform/MessageBox.h"
#include "platform/Net.h"
#include "tests/support/LinkState.h"
#include "tools/netlab/NetLab.h"
#include "tests/support/Labfiles.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace veltrane::testing {
namespace {

// Must match both the "board" host's address and setup_.ip below.
constexpr const char* kBoardIp = "10.48.0.20";

// Fills the image from a 32-bit linear congruential generator seeded the same way each time, so
// every run sends identical content that still differs byte to byte. Misplaced or reordered bytes
// therefore fail the comparison.
std::vector<uint8_t> LabImage(std::size_t size)
{
    std::vector<uint8_t> image(size);
    uint32_t x = 0x12345678;
    for (auto& byte : image) {
        // The arithmetic wraps modulo 2^32 as uint32_t. Only the top byte is kept, because the low
        // bits of such a generator repeat after short periods.
        x = x * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(x >> 24);
    }
    return image;
}

// One lab and one board per test; the form is kept across the Open calls within a test.
class MaintainLabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Building namespaces needs privileges, so without them the test is skipped rather than
        // failed.
        if (!netlab::NetLab::available())
            GTEST_SKIP() << "no rights to build network namespaces";
        console::UiLanguage = "English";
        console::ProgramName = "Veltrane";
        test::ResetLinkState();
        platform::InstallNet(nullptr);
        lab_ = std::make_unique<netlab::NetLab>();
        // Only the PC host is given a MAC here; the board's MAC comes from setup_ below.
        lab_->addHost("pc", "10.48.0.1/24", "02:00:00:48:00:01");
        lab_->addHost("board", std::string(kBoardIp) + "/24");
        setup_.name = "LANBOARD-F";
        setup_.mac = { 0x02, 0x00, 0x00, 0x48, 0x00, 0x20 };
        setup_.ip = link::Ipv4Address { 10, 48, 0, 20 };
        setup_.adminPassword = "Lab-Pw-9";
        board_ = std::make_unique<test::LabBoard>(*lab_, "board", setup_);
        // Held until TearDown, so InitNetwork and OpenSocket below, and every later socket, are
        // opened on the "pc" host.
        inPc_ = std::make_unique<netlab::NetLab::Enter>(*lab_, "pc");
        link::InitNetwork();
        ASSERT_TRUE(link::OpenSocket(false));
        bridge_ = std::make_unique<console::GuiBridgeScope>();
        // Default answer for any box no test has queued an answer for.
        platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return platform::MessageAnswer::Ok; });
        platform::ClearShownMessageBoxes();
        // Counts restart waits and reports the board found at once, so the upload test does not
        // wait for a real restart.
        config::SetRestartWaitRunner([this](QWidget*, const config::RestartWaitTarget&) {
            ++waits_;
            return config::RestartWaitOutcome::Found;
        });
        ASSERT_TRUE(dir_.isValid());
    }

    // Undoes SetUp roughly in reverse: the form before the bridge it uses, sockets closed before
    // leaving the "pc" host, then the board and the lab.
    void TearDown() override
    {
        config::SetRestartWaitRunner(nullptr);
        form_.reset();
        bridge_.reset();
        link::CloseAllSockets();
        test::ResetLinkState();
        inPc_.reset();
        board_.reset();
        lab_.reset();
        platform::SetMessageBoxHandler({});
        platform::ClearShownMessageBoxes();
        console::UiLanguage.clear();
    }

    // Logs in over TCP (slot 10) or UDP and opens the window on the Maintenance page.
    config::TVeltraneForm& Open(bool tcp)
    {
        // The target mirrors setup_, so the window, the login and the server id all point at the
        // board built in SetUp.
        config::ConfigTarget target;
        target.Name = setup_.name;
        target.Ip = kBoardIp;
        target.MacText = "02:00:00:48:00:20";
        target.Id = link::ServerIdFromMac(setup_.mac);
        target.Location = config::kLocationLocal;
        target.FirmwareVersion = "1.20";
        target.LoginUser = "admin";
        // Index 0 sends the configuration over UDP; the TCP branch switches it to the
        // configuration slot.
        link::ConfigSocketIndex = 0;
        if (tcp) {
            const int socket = link::OpenSocketTCPIP(kBoardIp, 2);
            EXPECT_GT(socket, 0);
            // The connection is stored in the slot and the index set before Login, so the login
            // itself travels over TCP.
            link::AdapterSocket[link::kConfigSocketSlot] = socket;
            link::ConfigSocketIndex = link::kConfigSocketSlot;
        }
        target.ConfigSocketIndex = link::ConfigSocketIndex;
        // Logs in before the window is filled, as LoadServerSettings reads from the board.
        EXPECT_EQ(link::Login(target.Id, "admin", "Lab-Pw-9", 0), link::CONFIG_OK);
        // Created once and reused by later Open calls in the same test.
        if (!form_)
            form_ = std::make_unique<config::TVeltraneForm>();
        form_->SetTarget(target);
        form_->LoadServerSettings();
        form_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
        form_->PageControl->setCurrentWidget(form_->MaintainTabSt);
        return *form_;
    }

    // Drops the configuration connection after the window, as Configure does.
    void EndUse()
    {
        // exchange takes the handle and leaves kNoSocket in the slot in one step, so a later
        // EndUse or TearDown finds nothing to close a second time.
        const platform::SocketHandle socket = link::AdapterSocket[link::kConfigSocketSlot].exchange(platform::kNoSocket);
        // In UDP runs Open stores nothing in the slot, so this finds kNoSocket and closes nothing.
        if (socket > platform::kNoSocket)
            platform::Net().closeSocket(socket);
        // Back to UDP, matching what Open expects before it decides the transport.
        link::ConfigSocketIndex = 0;
    }

    // Truncate makes each call replace the previous image at the same path.
    QString WriteFile(const std::vector<uint8_t>& bytes)
    {
        const QString path = dir_.filePath("firmware.bin");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        return path;
    }

    std::unique_ptr<netlab::NetLab> lab_;
    std::unique_ptr<test::LabBoard> board_;
    simboard::BoardSetup setup_;
    // Number of restart waits the runner has been asked for, compared before and after an upload.
    int waits_ = 0;

private:
    std::unique_ptr<netlab::NetLab::Enter> inPc_;
    std::unique_ptr<console::GuiBridgeScope> bridge_;
    std::unique_ptr<config::TVeltraneForm> form_;
    QTemporaryDir dir_;
};

// Six uploads: three sizes over each transport, each followed by a full check of the result and
// the request log.
TEST_F(MaintainLabTest, ImagesUpToFourMegabytesArriveByteIdenticalOverEitherConfigurationTransport)
{
    for (const bool tcp : { true, false }) {
        // 1 byte is a single short chunk, 513 is one full 512-byte chunk plus one byte, and 4 MiB
        // + 77 is 8192 full chunks plus one.
        for (const std::size_t size : { std::size_t { 1 }, std::size_t { 513 }, std::size_t { 4 * 1024 * 1024 + 77 } }) {
            const std::string name = std::to_string(size) + (tcp ? " bytes, TCP" : " bytes, UDP");
            // Clears the log through the board's own accessor, so the chunk count below sees only
            // this run.
            board_->with([](simboard::SimulatedBoard& b) {
                b.clearRequestLog();
            });
            config::TVeltraneForm& form = Open(tcp);
            const int waitsBefore = waits_;
            const auto image = LabImage(size);
            console::SetNextOpenFileName(WriteFile(image));
            form.OpenBitBtn->click();
            // Answers the notice that comes before the upload.
            platform::SetNextAnswer(platform::MessageAnswer::Ok);
            form.UploadBitBtn->click();

            EXPECT_EQ(form.UpgradeResult, 0) << name;
            EXPECT_EQ(waits_, waitsBefore + 1) << name;
            EXPECT_FALSE(form.isVisible()) << name;
            // Compares the whole image the board assembled with what was written to the file.
            EXPECT_TRUE(board_->firmwareImage() == image) << name << ": the image differs";
            // The upload's own connection must be closed and its slot emptied once the upload is
            // over.
            EXPECT_EQ(link::AdapterSocket[link::kUpgradeSocketSlot].load(), platform::kNoSocket) << name;
            const auto log = board_->requests();
            ASSERT_FALSE(log.empty()) << name;
            const auto chunks = std::count_if(log.begin(), log.end(),
                [](const simboard::RequestLogEntry& e) { return e.opcode == link::OPCODE_UPGRADE_FIRMWARE; });
            // (size + 511) / 512 rounds up: 513 gives 2 and 4 MiB + 77 gives 8193. Equality shows
            // no chunk was sent twice and none was skipped.
            EXPECT_EQ(static_cast<std::size_t>(chunks), (size + 511) / 512) << name << ": a chunk was sent again";
            // The window's logout must be the last request, after every chunk.
            EXPECT_EQ(log.back().opcode, link::OPCODE_LOGOUT) << name;
            // Drops the TCP connection so the next Open starts from UDP.
            EndUse();
        }
    }
}

using veltrane::test::kSimboard;
using veltrane::test::kBoardReadyMs;
using veltrane::test::kWholeWaitMs;

using veltrane::test::ReadAll;

// Runs the board as a separate simboard process that really restarts, with the real restart wait
// and its dialog instead of a stub runner.
class MaintainRestartLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!netlab::NetLab::available())
            GTEST_SKIP() << "no rights to build network namespaces";
        ASSERT_TRUE(dir_.isValid());
        console::UiLanguage = "English";
        console::ProgramName = "Veltrane";
        test::ResetLinkState();
        platform::InstallNet(nullptr);
        // The wait's figures shortened: the first search soon after the dialog opens.
        config::RestartWaitTimings timings;
        // The first search comes 500 ms after the dialog opens and later passes 300 ms apart. That
        // is well inside the board's 6000 ms silence, so the first search cannot find it.
        timings.InitialWait = std::chrono::milliseconds(500);
        timings.PassPause = std::chrono::milliseconds(300);
        config::SetRestartWaitTimings(timings);
        // No runner is installed, so the restart wait's own dialog runs.
        config::SetRestartWaitRunner(nullptr);
        platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return platform::MessageAnswer::Ok; });
        platform::ClearShownMessageBoxes();
    }

    void TearDown() override
    {
        // Resets the timings to a default-constructed set, so later tests do not inherit the
        // shortened figures.
        config::SetRestartWaitTimings({});
        link::CloseAllSockets();
        test::ResetLinkState();
        platform::SetMessageBoxHandler({});
        platform::ClearNextAnswers();
        console::UiLanguage.clear();
    }

    // Places every file of this fixture in the temporary directory, which is removed with the
    // fixture.
    std::string Path(const char* name) const { return dir_.filePath(name).toStdString(); }

    QTemporaryDir dir_;
};

TEST_F(MaintainRestartLab, RestartAndFactoryDefaultEndInTheRestartWaitWithTheBoardFoundAgain)
{
    netlab::NetLab lab;
    lab.addHost("pc", "10.49.0.1/24", "02:00:00:49:00:01");
    lab.addHost("board", "10.49.0.21/24", "02:00:00:49:00:21");
    // The admin_password must match the password given to Login below. The requests log is what
    // the test greps for each opcode. The restart_silence_ms value keeps the board silent after a
    // restart long enough for the check on passes.
    std::ofstream(Path("board.ini")) << "[simboard]\nlog = " << Path("requests.log")
                                     << "\n[board]\nname = RESTARTING\nmac = 02:00:00:49:00:21\n"
                                        "interface = eth0\nadmin_password = lab-pw\nrestart_silence_ms = 6000\n";
    // Started on the board's host with its output captured. The test waits up to kBoardReadyMs for
    // the ready line and prints that output if it never comes.
    const pid_t pid = lab.spawn("board", { kSimboard, Path("board.ini") }, Path("board.out"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ReadAll(Path("board.out")).find("ready at 10.49.0.21") != std::string::npos; }, kBoardReadyMs))
        << ReadAll(Path("board.out"));

    // Held for the rest of the test, so the program's sockets below are opened on the "pc" host.
    netlab::NetLab::Enter in(lab, "pc");
    link::InitNetwork();
    ASSERT_TRUE(link::OpenSocket(false));
    console::GuiBridgeScope bridge;
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return platform::MessageAnswer::Ok; });
    config::TVeltraneForm form;

    const struct {
        const char* name;
        // The button clicked, and the text the board writes to its log for the request that button
        // sends.
        QPushButton* button;
        const char* logged;
    } cases[] = {
        { "restart", form.RestartBitBtn, "op=OPCODE_RESTART" },
        { "factory default", form.DefaultBitBtn, "op=OPCODE_FACTORY_DEFAULT" },
    };
    for (const auto& c : cases) {
        config::ConfigTarget target;
        target.Name = "RESTARTING";
        target.Ip = "10.49.0.21";
        target.Id = { '4', '9', '0', '0', '2', '1' };
        target.Location = config::kLocationLocal;
        target.FirmwareVersion = "1.20";
        target.LoginUser = "admin";
        target.ConfigSocketIndex = 0;
        link::ConfigSocketIndex = 0;
        // A board just started (or just back from the restart) is ready once it answers:
        // on a loaded machine its first answers may come after all three attempts of one
        // login have given up.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return link::Login(target.Id, "admin", "lab-pw", 0) == link::CONFIG_OK; }, kBoardReadyMs))
            << c.name;
        form.SetTarget(target);
        form.LoadServerSettings();
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        form.PageControl->setCurrentWidget(form.MaintainTabSt);

        // These three are filled in by answerWait while the click below is still running.
        QString message;
        bool ended = false;
        int passes = 0;
        // Answers the wait once its dialog is up (the request's own wait runs events first).
        std::function<void()> answerWait = [&] {
            // The restart dialog only becomes the active modal widget partway through the click,
            // so until then the check is rescheduled every 20 ms.
            auto* dialog = qobject_cast<config::TRestartingDlg*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                QTimer::singleShot(20, answerWait);
                return;
            }
            // Close is enabled only once the search has ended; the wait is capped at kWholeWaitMs.
            ended = QTest::qWaitFor([dialog] { return dialog->CloseBtn->isEnabled(); }, kWholeWaitMs);
            message = dialog->StaticText2->text();
            // Read while the dialog still exists, before it is closed below.
            passes = dialog->SearchThread()->Passes();
            if (ended)
                QTest::mouseClick(dialog->CloseBtn, Qt::LeftButton);
            else
                dialog->done(QDialog::Rejected);
        };
        // Queued before the click, because the click blocks in the question box and then in the
        // wait dialog; the timer fires inside those nested event loops.
        QTimer::singleShot(0, answerWait);
        platform::SetNextAnswer(platform::MessageAnswer::Yes);
        c.button->click();

        EXPECT_TRUE(ended) << c.name;
        EXPECT_EQ(message.toStdString(), "LAN board restarted successfully !") << c.name;
        // With the first search at 500 ms and the board silent for 6000 ms, the board can only be
        // found from the second pass on.
        EXPECT_GE(passes, 2) << c.name << ": found by the first search, while the board was silent";
        EXPECT_FALSE(form.isVisible()) << c.name;
        const std::string lines = ReadAll(Path("requests.log"));
        // The board's own log shows the request arrived, independent of what the program reports.
        EXPECT_NE(lines.find(c.logged), std::string::npos) << c.name;
    }
    // Stops the simboard process, which otherwise outlives the lab object's scope.
    lab.stop(pid);
}

} // namespace
} // namespace veltrane::testing
