// The firmware upload of a 4 MiB image in the lab, on real sockets against one simulated
// LAN board: through the configuration window's Upload (file read, its own thread, the
// gauge, the window's close and logout), and through the transfer alone. Beside them, in
// the same run, the protocol's floor: the upload is strictly one chunk after the other, so
// it cannot take less than chunks x one chunk's round trip, measured here as the upload of
// a one-chunk image.

#include "board_lab.h"
#include "offscreen_app.h"
#include "config/Configtarget.h"
#include "config/Restartwait.h"
#include "config/Veltraneform.h"
#include "console/Filedialog.h"
#include "link/Configops.h"
#include "link/Discoveryrecords.h"
#include "link/Firmware.h"
#include "link/Netsocket.h"
#include "link/Transport.h"
#include "platform/MessageBox.h"
#include "platform/Net.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using veltrane::netlab::NetLab;
namespace link = veltrane::link;
namespace config = veltrane::config;

constexpr const char* kBoardIp = "10.82.0.20";
constexpr link::MacBytes kBoardMac { 0x02, 0x82, 0x00, 0x00, 0x00, 0x20 };
constexpr std::size_t kImageSize = 4 * 1024 * 1024;
constexpr int64_t kChunks = (kImageSize + 511) / 512;

std::vector<uint8_t> Image(std::size_t size)
{
    std::vector<uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t>(i * 13 + (i >> 10));
    return image;
}

// The lab, entered on "pc", with the board up and the adapter sockets open; the
// configuration over TCP (slot 10) or UDP.
class Lab {
public:
    bool start(std::string& error)
    {
        if (!NetLab::available()) {
            error = "no rights to build network namespaces (run through scripts/in-netns)";
            return false;
        }
        if (!board_.create(error))
            return false;
        board_.lab().addHost("pc", "10.82.0.1/24", "02:82:00:00:00:01");
        board_.lab().addHost("board", std::string(kBoardIp) + "/24", "02:82:00:00:00:20");
        if (!board_.startBoards("board",
                "[board]\nname = BENCHBOARD\nmac = 02:82:00:00:00:20\nadmin_password = bench\n"
                "restart_after_firmware = false\nrestart_after_set_ms = -1\n",
                1, error))
            return false;
        in_ = std::make_unique<NetLab::Enter>(board_.lab(), "pc");
        veltrane::platform::InstallNet(nullptr);
        link::InitNetwork();
        if (!link::OpenSocket(false)) {
            error = "the adapter sockets did not open";
            return false;
        }
        return true;
    }

    ~Lab() { link::CloseAllSockets(); }

    // Logs in over TCP or UDP; the transport index is left as the login used it.
    bool login(bool tcp)
    {
        link::ConfigSocketIndex = 0;
        if (tcp) {
            const int socket = link::OpenSocketTCPIP(kBoardIp, 2);
            if (socket <= 0)
                return false;
            link::AdapterSocket[link::kConfigSocketSlot] = socket;
            link::ConfigSocketIndex = link::kConfigSocketSlot;
        }
        return link::Login(id(), "admin", "bench", 0) == link::CONFIG_OK;
    }

    void endUse()
    {
        const int socket = link::AdapterSocket[link::kConfigSocketSlot].exchange(0);
        if (socket > 0)
            veltrane::platform::Net().closeSocket(socket);
        link::ConfigSocketIndex = 0;
    }

    static link::ServerIdChars id() { return link::ServerIdFromMac(kBoardMac); }

private:
    veltrane::bench::BoardLab board_;
    std::unique_ptr<NetLab::Enter> in_;
};

double Milliseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Through the window: choose the file, Upload, the notice answered OK, the restart wait
// replaced by a return.
void BM_UploadThroughWindow(benchmark::State& state)
{
    veltrane::bench::OffscreenApp();
    Lab lab;
    std::string error;
    if (!lab.start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("image.bin");
    {
        const auto image = Image(kImageSize);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
    }
    veltrane::platform::SetMessageBoxHandler(
        [](const veltrane::platform::MessageBoxRequest&) { return veltrane::platform::MessageAnswer::Ok; });
    std::chrono::steady_clock::time_point uploaded;
    config::SetRestartWaitRunner([&uploaded](QWidget*, const config::RestartWaitTarget&) {
        uploaded = std::chrono::steady_clock::now();
        return config::RestartWaitOutcome::Found;
    });
    std::chrono::steady_clock::duration closing {};
    int64_t runs = 0;
    const auto form = std::make_unique<config::TVeltraneForm>();
    const bool tcp = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        if (!lab.login(tcp)) {
            state.SkipWithError("the login failed");
            break;
        }
        config::ConfigTarget target;
        target.Name = "BENCHBOARD";
        target.Ip = kBoardIp;
        target.Id = Lab::id();
        target.Location = config::kLocationLocal;
        target.FirmwareVersion = "1.20";
        target.ConfigSocketIndex = link::ConfigSocketIndex;
        target.LoginUser = "admin";
        form->SetTarget(target);
        form->LoadServerSettings();
        form->show();
        form->PageControl->setCurrentWidget(form->MaintainTabSt);
        veltrane::console::SetNextOpenFileName(path);
        form->OpenBitBtn->click();
        state.ResumeTiming();
        form->UploadBitBtn->click();
        state.PauseTiming();
        closing += std::chrono::steady_clock::now() - uploaded;
        ++runs;
        const bool ok = form->UpgradeResult == link::CONFIG_OK;
        lab.endUse();
        veltrane::platform::ClearShownMessageBoxes();
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("the upload failed");
            break;
        }
    }
    config::SetRestartWaitRunner(nullptr);
    veltrane::platform::SetMessageBoxHandler({});
    // The part after the transfer: the window's close with its logout.
    if (runs > 0)
        state.counters["closing_ms"] = Milliseconds(closing) / static_cast<double>(runs);
}

// The transfer alone, over a TCP connection, timed per image of `bytes`; the counters
// give the floor of a 4 MiB image from this run's one-chunk round trip.
void Transfer(benchmark::State& state, std::size_t bytes)
{
    Lab lab;
    std::string error;
    if (!lab.start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    if (!lab.login(true)) {
        state.SkipWithError("the login failed");
        return;
    }
    const auto image = Image(bytes);
    link::TFirmwareBlock block;
    block.Marker = static_cast<uint32_t>(bytes);
    std::chrono::steady_clock::duration total {};
    int64_t runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int result = link::UpgradeFirmware(Lab::id(), block, image, {});
        total += std::chrono::steady_clock::now() - start;
        ++runs;
        if (result != link::CONFIG_OK) {
            state.SkipWithError("the upload failed");
            break;
        }
    }
    link::Logout(Lab::id());
    lab.endUse();
    if (runs > 0 && bytes <= 512) {
        const double roundTripMs = Milliseconds(total) / static_cast<double>(runs);
        state.counters["round_trip_us"] = roundTripMs * 1000.0;
        state.counters["floor_4MiB_ms"] = roundTripMs * static_cast<double>(kChunks);
    }
}

void BM_TransferAlone4MiB(benchmark::State& state)
{
    Transfer(state, kImageSize);
}

// One chunk: one request and its reply, the unit of the floor.
void BM_OneChunkRoundTrip(benchmark::State& state)
{
    Transfer(state, 512);
}

BENCHMARK(BM_OneChunkRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransferAlone4MiB)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadThroughWindow)->ArgName("tcp")->Arg(1)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
