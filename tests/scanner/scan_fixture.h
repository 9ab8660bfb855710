#pragma once
// The scanner tests' base: SANE limited to its `test` backend (SANE_CONFIG_DIR points at
// tests/scanner/sane, whose dll.conf lists only `test`), a private folder for the
// pictures, another as the system's temporary folder and a home folder of the test's
// own with its documents folder, the GUI bridge with message boxes answered OK and
// recorded, and a simulated bus driver with one scanner that this PC holds. MakeWindow
// opens the scan window on that device, handed over as the Network Scanner action hands
// it; ScanAndWait answers the source's settings dialog with the settings the source has.

#include "console/Filedialog.h"
#include "console/Guibridge.h"
#include "link/Uds_function.h"
#include "platform/Acquisition.h"
#include "platform/MessageBox.h"
#include "scanner/Netscanfm.h"
#include "scanner/Savefilefm.h"
#include "scanner/Scanmessages.h"
#include "scanner/Wiadevicedlg.h"
#include "tests/support/Childrun.h"
#include "tests/support/Shownmessages.h"
#include "tools/simbus/SimulatedBusDriver.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltrane::testing {

namespace fs = std::filesystem;

inline void UseTestSaneConfig()
{
    // No trailing colon: neither /etc/sane.d nor the working folder is read.
    setenv("SANE_CONFIG_DIR", VELTRANE_SOURCE_DIR "/tests/scanner/sane", 1);
}

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline uint32_t Le32At(const std::vector<uint8_t>& bytes, std::size_t at)
{
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

// The files in a folder, by name.
inline std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Fills what is left of the folder's file system with a file named "filler".
inline void FillFileSystem(const std::string& folder)
{
    const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    std::vector<char> block(4096, 'x');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) { }
    if (fd >= 0)
        ::close(fd);
}

// A page read that throws on the source's side: at which read, what it throws, and the
// refusal the user hears of.
struct ThrowingRead {
    const char* name;
    int read;
    std::function<void()> fail;
    platform::PageRefusal::Kind kind;
};
inline std::vector<ThrowingRead> ThrowingReads()
{
    return {
        { "no memory for the first page", 1, [] { throw std::bad_alloc(); }, platform::PageRefusal::Kind::NoMemory },
        { "an error at the second page", 2, [] { throw std::runtime_error("broken"); },
            platform::PageRefusal::Kind::Failed },
    };
}
// What the user is told of a scan that this refusal, or a refusal of this kind, stopped.
inline std::string StoppedBy(const platform::PageRefusal& refusal)
{
    return "The scan stopped: " + scanner::PageRefusalText(refusal);
}
inline std::string StoppedBy(platform::PageRefusal::Kind kind)
{
    platform::PageRefusal refusal;
    refusal.kind = kind;
    return StoppedBy(refusal);
}

// Makes a file (someone else's) at the first showing of a widget, before anything else
// runs: a name taken while the program works.
class FileMadeAtShow : public QObject {
public:
    FileMadeAtShow(QWidget* widget, std::string path)
        : path_(std::move(path))
    {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !path_.empty()) {
            std::ofstream(path_) << "someone else's";
            path_.clear();
        }
        return false;
    }

private:
    std::string path_;
};

class ScanTest : public ::testing::Test {
protected:
    static constexpr const char* kHost = "VELTRANE-PC";

