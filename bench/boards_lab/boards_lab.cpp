// Idle CPU and memory of the program with 10 and with 250 LAN boards listed, each beside
// its baselines measured in the same run: the protocol's floor (bench/protocol_floor: only
// discovery's sends, drains and pauses) and a bare Qt window with the same menus, tool
// bars and a tree of as many entries (bench/bare_window).
//
// The program runs unchanged (build/app/veltrane, offscreen) on host "pc" of a lab
// network whose segment holds the boards, all played by one veltrane-simboard process
// whose boards each live in a host of their own. The floor runs on "pc" too, alone, for
// the same span just before the program starts: run side by side, each one's broadcasts
// would find the boards' process awake or asleep depending on how their passes happen to
// fall, and that costs the sender more than its own work. The bare window runs throughout
// and is measured over the program's span. They are measured from outside: resident memory
// from /proc/PID/status, CPU time as the run time of each thread in
// /proc/PID/task/*/schedstat (nanoseconds), each thread named by its /proc comm. How many
// servers the tree holds comes from the program's own trace after each pass of its
// discovery thread: only that line is traced (VELTRANE_DEBUG_ONLY), so the program writes
// one line a pass, as the floor does, and not its whole trace.
//
//   scripts/in-netns build/bench/boards_lab/veltrane-bench-boards [BOARDS[,BOARDS...] [IDLE_SECONDS]]
//
// The default is 10,250 boards and 60 s; VELTRANE_IDLE_SECONDS sets the span too.

#include "tools/netlab/NetLab.h"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using veltrane::netlab::NetLab;
using Clock = std::chrono::steady_clock;

const std::string kBuild = VELTRANE_BINARY_DIR;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

