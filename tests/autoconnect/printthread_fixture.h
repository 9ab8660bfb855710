#pragma once
// The print threads' scenarios: the main form (its discovery stopped) with one local
// server whose bus the simulated bus driver carries, the auto-connect subsystem installed,
// the simulated spooler in place of the host's, and the threads, the spooler's waits and
// the bus driver's time on one stepped clock (stepped_clock.h).

#include "autoconnect/Autoconnectsubsystem.h"
#include "console/device_fixture.h"
#include "link/Debugprint.h"
#include "platform/CupsSpooler.h"
#include "platform/Spooler.h"
#include "stepped_clock.h"
#include "tests/support/Labfiles.h"
#include "tools/simspool/SimulatedSpooler.h"

#include <QTest>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace veltrane::testing {

namespace printthreadfixture {

    inline constexpr const char* kUsbPort = "USB001";
    inline constexpr const char* kRawPort = "10.1.0.20_USB1_RAW";

    // A device of an invented maker, known by its number.
    inline simbus::SimDevice Printer(uint8_t number, int64_t ownerAfterMs = 0)
    {
        simbus::SimDevice device;
        device.number = number;
        device.vid = 0x1A2B;
        device.pid = static_cast<uint16_t>(0x3C00 + number);
        device.type = "PRINTER";
        device.manufacturer = "Ostrander";
        device.product = "Laser " + std::to_string(number);
        device.serial = "OL" + std::to_string(number);
        device.ownerReportedAfterMs = ownerAfterMs;
        return device;
    }

    // The bus requests of one kind, in order, and whether one of them succeeded (or failed).
    inline std::vector<simbus::SimRequest> BusRequestsOf(simbus::SimulatedBusDriver& driver, uint32_t code)
    {
        std::vector<simbus::SimRequest> found;
        for (const simbus::SimRequest& request : driver.requests())
            if (request.code == code)
                found.push_back(request);
        return found;
    }
    inline bool RequestedOf(simbus::SimulatedBusDriver& driver, uint32_t code, bool succeeded = true)
    {
        const auto requests = BusRequestsOf(driver, code);
        return std::any_of(
            requests.begin(), requests.end(), [&](const simbus::SimRequest& r) { return r.ok == succeeded; });
    }
    // The seconds of a lock or unlock request.
    inline uint32_t Seconds(const simbus::SimRequest& request)
    {
        return static_cast<uint32_t>(request.input[1]) | static_cast<uint32_t>(request.input[2]) << 8
            | static_cast<uint32_t>(request.input[3]) << 16 | static_cast<uint32_t>(request.input[4]) << 24;
    }

    inline std::string QueueOf(uint8_t number)
    {
        return "Ostrander Laser " + std::to_string(number);
    }

    inline simspool::SimPrinter Queue(uint8_t number, const std::string& port = kUsbPort)
    {
        simspool::SimPrinter printer;
        printer.name = QueueOf(number);
        printer.port = port;
        printer.driver = QueueOf(number) + " PS";
        return printer;
    }

    // The binding of device `number` (Printer) behind the server to the queue.
    inline autoconnect::AutoConnectBinding BindingFor(
        const console::ServerData& server, uint8_t number, const std::string& queue, bool isPrinter = true)
    {
        const simbus::SimDevice device = Printer(number);
        autoconnect::AutoConnectBinding binding;
        binding.ServerName = server.Name;
        binding.ServerIP = server.Ip;
        binding.ServerMAC = server.MacText;
        char id[8];
        std::snprintf(id, sizeof id, "%04X", device.vid);
        binding.DeviceVid = id;
        std::snprintf(id, sizeof id, "%04X", device.pid);
        binding.DevicePid = id;
        binding.DeviceSNo = device.serial;
        binding.DeviceType = device.type;
        binding.DeviceManufacturer = device.manufacturer;
        binding.DeviceProduct = device.product;
        binding.WindowsQueue = queue;
        binding.Port = kUsbPort;
        binding.Kind = isPrinter ? autoconnect::kKindPrinter : autoconnect::kKindFax;
        binding.UseText = autoconnect::kUsed;
        return binding;
    }

    // A queue of the host's spooler as anyone reads it (a spooler object of its own, which
    // changes nothing); empty when it cannot be read.
    inline platform::PrinterInfo QueueInfo(const std::string& queue)
    {
        platform::CupsSpooler reader;
        platform::PrinterInfo info;
        platform::PrinterHandle handle = platform::kNoPrinterHandle;
        if (reader.OpenPrinter(queue, platform::PRINTER_ACCESS_USE, handle) == platform::SPOOL_SUCCESS) {
            reader.GetPrinter(handle, info);
            reader.ClosePrinter(handle);
        }
        return info;
    }

