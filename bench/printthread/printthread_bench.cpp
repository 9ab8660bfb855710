// The print threads' cost while nothing prints, and the time they add to the window's
// close: the main window (Qt's offscreen platform, the in-memory network, its discovery
// stopped) with one server whose bus the simulated bus driver carries with ten printers,
// and ten auto-connect entries bound to ten queues, their threads idle (the queues held),
// beside the same window with no entry, measured in the same run:
//
// - idle CPU: the process's CPU time over SECONDS of the window's event loop, as a share
//   of one core (the aim: ten idle threads add at most 0.1 %), and with CUPS the
//   scheduler's own CPU time over the same span beside it;
// - close: the time of the window's close (its shutdown, every thread stopped on the way;
//   the aim: under a second), and with CUPS also once the scheduler has stopped answering
//   while the threads ask it for their events (a socket that takes the requests and never
//   answers; the aim: within one request's stall bound, 10 s).
//
// The spooler is the simulated one, and the host's (CUPS, a private scheduler started
// for the run) when cupsd is installed.
//
//   scripts/in-netns build/bench/printthread/veltrane-bench-printthread [SECONDS]

#include "autoconnect/Autoconnectsubsystem.h"
#include "console/Guibridge.h"
#include "console/Main.h"
#include "console/Serverdata.h"
#include "console/Servertree.h"
#include "console/Uitexts.h"
#include "console/Waitcloseform.h"
#include "link/Discovery.h"
#include "link/Discoveryrecords.h"
#include "link/Findtarvelthread.h"
#include "link/Netadapter.h"
#include "link/Wire.h"
#include "platform/CupsSpooler.h"
#include "platform/MessageBox.h"
#include "platform/Spooler.h"
#include "tests/support/FakeCupsScheduler.h"
#include "tests/support/FakeNet.h"
#include "tests/support/PrivateCupsd.h"
#include "tools/simbus/SimulatedBusDriver.h"
#include "tools/simspool/SimulatedSpooler.h"

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace veltrane;

constexpr int kEntries = 10;
constexpr const char* kServerIp = "10.1.0.20";

double processCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The CPU time of another process (the scheduler) from /proc; 0 when it cannot be read.
double processCpuSeconds(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command (in parentheses): state is the 3rd, utime the 14th and
    // stime the 15th of the whole line.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            user = std::stoull(field);
        if (index == 15) {
            system = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double nowSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs the window's event loop until done() or the bound passes; false then.
bool runUntil(const std::function<bool()>& done, double boundSeconds = 60)
{
    const double end = nowSeconds() + boundSeconds;
    while (!done()) {
        if (nowSeconds() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Runs the window's event loop for that long, doing nothing else.
void runFor(int seconds)
{
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
}

std::string queueName(int n)
{
    return "Ostrander_Laser_" + std::to_string(n);
}

simbus::BusScenario busScenario(const std::string& hostName)
{
    simbus::BusScenario scenario;
    scenario.hostName = hostName;
    simbus::SimBus bus;
    bus.server = platform::Ipv4FromText(kServerIp).value_or(platform::Ipv4Address {});
    for (int n = 1; n <= kEntries; ++n) {
        simbus::SimDevice device;
        device.number = static_cast<uint8_t>(n);
        device.vid = 0x1A2B;
        device.pid = static_cast<uint16_t>(0x3C00 + n);
        device.manufacturer = "Ostrander";
        device.product = "Laser " + std::to_string(n);
        device.serial = "OL" + std::to_string(n);
        bus.devices.push_back(device);
    }
    scenario.buses.push_back(bus);
    return scenario;
}

simspool::SpoolScenario spoolScenario()
{
    simspool::SpoolScenario scenario;
    simspool::SimPort port;
    port.name = "USB001";
    port.monitor = "USB Monitor";
    port.description = "Virtual printer port for USB";
    scenario.ports.push_back(port);
    for (int n = 1; n <= kEntries; ++n) {
        simspool::SimPrinter printer;
        printer.name = queueName(n);
        printer.port = "USB001";
        scenario.printers.push_back(printer);
    }
    return scenario;
}

struct Measured {
    double cpuPercent = 0;
    double schedulerPercent = 0;
    double closeMs = 0;
    bool ok = false;
};

// One window with `entries` bound and idle: its CPU over `seconds` (none when 0), then
// its close, after beforeClose when one is given.
Measured measure(int entries, int seconds, platform::SpoolerApi* spooler,
    const std::function<bool(int)>& held, int schedulerPid = -1,
    const std::function<void()>& beforeClose = {})
{
    Measured result;
    platform::ScopedFakeNet net;
    console::GuiBridgeScope bridge;
    platform::SetMessageBoxHandler(
        [](const platform::MessageBoxRequest&) { return platform::MessageAnswer::Ok; });
    platform::InstallSpooler(spooler);
    autoconnect::InstallAutoConnect();
    auto form = std::make_unique<console::TMainFm>(nullptr);
    auto closing = std::make_unique<console::TWaitCloseFm>(nullptr);
    console::WaitCloseFm = closing.get();
    if (link::TFindTarvelThread* thread = form->FindThread()) {
        thread->Terminate();
        thread->WaitFor();
    }
    simbus::SimulatedBusDriver driver(busScenario(form->ComputerName));
    platform::InstallBusDriver(&driver);
    {
        std::lock_guard lock(link::ServerListMutex);
        link::LocalAddressTable ips {};
        link::LocalAddressTable masks {};
        link::SetText(ips[0], "10.1.0.5");
        link::SetText(masks[0], "255.255.255.0");
        link::LocalIpTable.publish(ips);
        link::LocalMaskTable.publish(masks);
        link::LocalAddressCount.store(1);
        link::TDiscoveredServer server;
        link::SetText(server.Name, "LB1");
        link::SetText(server.IpText, kServerIp);
        server.Address = platform::ParseIpv4(kServerIp).value_or(0);
        server.Mac = { 0x02, 0, 0, 0, 0x01, 0x01 };
        server.Id = link::ServerIdFromMac(server.Mac);
        link::SetText(server.Model, "RX300");
        link::SetText(server.ConfigdVersion, "1.52");
        link::ServerInfoList.clear();
        link::ServerInfoList.push_back(std::make_unique<link::TDiscoveredServer>(server));
    }
    form->UpdateServerTree();
    QTreeWidgetItem* node = form->UDSTreeView->topLevelItem(0);
    const console::ServerData* record = node != nullptr ? console::ServerOf(node) : nullptr;
    if (record == nullptr || form->ConnectUDS(node) != 1) {
        std::fprintf(stderr, "veltrane-bench-printthread: the server's bus was not found\n");
    } else {
        form->getDevList(node);
        autoconnect::AutoConnectLists& lists = autoconnect::TheAutoConnectLists();
        for (int n = 1; n <= entries; ++n) {
            autoconnect::AutoConnectBinding binding;
            binding.ServerName = record->Name;
            binding.ServerIP = record->Ip;
            binding.ServerMAC = record->MacText;
            char id[12];
            std::snprintf(id, sizeof id, "%04X", static_cast<unsigned>(0x3C00 + n));
            binding.DeviceVid = "1A2B";
            binding.DevicePid = id;
            binding.DeviceSNo = "OL" + std::to_string(n);
            binding.DeviceManufacturer = "Ostrander";
            binding.DeviceProduct = "Laser " + std::to_string(n);
            binding.WindowsQueue = queueName(n);
            binding.Port = "USB001";
            binding.Kind = autoconnect::kKindPrinter;
            lists.StartPrintThreads(false, lists.AddEntry(binding, true));
        }
        // Idle means every queue held: the threads watch and nothing else happens.
        result.ok = runUntil([&] {
            for (int n = 1; n <= entries; ++n)
                if (!held(n))
                    return false;
            return true;
        });
        if (seconds > 0) {
            // The settling of the start is left out: the threads' first passes, and the
            // spooler's closer watch while their holds still bring changes (CUPS: 10 s after
            // the last). A short run (bench-quick's) settles as long as it measures.
            runFor(std::min(12, seconds));
            const double cpu = processCpuSeconds();
            const double scheduler = schedulerPid > 0 ? processCpuSeconds(schedulerPid) : 0;
            const double wall = nowSeconds();
            runFor(seconds);
            const double span = nowSeconds() - wall;
            result.cpuPercent = 100 * (processCpuSeconds() - cpu) / span;
            if (schedulerPid > 0)
                result.schedulerPercent = 100 * (processCpuSeconds(schedulerPid) - scheduler) / span;
        }
        if (beforeClose)
            beforeClose();
    }
    const double start = nowSeconds();
    form->close();
    result.closeMs = 1000 * (nowSeconds() - start);
    form.reset();
    console::WaitCloseFm = nullptr;
    closing.reset();
    autoconnect::TheAutoConnectLists().ACPrinterList.clear();
    autoconnect::RemoveAutoConnect();
    platform::InstallBusDriver(nullptr);
    platform::InstallSpooler(nullptr);
    link::DiscoveryStopFlag.store(false);
    return result;
}

bool heldIn(platform::SpoolerApi& spooler, const std::string& name)
{
    platform::PrinterHandle handle = platform::kNoPrinterHandle;
    if (spooler.OpenPrinter(name, platform::PRINTER_ACCESS_USE, handle) != platform::SPOOL_SUCCESS)
        return false;
    platform::PrinterInfo info;
    const bool read = spooler.GetPrinter(handle, info) == platform::SPOOL_SUCCESS;
    spooler.ClosePrinter(handle);
    return read && (info.Attributes & platform::PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0
        && (info.Status & platform::PRINTER_STATUS_PAUSED) != 0;
}

void report(const char* spooler, const Measured& none, const Measured& bound, bool scheduler = false)
{
    std::printf("%-26s idle CPU: %6.3f %% of a core with %d idle threads, %6.3f %% with none (%+.3f)\n",
        spooler, bound.cpuPercent, kEntries, none.cpuPercent, bound.cpuPercent - none.cpuPercent);
    if (scheduler)
        std::printf("%-26s scheduler: %6.3f %% of a core with %d idle threads, %6.3f %% with none (%+.3f)\n",
            spooler, bound.schedulerPercent, kEntries, none.schedulerPercent,
            bound.schedulerPercent - none.schedulerPercent);
    std::printf("%-26s close:    %6.1f ms with %d bound entries, %6.1f ms with none%s\n", spooler,
        bound.closeMs, kEntries, none.closeMs,
        bound.ok && none.ok ? "" : " (the queues were not all held: not idle)");
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 20;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    char folderTemplate[] = "/tmp/veltrane-bench-printthread-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr)
        return 1;
    const std::string folder = folderTemplate;
    setenv("VELTRANE_USER_REG", (folder + "/user.reg").c_str(), 1);
    setenv("VELTRANE_SYSTEM_REG", (folder + "/system.reg").c_str(), 1);
    // No run reaches this machine's print service.
    setenv("CUPS_SERVER", (folder + "/none.sock").c_str(), 1);
    QApplication app(argc, argv);
    console::ProgramName = "Veltrane";
    std::printf("Print threads, %d s of idle per run (window on the offscreen platform)\n", seconds);

    {
        simspool::SimulatedSpooler spooler(spoolScenario());
        const auto held = [&spooler](int n) { return heldIn(spooler, queueName(n)); };
        const Measured none = measure(0, seconds, &spooler, held);
        const Measured bound = measure(kEntries, seconds, &spooler, held);
        report("simulated spooler", none, bound);
    }
    if (testing::PrivateCupsd::available()) {
        testing::PrivateCupsd cupsd;
        for (int n = 1; n <= kEntries; ++n)
            cupsd.addQueue(queueName(n),
                "usb://Ostrander/Laser%20" + std::to_string(n) + "?serial=OL" + std::to_string(n));
        // The host's spooler: CUPS, at the private scheduler while it runs.
        const auto held = [](int n) { return heldIn(platform::Spooler(), queueName(n)); };
        const Measured none = measure(0, seconds, nullptr, held, cupsd.pid());
        const Measured bound = measure(kEntries, seconds, nullptr, held, cupsd.pid());
        report("CUPS (private scheduler)", none, bound, true);
    } else {
        std::printf("CUPS: cupsd is not installed, not measured\n");
    }
    {
        // The host's spooler and a scheduler that answers until the threads watch their
        // queues, and then keeps every request without an answer.
        std::atomic<bool> silent { false };
        std::atomic<int32_t> subscriptions { 0 };
        testing::FakeCupsScheduler scheduler(
            [&](const testing::ipp::Request& request) -> std::optional<std::string> {
                if (silent)
                    return std::nullopt;
                return testing::ipp::IdleQueueAnswer(request, subscriptions);
            });
        platform::CupsSpooler spooler(scheduler.socketPath());
        std::size_t watching = 0;
        const auto watched
            = [&](int) { return scheduler.asked(testing::ipp::kCreatePrinterSubscriptions) >= watching; };
        // Silent while a request for the events waits for its answer.
        const auto fallSilent = [&] {
            silent = true;
            const std::size_t asked = scheduler.asked(testing::ipp::kGetNotifications);
            if (watching > 0
                && !runUntil([&] { return scheduler.asked(testing::ipp::kGetNotifications) > asked; }))
                std::fprintf(stderr, "veltrane-bench-printthread: the events were not asked for\n");
        };
        const Measured none = measure(0, 0, &spooler, watched, -1, fallSilent);
        silent = false;
        watching = kEntries;
        const Measured bound = measure(kEntries, 0, &spooler, watched, -1, fallSilent);
        std::printf(
            "%-26s close:    %6.1f ms with %d bound entries, %6.1f ms with none (stall bound %d ms)\n",
            "CUPS (silent scheduler)", bound.closeMs, kEntries, none.closeMs, spooler.StallMs());
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
