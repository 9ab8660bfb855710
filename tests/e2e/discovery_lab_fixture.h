#pragma once
// The discovery thread and the address-change watcher on real sockets in a network lab:
// "pc" runs the link layer (the test thread enters its namespace, and the threads it
// starts stay there), each simulated LAN board is a veltrane-simboard process on a host
// of its own, so that one board can be stopped (SIGSTOP, SIGTERM) and brought back.
// The test thread plays the GUI thread: it serves the threads' synchronised calls
// while it waits, as the console's event loop does.

#include "link/Consolelink.h"
#include "link/Discovery.h"
#include "link/Findtarvelthread.h"
#include "link/Linkshutdown.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "link/Readthread.h"
#include "tests/support/LinkState.h"
#include "link/thread_console_stub.h"
#include "platform/DebugOutput.h"
#include "platform/Net.h"
#include "platform/Workerthread.h"
#include "tools/netlab/NetLab.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace veltrane::test {

inline const std::string kSimboardProgram = VELTRANE_BINARY_DIR "/tools/simboard/veltrane-simboard";

inline std::string ReadFileText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Threads of this process now.
inline int ThreadCount()
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            n += entry->d_name[0] != '.' ? 1 : 0;
        closedir(dir);
    }
    return n;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class DiscoveryLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!netlab::NetLab::available())
            GTEST_SKIP() << "no rights to build network namespaces";
        char pattern[] = "/tmp/discovery-lab-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        platform::InstallNet(nullptr);
        ResetLinkState();
        previousCapture_ = platform::SetDebugCapture([this](std::string_view line) {
            std::lock_guard lock(traceMutex_);
            traces_.emplace_back(line);
        });
        link::SetDebugLogHook([this](const std::string& text) {
            std::lock_guard lock(traceMutex_);
            logs_.push_back(text);
        });
    }

    void TearDown() override
    {
        link::SetDebugLogHook({});
        platform::SetDebugCapture(previousCapture_);
        ResetLinkState();
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }

    // A board process on its own host "<name>" at `cidr` with hardware address 02:00:00:00:<seg>:<last>.
    void addBoardHost(
        netlab::NetLab& lab, const std::string& host, const std::string& cidr, const std::string& mac)
    {
        lab.addHost(host, cidr, mac);
        boardMacs_[host] = mac;
    }

    // The hardware address of a board whose host the test joins to the lab itself.
    void addBoardMac(const std::string& host, const std::string& mac) { boardMacs_[host] = mac; }

    // Starts (or starts again) the board on its host; waits until its sockets are open.
    pid_t startBoard(netlab::NetLab& lab, const std::string& host)
    {
        const std::string scenario = dir_ + "/" + host + ".ini";
        std::ofstream(scenario) << "[board]\nname = " << host << "\nmac = " << boardMacs_.at(host)
                                << "\ninterface = eth0\n";
        const std::string out = dir_ + "/" + host + "-" + std::to_string(++starts_) + ".out";
        const pid_t pid = lab.spawn(host, { kSimboardProgram, scenario }, out);
        const bool ready
            = Eventually([&] { return ReadFileText(out).find("ready at") != std::string::npos; }, 10000);
        EXPECT_TRUE(ready) << ReadFileText(out);
        return pid;
    }

    // Waits, serving synchronised calls, until pred holds; a bound only against a hang.
    static bool serveUntil(const std::function<bool()>& pred, int timeoutMs = 60000)
    {
        return Eventually(
            [&] {
                platform::ServeSynchronizedCalls();
                return pred();
            },
            timeoutMs);
    }

    static std::vector<std::string> listedNames()
    {
        std::vector<std::string> names;
        for (const auto& server : link::ServerInfoSnapshot())
            names.push_back(server.nameText());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The servers that the first pass starting from now publishes.
    static std::vector<std::string> namesOfNextPass(link::TFindTarvelThread& thread)
    {
        const int started = thread.Passes();
        // A pass running now may have heard the old world; the one after it has not.
        EXPECT_TRUE(serveUntil([&] { return thread.PublishedPasses() >= started + 1; }))
            << "no pass published";
        return listedNames();
    }

    // The main window's shutdown as far as the link layer goes: the closing flag, then
    // ShutDownLinkLayer (the stop flag, the discovery thread and then the watcher, each
    // terminate and wait, and only then the sockets). Returns the seconds it took.
    double shutDown(link::TFindTarvelThread& discovery, link::TNotifyAddrChangeThread* watcher)
    {
        const auto start = std::chrono::steady_clock::now();
        console.closing = true;
        link::ShutDownLinkLayer(&discovery, watcher);
        const double seconds = SecondsSince(start);
        EXPECT_TRUE(discovery.Finished());
        if (watcher != nullptr) {
            EXPECT_TRUE(watcher->Finished());
        }
        EXPECT_EQ(link::FindTarvelThread.load(), nullptr);
        EXPECT_EQ(link::NotifyAddrChangeThread.load(), nullptr);
        EXPECT_FALSE(link::SocketsOpen.load());
        return seconds;
    }

    // Log lines (WriteDebugLog) seen so far that contain `part`.
    int loggedCount(const std::string& part)
    {
        std::lock_guard lock(traceMutex_);
        return static_cast<int>(std::count_if(logs_.begin(), logs_.end(),
            [&](const std::string& line) { return line.find(part) != std::string::npos; }));
    }

    bool traced(const std::string& part)
    {
        std::lock_guard lock(traceMutex_);
        return std::any_of(traces_.begin(), traces_.end(),
            [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }
    int tracedCount(const std::string& part)
    {
        std::lock_guard lock(traceMutex_);
        return static_cast<int>(std::count_if(traces_.begin(), traces_.end(),
            [&](const std::string& line) { return line.find(part) != std::string::npos; }));
    }

    RecordingConsole console;
    std::string dir_;

private:
    std::map<std::string, std::string> boardMacs_;
    int starts_ = 0;
    platform::DebugCapture previousCapture_;
    std::mutex traceMutex_;
    std::vector<std::string> traces_;
    std::vector<std::string> logs_;
};

} // namespace veltrane::test