    inline simspool::SpoolScenario Spool(std::vector<simspool::SimPrinter> printers)
    {
        simspool::SpoolScenario scenario;
        simspool::SimPort usb;
        usb.name = kUsbPort;
        usb.monitor = "USB Monitor";
        usb.description = "Virtual printer port for USB";
        simspool::SimPort raw;
        raw.name = kRawPort;
        raw.monitor = std::string(platform::kTcpIpPortMonitor);
        scenario.ports = { usb, raw };
        scenario.printers = std::move(printers);
        return scenario;
    }

} // namespace printthreadfixture

using namespace printthreadfixture;

class PrintThreadFixture : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        autoconnect::InstallAutoConnect();
        autoconnect::TheAutoConnectLists().SetThreadClock(&clock_);
        spool_.setSleeper(clock_.SpoolSleeper());
        platform::InstallSpooler(&spool_);
        driver_.setClock([this] { return clock_.NowMs(); });
        previousLog_ = link::SetDebugLogHook([this](const std::string& text) {
            std::lock_guard lock(logMutex_);
            logs_.push_back(text);
        });
    }

    void TearDown() override
    {
        // The threads end while the window and the simulated services still exist.
        clock_.Run();
        Lists().StopAllThreads();
        Lists().ACPrinterList.clear();
        Lists().ACFaxList.clear();
        DeviceFixture::TearDown();
        autoconnect::TheAutoConnectLists().SetThreadClock(nullptr);
        autoconnect::RemoveAutoConnect();
        platform::InstallSpooler(nullptr);
        link::SetDebugLogHook(previousLog_);
    }

    static autoconnect::AutoConnectLists& Lists() { return autoconnect::TheAutoConnectLists(); }

    // Whether every stopped thread has ended: a stop returns at once, and its thread ends
    // away from the GUI thread.
    [[nodiscard]] static bool StoppedThreadsEnded()
    {
        return QTest::qWaitFor([] { return Lists().EndingThreads() == 0; }, test::kHangGuardMs);
    }

    // The form with the server's bus carrying `devices` and the spooler's queues.
    QTreeWidgetItem* Setup(std::vector<simbus::SimDevice> devices, std::vector<simspool::SimPrinter> printers)
    {
        spool_.edit([&](simspool::SpoolScenario& s) { s = Spool(std::move(printers)); });
        server_ = ConnectedServer(std::move(devices));
        return server_;
    }

    // The binding of device `number` on the server to the queue.
    autoconnect::AutoConnectBinding Binding(
        uint8_t number, const std::string& queue, bool isPrinter = true) const
    {
        return BindingFor(*console::ServerOf(server_), number, queue, isPrinter);
    }

    // Adds the binding and starts its thread; its index.
    int Bind(const autoconnect::AutoConnectBinding& binding, bool isPrinter = true)
    {
        const int index = Lists().AddEntry(binding, isPrinter);
        EXPECT_TRUE(
            isPrinter ? Lists().StartPrintThreads(false, index) : Lists().StartFaxThreads(false, index));
        return index;
    }

    // What the spooler shows of a printer: held (Work Offline and paused), free (neither).
    bool Held(const std::string& queue)
    {
        const auto printer = spool_.printer(queue);
        return printer && (printer->attributes & platform::PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0
            && (printer->status & platform::PRINTER_STATUS_PAUSED) != 0;
    }
    bool Free(const std::string& queue)
    {
        const auto printer = spool_.printer(queue);
        return printer && (printer->attributes & platform::PRINTER_ATTRIBUTE_WORK_OFFLINE) == 0
            && (printer->status & platform::PRINTER_STATUS_PAUSED) == 0;
    }

    std::vector<simbus::SimRequest> BusRequests(uint32_t code) { return BusRequestsOf(driver_, code); }
    bool Requested(uint32_t code, bool succeeded = true) { return RequestedOf(driver_, code, succeeded); }

    std::vector<simspool::SpoolRequest> SpoolRequests(const std::string& operation)
    {
        std::vector<simspool::SpoolRequest> found;
        for (const simspool::SpoolRequest& request : spool_.requests())
            if (request.operation == operation)
                found.push_back(request);
        return found;
    }

    std::vector<std::string> Logs()
    {
        std::lock_guard lock(logMutex_);
        return logs_;
    }
    // The log lines that hold `part`.
    std::vector<std::string> LogsWith(const std::string& part)
    {
        std::vector<std::string> found;
        for (const std::string& line : Logs())
            if (line.find(part) != std::string::npos)
                found.push_back(line);
        return found;
    }

    SteppedClock clock_;
    simspool::SimulatedSpooler spool_;
    QTreeWidgetItem* server_ = nullptr;

private:
    link::DebugLogHook previousLog_;
    std::mutex logMutex_;
    std::vector<std::string> logs_;
};

} // namespace veltrane::testing
