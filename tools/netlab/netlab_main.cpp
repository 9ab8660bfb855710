// Builds a private lab network, starts background programs on its hosts, runs one
// command on a chosen host and tears the whole lab down when that command ends,
// whether it succeeded or not.
//
//   veltrane-netlab --host pc=10.0.0.1/24 --host b1=10.0.0.11/24@02:00:00:00:00:11
//     --bg 'b1 simboard --board b1.conf' --run pc -- program args...
//
// --host NAME=CIDR[@MAC]      a host with eth0 on the segment "lan"
// --link NAME:SEG:IF=CIDR[@MAC]  one more interface of an existing host on a segment
// --bg 'HOST WORDS...'        a program started in the background (split at spaces)
// --logs FOLDER               the background programs' output goes to FOLDER/HOST.log
//                             (appended) instead of the lab's own output
// --run HOST -- COMMAND...    the command whose exit status the lab returns
#include "tools/netlab/NetLab.h"

#include <sys/wait.h>

#include <signal.h>

#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using veltrane::netlab::NetLab;

namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile pid_t g_main = 0;

void onSignal(int)
{
    g_stop = 1;
    if (g_main > 0)
        kill(g_main, SIGTERM);
}

void splitAddress(const std::string& spec, std::string& cidr, std::string& mac)
{
    const auto at = spec.find('@');
    cidr = spec.substr(0, at);
    mac = at == std::string::npos ? "" : spec.substr(at + 1);
}

int usage()
{
    std::fprintf(stderr,
        "usage: veltrane-netlab [--host NAME=CIDR[@MAC]]... [--link NAME:SEG:IF=CIDR[@MAC]]...\n"
        "                       [--bg 'HOST COMMAND...']... [--logs FOLDER] --run HOST -- COMMAND...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<std::pair<std::string, std::string>> hosts;
    std::vector<std::string> links;
    std::vector<std::string> background;
    std::string logFolder;
    std::string runHost;
    std::vector<std::string> command;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--host" && hasValue) {
            const std::string v = args[++i];
            const auto eq = v.find('=');
            if (eq == std::string::npos)
                return usage();
            hosts.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (a == "--link" && hasValue) {
            links.push_back(args[++i]);
        } else if (a == "--bg" && hasValue) {
            background.push_back(args[++i]);
        } else if (a == "--logs" && hasValue) {
            logFolder = args[++i];
        } else if (a == "--run" && hasValue) {
            runHost = args[++i];
            if (i + 1 < args.size() && args[i + 1] == "--")
                ++i;
            command.assign(args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else {
            return usage();
        }
    }
    if (runHost.empty() || command.empty())
        return usage();

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    try {
        NetLab lab;
        std::vector<NetLab::HostSpec> specs;
        for (const auto& [name, spec] : hosts) {
            std::string cidr, mac;
            splitAddress(spec, cidr, mac);
            specs.push_back({ name, cidr, mac });
        }
        lab.addHosts(specs);
        for (const auto& spec : links) {
            // NAME:SEG:IF=CIDR[@MAC]
            const auto eq = spec.find('=');
            std::istringstream head(spec.substr(0, eq));
            std::string name, segment, ifname;
            std::getline(head, name, ':');
            std::getline(head, segment, ':');
            std::getline(head, ifname, ':');
            std::string cidr, mac;
            if (eq != std::string::npos)
                splitAddress(spec.substr(eq + 1), cidr, mac);
            lab.connect(name, segment, ifname, cidr, mac);
        }
        for (const auto& line : background) {
            std::istringstream words(line);
            std::string host;
            words >> host;
            std::vector<std::string> cmd;
            for (std::string w; words >> w;)
                cmd.push_back(w);
            lab.spawn(host, cmd, logFolder.empty() ? "" : logFolder + "/" + host + ".log");
        }
        const pid_t main = lab.spawn(runHost, command);
        // A signal to the lab stops the command; the lab's end tears down the rest.
        g_main = main;
        if (g_stop) {
            lab.stop(main);
            return 1;
        }
        const int rc = lab.wait(main);
        return rc < 0 ? 1 : rc;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
