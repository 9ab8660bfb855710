// veltrane-bench-scan [PAGES [ROUNDS [BIG_DPI]]]: two sets of runs, each beside scanimage
// scanning the same pages in the same round.
//
// Feeder pages: 10 (PAGES) pages of 200 x 200 mm at 300 dpi in colour, through the scan
// window to a PDF group and to a JPG group, and through the WIA-style path to a JPG group
// (all the feeder holds: 10 pages, the transfer step starting a second after it shows, as
// a user meets it), beside scanimage writing the same pages with --format=pdf --batch and
// --format=jpeg --batch, and beside the scan window shown idle (its source chosen, nothing
// scanned): seconds, pages per second, peak resident memory; each path's time beside
// scanimage's for the same format, and its peak above the idle window in page buffers (a
// page's DIB: 2362 x 2362 pixels, 24 bits).
//
// A big page: one A3 page (297 x 420 mm) from the flatbed at BIG_DPI (600) in colour,
// through the scan window to a JPG, a BMP and a PDF group and through the WIA-style path
// to a JPG and a BMP group, beside scanimage writing it with --format=jpeg, pnm (the raw
// page, as near a bitmap as scanimage writes) and pdf: the seconds of the scan (the
// window's Scan to idle again; the WIA-style transfer step's run less its designed
// second), the whole process's, the scan's seconds over scanimage's for the same format,
// the peak resident memory and how far it lies above the idle window's in raw pages (the
// page's pixels, 3 bytes each), and the window's longest pause during the scan (the
// longest time its event loop did not come round). The scan window brings a resolution
// above 600 dpi to 600 (as its source negotiation does), so above 600 only the WIA-style
// path runs beside scanimage.
//
// The runs go round by round (3, ROUNDS), each round in another order, and the figures are
// the medians. Each run is a process of its own, so its peak resident memory is its own.
//
// veltrane-bench-scan --stress [RUNS [AT_ONCE]]: RUNS (600) one-page JPG scans through the
// window, each the child run above in a process of its own, AT_ONCE (6) at a time, as a
// freeze shows under contention: a run still going after 60 s is counted frozen, its
// threads' backtraces are written beside the table when gdb is there, and it is killed.
// Prints the runs that ended well, failed and froze, and the exit status tells whether
// any froze or failed.
//
// veltrane-bench-scan --pause [SLOW_MS [ROUNDS]]: the window's longest pause while a
// scanner whose sane_start and sane_cancel take SLOW_MS (3000) milliseconds each scans a
// page, through the scan window and the WIA-style path, beside the scan window shown idle;
// ROUNDS (3) rounds (bench/scan/scan_pause.h).
//
// SANE reads a configuration of the benchmark's own unless SANE_CONFIG_DIR is set:
// tests/scanner/sane (only the `test` backend) with a bed as large as A3.
// Runs on Qt's offscreen platform unless another is chosen.

#include "bench/scan/scan_bench_app.h"
#include "bench/scan/scan_pause.h"
#include "bench/scan/wia_scan_run.h"
#include "link/Uds_function.h"
#include "scanner/Netscanfm.h"
#include "scanner/Wiadevicedlg.h"
#include "tools/simbus/SimulatedBusDriver.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace veltrane;
namespace fs = std::filesystem;

constexpr const char* kHost = "BENCH-PC";

// One scan of the paper through the window: format 0 JPG, 1 BMP, 2 PDF; pages 0 shows the
// window ready to scan and scans nothing. Leaves the scan's seconds and the window's longest
// pause in folder. Returns the pages that arrived.
int WindowScan(const std::string& folder, int format, int pages, const bench::Paper& paper)
{
    const bench::ScanBenchApp app;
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
        window.Ombrel.SourceSettings.Source = paper.source;
        window.Ombrel.SourceSettings.Mode = "Color";
        window.Ombrel.SourceSettings.Resolution = paper.dpi;
        window.Ombrel.SourceSettings.Extra = { { "test-picture", "Color pattern" },
            { "br-x", std::to_string(paper.widthMm) }, { "br-y", std::to_string(paper.heightMm) } };
        window.Ombrel.XferCount = pages;
        window.FilePathEdit->setText(QString::fromStdString(folder + "/"));
        window.FileFmtComboBox->setCurrentIndex(format);
        window.show();
        // The window is painted and waiting before the scan starts.
        QApplication::processEvents();
        bench::PauseMeter pauses;
        pauses.Start();
        const auto start = std::chrono::steady_clock::now();
        if (pages > 0) {
            // The source's settings dialog is answered with Scan.
            scanner::SetNextDeviceDialogAnswer(platform::ScanOptions {});
            window.ScanBtnClick();
        }
        while (!window.Idle())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        pauses.Stop();
        // From Scan to the window's idle again: the scan without the process's start.
        bench::WriteFigure(
            folder, "scan-seconds", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        bench::WriteFigure(folder, "window-pause", pauses.LongestSeconds());
        // The idle window's memory is what it holds shown, painted and waiting.
        QApplication::processEvents();
        arrived = window.PageCount;
        window.CloseBtn->click();
    }
    driver.close(bus);
    platform::InstallBusDriver(nullptr);
    return arrived;
}

