// Idle CPU and memory of the program with 10 and with 250 LAN boards listed, each beside
// its baselines measured at the same time: the protocol's floor (bench/protocol_floor:
// only discovery's sends, drains and pauses) and a bare Qt window with the same menus,
// tool bars and a tree of as many entries (bench/bare_window).
//
// The program runs unchanged (build/app/veltrane, offscreen) on host "pc" of a lab
// network whose segment holds the boards, all played by one veltrane-simboard process
// whose boards each live in a host of their own. The floor runs on the "pc" of a twin lab
// with boards of its own: program and floor are measured over the same spans, so that a
// load that comes and goes on the machine weighs on both alike, and neither's broadcasts
// meet the other's boards (run on one segment, each one's broadcasts would find the
// boards' process awake or asleep depending on how their passes happen to fall, and the
// boards would answer the socket on port 7303 that was opened last). The span is cut into
// slots; each figure is the median of its slots. The bare window runs beside the
// program. They are measured from outside: resident memory from /proc/PID/status, CPU
// time as the run time of each thread in /proc/PID/task/*/schedstat (nanoseconds), each
// thread named by its /proc comm. How many servers the tree holds comes from the
// program's own trace after each pass of its discovery thread: only that line is traced
// (VELTRANE_DEBUG_ONLY), so the program writes one line a pass, as the floor does, and not
// its whole trace. Idle is measured from the first pass that found nothing to change.
//
//   scripts/in-netns build/bench/boards_lab/veltrane-bench-boards [BOARDS[,BOARDS...] [IDLE_SECONDS [SLOTS]]]
//
// The default is 10,250 boards and 5 slots of 60 s; VELTRANE_IDLE_SECONDS and
// VELTRANE_IDLE_SLOTS set the slot's length and their number too.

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

