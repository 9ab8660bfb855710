// veltrane-bench-scan [PAGES]: scanning 10 (PAGES) feeder pages of 200 x 200 mm (the
// largest SANE's `test` backend gives) at 300 dpi in colour, through the scan window to a
// PDF group and to a JPG group, and through the WIA-style path to a JPG group (all the
// feeder holds: 10 pages), beside scanimage writing the same pages with --format=pdf
// --batch and --format=jpeg --batch. Each run is a process of its own, so its
// peak resident memory is its own; the figures are pages per second and that peak.
//
// SANE reads tests/scanner/sane (only the `test` backend) unless SANE_CONFIG_DIR is set.
// Runs on Qt's offscreen platform unless another is chosen.

#include "console/Guibridge.h"
#include "link/Uds_function.h"
#include "platform/MessageBox.h"
#include "scanner/Netscanfm.h"
#include "scanner/Wiadevicedlg.h"
#include "tools/simbus/SimulatedBusDriver.h"
#include "bench/scan/wia_scan_run.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace veltrane;
namespace fs = std::filesystem;

constexpr const char* kHost = "BENCH-PC";

// One scan through the window: format 0 JPG, 2 PDF. Returns the pages that arrived.
int WindowScan(const std::string& folder, int format, int pages)
{
    int argc = 1;
    char name[] = "veltrane-bench-scan";
    char* argv[] = { name, nullptr };
    QApplication app(argc, argv);
    console::GuiBridgeScope bridge;
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& request) {
        std::fprintf(stderr, "message: %s\n", request.text.c_str());
        return platform::MessageAnswer::Ok;
    });
    simbus::BusScenario scenario;
    scenario.hostName = kHost;
    simbus::SimBus server;
    server.server = platform::Ipv4Address { 10, 42, 0, 11 };
    simbus::SimDevice device;
    device.number = 1;
    device.type = "SCANNER";
    device.owner = kHost;
    server.devices.push_back(device);
    scenario.buses.push_back(server);
    simbus::SimulatedBusDriver driver(scenario);
    platform::InstallBusDriver(&driver);
    platform::BusError error = 0;
    const platform::BusHandle bus = driver.open(simbus::SimulatedBusDriver::BusPath(0), error);

    int arrived = 0;
    {
        scanner::TNetScanFm window;
        scanner::ScanHandOver handOver;
        handOver.DefaultFolder = folder + "/";
        handOver.DeviceRecord.Owner = kHost;
        handOver.BusHandle = bus;
        handOver.DeviceNo = "1";
        handOver.ComputerName = kHost;
        window.HandOver(handOver);
        platform::TW_IDENTITY source;
        window.Ombrel.DsmIdentity(platform::MSG_GETFIRST, source);
        window.Ombrel.SetDataSource(source);
        window.Ombrel.SourceSettings.Source = "Automatic Document Feeder";
        window.Ombrel.SourceSettings.Mode = "Color";
        window.Ombrel.SourceSettings.Resolution = 300;
        window.Ombrel.SourceSettings.Extra
            = { { "test-picture", "Color pattern" }, { "br-x", "200" }, { "br-y", "200" } };
        window.Ombrel.XferCount = pages;
        window.FilePathEdit->setText(QString::fromStdString(folder + "/"));
        window.FileFmtComboBox->setCurrentIndex(format);
        window.show();
        // The source's settings dialog is answered with Scan.
        scanner::SetNextDeviceDialogAnswer(platform::ScanOptions {});
        window.ScanBtnClick();
        QTimer poll;
        poll.start(20);
        while (!window.Idle())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        arrived = window.PageCount;
        window.CloseBtn->click();
    }
    driver.close(bus);
    platform::InstallBusDriver(nullptr);
    return arrived;
}

struct Run {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Runs argv as a child in folder; its wall time and peak resident memory.
Run Measure(const std::vector<std::string>& args, const std::string& folder)
{
    Run run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0)
            ::_exit(126);
        if (!std::getenv("VELTRANE_DEBUG")) {
            // Quiet children: scanimage's progress and Qt's notes would drown the table.
            FILE* null = std::fopen("/dev/null", "w");
            if (null)
                ::dup2(fileno(null), 2);
        }
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKiB = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

std::size_t CountFiles(const std::string& folder, const std::string& suffix)
{
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        n += entry.path().extension() == suffix;
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!std::getenv("SANE_CONFIG_DIR"))
        setenv("SANE_CONFIG_DIR", VELTRANE_SOURCE_DIR "/tests/scanner/sane", 1);
    // The child's side: the feeder's pages through the WIA-style path.
    if (argc == 3 && std::string(argv[1]) == "--wia")
        return veltrane::bench::WiaScanRun(argv[2]) > 0 ? 0 : 1;
    // The child's side: one scan through the window.
    if (argc == 5 && std::string(argv[1]) == "--window") {
        const int pages = std::atoi(argv[4]);
        return WindowScan(argv[2], std::atoi(argv[3]), pages) == pages ? 0 : 1;
    }
    const int pages = argc > 1 ? std::atoi(argv[1]) : 10;
    if (pages <= 0) {
        std::fprintf(stderr, "usage: veltrane-bench-scan [PAGES]\n");
        return 2;
    }
    char folderTemplate[] = "/tmp/veltrane-bench-scan-XXXXXX";
    if (!::mkdtemp(folderTemplate))
        return 1;
    const std::string root = folderTemplate;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string count = std::to_string(pages);
    const std::vector<std::string> scanimage { "scanimage", "-d", "test:0", "--source", "Automatic Document Feeder",
        "--mode", "Color", "--resolution", "300", "-x", "200", "-y", "200", "--test-picture", "Color pattern",
        "--batch-count=" + count };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* suffix;
        // Pages per second from the files made, not from PAGES.
        bool pagesAreFiles = false;
    };
    auto with = [&scanimage](std::vector<std::string> extra) {
        std::vector<std::string> args = scanimage;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const std::vector<Case> cases {
        { "scan window, PDF group", { self, "--window", ".", "2", count }, ".pdf" },
        { "scanimage --format=pdf --batch", with({ "--format=pdf", "--batch=out%d.pdf" }), ".pdf" },
        { "scan window, JPG group", { self, "--window", ".", "0", count }, ".jpg" },
        { "scanimage --format=jpeg --batch", with({ "--format=jpeg", "--batch=out%d.jpg" }), ".jpg" },
        // The WIA-style path takes what the feeder holds (the backend's holds 10).
        { "WIA path, JPG group", { self, "--wia", "." }, ".jpg", true },
    };
    std::printf("%d feeder pages, 200 x 200 mm, 300 dpi, colour (SANE test backend)\n", pages);
    std::printf("%-34s %10s %10s %14s %7s\n", "run", "seconds", "pages/s", "peak RSS MiB", "files");
    int failures = 0;
    for (const Case& c : cases) {
        const std::string folder = root + "/run";
        fs::remove_all(folder);
        fs::create_directories(folder);
        const Run run = Measure(c.args, folder);
        const std::size_t files = CountFiles(folder, c.suffix);
        std::printf("%-34s %10.2f %10.2f %14.1f %7zu%s\n", c.name, run.seconds,
            (c.pagesAreFiles ? static_cast<double>(files) : pages) / run.seconds,
            run.peakKiB / 1024.0, files, run.ok ? "" : "  (failed)");
        failures += run.ok ? 0 : 1;
    }
    fs::remove_all(root);
    return failures == 0 ? 0 : 1;
}
