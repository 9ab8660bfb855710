// The time from the close request to the end of the process: the program with 10 and
// with 250 LAN boards on its segment, beside a bare Qt window (bench/bare_window) with a
// tree of as many entries, both measured in this run.
//
// The program runs unchanged (build/app/veltrane, offscreen) on host "pc" of a lab
// network; the boards are one veltrane-simboard process whose boards each live in a host
// of their own. Each run starts the program, waits until its start-up search is over (the
// discovery thread and the address-change watcher both run, the boards listed) and a
// further offset that differs from run to run, so that the close falls at different
// points of the discovery cycle (a broadcast, the wait for replies, the pause). The close
// request is SIGTERM, which the program takes as its Exit; the time runs until waitpid
// sees the process end. The bare window is closed the same way.
//
//   scripts/in-netns build/bench/close_lab/veltrane-bench-close [RUNS]

#include "bench/board_lab.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using veltrane::bench::BoardLab;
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

bool WaitFor(const std::function<bool()>& done, int seconds)
{
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct Figures {
    std::vector<double> ms;
    int failed = 0;

    void add(double figure)
    {
        if (figure < 0)
            ++failed;
        else
            ms.push_back(figure);
    }
};

// Starts `argv` on "pc", waits until its output holds `ready` and then `offsetMs`, sends
// SIGTERM and returns the milliseconds until the process has ended (-1: it never got ready
// or ended with a failure).
double TimeClose(NetLab& lab, const std::vector<std::string>& argv, const std::string& out,
    const std::string& ready, int offsetMs)
{
    std::filesystem::remove(out);
    const pid_t pid = lab.spawn("pc", argv, out);
    if (!WaitFor([&] { return ReadAll(out).find(ready) != std::string::npos; }, 120)) {
        lab.stop(pid, 1000);
        return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(offsetMs));
    const auto start = Clock::now();
    kill(pid, SIGTERM);
    const int status = lab.wait(pid);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return status == 0 ? ms : -1;
}

void Report(const char* what, int boards, Figures figures)
{
    if (figures.ms.empty()) {
        std::printf("%-12s with %3d boards: no run ended cleanly (%d failed)\n", what, boards, figures.failed);
        return;
    }
    std::sort(figures.ms.begin(), figures.ms.end());
    const double median = figures.ms[figures.ms.size() / 2];
    std::printf("%-12s with %3d boards: close to end min %7.1f ms, median %7.1f ms, max %7.1f ms (%zu runs",
        what, boards, figures.ms.front(), median, figures.ms.back(), figures.ms.size());
    if (figures.failed > 0)
        std::printf(", %d failed", figures.failed);
    std::printf(")\n");
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    if (runs < 1 || runs > 100) {
        std::fprintf(stderr, "usage: veltrane-bench-close [RUNS (1-100)]\n");
        return 2;
    }
    if (!NetLab::available()) {
        std::fprintf(stderr, "no rights to build network namespaces (run through scripts/in-netns)\n");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The program's trace says when its start-up search is over.
    setenv("VELTRANE_DEBUG", "1", 1);

    int status = 0;
    for (const int boards : { 10, 250 }) {
        BoardLab lab;
        std::string error;
        const auto labStart = Clock::now();
        if (!lab.create(error) || !lab.startSegment("10.82", "02:82:00:00", "LANBOARD", boards, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        std::printf("lab of %d boards ready in %.1f s\n", boards,
            std::chrono::duration<double>(Clock::now() - labStart).count());
        const std::string dir = lab.folder();
        std::filesystem::create_directory(dir + "/run");
        std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
        setenv("VELTRANE_USER_REG", (dir + "/user.reg").c_str(), 1);
        setenv("VELTRANE_SYSTEM_REG", (dir + "/system.reg").c_str(), 1);

        Figures program;
        Figures bare;
        for (int run = 0; run < runs; ++run) {
            // Spread over one discovery cycle (about 8 s with one adapter).
            const int offsetMs = runs > 1 ? run * 8000 / runs : 0;
            const double p = TimeClose(lab.lab(), { kBuild + "/app/veltrane" }, dir + "/program.out",
                "start-up search over", offsetMs);
            program.add(p);
            const double b = TimeClose(lab.lab(),
                { kBuild + "/bench/bare_window/veltrane-bare-window", std::to_string(boards) }, dir + "/bare.out",
                "shown", offsetMs);
            bare.add(b);
        }
        Report("program", boards, program);
        Report("bare window", boards, bare);
        if (program.ms.empty() || bare.ms.empty())
            status = 1;
    }
    return status;
}
