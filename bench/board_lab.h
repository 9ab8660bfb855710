#pragma once
// A network lab for benchmarks on real sockets: a temporary folder, the lab's hosts, and
// one veltrane-simboard process started on a scenario, waited for until its boards are
// ready. The lab and the folder go when the object does.

#include "tools/netlab/NetLab.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace veltrane::bench {

class BoardLab {
public:
    BoardLab() = default;
    BoardLab(const BoardLab&) = delete;
    BoardLab& operator=(const BoardLab&) = delete;
    ~BoardLab()
    {
        lab_.reset();
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }

    // The lab with its temporary folder; false (and `error`) when no folder could be made.
    bool create(std::string& error)
    {
        char pattern[] = "/tmp/veltrane-bench-XXXXXX";
        if (!mkdtemp(pattern)) {
            error = "no temporary folder";
            return false;
        }
        dir_ = pattern;
        lab_ = std::make_unique<netlab::NetLab>();
        return true;
    }

    // Starts the simulated boards of `scenario` on `host` and waits until `boards` of
    // them report that they are ready (three minutes at most: hundreds of boards take a
    // while on a loaded machine).
    bool startBoards(const std::string& host, const std::string& scenario, int boards, std::string& error)
    {
        const std::string path = dir_ + "/boards.ini";
        std::ofstream(path) << scenario;
        const std::string out = dir_ + "/simboard.out";
        lab_->spawn(host, { VELTRANE_BINARY_DIR "/tools/simboard/veltrane-simboard", path }, out);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        while (count(readAll(out), "ready at") < boards) {
            if (std::chrono::steady_clock::now() > deadline) {
                error = "the boards did not come up: " + readAll(out);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // A segment `net`.0.0/16 (net is "10.80", say): host "pc" at .0.1 and `boards` boards
    // at .1.1 upwards, each on a host of its own, named `name` + its number from 0, their
    // MACs `macPrefix` + ":01:" + the number from 1 in hexadecimal; then starts them as
    // startBoards does. At most 250 boards.
    bool startSegment(const std::string& net, const std::string& macPrefix, const std::string& name, int boards,
        std::string& error)
    {
        std::vector<netlab::NetLab::HostSpec> hosts { { "pc", net + ".0.1/16", macPrefix + ":00:01" } };
        for (int i = 0; i < boards; ++i) {
            char mac[8];
            std::snprintf(mac, sizeof mac, "%02X", static_cast<unsigned>((i + 1) & 0xFF));
            hosts.push_back({ "b" + std::to_string(i), net + ".1." + std::to_string(i + 1) + "/16",
                macPrefix + ":01:" + mac });
        }
        lab_->addHosts(hosts);
        std::ostringstream scenario;
        for (int i = 0; i < boards; ++i) {
            const auto& host = hosts[static_cast<std::size_t>(i) + 1];
            scenario << "[board]\nname = " << name << i << "\nmac = " << host.mac
                     << "\ninterface = eth0\nnetns = " << lab_->namespacePath(host.host) << "\n";
        }
        return startBoards("pc", scenario.str(), boards, error);
    }

    netlab::NetLab& lab() { return *lab_; }
    const std::string& folder() const { return dir_; }

private:
    static std::string readAll(const std::string& path)
    {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static int count(const std::string& text, const std::string& part)
    {
        int n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    std::string dir_;
    std::unique_ptr<netlab::NetLab> lab_;
};

} // namespace veltrane::bench