long StatusKb(pid_t pid, const std::string& key)
{
    std::istringstream lines(ReadAll("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + ":", 0) == 0)
            return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    return -1;
}

// The CPU time of each thread of a process so far, in nanoseconds, by thread id.
std::map<std::string, long long> ThreadCpuNs(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::map<std::string, long long> threads;
    if (DIR* dir = opendir(tasks.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                threads[entry->d_name] = std::atoll(ReadAll(tasks + "/" + entry->d_name + "/schedstat").c_str());
        }
        closedir(dir);
    }
    return threads;
}

// How many times each thread of a process has been run on a CPU so far (the third field of
// schedstat), by thread id: nearly one for every wake-up.
std::map<std::string, long long> ThreadRuns(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::map<std::string, long long> threads;
    if (DIR* dir = opendir(tasks.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::istringstream fields(ReadAll(tasks + "/" + entry->d_name + "/schedstat"));
            long long run = 0, wait = 0, slices = 0;
            fields >> run >> wait >> slices;
            threads[entry->d_name] = slices;
        }
        closedir(dir);
    }
    return threads;
}

// The name a thread of a process carries (its comm), empty once it ended.
std::string ThreadName(pid_t pid, const std::string& tid)
{
    std::string name = ReadAll("/proc/" + std::to_string(pid) + "/task/" + tid + "/comm");
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

// The CPU time a process spent since `before` (a ThreadCpuNs of it), summed over the threads
// that run now: a thread that ended meanwhile takes its earlier time with it, so the time
// is counted per thread, and a thread started meanwhile counts whole.
long long CpuNsSince(pid_t pid, const std::map<std::string, long long>& before)
{
    long long total = 0;
    for (const auto& [tid, ns] : ThreadCpuNs(pid)) {
        const auto earlier = before.find(tid);
        total += ns - (earlier != before.end() ? earlier->second : 0);
    }
    return total;
}

// The share of one core a process took over `seconds` from now, in percent.
double IdlePercent(pid_t pid, int seconds)
{
    const auto before = ThreadCpuNs(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wallNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    return 100.0 * static_cast<double>(CpuNsSince(pid, before)) / wallNs;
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

// The server counts of the passes a trace reports, in order ("<prefix>N: K servers").
std::vector<int> PassCounts(const std::string& text, const std::regex& line)
{
    std::vector<int> counts;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        counts.push_back(std::stoi((*it)[1].str()));
    return counts;
}

const std::regex kTreeLine(R"(RefreshServerTree \d+: (\d+) servers in the tree)");
const std::regex kFloorLine(R"(pass \d+: (\d+) servers)");

// One run with `boards` boards; false when something did not come up.
bool Run(const std::string& dir, int boards, int idleSeconds)
{
    NetLab lab;
    std::vector<NetLab::HostSpec> hosts { { "pc", "10.47.0.1/16", "02:47:00:00:00:01" } };
    for (int i = 1; i <= boards; ++i) {
        char mac[32];
        std::snprintf(mac, sizeof mac, "02:47:00:01:%02X:%02X", (i / 256) & 0xFF, i % 256);
        hosts.push_back({ "b" + std::to_string(i),
            "10.47." + std::to_string(1 + (i - 1) / 250) + "." + std::to_string(1 + (i - 1) % 250) + "/16", mac });
    }
    const auto labStart = Clock::now();
    lab.addHosts(hosts);
    std::ostringstream scenario;
    for (int i = 1; i <= boards; ++i) {
        const auto& host = hosts[static_cast<std::size_t>(i)];
        scenario << "[board]\nname = LANBOARD" << i << "\nmac = " << host.mac
                 << "\ninterface = eth0\nnetns = " << lab.namespacePath(host.host) << "\n";
    }
    std::ofstream(dir + "/boards.ini") << scenario.str();
    const std::string boardsOut = dir + "/boards-" + std::to_string(boards) + ".out";
    lab.spawn("pc", { kBuild + "/tools/simboard/veltrane-simboard", dir + "/boards.ini" }, boardsOut);
    if (!WaitFor([&] { return Count(ReadAll(boardsOut), "ready at") >= boards; }, 300)) {
        std::fprintf(stderr, "the boards did not come up\n");
        return false;
    }
    std::printf("%d boards: lab ready in %.1f s\n", boards,
        std::chrono::duration<double>(Clock::now() - labStart).count());

    const std::string bareOut = dir + "/bare.out";
    const std::string programOut = dir + "/program.out";
    const std::string floorOut = dir + "/floor.out";
    std::filesystem::remove(bareOut);
    std::filesystem::remove(programOut);
    std::filesystem::remove(floorOut);
    const pid_t bare = lab.spawn(
        "pc", { kBuild + "/bench/bare_window/veltrane-bare-window", std::to_string(boards) }, bareOut);

    // The floor alone, from the end of its first pass on.
    const pid_t floor = lab.spawn("pc", { kBuild + "/bench/protocol_floor/veltrane-protocol-floor", "eth0" }, floorOut);
    if (!WaitFor([&] { return !PassCounts(ReadAll(floorOut), kFloorLine).empty(); }, 120)) {
        std::fprintf(stderr, "the protocol floor ended no pass\n");
        return false;
    }
    std::printf("servers the protocol floor found in its first pass: %d of %d\n",
        PassCounts(ReadAll(floorOut), kFloorLine).front(), boards);
    const auto floorRunsStart = ThreadRuns(floor);
    const double floorPct = IdlePercent(floor, idleSeconds);
    long long floorRuns = 0;
    for (const auto& [tid, runs] : ThreadRuns(floor))
        floorRuns += runs - (floorRunsStart.count(tid) != 0 ? floorRunsStart.at(tid) : 0);
    std::printf("the protocol floor over its span: %.3f %% of one core, %lld times run\n", floorPct, floorRuns);
    lab.stop(floor);

    // The trace says how many servers the tree holds after each pass; its other lines
    // are left out, so that writing them is not counted as the program's idle work.
    setenv("VELTRANE_DEBUG", "1", 1);
    setenv("VELTRANE_DEBUG_ONLY", "servers in the tree", 1);
    const pid_t program = lab.spawn("pc", { kBuild + "/app/veltrane" }, programOut);
    unsetenv("VELTRANE_DEBUG");
    unsetenv("VELTRANE_DEBUG_ONLY");
    const bool shown = WaitFor([&] { return ReadAll(bareOut).find("shown") != std::string::npos; }, 120);
    const bool passed = WaitFor([&] { return !PassCounts(ReadAll(programOut), kTreeLine).empty(); }, 120);
    if (!shown || !passed || kill(program, 0) != 0) {
        std::fprintf(stderr, "%s\n",
            !shown        ? "the bare window did not show"
                : !passed ? "the program's discovery thread never updated the tree"
                          : "the program ended");
        return false;
    }
    std::printf("servers in the tree after the first pass: %d of %d\n",
        PassCounts(ReadAll(programOut), kTreeLine).front(), boards);
    // Memory and CPU are measured with every board listed.
    const auto listedAll = [&] {
        const auto counts = PassCounts(ReadAll(programOut), kTreeLine);
        return !counts.empty() && counts.back() >= boards;
    };
    if (!WaitFor(listedAll, 120)) {
        std::fprintf(stderr, "the tree never listed all %d boards\n", boards);
        return false;
    }
    const long programKb = StatusKb(program, "VmRSS");
    const long bareKb = StatusKb(bare, "VmRSS");
    std::printf("resident memory with %d servers listed: program %ld KiB, bare window %ld KiB (%.2fx)\n", boards,
        programKb, bareKb, bareKb > 0 ? static_cast<double>(programKb) / bareKb : 0.0);

    if (std::getenv("VELTRANE_BENCH_PIDS"))
        std::printf("pids: program %d\n", program);
    const auto programStart = ThreadCpuNs(program);
    const auto programRunsStart = ThreadRuns(program);
    const auto bareStart = ThreadCpuNs(bare);
    const auto wallStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double wallNs = std::chrono::duration<double, std::nano>(Clock::now() - wallStart).count();
    std::string perThread;
    const auto programRuns = ThreadRuns(program);
    for (const auto& [tid, ns] : ThreadCpuNs(program)) {
        const auto earlier = programStart.find(tid);
        const double ms = static_cast<double>(ns - (earlier != programStart.end() ? earlier->second : 0)) / 1e6;
        const auto runs = programRuns.find(tid);
        const auto runsBefore = programRunsStart.find(tid);
        const long long woken = (runs != programRuns.end() ? runs->second : 0)
            - (runsBefore != programRunsStart.end() ? runsBefore->second : 0);
        char text[128];
        std::snprintf(text, sizeof text, " %s(%s):%.2f ms/%lld runs", ThreadName(program, tid).c_str(), tid.c_str(),
            ms, woken);
        perThread += ms >= 0.05 ? text : "";
    }
    const double programPct = 100.0 * static_cast<double>(CpuNsSince(program, programStart)) / wallNs;
    const double barePct = 100.0 * static_cast<double>(CpuNsSince(bare, bareStart)) / wallNs;
    std::printf("idle CPU over %d s with %d boards: program %.3f %% of one core, protocol floor %.3f %%, "
                "bare window %.3f %% (program %.2fx the floor)\n",
        idleSeconds, boards, programPct, floorPct, barePct, floorPct > 0 ? programPct / floorPct : 0.0);
    std::printf("the program's threads over the span (name(id):CPU/times run):%s\n", perThread.c_str());
    std::printf("resident memory after the idle span: program %ld KiB, bare window %ld KiB\n",
        StatusKb(program, "VmRSS"), StatusKb(bare, "VmRSS"));
    const auto counts = PassCounts(ReadAll(programOut), kTreeLine);
    std::printf("the program's tree after each of its %zu passes held %d to %d servers\n", counts.size(),
        *std::min_element(counts.begin(), counts.end()), *std::max_element(counts.begin(), counts.end()));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // The figures appear as they are measured, also when the output goes to a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<int> counts { 10, 250 };
    if (argc > 1) {
        counts.clear();
        std::istringstream list(argv[1]);
        for (std::string item; std::getline(list, item, ',');)
            counts.push_back(std::atoi(item.c_str()));
    }
    const char* envSeconds = std::getenv("VELTRANE_IDLE_SECONDS");
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : envSeconds != nullptr ? std::atoi(envSeconds) : 60;
    const bool countsOk = !counts.empty()
        && std::all_of(counts.begin(), counts.end(), [](int n) { return n >= 1 && n <= 1000; });
    if (!countsOk || idleSeconds < 1) {
        std::fprintf(stderr, "usage: veltrane-bench-boards [BOARDS[,BOARDS...] (1-1000) [IDLE_SECONDS]]\n");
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
    for (const int boards : counts)
        status = Run(dir, boards, idleSeconds) ? status : 1;
    std::filesystem::remove_all(dir);
    return status;
}
