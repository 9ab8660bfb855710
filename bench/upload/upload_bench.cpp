// The firmware upload of a 4 MiB image in the lab, on real sockets against one simulated
// LAN board, beside the protocol's floor measured in the same run.
//
// The upload is strictly one chunk after the other, so it cannot take less than the
// image's chunk requests sent one by one on one TCP connection, each after the reply to
// the one before, with nothing else: that is the floor, measured over all 8192 of them,
// as long as an upload. Beside it, each timed the same way from the first request to the
// last reply:
// - the transfer alone (UpgradeFirmware over a TCP connection);
// - through the configuration window (file read, notice answered, its own thread, the
//   gauge, the window's close), with the configuration over TCP (the upload on that
//   connection) and over UDP (the upload on a connection of its own).
// The paths take turns, in an order that rotates each round, so that none is always
// first or last; each figure is the median of its rounds, and the least beside it. The
// floor and the transfer run on a thread one step less nice than the process, as the
// window's upload thread does, and the whole benchmark (the board's process with it) runs
// pinned to one CPU.
//
//   scripts/in-netns build/bench/upload/veltrane-bench-upload [ROUNDS]
//
// VELTRANE_UPLOAD_ROUNDS sets the rounds too (default 5).

#include "board_lab.h"
#include "offscreen_app.h"
#include "config/Configtarget.h"
#include "config/Restartwait.h"
#include "config/Veltraneform.h"
#include "console/Filedialog.h"
#include "link/Configops.h"
#include "link/Discoveryrecords.h"
#include "link/Firmware.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "link/Transport.h"
#include "platform/MessageBox.h"
#include "platform/Net.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using veltrane::netlab::NetLab;
using Clock = std::chrono::steady_clock;
namespace link = veltrane::link;
namespace config = veltrane::config;

constexpr const char* kBoardIp = "10.82.0.20";
constexpr link::MacBytes kBoardMac { 0x02, 0x82, 0x00, 0x00, 0x00, 0x20 };
constexpr std::size_t kImageSize = 4 * 1024 * 1024;
constexpr std::size_t kChunks = (kImageSize + link::TFirmwareBlock::kDataSize - 1) / link::TFirmwareBlock::kDataSize;

std::vector<uint8_t> Image(std::size_t size)
{
    std::vector<uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t>(i * 13 + (i >> 10));
    return image;
}

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The lab, entered on "pc", with the board up and the adapter sockets open.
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

    // Logs in over a TCP connection in slot 10, or over UDP; the transport index is left
    // as the login used it.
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

// The upload's requests as they go on the wire, one per chunk.
std::vector<std::vector<uint8_t>> ChunkRequests(const std::vector<uint8_t>& image)
{
    link::TRequestHeader header = link::MakeRequestHeader(Lab::id(), link::OPCODE_UPGRADE_FIRMWARE, 1);
    header.ClientMac = link::AdapterMac[0];
    std::vector<std::vector<uint8_t>> requests;
    for (std::size_t offset = 0; offset < image.size(); offset += link::TFirmwareBlock::kDataSize) {
        const std::size_t length = std::min(link::TFirmwareBlock::kDataSize, image.size() - offset);
        link::TFirmwareBlock block;
        block.Marker = offset == 0 ? static_cast<uint32_t>(image.size()) : 0;
        if (offset + link::TFirmwareBlock::kDataSize >= image.size())
            block.Marker = 1;
        block.Offset = static_cast<uint32_t>(offset);
        block.Length = static_cast<uint32_t>(length);
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), length, block.Data.begin());
        std::vector<uint8_t> request(link::TRequestHeader::kSize + link::TFirmwareBlock::kSize);
        header.pack(request);
        block.pack(std::span<uint8_t>(request).subspan(link::TRequestHeader::kSize));
        requests.push_back(std::move(request));
    }
    return requests;
}

