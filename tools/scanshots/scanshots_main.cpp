// veltrane-scanshots FOLDER: scans three feeder pages of SANE's `test` backend ("Color
// pattern") in the scan window, on a scanner of the simulated bus driver, and writes
// pictures of the source's settings dialog that Scan opens, the scan window and the wait
// window, and of the window while a feeder's batch can be stopped, in English and in
// Japanese (scan-source-<language>.png, scan-window-<language>.png,
// scan-saving-<language>.png, scan-stop-<language>.png). What the English run saved stays
// in FOLDER/scans: a JPG group and a PDF group of the three pages; the stopped batch's two
// pages are removed.
//
// SANE reads the configuration that SANE_CONFIG_DIR names; the demo points it at
// scripts/demo/sane, which lists only the `test` backend. Runs on Qt's offscreen platform
// unless another is chosen.

#include "console/Guibridge.h"
#include "console/Uitexts.h"
#include "link/Uds_function.h"
#include "platform/MessageBox.h"
#include "scanner/Netscanfm.h"
#include "scanner/Savefilefm.h"
#include "scanner/Wiadevicedlg.h"
#include "tools/simbus/SimulatedBusDriver.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace {

using namespace veltrane;

constexpr const char* kHost = "DEMO-PC";

bool Save(QWidget& widget, const std::string& path)
{
    QApplication::processEvents();
    const bool saved = widget.grab().save(QString::fromStdString(path));
    std::printf("%s %s\n", saved ? "wrote" : "could not write", path.c_str());
    return saved;
}

// Scans the group in folder as the format (0 JPG, 2 PDF); true when the window came back
// to idle with that many pages.
bool ScanGroup(scanner::TNetScanFm& window, const std::string& folder, int format, int pages = 3)
{
    window.FilePathEdit->setText(QString::fromStdString(folder + "/"));
    window.FileNameEdit->setText("Picture");
    window.FileFmtComboBox->setCurrentIndex(format);
    window.ScanBtnClick();
    QTimer poll;
    poll.start(50);
    while (!window.Idle())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return window.PageCount == pages;
}

bool Pictures(const std::string& folder, const std::string& language, platform::BusHandle bus)
{
    console::UiLanguage = language;
    const std::string suffix = language == "Japanese" ? "japanese" : "english";
    // The English run keeps its groups; the Japanese one scans into a folder of its own.
    const std::string scans = folder + (language == "English" ? "/scans" : "/scans-" + suffix);
    std::filesystem::remove_all(scans);
    std::filesystem::create_directories(scans);

    scanner::TNetScanFm window;
    scanner::ScanHandOver handOver;
    handOver.DefaultFolder = scans + "/";
    handOver.DeviceRecord.Owner = kHost;
    handOver.BusHandle = bus;
    handOver.DeviceNo = "1";
    handOver.ComputerName = kHost;
    window.HandOver(handOver);
    platform::TW_IDENTITY source;
    if (window.Ombrel.DsmIdentity(platform::MSG_GETFIRST, source) != platform::TWRC_SUCCESS) {
        std::fprintf(stderr, "veltrane-scanshots: SANE lists no scanner (SANE_CONFIG_DIR?)\n");
        return false;
    }
    window.Ombrel.SetDataSource(source);
    window.SrcLabel->setText(QString::fromStdString(source.ProductName));
    window.Ombrel.SourceSettings.Source = "Automatic Document Feeder";
    window.Ombrel.SourceSettings.Mode = "Color";
    window.Ombrel.SourceSettings.Resolution = 100;
    window.Ombrel.SourceSettings.Extra = { { "test-picture", "Color pattern" } };
    window.Ombrel.XferCount = 3;
    window.resize(980, 640);
    window.show();

    // The first Scan's settings dialog is pictured as it shows, and answered with Scan.
    bool ok = true;
    bool dialogShown = false;
    QTimer dialogWatch;
    QObject::connect(&dialogWatch, &QTimer::timeout, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || dialog->objectName() != "DeviceDlg")
            return;
        dialogWatch.stop();
        dialogShown = true;
        ok = Save(*dialog, folder + "/scan-source-" + suffix + ".png") && ok;
        if (auto* buttons = dialog->findChild<QDialogButtonBox*>())
            buttons->button(QDialogButtonBox::Ok)->click();
    });
    dialogWatch.start(50);
    ok = ScanGroup(window, scans, 2) && dialogShown && ok;
    dialogWatch.stop();
    scanner::SetNextDeviceDialogAnswer(platform::ScanOptions {});
    ok = ScanGroup(window, scans, 0) && ok;
    window.NBtnClick();
    ok = Save(window, folder + "/scan-window-" + suffix + ".png") && ok;
    scanner::TSaveFileFm* wait = window.SaveFileForm();
    wait->show();
    ok = Save(*wait, folder + "/scan-saving-" + suffix + ".png") && ok;
    wait->hide();

    // A batch of all the feeder holds, pictured as its second page is shown with Stop at
    // hand, then stopped there: two pages are saved.
    const std::string stopped = folder + "/scans-stopped-" + suffix;
    std::filesystem::create_directories(stopped);
    window.Ombrel.XferCount = -1;
    const std::function<void()> shown = window.Ombrel.OnScanReady;
    window.Ombrel.OnScanReady = [&] {
        shown();
        if (window.PageCount == 2 && window.StopBtn->isEnabled()) {
            ok = Save(window, folder + "/scan-stop-" + suffix + ".png") && ok;
            window.StopBtn->click();
        }
    };
    scanner::SetNextDeviceDialogAnswer(platform::ScanOptions {});
    ok = ScanGroup(window, stopped, 0, 2) && ok;
    std::filesystem::remove_all(stopped);
    window.CloseBtn->click();
    if (language != "English")
        std::filesystem::remove_all(scans);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: veltrane-scanshots FOLDER\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string folder = argv[1];
    std::filesystem::create_directories(folder);
    console::GuiBridgeScope bridge;
    // Nobody answers message boxes here: they are printed and answered OK.
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& request) {
        std::printf("message: %s\n", request.text.c_str());
        return platform::MessageAnswer::Ok;
    });

    // One server with a scanner that this PC holds, as the Network Scanner action leaves it.
    simbus::BusScenario scenario;
    scenario.hostName = kHost;
    simbus::SimBus server;
    server.server = platform::Ipv4Address { 10, 42, 0, 11 };
    simbus::SimDevice scanner;
    scanner.number = 1;
    scanner.vid = 0x1D6B;
    scanner.pid = 0x0104;
    scanner.type = "SCANNER";
    scanner.owner = kHost;
    scanner.manufacturer = "Mintra";
    scanner.product = "Scanmate 7";
    server.devices.push_back(scanner);
    scenario.buses.push_back(server);
    simbus::SimulatedBusDriver driver(scenario);
    platform::InstallBusDriver(&driver);
    platform::BusError error = 0;
    const platform::BusHandle bus = driver.open(simbus::SimulatedBusDriver::BusPath(0), error);
    link::LockDevice(bus, "1", link::LOCK_KIND_AUTO, 1200);

    const bool ok = Pictures(folder, "English", bus) && Pictures(folder, "Japanese", bus);
    driver.close(bus);
    platform::InstallBusDriver(nullptr);
    return ok ? 0 : 1;
}
