// The firmware upload of the Maintenance page over real sockets: the program on host "pc"
// of a lab, a simulated LAN board on a host of its own, the configuration over TCP or over
// UDP (the upload then on a TCP connection of its own), images up to about 4 MB compared
// byte for byte with what the board put together.

#include "config/Configtarget.h"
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

#include <QFile>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace veltrane::testing {
namespace {

constexpr const char* kBoardIp = "10.48.0.20";

std::vector<uint8_t> Image(std::size_t size)
{
    std::vector<uint8_t> image(size);
    uint32_t x = 0x12345678;
    for (auto& byte : image) {
        x = x * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(x >> 24);
    }
    return image;
}

class MaintainLabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!netlab::NetLab::available())
            GTEST_SKIP() << "no rights to build network namespaces";
        console::UiLanguage = "English";
        console::ProgramName = "Veltrane";
        test::ResetLinkState();
        platform::InstallNet(nullptr);
        lab_ = std::make_unique<netlab::NetLab>();
        lab_->addHost("pc", "10.48.0.1/24", "02:00:00:48:00:01");
        lab_->addHost("board", std::string(kBoardIp) + "/24");
        setup_.name = "LANBOARD-F";
        setup_.mac = { 0x02, 0x00, 0x00, 0x48, 0x00, 0x20 };
        setup_.ip = link::Ipv4Address { 10, 48, 0, 20 };
        setup_.adminPassword = "Lab-Pw-9";
        board_ = std::make_unique<test::LabBoard>(*lab_, "board", setup_);
        inPc_ = std::make_unique<netlab::NetLab::Enter>(*lab_, "pc");
        link::InitNetwork();
        ASSERT_TRUE(link::OpenSocket(false));
        bridge_ = std::make_unique<console::GuiBridgeScope>();
        platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return platform::MessageAnswer::Ok; });
        platform::ClearShownMessageBoxes();
        config::SetRestartWaitRunner([this](QWidget*, const config::RestartWaitTarget&) {
            ++waits_;
            return config::RestartWaitOutcome::Found;
        });
        ASSERT_TRUE(dir_.isValid());
    }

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
        config::ConfigTarget target;
        target.Name = setup_.name;
        target.Ip = kBoardIp;
        target.MacText = "02:00:00:48:00:20";
        target.Id = link::ServerIdFromMac(setup_.mac);
        target.Location = config::kLocationLocal;
        target.FirmwareVersion = "1.20";
        target.LoginUser = "admin";
        link::ConfigSocketIndex = 0;
        if (tcp) {
            const int socket = link::OpenSocketTCPIP(kBoardIp, 2);
            EXPECT_GT(socket, 0);
            link::AdapterSocket[link::kConfigSocketSlot] = socket;
            link::ConfigSocketIndex = link::kConfigSocketSlot;
        }
        target.ConfigSocketIndex = link::ConfigSocketIndex;
        EXPECT_EQ(link::Login(target.Id, "admin", "Lab-Pw-9", 0), link::CONFIG_OK);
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
        const platform::SocketHandle socket = link::AdapterSocket[link::kConfigSocketSlot].exchange(platform::kNoSocket);
        if (socket > platform::kNoSocket)
            platform::Net().closeSocket(socket);
        link::ConfigSocketIndex = 0;
    }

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
    int waits_ = 0;

private:
    std::unique_ptr<netlab::NetLab::Enter> inPc_;
    std::unique_ptr<console::GuiBridgeScope> bridge_;
    std::unique_ptr<config::TVeltraneForm> form_;
    QTemporaryDir dir_;
};

TEST_F(MaintainLabTest, ImagesUpToFourMegabytesArriveByteIdenticalOverEitherConfigurationTransport)
{
    for (const bool tcp : { true, false }) {
        for (const std::size_t size : { std::size_t { 1 }, std::size_t { 513 }, std::size_t { 4 * 1024 * 1024 + 77 } }) {
            const std::string name = std::to_string(size) + (tcp ? " bytes, TCP" : " bytes, UDP");
            board_->with([](simboard::SimulatedBoard& b) {
                b.clearRequestLog();
                b.setRequestLogLimit(64);
            });
            config::TVeltraneForm& form = Open(tcp);
            const int waitsBefore = waits_;
            const auto image = Image(size);
            console::SetNextOpenFileName(WriteFile(image));
            form.OpenBitBtn->click();
            platform::SetNextAnswer(platform::MessageAnswer::Ok);
            form.UploadBitBtn->click();

            EXPECT_EQ(form.UpgradeResult, 0) << name;
            EXPECT_EQ(waits_, waitsBefore + 1) << name;
            EXPECT_FALSE(form.isVisible()) << name;
            EXPECT_TRUE(board_->firmwareImage() == image) << name << ": the image differs";
            EXPECT_EQ(link::AdapterSocket[link::kUpgradeSocketSlot].load(), platform::kNoSocket) << name;
            const auto log = board_->requests();
            ASSERT_FALSE(log.empty()) << name;
            EXPECT_EQ(log.back().opcode, link::OPCODE_LOGOUT) << name;
            EndUse();
        }
    }
}

} // namespace
} // namespace veltrane::testing