// Starts argv as a child in folder, its standard error to /dev/null unless VELTRANE_DEBUG
// is set (scanimage's progress and Qt's notes would drown the table); -1 when it cannot.
pid_t Spawn(const std::vector<std::string>& args, const std::string& folder)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    if (::chdir(folder.c_str()) != 0)
        ::_exit(126);
    if (!std::getenv("VELTRANE_DEBUG")) {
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
    const pid_t pid = Spawn(args, folder);
    if (pid < 0)
        return run;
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

// The stress run: runs one-page scans, atOnce at a time, until all ended or froze.
int Stress(const std::string& self, int runs, int atOnce)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kFrozenAfter = std::chrono::seconds(60);
    char folderTemplate[] = "/tmp/veltrane-bench-scan-stress-XXXXXX";
    if (!::mkdtemp(folderTemplate))
        return 1;
    const std::string root = folderTemplate;
    const bool gdb = std::system("command -v gdb >/dev/null 2>&1") == 0;
    struct Child {
        pid_t pid;
        int number;
        Clock::time_point started;
    };
    std::vector<Child> running;
    int started = 0;
    int ok = 0;
    std::vector<int> failed;
    std::vector<int> frozen;
    const auto start = Clock::now();
    while (started < runs || !running.empty()) {
        while (started < runs && static_cast<int>(running.size()) < atOnce) {
            const std::string folder = root + "/" + std::to_string(++started);
            fs::create_directories(folder);
            const pid_t pid = Spawn({ self, "--window", folder, "0", "1" }, folder);
            if (pid < 0)
                failed.push_back(started);
            else
                running.push_back({ pid, started, Clock::now() });
        }
        // A child's end is polled: its wait is bounded so that a frozen one is found.
        ::usleep(20000);
        for (auto it = running.begin(); it != running.end();) {
            int status = 0;
            const pid_t ended = ::waitpid(it->pid, &status, WNOHANG);
            const std::string folder = root + "/" + std::to_string(it->number);
            if (ended == it->pid) {
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                    ++ok;
                    fs::remove_all(folder);
                } else {
                    failed.push_back(it->number);
                }
                it = running.erase(it);
            } else if (Clock::now() - it->started > kFrozenAfter) {
                if (gdb)
                    std::system(("gdb -p " + std::to_string(it->pid) + " -batch -ex 'thread apply all bt' >'" + root
                        + "/frozen-" + std::to_string(it->number) + ".txt' 2>&1")
                                    .c_str());
                ::kill(it->pid, SIGKILL);
                ::waitpid(it->pid, &status, 0);
                frozen.push_back(it->number);
                it = running.erase(it);
            } else {
                ++it;
            }
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%d one-page JPG scans through the window (200 x 200 mm, 300 dpi, colour), %d at once, "
                "in %.1f s: %d ended well, %zu failed, %zu froze (still going after %lld s)\n",
        runs, atOnce, seconds, ok, failed.size(), frozen.size(),
        static_cast<long long>(kFrozenAfter.count()));
    for (int n : failed)
        std::printf("failed: run %d, its folder %s/%d\n", n, root.c_str(), n);
    for (int n : frozen)
        std::printf("froze: run %d%s\n", n,
            gdb ? (", its threads in " + root + "/frozen-" + std::to_string(n) + ".txt").c_str() : "");
    if (failed.empty() && frozen.empty())
        fs::remove_all(root);
    return failed.empty() && frozen.empty() ? 0 : 1;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// A child's paper as its arguments name it (SOURCE WIDTH HEIGHT DPI), and back.
bench::Paper PaperOf(char** args)
{
    return bench::Paper { args[0], std::atoi(args[1]), std::atoi(args[2]), std::atoi(args[3]) };
}
std::vector<std::string> PaperArgs(const bench::Paper& paper)
{
    return { paper.source, std::to_string(paper.widthMm), std::to_string(paper.heightMm), std::to_string(paper.dpi) };
}

// The bytes of the paper's pixels as the test backend sends them: 3 a pixel, its pixels
// and lines the area at the resolution, truncated.
double RawPageBytes(const bench::Paper& paper)
{
    const double pixels = std::trunc(paper.dpi * paper.widthMm / 25.4);
    const double lines = std::trunc(paper.dpi * paper.heightMm / 25.4);
    return pixels * 3 * lines;
}

// SANE reads the tests' configuration of the `test` backend, its bed as large as A3.
bool WriteSaneConfig(const std::string& folder)
{
    const std::string tests = VELTRANE_SOURCE_DIR "/tests/scanner/sane";
    std::ifstream in(tests + "/test.conf");
    std::ofstream out(folder + "/test.conf");
    std::string line;
    while (std::getline(in, line))
        out << (line.rfind("geometry_max", 0) == 0 ? "geometry_max 420.0" : line) << "\n";
    std::error_code error;
    fs::copy_file(tests + "/dll.conf", folder + "/dll.conf", error);
    return in.eof() && out.good() && !error;
}

struct Case {
    std::string name;
    std::vector<std::string> args;
    const char* suffix;
    // Pages per second from the files made, not from PAGES.
    bool pagesAreFiles = false;
    // The scanimage case of the same format (its index), for the time beside it.
    int floor = -1;
    std::vector<double> seconds {};
    std::vector<double> pagesPerSecond {};
    std::vector<double> peakMiB {};
    // The window's scan alone: from Scan to idle again; and its longest pause meanwhile.
    std::vector<double> scanSeconds {};
    std::vector<double> pauses {};
    std::size_t files = 0;
    int failures = 0;
};

// Runs every case once a round, each round in another order; the failed runs.
int RunRounds(std::vector<Case>& cases, int rounds, int pages, const std::string& root)
{
    int failures = 0;
    auto figure = [](const std::string& file, std::vector<double>& into) {
        if (FILE* in = std::fopen(file.c_str(), "r")) {
            double value = 0;
            if (std::fscanf(in, "%lf", &value) == 1 && value >= 0)
                into.push_back(value);
            std::fclose(in);
        }
    };
    for (int round = 0; round < rounds; ++round) {
        // Each round starts at another case and goes the other way every second round,
        // so that no run always follows the same one.
        for (std::size_t k = 0; k < cases.size(); ++k) {
            const std::size_t step = round % 2 ? cases.size() - 1 - k : k;
            Case& c = cases[(step + round) % cases.size()];
            const std::string folder = root + "/run";
            fs::remove_all(folder);
            fs::create_directories(folder);
            const Run run = Measure(c.args, folder);
            const std::size_t files = *c.suffix ? CountFiles(folder, c.suffix) : 0;
            c.files = files;
            c.seconds.push_back(run.seconds);
            c.pagesPerSecond.push_back((c.pagesAreFiles ? static_cast<double>(files) : pages) / run.seconds);
            c.peakMiB.push_back(run.peakKiB / 1024.0);
            figure(folder + "/scan-seconds", c.scanSeconds);
            figure(folder + "/window-pause", c.pauses);
            c.failures += run.ok ? 0 : 1;
            failures += run.ok ? 0 : 1;
        }
    }
    fs::remove_all(root + "/run");
    return failures;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The child's side: the pages through the WIA-style path (the feeder's to a JPG group
    // unless a format and a paper follow).
    if ((argc == 3 || argc == 8) && std::string(argv[1]) == "--wia")
        return veltrane::bench::WiaScanRun(
                   argv[2], argc == 8 ? std::atoi(argv[3]) : 0, argc == 8 ? PaperOf(argv + 4) : bench::Paper {})
                > 0
            ? 0
            : 1;
    // The child's side: one scan through the window (the feeder's pages unless a paper
    // follows).
    if ((argc == 5 || argc == 9) && std::string(argv[1]) == "--window") {
        const int pages = std::atoi(argv[4]);
        const bench::Paper paper = argc == 9 ? PaperOf(argv + 5) : bench::Paper {};
        return WindowScan(argv[2], std::atoi(argv[3]), pages, paper) == pages ? 0 : 1;
    }
    // The pause case, and its child's side.
    if (argc == 5 && std::string(argv[1]) == "--pause-run")
        return veltrane::bench::PauseRun(argv[2], argv[3], std::atoi(argv[4]));
    if (argc >= 2 && std::string(argv[1]) == "--pause") {
        const int slowMs = argc > 2 ? std::atoi(argv[2]) : 3000;
        const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
        if (slowMs <= 0 || rounds <= 0) {
            std::fprintf(stderr, "usage: veltrane-bench-scan --pause [SLOW_MS [ROUNDS]]\n");
            return 2;
        }
        return veltrane::bench::PauseBench(fs::read_symlink("/proc/self/exe").string(), slowMs, rounds);
    }
    char folderTemplate[] = "/tmp/veltrane-bench-scan-XXXXXX";
    if (!::mkdtemp(folderTemplate))
        return 1;
    const std::string root = folderTemplate;
    if (!std::getenv("SANE_CONFIG_DIR")) {
        const std::string config = root + "/sane";
        fs::create_directories(config);
        if (!WriteSaneConfig(config)) {
            std::fprintf(stderr, "veltrane-bench-scan: cannot write SANE's configuration in %s\n", config.c_str());
            return 1;
        }
        setenv("SANE_CONFIG_DIR", config.c_str(), 1);
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    if (argc >= 2 && std::string(argv[1]) == "--stress") {
        const int runs = argc > 2 ? std::atoi(argv[2]) : 600;
        const int atOnce = argc > 3 ? std::atoi(argv[3]) : 6;
        if (runs <= 0 || atOnce <= 0) {
            std::fprintf(stderr, "usage: veltrane-bench-scan --stress [RUNS [AT_ONCE]]\n");
            return 2;
        }
        const int status = Stress(self, runs, atOnce);
        fs::remove_all(root);
        return status;
    }
    const int pages = argc > 1 ? std::atoi(argv[1]) : 10;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const int bigDpi = argc > 3 ? std::atoi(argv[3]) : 600;
    if (pages <= 0 || rounds <= 0 || bigDpi <= 0) {
        std::fprintf(stderr, "usage: veltrane-bench-scan [PAGES [ROUNDS [BIG_DPI]]]\n");
        return 2;
    }
    const std::string count = std::to_string(pages);
    const std::vector<std::string> scanimage { "scanimage", "-d", "test:0", "--source", "Automatic Document Feeder",
        "--mode", "Color", "--resolution", "300", "-x", "200", "-y", "200", "--test-picture", "Color pattern",
        "--batch-count=" + count };
    auto with = [](std::vector<std::string> args, std::vector<std::string> extra) {
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    enum { kIdle, kPdfFloor, kJpgFloor };
    std::vector<Case> cases {
        { "scan window shown, idle", { self, "--window", ".", "0", "0" }, "" },
        { "scanimage --format=pdf --batch", with(scanimage, { "--format=pdf", "--batch=out%d.pdf" }), ".pdf" },
        { "scanimage --format=jpeg --batch", with(scanimage, { "--format=jpeg", "--batch=out%d.jpg" }), ".jpg" },
        { "scan window, PDF group", { self, "--window", ".", "2", count }, ".pdf", false, kPdfFloor },
        { "scan window, JPG group", { self, "--window", ".", "0", count }, ".jpg", false, kJpgFloor },
        // The WIA-style path takes what the feeder holds (the backend's holds 10).
        { "WIA path, JPG group", { self, "--wia", "." }, ".jpg", true, kJpgFloor },
    };

    // The big page: the same page to every format, from the flatbed.
    const bench::Paper a3 { "Flatbed", 297, 420, bigDpi };
    bench::Paper windowA3 = a3;
    windowA3.dpi = std::min(bigDpi, 600);
    const std::vector<std::string> scanimageA3 { "scanimage", "-d", "test:0", "--source", a3.source, "--mode",
        "Color", "--resolution", std::to_string(a3.dpi), "-x", std::to_string(a3.widthMm), "-y",
        std::to_string(a3.heightMm), "--test-picture", "Color pattern" };
    enum { kBigJpgFloor, kBigRawFloor, kBigPdfFloor };
    std::vector<Case> big {
        { "scanimage --format=jpeg", with(scanimageA3, { "--format=jpeg", "--output-file=page.jpg" }), ".jpg" },
        { "scanimage --format=pnm", with(scanimageA3, { "--format=pnm", "--output-file=page.pnm" }), ".pnm" },
        { "scanimage --format=pdf", with(scanimageA3, { "--format=pdf", "--output-file=page.pdf" }), ".pdf" },
    };
    if (windowA3.dpi == a3.dpi) {
        const struct {
            const char* name;
            const char* format;
            const char* suffix;
            int floor;
        } groups[] = { { "scan window, JPG group", "0", ".jpg", kBigJpgFloor },
            { "scan window, BMP group", "1", ".bmp", kBigRawFloor },
            { "scan window, PDF group", "2", ".pdf", kBigPdfFloor } };
        for (const auto& g : groups)
            big.push_back({ g.name, with({ self, "--window", ".", g.format, "1" }, PaperArgs(windowA3)), g.suffix,
                false, g.floor });
    }
    big.push_back({ "WIA path, JPG group", with({ self, "--wia", ".", "0" }, PaperArgs(a3)), ".jpg", false,
        kBigJpgFloor });
    big.push_back({ "WIA path, BMP group", with({ self, "--wia", ".", "1" }, PaperArgs(a3)), ".bmp", false,
        kBigRawFloor });

    const int failures = RunRounds(cases, rounds, pages, root) + RunRounds(big, rounds, 1, root);

    std::printf("%d feeder pages, 200 x 200 mm, 300 dpi, colour (SANE test backend); %d rounds, medians\n",
        pages, rounds);
    // A page's DIB: 2362 x 2362 pixels of 24 bits, rows padded to 4 bytes.
    const double pageMiB = (40.0 + 7088.0 * 2362.0) / (1024.0 * 1024.0);
    const double idleMiB = Median(cases[kIdle].peakMiB);
    std::printf("%-34s %8s %8s %13s %6s %12s %12s %10s %12s %8s\n", "run", "seconds", "pages/s", "peak RSS MiB",
        "files", "x scanimage", "above idle", "scan s", "x scanimage", "pause s");
    for (const Case& c : cases) {
        const double seconds = Median(c.seconds);
        const double peak = Median(c.peakMiB);
        char rate[32] = "-";
        if (&c != &cases[kIdle])
            std::snprintf(rate, sizeof rate, "%.2f", Median(c.pagesPerSecond));
        std::printf("%-34s %8.2f %8s %13.1f %6s", c.name.c_str(), seconds, rate, peak,
            *c.suffix ? std::to_string(c.files).c_str() : "-");
        if (c.floor >= 0)
            std::printf(" %12.2f %12.2f", Median(cases[c.floor].pagesPerSecond) / Median(c.pagesPerSecond),
                (peak - idleMiB) / pageMiB);
        if (c.floor >= 0 && !c.scanSeconds.empty())
            std::printf(" %10.2f %12.2f %8.2f", Median(c.scanSeconds),
                Median(cases[c.floor].pagesPerSecond) / (pages / Median(c.scanSeconds)), Median(c.pauses));
        std::printf("%s\n", c.failures ? "  (failed)" : "");
    }
    std::printf(
        "x scanimage: scanimage's pages/s over the run's, same format (whole processes); above idle: the "
        "run's peak less the idle window's, in page buffers of %.1f MiB; scan s: the window's Scan to idle "
        "again, and scanimage's pages/s over the pages/s of that; pause s: the window's longest pause during "
        "the scan\n\n",
        pageMiB);

    const double rawMiB = RawPageBytes(a3) / (1024.0 * 1024.0);
    std::printf("one A3 page, 297 x 420 mm, %d dpi, colour, from the flatbed (raw page %.1f MiB); %d rounds, "
                "medians\n",
        a3.dpi, rawMiB, rounds);
    std::printf("%-34s %8s %12s %10s %13s %12s %8s %6s\n", "run", "scan s", "x scanimage", "process s",
        "peak RSS MiB", "above idle", "pause s", "files");
    for (const Case& c : big) {
        const bool window = !c.scanSeconds.empty();
        const double scan = window ? Median(c.scanSeconds) : Median(c.seconds);
        const double peak = Median(c.peakMiB);
        char ratio[32] = "-";
        char pause[32] = "-";
        if (c.floor >= 0)
            std::snprintf(ratio, sizeof ratio, "%.2f", scan / Median(big[c.floor].seconds));
        if (window)
            std::snprintf(pause, sizeof pause, "%.2f", Median(c.pauses));
        std::printf("%-34s %8.2f %12s %10.2f %13.1f %12.2f %8s %6zu%s\n", c.name.c_str(), scan, ratio,
            Median(c.seconds), peak, (peak - idleMiB) / rawMiB, pause, c.files, c.failures ? "  (failed)" : "");
    }
    std::printf("scan s: the window's Scan to idle again, the WIA-style transfer step's run less its designed "
                "second, scanimage's whole process; x scanimage: over scanimage's seconds for the same format "
                "(pnm for BMP); above idle: the run's peak less the idle window's, in raw pages; pause s: the "
                "window's longest pause during the scan\n");
    fs::remove_all(root);
    return failures == 0 ? 0 : 1;
}