    void SetUp() override
    {
        UseTestSaneConfig();
        char folderTemplate[] = "/tmp/veltrane-scan-test-XXXXXX";
        ASSERT_NE(mkdtemp(folderTemplate), nullptr);
        root_ = folderTemplate;
        pictures_ = root_ + "/pictures";
        temp_ = root_ + "/tmp";
        fs::create_directories(pictures_);
        fs::create_directories(temp_);
        documents_ = root_ + "/home/Documents";
        fs::create_directories(documents_);
        for (const char* name : { "TMPDIR", "HOME", "XDG_CONFIG_HOME" })
            savedEnv_.emplace_back(
                name, std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
        setenv("TMPDIR", temp_.c_str(), 1);
        // The user's folders (documents, pictures) are the test's own.
        setenv("HOME", (root_ + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/home/.config").c_str(), 1);

        bridge_ = std::make_unique<console::GuiBridgeScope>();
        platform::SetMessageBoxHandler(
            [](const platform::MessageBoxRequest&) { return platform::MessageAnswer::Ok; });
        platform::ClearNextAnswers();
        platform::ClearShownMessageBoxes();
        console::ClearNextOpenFileNames();
        console::ClearShownFileDialogs();
        scanner::ClearNextDeviceDialogAnswers();

        simbus::BusScenario scenario;
        scenario.hostName = kHost;
        simbus::SimBus bus;
        bus.server = platform::Ipv4Address { 10, 42, 0, 11 };
        simbus::SimDevice scanner;
        scanner.number = 1;
        scanner.vid = 0x1D6B;
        scanner.pid = 0x0104;
        scanner.type = "SCANNER";
        scanner.owner = kHost;
        scanner.manufacturer = "Mintra";
        scanner.product = "Scanmate 7";
        scanner.serial = "SN0001";
        bus.devices.push_back(scanner);
        scenario.buses.push_back(bus);
        bus_ = std::make_unique<simbus::SimulatedBusDriver>(scenario);
        platform::InstallBusDriver(bus_.get());
        platform::BusError error = 0;
        handle_ = bus_->open(simbus::SimulatedBusDriver::BusPath(0), error);
        ASSERT_NE(handle_, platform::INVALID_BUS_HANDLE);
        // The Network Scanner action's claim and lock, as it leaves the device.
        ASSERT_TRUE(link::LockDevice(handle_, "1", link::LOCK_KIND_AUTO, 1200));
        bus_->clearRequests();
    }

    void TearDown() override
    {
        window_.reset();
        platform::InstallScanDriver(nullptr);
        if (handle_ != platform::INVALID_BUS_HANDLE)
            bus_->close(handle_);
        platform::InstallBusDriver(nullptr);
        bus_.reset();
        bridge_.reset();
        platform::ClearNextAnswers();
        console::ClearNextOpenFileNames();
        scanner::ClearNextDeviceDialogAnswers();
        for (const auto& [name, value] : savedEnv_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        std::error_code ignored;
        fs::permissions(root_, fs::perms::owner_all, ignored);
        fs::remove_all(root_, ignored);
    }

    // The scan window on the simulated device, its data source the first the driver lists
    // (SANE's test:0 unless a fake is given), its folder the test's pictures folder.
    scanner::TNetScanFm& MakeWindow(platform::ScanDriverApi* driver = nullptr)
    {
        window_ = std::make_unique<scanner::TNetScanFm>(nullptr, driver);
        scanner::ScanHandOver handOver;
        handOver.DefaultFolder = pictures_ + "/";
        handOver.DeviceRecord.Owner = kHost;
        handOver.BusHandle = handle_;
        handOver.DeviceNo = "1";
        handOver.ComputerName = kHost;
        window_->HandOver(handOver);
        platform::TW_IDENTITY source;
        EXPECT_EQ(window_->Ombrel.DsmIdentity(platform::MSG_GETFIRST, source), platform::TWRC_SUCCESS);
        window_->Ombrel.SetDataSource(source);
        window_->FilePathEdit->setText(QString::fromStdString(pictures_ + "/"));
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        return *window_;
    }

    // SANE's test backend: the feeder, colour, the test picture, small pages so that the
    // suite stays quick. The backend keeps an option's value from one opening to the
    // next: the reads are set back to normal after a test that made them fail.
    static void FeederColour(scanner::TNetScanFm& window, int dpi, int pages)
    {
        window.Ombrel.SourceSettings.Source = "Automatic Document Feeder";
        window.Ombrel.SourceSettings.Mode = "Color";
        window.Ombrel.SourceSettings.Resolution = dpi;
        window.Ombrel.SourceSettings.Extra = { { "test-picture", "Color pattern" }, { "br-x", "20" }, { "br-y", "25" },
            { "read-return-value", "Default" } };
        window.Ombrel.XferCount = pages;
    }

    // Chooses the format by its combo index (0 JPG, 1 BMP, 2 PDF).
    static void Format(scanner::TNetScanFm& window, int index)
    {
        window.FileFmtComboBox->setCurrentIndex(index);
    }

    // Presses Scan, answers the source's settings dialog with Scan, and waits until the
    // window is idle again (the guard only ends a hang).
    static bool ScanAndWait(scanner::TNetScanFm& window, int guardMs = 300000)
    {
        scanner::SetNextDeviceDialogAnswer(platform::ScanOptions {});
        window.ScanBtn->click();
        return QTest::qWaitFor([&window] { return window.Idle(); }, guardMs);
    }

    // A case of a table starts afresh: no message shown yet, the pictures folder empty.
    void StartCase() const
    {
        platform::ClearShownMessageBoxes();
        fs::remove_all(pictures_);
        fs::create_directories(pictures_);
    }

    std::string PicturePath(const std::string& name) const { return pictures_ + "/" + name; }

    std::vector<platform::ShownMessageBox> Boxes() const { return platform::ShownMessageBoxes(); }

    std::string root_;
    std::string pictures_;
    std::string temp_;
    std::string documents_; // the user's documents folder
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
    std::unique_ptr<console::GuiBridgeScope> bridge_;
    std::unique_ptr<simbus::SimulatedBusDriver> bus_;
    platform::BusHandle handle_ = platform::INVALID_BUS_HANDLE;
    std::unique_ptr<scanner::TNetScanFm> window_;
};

} // namespace veltrane::testing
