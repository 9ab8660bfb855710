// The time from a successful login to the configuration window shown with every page
// filled, on real sockets against one simulated LAN board (a wireless one, so every
// page of this edition is read), over TCP and over UDP. The baseline of each transport
// is the same record reads made directly, without the window, in the same run.

#include "config/Configtarget.h"
#include "config/Veltraneform.h"
#include "link/Configops.h"
#include "link/Discoveryrecords.h"
#include "link/Netsocket.h"
#include "link/Transport.h"
#include "platform/Net.h"
#include "board_lab.h"
#include "offscreen_app.h"
#include "tools/netlab/NetLab.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using veltrane::netlab::NetLab;
namespace link = veltrane::link;
namespace config = veltrane::config;

constexpr const char* kBoardIp = "10.81.0.20";
constexpr link::MacBytes kBoardMac { 0x02, 0x81, 0x00, 0x00, 0x00, 0x20 };

// "pc" at 10.81.0.1/24 and one wireless board at 10.81.0.20, both on "lan".
bool StartBoard(veltrane::bench::BoardLab& board, std::string& error)
{
    if (!board.create(error))
        return false;
    board.lab().addHost("pc", "10.81.0.1/24", "02:81:00:00:00:01");
    board.lab().addHost("board", std::string(kBoardIp) + "/24", "02:81:00:00:00:20");
    return board.startBoards("board",
        "[board]\nname = BENCHBOARD\nmac = 02:81:00:00:00:20\nnetwork_type = 1\n"
        "admin_password = bench\nrestart_after_set_ms = -1\n",
        1, error);
}

// Runs `body` once per iteration with a fresh login over TCP (arg 1) or UDP (arg 0);
// only `body` is timed.
template <class Body> void WithLoggedInBoard(benchmark::State& state, Body body)
{
    if (!NetLab::available()) {
        state.SkipWithError("no rights to build network namespaces (run through scripts/in-netns)");
        return;
    }
    veltrane::bench::OffscreenApp();
    veltrane::bench::BoardLab board;
    std::string error;
    if (!StartBoard(board, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    NetLab::Enter in(board.lab(), "pc");
    veltrane::platform::InstallNet(nullptr);
    link::InitNetwork();
    if (!link::OpenSocket(false)) {
        state.SkipWithError("the adapter sockets did not open");
        return;
    }
    const bool tcp = state.range(0) == 1;
    const link::ServerIdChars id = link::ServerIdFromMac(kBoardMac);
    for (auto _ : state) {
        state.PauseTiming();
        link::ConfigSocketIndex = 0;
        if (tcp) {
            const int socket = link::OpenSocketTCPIP(kBoardIp, 2);
            if (socket <= 0) {
                state.SkipWithError("no TCP connection to the board");
                break;
            }
            link::AdapterSocket[link::kConfigSocketSlot] = socket;
            link::ConfigSocketIndex = link::kConfigSocketSlot;
        }
        if (link::Login(id, "admin", "bench", 0) != link::CONFIG_OK) {
            state.SkipWithError("the login failed");
            break;
        }
        state.ResumeTiming();
        const bool filled = body(id);
        state.PauseTiming();
        link::Logout(id);
        if (tcp) {
            // The connection of this login goes, as Configure drops it after the window.
            link::CloseAllSockets();
            link::OpenSocket(false);
        }
        state.ResumeTiming();
        if (!filled) {
            state.SkipWithError("a page was not filled");
            break;
        }
    }
    link::CloseAllSockets();
}

void BM_LoginToFilledWindow(benchmark::State& state)
{
    // The window is made once, at start-up, as the program makes it.
    veltrane::bench::OffscreenApp();
    const auto form = std::make_unique<config::TVeltraneForm>();
    WithLoggedInBoard(state, [&](const link::ServerIdChars& id) {
        config::ConfigTarget target;
        target.Name = "BENCHBOARD";
        target.Ip = kBoardIp;
        target.Id = id;
        target.Location = config::kLocationLocal;
        target.NetworkType = 1;
        target.FirmwareVersion = "1.20";
        target.ConfigSocketIndex = link::ConfigSocketIndex;
        target.LoginUser = "admin";
        form->SetTarget(target);
        form->LoadServerSettings();
        form->show();
        QApplication::processEvents();
        const bool filled = form->LoadedGeneral && form->LoadedTcpIp && form->LoadedWireless && form->LoadedProtocol;
        // Hidden without the window's own close, which would log out inside the timing.
        form->hide();
        return filled;
    });
}

// The baseline: the same five reads, without the window.
void BM_SameRecordReadsWithoutWindow(benchmark::State& state)
{
    WithLoggedInBoard(state, [](const link::ServerIdChars& id) {
        link::TGeneralConfig general;
        link::TTcpIpConfig tcpIp;
        link::TWirelessConfig wireless;
        link::TProtocolConfig protocol;
        bool ok = link::GetGeneral(id, &general) == 0;
        ok = link::GetTcpIpConfig(id, &tcpIp, false) == 0 && ok;
        ok = link::GetWirelessConfig(id, &wireless) == 0 && ok;
        ok = link::GetProtocolConfig(id, &protocol) == 0 && ok;
        ok = link::GetTcpIpConfig(id, &tcpIp, false) == 0 && ok;
        return ok;
    });
}

BENCHMARK(BM_LoginToFilledWindow)->ArgName("tcp")->Arg(1)->Arg(0)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SameRecordReadsWithoutWindow)->ArgName("tcp")->Arg(1)->Arg(0)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