// Of each thread of a process so far, by thread id: its CPU time in nanoseconds and how
// many times it has been run on a CPU (the first and third fields of schedstat; nearly
// one run for every wake-up).
struct ThreadCounts {
    long long cpuNs = 0;
    long long runs = 0;
};
std::map<std::string, ThreadCounts> ThreadCounters(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::map<std::string, ThreadCounts> threads;
    if (DIR* dir = opendir(tasks.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::istringstream fields(ReadAll(tasks + "/" + entry->d_name + "/schedstat"));
            long long wait = 0;
            ThreadCounts& counts = threads[entry->d_name];
            fields >> counts.cpuNs >> wait >> counts.runs;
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

// What one process did over a span: its share of one core, how many times its threads
// ran, and the CPU time (ms) and runs of each thread, by "name(id)". A thread that ended
// during the span takes its time with it; one started meanwhile counts whole.
struct Slot {
    double percent = 0;
    long long runs = 0;
    std::map<std::string, std::pair<double, long long>> threads;
};

// The counters of a process's threads at one moment.
struct Counters {
    pid_t pid;
    std::map<std::string, ThreadCounts> threads;
};

Counters Read(pid_t pid)
{
    return { pid, ThreadCounters(pid) };
}

Slot Since(const Counters& before, double wallNs)
{
    const Counters now = Read(before.pid);
    Slot slot;
    long long totalNs = 0;
    for (const auto& [tid, counts] : now.threads) {
        const auto was = before.threads.find(tid);
        const ThreadCounts earlier = was != before.threads.end() ? was->second : ThreadCounts {};
        const long long spent = counts.cpuNs - earlier.cpuNs;
        const long long ran = counts.runs - earlier.runs;
        totalNs += spent;
        slot.runs += ran;
        slot.threads[ThreadName(before.pid, tid) + "(" + tid + ")"] = { static_cast<double>(spent) / 1e6, ran };
    }
    slot.percent = 100.0 * static_cast<double>(totalNs) / wallNs;
    return slot;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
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

// A pass's line, whether the tree update was handed over or left out as unchanged.
const std::regex kTreeLine(R"((?:RefreshServerTree|Unchanged pass) \d+: (\d+) servers in the tree)");
const std::regex kFloorLine(R"(pass \d+: (\d+) servers)");

// A lab of `boards` boards on one segment with "pc" at .0.1 of 10.<net>.0.0/16, the boards
// played by one simboard process; false when they did not come up.
bool BuildLab(NetLab& lab, const std::string& dir, int net, int boards)
{
    const std::string prefix = "10." + std::to_string(net) + ".";
    char pcMac[32];
    std::snprintf(pcMac, sizeof pcMac, "02:%02X:00:00:00:01", net);
    std::vector<NetLab::HostSpec> hosts { { "pc", prefix + "0.1/16", pcMac } };
    for (int i = 1; i <= boards; ++i) {
        char mac[32];
        std::snprintf(mac, sizeof mac, "02:%02X:00:01:%02X:%02X", net, (i / 256) & 0xFF, i % 256);
        hosts.push_back({ "b" + std::to_string(i),
            prefix + std::to_string(1 + (i - 1) / 250) + "." + std::to_string(1 + (i - 1) % 250) + "/16", mac });
    }
    lab.addHosts(hosts);
    std::ostringstream scenario;
    for (int i = 1; i <= boards; ++i) {
        const auto& host = hosts[static_cast<std::size_t>(i)];
        scenario << "[board]\nname = LANBOARD" << i << "\nmac = " << host.mac
                 << "\ninterface = eth0\nnetns = " << lab.namespacePath(host.host) << "\n";
    }
    const std::string base = dir + "/boards-" + std::to_string(net);
    std::ofstream(base + ".ini") << scenario.str();
    lab.spawn("pc", { kBuild + "/tools/simboard/veltrane-simboard", base + ".ini" }, base + ".out");
    return WaitFor([&] { return Count(ReadAll(base + ".out"), "ready at") >= boards; }, 300);
}

// One run with `boards` boards, measured in `slots` slots of `idleSeconds`; false when
// something did not come up.
bool Run(const std::string& dir, int boards, int idleSeconds, int slots)
{
    const auto labStart = Clock::now();
    NetLab lab;
    NetLab floorLab;
    if (!BuildLab(lab, dir, 47, boards) || !BuildLab(floorLab, dir, 48, boards)) {
        std::fprintf(stderr, "the boards did not come up\n");
        return false;
    }
    std::printf("%d boards: labs ready in %.1f s\n", boards,
        std::chrono::duration<double>(Clock::now() - labStart).count());

    const std::string bareOut = dir + "/bare.out";
    const std::string programOut = dir + "/program.out";
    const std::string floorOut = dir + "/floor.out";
    std::filesystem::remove(bareOut);
    std::filesystem::remove(programOut);
    std::filesystem::remove(floorOut);
    const pid_t bare = lab.spawn(
        "pc", { kBuild + "/bench/bare_window/veltrane-bare-window", std::to_string(boards) }, bareOut);
    const pid_t floor
        = floorLab.spawn("pc", { kBuild + "/bench/protocol_floor/veltrane-protocol-floor", "eth0" }, floorOut);
    // The trace says how many servers the tree holds after each pass; its other lines
    // are left out, so that writing them is not counted as the program's idle work.
    setenv("VELTRANE_DEBUG", "1", 1);
    setenv("VELTRANE_DEBUG_ONLY", "servers in the tree", 1);
    const pid_t program = lab.spawn("pc", { kBuild + "/app/veltrane" }, programOut);
    unsetenv("VELTRANE_DEBUG");
    unsetenv("VELTRANE_DEBUG_ONLY");
    const bool shown = WaitFor([&] { return ReadAll(bareOut).find("shown") != std::string::npos; }, 120);
    const bool floorPassed = WaitFor([&] { return !PassCounts(ReadAll(floorOut), kFloorLine).empty(); }, 120);
    const bool passed = WaitFor([&] { return !PassCounts(ReadAll(programOut), kTreeLine).empty(); }, 120);
    if (!shown || !floorPassed || !passed || kill(program, 0) != 0) {
        std::fprintf(stderr, "%s\n",
            !shown              ? "the bare window did not show"
                : !floorPassed  ? "the protocol floor ended no pass"
                : !passed       ? "the program's discovery thread never updated the tree"
                                : "the program ended");
        return false;
    }
    std::printf("servers found by the first pass: program's tree %d, protocol floor %d, of %d\n",
        PassCounts(ReadAll(programOut), kTreeLine).front(), PassCounts(ReadAll(floorOut), kFloorLine).front(),
        boards);
    // Memory and CPU are measured with every board listed.
    const auto listedAll = [&] {
        const auto counts = PassCounts(ReadAll(programOut), kTreeLine);
        return !counts.empty() && counts.back() >= boards;
    };
    if (!WaitFor(listedAll, 120)) {
        std::fprintf(stderr, "the tree never listed all %d boards\n", boards);
        return false;
    }
    // Idle is the state after start-up: a pass that found nothing to change. The passes
    // before it may still set the icons or merge the tree.
    if (!WaitFor([&] { return Count(ReadAll(programOut), "Unchanged pass") > 0; }, 120))
        std::printf("the program never left a pass's window update out\n");
    const long programKb = StatusKb(program, "VmRSS");
    const long bareKb = StatusKb(bare, "VmRSS");
    std::printf("resident memory with %d servers listed: program %ld KiB, bare window %ld KiB (%.2fx)\n", boards,
        programKb, bareKb, bareKb > 0 ? static_cast<double>(programKb) / bareKb : 0.0);
    if (std::getenv("VELTRANE_BENCH_PIDS"))
        std::printf("pids: program %d, floor %d\n", program, floor);

    std::vector<double> floorPercents, programPercents, barePercents, ratios;
    Slot programTotal;
    long long floorRuns = 0;
    const std::size_t floorPassesBefore = PassCounts(ReadAll(floorOut), kFloorLine).size();
    const std::size_t programPassesBefore = PassCounts(ReadAll(programOut), kTreeLine).size();
    for (int i = 1; i <= slots; ++i) {
        const Counters floorBefore = Read(floor);
        const Counters programBefore = Read(program);
        const Counters bareBefore = Read(bare);
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const double wallNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        const Slot floorSlot = Since(floorBefore, wallNs);
        const Slot programSlot = Since(programBefore, wallNs);
        const Slot bareSlot = Since(bareBefore, wallNs);
        floorPercents.push_back(floorSlot.percent);
        programPercents.push_back(programSlot.percent);
        barePercents.push_back(bareSlot.percent);
        ratios.push_back(floorSlot.percent > 0 ? programSlot.percent / floorSlot.percent : 0.0);
        floorRuns += floorSlot.runs;
        programTotal.runs += programSlot.runs;
        for (const auto& [thread, figures] : programSlot.threads) {
            programTotal.threads[thread].first += figures.first;
            programTotal.threads[thread].second += figures.second;
        }
        std::printf("  slot %d: program %.3f %% of one core (%lld times run), protocol floor %.3f %% (%lld), "
                    "bare window %.3f %%: %.2fx\n",
            i, programSlot.percent, programSlot.runs, floorSlot.percent, floorSlot.runs, bareSlot.percent,
            ratios.back());
    }

    const double floorPct = Median(floorPercents);
    const double programPct = Median(programPercents);
    std::printf("idle CPU over %d slots of %d s with %d boards (medians): program %.3f %% of one core, protocol "
                "floor %.3f %%, bare window %.3f %% (program %.2fx the floor; median of the slots' ratios "
                "%.2fx)\n",
        slots, idleSeconds, boards, programPct, floorPct, Median(barePercents),
        floorPct > 0 ? programPct / floorPct : 0.0, Median(ratios));
    std::string perThread;
    for (const auto& [thread, figures] : programTotal.threads) {
        char text[128];
        std::snprintf(text, sizeof text, " %s:%.2f ms/%lld runs", thread.c_str(), figures.first, figures.second);
        perThread += figures.first >= 0.05 ? text : "";
    }
    std::printf("over all %d slots: the program's threads (name(id):CPU/times run):%s; the protocol floor ran "
                "%lld times\n",
        slots, perThread.c_str(), floorRuns);
    std::printf("resident memory after the idle span: program %ld KiB, bare window %ld KiB\n",
        StatusKb(program, "VmRSS"), StatusKb(bare, "VmRSS"));
    // What the passes over the slots found: the tree's servers and the floor's.
    const auto range = [](std::vector<int> counts, std::size_t before) {
        counts.erase(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(std::min(before, counts.size())));
        if (counts.empty())
            return std::string("no pass");
        return std::to_string(counts.size()) + " passes, " + std::to_string(*std::min_element(counts.begin(), counts.end()))
            + " to " + std::to_string(*std::max_element(counts.begin(), counts.end())) + " servers";
    };
    std::printf("over the slots: the program's tree after each pass: %s; the protocol floor's passes: %s\n",
        range(PassCounts(ReadAll(programOut), kTreeLine), programPassesBefore).c_str(),
        range(PassCounts(ReadAll(floorOut), kFloorLine), floorPassesBefore).c_str());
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
    const char* envSlots = std::getenv("VELTRANE_IDLE_SLOTS");
    const int slots = argc > 3 ? std::atoi(argv[3]) : envSlots != nullptr ? std::atoi(envSlots) : 5;
    const bool countsOk = !counts.empty()
        && std::all_of(counts.begin(), counts.end(), [](int n) { return n >= 1 && n <= 1000; });
    if (!countsOk || idleSeconds < 1 || slots < 1 || slots > 20) {
        std::fprintf(
            stderr, "usage: veltrane-bench-boards [BOARDS[,BOARDS...] (1-1000) [IDLE_SECONDS [SLOTS (1-20)]]]\n");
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
        status = Run(dir, boards, idleSeconds, slots) ? status : 1;
    std::filesystem::remove_all(dir);
    return status;
}
