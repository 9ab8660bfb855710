#include "bench/scan/scan_pause.h"

#include "bench/scan/scan_bench_app.h"
#include "scanner/Netscanfm.h"
#include "scanner/Netwiasaveform.h"
#include "scanner/Netwiascan.h"
#include "scanner/Netwiasetform.h"
#include "scanner/Wiadevicedlg.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace veltrane::bench {

namespace {

    namespace fs = std::filesystem;

    constexpr const char* kDevice = "faulty:slow";

    // The longest gap between the ticks of a 5-ms timer of the GUI thread, from its start;
    // each tick also runs onTick. With VELTRANE_PAUSE_TRACE set, each gap over 20 ms is
    // written to standard error with its time.
    class PauseMeter {
    public:
        explicit PauseMeter(std::function<void()> onTick = {})
            : onTick_(std::move(onTick))
        {
            timer_.setTimerType(Qt::PreciseTimer);
            QObject::connect(&timer_, &QTimer::timeout, [this] {
                const double gap = since_.nsecsElapsed() / 1e6;
                if (gap > 20 && std::getenv("VELTRANE_PAUSE_TRACE"))
                    std::fprintf(stderr, "pause %.1f ms at %.3f s\n", gap, run_.nsecsElapsed() / 1e9);
                longest_ = std::max(longest_, gap);
                since_.restart();
                if (onTick_)
                    onTick_();
            });
            since_.start();
            run_.start();
            timer_.start(5);
        }
        // Runs the GUI thread's events for ms milliseconds.
        static void Serve(int ms)
        {
            QElapsedTimer served;
            served.start();
            while (served.elapsed() < ms)
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        // Writes the longest pause (ms) and the run's seconds to file.
        bool Write(const std::string& file) const
        {
            FILE* out = std::fopen(file.c_str(), "w");
            if (!out)
                return false;
            std::fprintf(out, "%f %f\n", longest_, run_.nsecsElapsed() / 1e9);
            return std::fclose(out) == 0;
        }

    private:
        std::function<void()> onTick_;
        QTimer timer_;
        QElapsedTimer since_;
        QElapsedTimer run_;
        double longest_ = 0;
    };

    // The scan window on the device, its BMP group Picture in folder.
    void ShowScanWindow(scanner::TNetScanFm& window, const std::string& folder)
    {
        scanner::ScanHandOver handOver;
        handOver.DefaultFolder = folder + "/";
        handOver.ComputerName = "BENCH-PC";
        handOver.DeviceRecord.Owner = handOver.ComputerName;
        handOver.DeviceNo = "1";
        window.HandOver(handOver);
        platform::TW_IDENTITY source;
        source.DeviceName = kDevice;
        source.ProductName = "Noname Slow";
        window.Ombrel.SetDataSource(source);
        window.FilePathEdit->setText(QString::fromStdString(folder + "/"));
        window.FileNameEdit->setText("Picture");
        window.FileFmtComboBox->setCurrentIndex(1);
        window.show();
    }

    // The pages of the run, 1 when it ran.
    int WindowRun(const std::string& folder, int slowMs, bool scan)
    {
        scanner::TNetScanFm window;
        ShowScanWindow(window, folder);
        // The window's first painting is not the scan's.
        PauseMeter::Serve(300);
        PauseMeter meter;
        int pages = 1;
        if (scan) {
            scanner::SetNextDeviceDialogAnswer(platform::ScanOptions {});
            window.ScanBtnClick();
            while (!window.Idle())
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            pages = window.PageCount;
        }
        // The cancel after the page runs meanwhile, away from the window; the idle window
        // is watched for as long as a scan takes.
        PauseMeter::Serve(scan ? slowMs + 500 : 2 * slowMs + 1500);
        window.CloseBtn->click();
        return meter.Write(folder + "/pause") ? pages : 0;
    }