// The floor: the chunk requests on one connection, each after the reply before; -1 when a
// chunk was refused or the connection failed. Logged in on that connection, or (as the
// window does over a UDP configuration) over UDP, the chunks then on a connection of
// their own made before the timing starts.
double FloorMs(Lab& lab, const std::vector<std::vector<uint8_t>>& requests, bool tcpLogin)
{
    if (!lab.login(tcpLogin))
        return -1;
    const int own = tcpLogin ? 0 : link::OpenSocketTCPIP(kBoardIp, 5);
    const int fd = tcpLogin ? link::AdapterSocket[link::kConfigSocketSlot].load() : own;
    if (fd <= 0)
        return -1;
    std::array<uint8_t, link::TReplyHeader::kSize> reply {};
    bool ok = true;
    const auto start = Clock::now();
    for (const auto& request : requests) {
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            ok = false;
            break;
        }
        std::size_t received = 0;
        while (received < reply.size()) {
            const ssize_t n = recv(fd, reply.data() + received, reply.size() - received, 0);
            if (n <= 0)
                break;
            received += static_cast<std::size_t>(n);
        }
        link::TReplyHeader header;
        if (received < reply.size() || !header.unpack(reply) || header.Status != link::CONFIG_OK) {
            ok = false;
            break;
        }
    }
    const double ms = Milliseconds(Clock::now() - start);
    if (own > 0)
        veltrane::platform::Net().closeSocket(own);
    link::Logout(Lab::id());
    lab.endUse();
    return ok ? ms : -1;
}

double TransferMs(Lab& lab, const std::vector<uint8_t>& image)
{
    if (!lab.login(true))
        return -1;
    link::TFirmwareBlock block;
    block.Marker = static_cast<uint32_t>(image.size());
    const auto start = Clock::now();
    const int result = link::UpgradeFirmware(Lab::id(), block, image, {});
    const double ms = Milliseconds(Clock::now() - start);
    link::Logout(Lab::id());
    lab.endUse();
    return result == link::CONFIG_OK ? ms : -1;
}

// When the last window upload's transfer ended (its restart wait began), and the time its
// close took after that, summed over the window's uploads.
Clock::time_point transferEnd;
double closingMs = 0;

// Through the window: the file chosen, Upload clicked (the notice answered OK) until the
// restart wait begins (replaced by a return); the window's close after it is timed apart.
double WindowMs(Lab& lab, config::TVeltraneForm& form, const QString& path, bool tcp)
{
    if (!lab.login(tcp))
        return -1;
    config::ConfigTarget target;
    target.Name = "BENCHBOARD";
    target.Ip = kBoardIp;
    target.Id = Lab::id();
    target.Location = config::kLocationLocal;
    target.FirmwareVersion = "1.20";
    target.ConfigSocketIndex = link::ConfigSocketIndex;
    target.LoginUser = "admin";
    form.SetTarget(target);
    form.LoadServerSettings();
    form.show();
    form.PageControl->setCurrentWidget(form.MaintainTabSt);
    veltrane::console::SetNextOpenFileName(path);
    form.OpenBitBtn->click();
    const auto start = Clock::now();
    form.UploadBitBtn->click();
    const auto end = Clock::now();
    // Up to the restart wait, which the transfer's end starts; the close comes after it.
    const double ms = Milliseconds(transferEnd - start);
    closingMs += Milliseconds(end - transferEnd);
    const bool ok = form.UpgradeResult == link::CONFIG_OK;
    lab.endUse();
    veltrane::platform::ClearShownMessageBoxes();
    return ok ? ms : -1;
}

// Runs `fn` on a thread one step less nice than the process, as the window runs its
// upload thread, so that every path meets the scheduler on the same terms.
double OnUploadPriority(const std::function<double()>& fn)
{
    double result = -1;
    std::thread thread([&] {
        const int base = getpriority(PRIO_PROCESS, 0);
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), base - 1);
        result = fn();
    });
    thread.join();
    return result;
}

