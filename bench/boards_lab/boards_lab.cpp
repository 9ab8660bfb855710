// Memory and idle CPU of the program with 250 LAN boards listed, beside a bare Qt window
// with the same menus, tool bars and a tree of as many entries, both measured in this run.
//
// The program runs unchanged (build/app/veltrane, offscreen) on host "pc" of a lab
// network with 250 simulated boards on its segment, all played by one veltrane-simboard
// process whose boards each live in a host of their own. It is measured from outside:
// resident memory from /proc/PID/status, CPU time from /proc/PID/stat. The tree holds
// every board once every board has logged a discovery request of the program's third
// broadcast round: the discovery thread starts a pass only after it published the one
// before, and the lab test shows that one pass lists all 250.
//
//   scripts/in-netns build/bench/boards_lab/veltrane-bench-boards [BOARDS [IDLE_SECONDS]]

#include "tools/netlab/NetLab.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using veltrane::netlab::NetLab;
using Clock = std::chrono::steady_clock;

const std::string kBuild = VELTRANE_BINARY_DIR;
// Requests of the start-up broadcast and of two discovery passes, five each: a board
// that logged one with this sequence number or later was asked by the third round.
constexpr long kThirdRoundSequence = 10;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A field "key=value" of a log line, or "".
std::string Field(const std::string& line, const std::string& key)
{
    const std::string pattern = " " + key + "=";
    const auto at = line.find(pattern);
    if (at == std::string::npos)
        return {};
    const auto start = at + pattern.size();
    return line.substr(start, line.find(' ', start) - start);
}

// How many boards logged a discovery request with a sequence of at least `sequence`.
int BoardsAskedFrom(const std::string& log, long sequence)
{
    std::map<std::string, long> highest;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const std::string board = Field(line, "board");
        const std::string seq = Field(line, "sequence");
        if (board.empty() || seq.empty())
            continue;
        const long n = std::strtol(seq.c_str(), nullptr, 10);
        auto& top = highest[board];
        top = std::max(top, n);
    }
    int asked = 0;
    for (const auto& [board, top] : highest)
        asked += top >= sequence ? 1 : 0;
    return asked;
}

long StatusKb(pid_t pid, const std::string& key)
{
    std::istringstream lines(ReadAll("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + ":", 0) == 0)
            return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    return -1;
}

// User plus system CPU time of a process, in clock ticks.
long long CpuTicks(pid_t pid)
{
    const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // Fields after the command: state is field 3; utime and stime are fields 14 and 15.
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14)
            utime = std::atoll(field.c_str());
        if (n == 15)
            stime = std::atoll(field.c_str());
    }
    return utime + stime;
}

bool WaitFor(const std::function<bool()>& done, int seconds)
{
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    // The figures appear as they are measured, also when the output goes to a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int boards = argc > 1 ? std::atoi(argv[1]) : 250;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
    if (boards < 1 || boards > 1000 || idleSeconds < 1) {
        std::fprintf(stderr, "usage: veltrane-bench-boards [BOARDS (1-1000) [IDLE_SECONDS]]\n");
        return 2;
    }
    if (!NetLab::available()) {
        std::fprintf(stderr, "no rights to build network namespaces (run through scripts/in-netns)\n");
        return 1;
    }
    char pattern[] = "/tmp/veltrane-bench-boards-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    const std::string dir = pattern;
    std::filesystem::create_directory(dir + "/run");
    std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    setenv("VELTRANE_USER_REG", (dir + "/user.reg").c_str(), 1);
    setenv("VELTRANE_SYSTEM_REG", (dir + "/system.reg").c_str(), 1);
    unsetenv("VELTRANE_DEBUG");

    int status = 0;
    {
        NetLab lab;
        std::vector<NetLab::HostSpec> hosts { { "pc", "10.47.0.1/16", "02:47:00:00:00:01" } };
        std::ostringstream scenario;
        scenario << "[simboard]\nlog = " << dir << "/requests.log\n";
        for (int i = 1; i <= boards; ++i) {
            char mac[32];
            std::snprintf(mac, sizeof mac, "02:47:00:01:%02X:%02X", i / 256, i % 256);
            hosts.push_back({ "b" + std::to_string(i),
                "10.47." + std::to_string(1 + (i - 1) / 250) + "." + std::to_string(1 + (i - 1) % 250)
                    + "/16",
                mac });
        }
        const auto labStart = Clock::now();
        lab.addHosts(hosts);
        for (int i = 1; i <= boards; ++i)
            scenario << "[board]\nname = LANBOARD" << i
                     << "\nmac = " << hosts[static_cast<std::size_t>(i)].mac << "\ninterface = eth0\nnetns = "
                     << lab.namespacePath(hosts[static_cast<std::size_t>(i)].host) << "\n";
        std::ofstream(dir + "/boards.ini") << scenario.str();
        lab.spawn(
            "pc", { kBuild + "/tools/simboard/veltrane-simboard", dir + "/boards.ini" }, dir + "/boards.out");
        if (!WaitFor([&] { return Count(ReadAll(dir + "/boards.out"), "ready at") >= boards; }, 300)) {
            std::fprintf(stderr, "the boards did not come up\n");
            std::filesystem::remove_all(dir);
            return 1;
        }
        std::printf("lab of %d boards ready in %.1f s\n", boards,
            std::chrono::duration<double>(Clock::now() - labStart).count());

        const pid_t bare
            = lab.spawn("pc", { kBuild + "/bench/bare_window/veltrane-bare-window", std::to_string(boards) },
                dir + "/bare.out");
        const pid_t program = lab.spawn("pc", { kBuild + "/app/veltrane" }, dir + "/program.out");
        const bool shown
            = WaitFor([&] { return ReadAll(dir + "/bare.out").find("shown") != std::string::npos; }, 120);
        const bool listed = WaitFor(
            [&] { return BoardsAskedFrom(ReadAll(dir + "/requests.log"), kThirdRoundSequence) >= boards; },
            300);
        if (!shown || !listed || kill(program, 0) != 0) {
            std::fprintf(stderr, "%s\n",
                !shown ? "the bare window did not show" : "the program did not list the boards");
            status = 1;
        } else {
            const long programKb = StatusKb(program, "VmRSS");
            const long bareKb = StatusKb(bare, "VmRSS");
            std::printf(
                "resident memory with %d servers listed: program %ld KiB, bare window %ld KiB (%.2fx)\n",
                boards, programKb, bareKb, bareKb > 0 ? static_cast<double>(programKb) / bareKb : 0.0);

            const long long programStart = CpuTicks(program);
            const long long bareStart = CpuTicks(bare);
            const auto wallStart = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
            const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
            const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
            const double programCpu = static_cast<double>(CpuTicks(program) - programStart) / tick;
            const double bareCpu = static_cast<double>(CpuTicks(bare) - bareStart) / tick;
            std::printf("idle CPU over %.0f s with %d servers listed: program %.3f %% of one core (%.2f s), "
                        "bare window %.3f %% (%.2f s)\n",
                wall, boards, 100.0 * programCpu / wall, programCpu, 100.0 * bareCpu / wall, bareCpu);
            std::printf("resident memory after the idle span: program %ld KiB, bare window %ld KiB\n",
                StatusKb(program, "VmRSS"), StatusKb(bare, "VmRSS"));
        }
    }
    std::filesystem::remove_all(dir);
    return status;
}