    int WiaRun(const std::string& folder, int slowMs)
    {
        scanner::TNetWIASetFm setForm;
        scanner::TNetWIASaveFm saveForm;
        bool named = false;
        bool closed = false;
        // The steps are answered as they show: the name step with a BMP group in folder,
        // the transfer step closed once its transfer ended.
        PauseMeter meter([&] {
            if (setForm.isVisible() && !named) {
                named = true;
                setForm.FileNameEdit->setText("Picture");
                setForm.FilePathEdit->setText(QString::fromStdString(folder + "/"));
                setForm.FileFmtComboBox->setCurrentIndex(1);
                setForm.NextBtn->click();
            } else if (saveForm.isVisible() && scanner::WiaTransferEnded && !closed) {
                closed = true;
                saveForm.CancelBtn->click();
            }
        });
        scanner::SetNextDeviceDialogAnswer(platform::ScanOptions {});
        scanner::CreateWiaDeviceManager();
        while (scanner::WiaScan(kDevice, setForm, saveForm) == 1) { }
        // The device's cancel runs on its own thread after the step.
        PauseMeter::Serve(slowMs + 500);
        scanner::ShutdownWia();
        const int pages = fs::exists(folder + "/Picture.bmp") ? 1 : 0;
        return meter.Write(folder + "/pause") ? pages : 0;
    }

    double Median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
    }

    // Runs the child and waits for it; its standard error to /dev/null unless
    // VELTRANE_DEBUG is set. True when it ended with status 0.
    bool RunChild(const std::vector<std::string>& args)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!std::getenv("VELTRANE_DEBUG"))
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        return spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

} // namespace

int PauseRun(const std::string& run, const std::string& folder, int slowMs)
{
    const ScanBenchApp app;
    const int pages = run == "wia" ? WiaRun(folder, slowMs) : WindowRun(folder, slowMs, run == "window");
    return pages == 1 ? 0 : 1;
}

int PauseBench(const std::string& self, int slowMs, int rounds)
{
#ifdef VELTRANE_SANE_BACKENDS_DIR
    char folderTemplate[] = "/tmp/veltrane-bench-scan-pause-XXXXXX";
    if (!::mkdtemp(folderTemplate))
        return 1;
    const std::string root = folderTemplate;
    // The children's SANE knows only the backend whose scanners misbehave.
    setenv("SANE_CONFIG_DIR", VELTRANE_SOURCE_DIR "/tests/scanner/faulty/sane", 1);
    setenv("LD_LIBRARY_PATH", VELTRANE_SANE_BACKENDS_DIR, 1);
    setenv("VELTRANE_FAULTY_SLOW_MS", std::to_string(slowMs).c_str(), 1);
    struct Case {
        const char* run;
        const char* name;
        std::vector<double> pauseMs {};
        std::vector<double> seconds {};
        int failures = 0;
    };
    std::vector<Case> cases {
        { "idle", "scan window shown, idle (baseline)" },
        { "window", "scan window, one page" },
        { "wia", "WIA path, one page" },
    };
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < cases.size(); ++k) {
            Case& c = cases[(k + round) % cases.size()];
            const std::string folder = root + "/run";
            fs::remove_all(folder);
            fs::create_directories(folder);
            const bool ok = RunChild({ self, "--pause-run", c.run, folder, std::to_string(slowMs) });
            double pause = 0;
            double seconds = 0;
            FILE* in = std::fopen((folder + "/pause").c_str(), "r");
            const bool read = in && std::fscanf(in, "%lf %lf", &pause, &seconds) == 2;
            if (in)
                std::fclose(in);
            if (ok && read) {
                c.pauseMs.push_back(pause);
                c.seconds.push_back(seconds);
            } else {
                ++c.failures;
                ++failures;
            }
        }
    }
    std::printf("\nThe window's longest pause: the longest gap between the ticks of a 5-ms timer of the GUI "
                "thread, while a scanner whose sane_start and sane_cancel take %d ms each scans a page "
                "(SANE backend \"faulty\"); medians of %d round(s)\n",
        slowMs, rounds);
    std::printf("%-40s %14s %12s %10s\n", "run", "median ms", "worst ms", "run s");
    for (const Case& c : cases) {
        const double worst = c.pauseMs.empty() ? 0 : *std::max_element(c.pauseMs.begin(), c.pauseMs.end());
        std::printf("%-40s %14.1f %12.1f %10.2f%s\n", c.name, Median(c.pauseMs), worst, Median(c.seconds),
            c.failures ? "  (failed)" : "");
    }
    std::printf("run s: the run from the window's showing to its close, the device's slow calls included "
                "(aim: no pause over 200 ms)\n");
    fs::remove_all(root);
    return failures == 0 ? 0 : 1;
#else
    (void)self;
    (void)slowMs;
    (void)rounds;
    std::printf("\nThe window's longest pause: not measured, the tests' SANE backend \"faulty\" is not built\n");
    return 0;
#endif
}

} // namespace veltrane::bench
