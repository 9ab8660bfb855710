// veltrane-simboard: plays one or more LAN boards for tests and demos.
//
//   veltrane-simboard [--check] SCENARIO
//
// SCENARIO is a small text file of `key = value` lines in sections: an optional
// [simboard] section for the whole process and one [board] section per board. Blank
// lines and lines starting with '#' or ';' are ignored; a value may be quoted to keep
// blanks at its ends. Example:
//
//   [simboard]
//   log = /tmp/boards.log          ; request log of every board (append)
//
//   [board]
//   name = LANBOARD1
//   mac = 02:00:00:00:00:A1        ; the server ID is the last three bytes: 0000A1
//   interface = eth0               ; its first IPv4 address is the board's address
//   netns = /proc/1234/ns/net      ; optional: the board's own network namespace
//   admin_user = admin             ; default "admin"
//   admin_password = secret        ; default: empty
//   reply_delay_ms = 300           ; a fault switch (see README.md for all keys)
//   status.OPCODE_WIRELESS = 5
//
// Each board runs on its own thread, which enters the board's namespace before it
// opens its sockets. The process stops cleanly on SIGTERM or SIGINT: sockets closed,
// log flushed, exit status 0. --check only reads the scenario and lists the boards.
// Every key is described in tools/simboard/README.md.

#include "tools/simboard/BoardHost.h"
#include "tools/simboard/BoardSetup.h"
#include "tools/simboard/RequestLog.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace veltrane::simboard;

namespace {

int stopPipe[2] = { -1, -1 };

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(stopPipe[1], &byte, 1);
}

bool readFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
}

BoardClock localClock()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    return BoardClock { local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
        local.tm_sec };
}

int usage()
{
    std::fprintf(stderr, "usage: veltrane-simboard [--check] SCENARIO\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    bool check = false;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--check")
            check = true;
        else if (path.empty() && !arg.starts_with("-"))
            path = arg;
        else
            return usage();
    }
    if (path.empty())
        return usage();

    std::string text;
    if (!readFile(path, text)) {
        std::fprintf(stderr, "veltrane-simboard: cannot read %s\n", path.c_str());
        return 2;
    }
    ScenarioResult parsed = ParseScenario(text);
    for (const auto& error : parsed.errors)
        std::fprintf(stderr, "%s:%s\n", path.c_str(), error.c_str());
    if (!parsed.errors.empty())
        return 2;
    Scenario& scenario = parsed.scenario;
    if (scenario.boards.empty()) {
        std::fprintf(stderr, "veltrane-simboard: %s has no [board]\n", path.c_str());
        return 2;
    }
    if (check) {
        for (const auto& board : scenario.boards)
            std::printf("board %s name=%s interface=%s netns=%s\n", BoardIdText(board).c_str(),
                board.name.c_str(), board.interfaceName.c_str(),
                board.netns.empty() ? "-" : board.netns.c_str());
        return 0;
    }

    // One log file object per path, shared by the boards that write to it.
    std::map<std::string, std::unique_ptr<RequestLogFile>> logs;
    std::vector<RequestLogFile*> boardLogs;
    for (auto& board : scenario.boards) {
        const std::string logPath = board.logFile.empty() ? scenario.logFile : board.logFile;
        if (logPath.empty()) {
            boardLogs.push_back(nullptr);
            continue;
        }
        auto& log = logs[logPath];
        if (!log) {
            log = std::make_unique<RequestLogFile>();
            std::string error;
            if (!log->open(logPath, error)) {
                std::fprintf(stderr, "veltrane-simboard: cannot open log %s\n", error.c_str());
                return 2;
            }
        }
        boardLogs.push_back(log.get());
    }

    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("veltrane-simboard: pipe");
        return 1;
    }
    struct sigaction action { };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::atomic<bool> failed = false;
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < scenario.boards.size(); ++i) {
        BoardSetup& board = scenario.boards[i];
        if (!board.clock)
            board.clock = localClock();
        threads.emplace_back([&, i, setup = board] {
            BoardHost host(setup, boardLogs[i], stopPipe[0]);
            std::string error;
            if (!host.run(error)) {
                std::fprintf(
                    stderr, "veltrane-simboard: board %s: %s\n", BoardIdText(setup).c_str(), error.c_str());
                failed = true;
                onStopSignal(0); // one board that cannot run stops them all
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (auto& [logPath, log] : logs)
        log->close();
    ::close(stopPipe[0]);
    ::close(stopPipe[1]);
    return failed ? 1 : 0;
}