struct Path {
    const char* name;
    std::function<double()> run;
    std::vector<double> ms;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* envRounds = std::getenv("VELTRANE_UPLOAD_ROUNDS");
    const int rounds = argc > 1 ? std::atoi(argv[1]) : envRounds != nullptr ? std::atoi(envRounds) : 5;
    if (rounds < 1 || rounds > 100) {
        std::fprintf(stderr, "usage: veltrane-bench-upload [ROUNDS (1-100)]\n");
        return 2;
    }
    // The whole benchmark, the board's process with it, runs on one CPU: unpinned on a busy
    // machine, runs of one path differed by two times and more, which hides a tenth.
    const int cpu = sched_getcpu();
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    const bool pinned = cpu >= 0 && sched_setaffinity(0, sizeof one, &one) == 0;
    int status = 0;
    veltrane::bench::OffscreenApp();
    {
        Lab lab;
        std::string error;
        if (!lab.start(error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            veltrane::bench::EndOffscreenApp();
            return 1;
        }
        const auto image = Image(kImageSize);
        const auto requests = ChunkRequests(image);
        QTemporaryDir dir;
        const QString path = dir.filePath("image.bin");
        {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
        }
        veltrane::platform::SetMessageBoxHandler(
            [](const veltrane::platform::MessageBoxRequest&) { return veltrane::platform::MessageAnswer::Ok; });
        config::SetRestartWaitRunner([](QWidget*, const config::RestartWaitTarget&) {
            transferEnd = Clock::now();
            return config::RestartWaitOutcome::Found;
        });
        const auto form = std::make_unique<config::TVeltraneForm>();

        std::vector<Path> paths {
            { "protocol floor (the chunks' round trips on one connection)",
                [&] { return OnUploadPriority([&] { return FloorMs(lab, requests, true); }); }, {} },
            { "protocol floor, logged in over UDP, the chunks on a connection of their own",
                [&] { return OnUploadPriority([&] { return FloorMs(lab, requests, false); }); }, {} },
            { "transfer alone (UpgradeFirmware over TCP)",
                [&] { return OnUploadPriority([&] { return TransferMs(lab, image); }); }, {} },
            { "through the window, configuration over TCP", [&] { return WindowMs(lab, *form, path, true); }, {} },
            { "through the window, configuration over UDP", [&] { return WindowMs(lab, *form, path, false); }, {} },
        };
        for (int round = 0; round < rounds && status == 0; ++round) {
            for (std::size_t k = 0; k < paths.size(); ++k) {
                Path& p = paths[(k + static_cast<std::size_t>(round)) % paths.size()];
                const double ms = p.run();
                if (ms < 0) {
                    std::fprintf(stderr, "%s: the upload failed\n", p.name);
                    status = 1;
                    break;
                }
                p.ms.push_back(ms);
            }
        }
        if (status == 0) {
            const double floor = Median(paths[0].ms);
            const double floorMin = *std::min_element(paths[0].ms.begin(), paths[0].ms.end());
            std::printf("upload of %zu KiB (%zu chunks), %d rounds, paths alternated, %s; median and least of "
                        "the rounds, each beside the floor's:\n",
                kImageSize / 1024, kChunks, rounds, pinned ? "everything on one CPU" : "not pinned");
            for (const Path& p : paths) {
                const double least = *std::min_element(p.ms.begin(), p.ms.end());
                std::printf("  %-58s median %7.1f ms (%5.1f us a chunk, %.2fx), least %7.1f ms (%.2fx), most %7.1f ms\n",
                    p.name, Median(p.ms), 1000.0 * Median(p.ms) / static_cast<double>(kChunks), Median(p.ms) / floor,
                    least, least / floorMin, *std::max_element(p.ms.begin(), p.ms.end()));
            }
            std::printf("  the window's close after the transfer: %.1f ms on average\n",
                closingMs / static_cast<double>(paths[3].ms.size() + paths[4].ms.size()));
        }
        config::SetRestartWaitRunner(nullptr);
        veltrane::platform::SetMessageBoxHandler({});
    }
    veltrane::bench::EndOffscreenApp();
    return status;
}
