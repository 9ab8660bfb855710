#include "tools/netlab/NetLab.h"

#include "platform/Netlinkmessages.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_bridge.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace veltrane::netlab {

namespace {

    std::string nsPathOf(pid_t pid)
    {
        return "/proc/" + std::to_string(pid) + "/ns/net";
    }

    // argv as the exec call wants it, built before fork so that the child only
    // makes async-signal-safe calls.
    struct ArgVector {
        explicit ArgVector(const std::vector<std::string>& args)
            : strings(args)
        {
            for (auto& s : strings)
                pointers.push_back(s.data());
            pointers.push_back(nullptr);
        }
        std::vector<std::string> strings;
        std::vector<char*> pointers;
    };

    pid_t forkInNamespace(
        pid_t nsHolder, const std::vector<std::string>& argv, const std::string& logFile, int inputFd = -1)
    {
        if (argv.empty())
            throw std::invalid_argument("netlab: empty command");
        ArgVector args(argv);
        const std::string nsPath = nsPathOf(nsHolder);
        const int nsFd = open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0)
            throw std::runtime_error("netlab: cannot open " + nsPath + ": " + std::strerror(errno));
        int logFd = -1;
        if (!logFile.empty()) {
            logFd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (logFd < 0) {
                close(nsFd);
                throw std::runtime_error("netlab: cannot open log " + logFile);
            }
        }
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // A process group of its own: a test may stop a program (SIGSTOP) for a while,
            // and a stopped member of a process group that becomes orphaned meanwhile (some
            // launcher above the test ended) gets SIGHUP from the kernel and dies. Here the
            // group's only outside link is the test itself, which outlives the program.
            setpgid(0, 0);
            if (setns(nsFd, CLONE_NEWNET) != 0)
                _exit(126);
            if (logFd >= 0) {
                dup2(logFd, STDOUT_FILENO);
                dup2(logFd, STDERR_FILENO);
            }
            if (inputFd >= 0)
                dup2(inputFd, STDIN_FILENO);
            execvp(args.pointers[0], args.pointers.data());
            _exit(127);
        }
        close(nsFd);
        if (logFd >= 0)
            close(logFd);
        if (pid < 0)
            throw std::runtime_error("netlab: fork failed");
        return pid;
    }

    // How long a lab's links may take to come up: far more than any loaded machine
    // needs; only a guard against waiting for ever.
    constexpr auto kLinksReadyGuard = std::chrono::seconds(120);
    constexpr auto kLinksPoll = std::chrono::milliseconds(5);

    // A route netlink socket of a host's or segment's namespace. A socket stays in the
    // namespace it was made in, so the calling thread goes there only to make it.
    int routeSocketIn(pid_t nsHolder)
    {
        const int previous = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = open(nsPathOf(nsHolder).c_str(), O_RDONLY | O_CLOEXEC);
        int fd = -1;
        bool back = true;
        if (previous >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0) {
            fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
            back = setns(previous, CLONE_NEWNET) == 0;
        }
        if (previous >= 0)
            close(previous);
        if (target >= 0)
            close(target);
        if (!back)
            throw std::runtime_error("netlab: cannot return to the thread's namespace");
        if (fd < 0)
            throw std::runtime_error("netlab: cannot reach the namespace of " + std::to_string(nsHolder));
        return fd;
    }

    struct LinkState {
        bool up = false; // operationally up: carrier seen, transmit queue started
        int bridgePortState = -1; // BR_STATE_* of a bridge port; -1 when not a port
    };

    // One link of a dump: its name, whether it is up, and its bridge port state if any.
    void readLink(const nlmsghdr& header, std::map<std::string, LinkState>& links)
    {
        const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&header));
        int attributes = static_cast<int>(header.nlmsg_len - NLMSG_LENGTH(sizeof *info));
        std::string name;
        LinkState state;
        for (auto* a = IFLA_RTA(info); RTA_OK(a, attributes); a = RTA_NEXT(a, attributes)) {
            const auto* data = static_cast<const char*>(RTA_DATA(a));
            const std::size_t size = RTA_PAYLOAD(a);
            switch (a->rta_type & NLA_TYPE_MASK) {
            case IFLA_IFNAME:
                name.assign(data, strnlen(data, size));
                break;
            case IFLA_OPERSTATE:
                state.up = size >= 1 && static_cast<unsigned char>(data[0]) == IF_OPER_UP;
                break;
            case IFLA_PROTINFO: {
                int nestedLeft = static_cast<int>(size);
                for (auto* b = reinterpret_cast<const rtattr*>(data); RTA_OK(b, nestedLeft);
                     b = RTA_NEXT(b, nestedLeft))
                    if ((b->rta_type & NLA_TYPE_MASK) == IFLA_BRPORT_STATE && RTA_PAYLOAD(b) >= 1)
                        state.bridgePortState = *static_cast<const unsigned char*>(RTA_DATA(b));
                break;
            }
            default:
                break;
            }
        }
        if (!name.empty())
            links[name] = state;
    }

    // The links of the socket's namespace by name, from a dump of one address family:
    // AF_UNSPEC gives every link, AF_BRIDGE the bridge ports with their port state.
    bool dumpLinks(int fd, unsigned char family, std::map<std::string, LinkState>& links)
    {
        struct {
            nlmsghdr header;
            ifinfomsg info;
        } request {};
        request.header.nlmsg_len = sizeof request;
        request.header.nlmsg_type = RTM_GETLINK;
        request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        request.info.ifi_family = family;
        if (send(fd, &request, sizeof request, 0) != static_cast<ssize_t>(sizeof request))
            return false;
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            enum class Dump { Going, Done, Failed } dump = Dump::Going;
            platform::ForEachNetlinkMessage(
                buffer.data(), static_cast<std::size_t>(n), [&](const nlmsghdr& header) {
                    if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR) {
                        dump = header.nlmsg_type == NLMSG_DONE ? Dump::Done : Dump::Failed;
                        return false;
                    }
                    if (header.nlmsg_type == RTM_NEWLINK
                        && header.nlmsg_len >= NLMSG_LENGTH(sizeof(ifinfomsg)))
                        readLink(header, links);
                    return true;
                });
            if (dump != Dump::Going)
                return dump == Dump::Done;
        }
    }

    int waitExit(pid_t pid)
    {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::mutex g_badEndMutex;

    NetLab::BadEndHandler& badEndHandler()
    {
        static NetLab::BadEndHandler handler
            = [](const std::string& what) { std::fprintf(stderr, "netlab: %s\n", what.c_str()); };
        return handler;
    }

    void reportBadEnd(const std::string& what)
    {
        NetLab::BadEndHandler handler;
        {
            const std::lock_guard lock(g_badEndMutex);
            handler = badEndHandler();
        }
        if (handler)
            handler(what);
    }

    long long fileSize(const std::string& path)
    {
        struct stat st { };
        return !path.empty() && stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    }

    // The first line of a sanitizer's report in a log from the given offset; empty when
    // there is none. Every sanitizer opens its report with one of these.
    std::string sanitizerReportIn(const std::string& logFile, long long start)
    {
        static constexpr const char* kMarks[] = { "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
            "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer", "ERROR: UndefinedBehaviorSanitizer",
            ": runtime error: " };
        std::ifstream log(logFile, std::ios::binary);
        if (!log || !log.seekg(start))
            return {};
        for (std::string line; std::getline(log, line);)
            for (const char* mark : kMarks)
                if (line.find(mark) != std::string::npos)
                    return line;
        return {};
    }

    // Waits for a child; false when it is not (or no longer) this process's child.
    bool reap(pid_t pid, int& status, bool block)
    {
        for (;;) {
            const pid_t got = waitpid(pid, &status, block ? 0 : WNOHANG);
            if (got == pid)
                return true;
            if (got < 0 && errno == EINTR)
                continue;
            return false;
        }
    }

    // How a program stopped by the lab ended, when that was badly; empty when it ended
    // well: by itself with status 0, by the lab's SIGTERM, or by the SIGKILL the lab sent
    // after the grace time.
    std::string badEndOf(int status, bool killedByLab)
    {
        if (WIFEXITED(status))
            return WEXITSTATUS(status) == 0 ? "" : "exited with status " + std::to_string(WEXITSTATUS(status));
        if (WIFSIGNALED(status)) {
            const int signal = WTERMSIG(status);
            if (signal == SIGTERM || (signal == SIGKILL && killedByLab))
                return {};
            return "died of signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
        }
        return {};
    }

} // namespace

NetLab::BadEndHandler NetLab::setBadEndHandler(BadEndHandler handler)
{
    const std::lock_guard lock(g_badEndMutex);
    return std::exchange(badEndHandler(), std::move(handler));
}

NetLab::NetLab()
{
    addSegment("lan");
}

NetLab::~NetLab()
{
    while (!spawned_.empty())
        stop(spawned_.back().pid, 1000);
    for (auto& [name, pid] : hosts_) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    for (auto& [name, pid] : segments_) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

bool NetLab::available()
{
    // Making a namespace is the only sure test of the right to make one.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(unshare(CLONE_NEWNET) == 0 ? 0 : 1);
    return pid > 0 && waitExit(pid) == 0;
}

pid_t NetLab::makeHolder()
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        throw std::runtime_error("netlab: pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        char ok = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
        // No IPv6 in the lab: every new interface would announce itself by multicast
        // (duplicate address detection, router solicitation, listener reports), which a
        // bridge floods to every port; in a lab of hundreds of hosts those floods overrun
        // the kernel's receive backlog and drop the frames of every lab on the machine.
        if (ok)
            for (const char* path : { "/proc/sys/net/ipv6/conf/all/disable_ipv6",
                     "/proc/sys/net/ipv6/conf/default/disable_ipv6" }) {
                const int fd = open(path, O_WRONLY | O_CLOEXEC);
                if (fd >= 0) {
                    [[maybe_unused]] const ssize_t n = write(fd, "1", 1);
                    close(fd);
                }
            }
        if (write(ready[1], &ok, 1) != 1)
            _exit(1);
        // The holder never execs: without this it would keep copies of every socket
        // the test process had open when the host was made (a board could then never
        // bind its port again after a restart).
        close_range(3, ~0U, 0);
        for (;;)
            pause();
    }
    close(ready[1]);
    char ok = 0;
    const bool got = pid > 0 && read(ready[0], &ok, 1) == 1;
    close(ready[0]);
    if (!got || !ok) {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        throw std::runtime_error(
            "netlab: cannot create a network namespace (root or a user namespace needed)");
    }
    return pid;
}

void NetLab::runOrThrow(pid_t nsHolder, const std::vector<std::string>& argv)
{
    const int rc = waitExit(forkInNamespace(nsHolder, argv, ""));
    if (rc != 0) {
        std::string cmd;
        for (const auto& a : argv)
            cmd += a + " ";
        throw std::runtime_error("netlab: command failed (" + std::to_string(rc) + "): " + cmd);
    }
}

void NetLab::runBatchOrThrow(pid_t nsHolder, const std::vector<std::string>& commands)
{
    // One "ip" process for many commands: starting a process in a namespace is what
    // costs, and a lab of hundreds of hosts would otherwise start thousands.
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0)
        throw std::runtime_error("netlab: pipe failed");
    pid_t pid = -1;
    try {
        pid = forkInNamespace(nsHolder, { "ip", "-batch", "-" }, "", input[0]);
    } catch (...) {
        close(input[0]);
        close(input[1]);
        throw;
    }
    close(input[0]);
    std::string text;
    for (const auto& command : commands)
        text += command + "\n";
    bool written = true;
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(input[1], text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            written = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    close(input[1]);
    const int rc = waitExit(pid);
    if (rc != 0 || !written)
        throw std::runtime_error("netlab: commands failed (" + std::to_string(rc) + "): " + text);
}

void NetLab::addSegment(const std::string& segment)
{
    if (segments_.count(segment))
        return;
    const pid_t holder = makeHolder();
    segments_[segment] = holder;
    runOrThrow(holder, { "ip", "link", "set", "lo", "up" });
    runOrThrow(
        holder, { "ip", "link", "add", "br0", "type", "bridge", "stp_state", "0", "forward_delay", "0" });
    runOrThrow(holder, { "ip", "link", "set", "br0", "up" });
}

void NetLab::addHost(const std::string& host)
{
    if (hosts_.count(host))
        throw std::invalid_argument("netlab: host exists: " + host);
    const pid_t holder = makeHolder();
    hosts_[host] = holder;
    runOrThrow(holder, { "ip", "link", "set", "lo", "up" });
}

void NetLab::addHost(const std::string& host, const std::string& cidr, const std::string& mac)
{
    addHosts({ HostSpec { host, cidr, mac } });
}

void NetLab::addHosts(const std::vector<HostSpec>& hosts)
{
    for (const auto& spec : hosts)
        if (hosts_.count(spec.host))
            throw std::invalid_argument("netlab: host exists: " + spec.host);
    const pid_t segPid = segments_.at("lan");
    std::vector<std::string> ports;
    for (const auto& spec : hosts) {
        const pid_t holder = makeHolder();
        hosts_[spec.host] = holder;
        const std::string port = "p" + std::to_string(++linkCounter_);
        runBatchOrThrow(holder, hostSideOf("eth0", port, segPid, spec.cidr, spec.mac, true));
        ports.push_back("link set " + port + " master br0 up");
        pendingLinks_.push_back({ holder, "eth0", false });
        pendingLinks_.push_back({ segPid, port, true });
    }
    runBatchOrThrow(segPid, ports);
    waitForPendingLinks();
}

std::vector<std::string> NetLab::hostSideOf(const std::string& ifname, const std::string& port, pid_t segPid,
    const std::string& cidr, const std::string& mac, bool loopbackUp)
{
    std::vector<std::string> commands;
    if (loopbackUp)
        commands.push_back("link set lo up");
    commands.push_back("link add " + ifname + (mac.empty() ? "" : " address " + mac) + " type veth peer name "
        + port + " netns " + std::to_string(segPid));
    if (!cidr.empty())
        commands.push_back("addr add " + cidr + " broadcast + dev " + ifname);
    commands.push_back("link set " + ifname + " up");
    return commands;
}

void NetLab::connect(const std::string& host, const std::string& segment, const std::string& ifname,
    const std::string& cidr, const std::string& mac)
{
    addSegment(segment);
    const pid_t hostPid = holderFor(host);
    const pid_t segPid = segments_.at(segment);
    const std::string port = "p" + std::to_string(++linkCounter_);
    runBatchOrThrow(hostPid, hostSideOf(ifname, port, segPid, cidr, mac, false));
    runBatchOrThrow(segPid, { "link set " + port + " master br0 up" });
    pendingLinks_.push_back({ hostPid, ifname, false });
    pendingLinks_.push_back({ segPid, port, true });
    waitForPendingLinks();
}

void NetLab::waitForPendingLinks()
{
    std::map<pid_t, int> sockets;
    const auto closeSockets = [&] {
        for (const auto& [holder, fd] : sockets)
            close(fd);
    };
    try {
        const auto guard = std::chrono::steady_clock::now() + kLinksReadyGuard;
        while (!pendingLinks_.empty()) {
            std::map<pid_t, std::map<std::string, LinkState>> seen;
            for (const auto& link : pendingLinks_) {
                if (seen.count(link.holder))
                    continue;
                auto& links = seen[link.holder];
                if (!sockets.count(link.holder))
                    sockets[link.holder] = routeSocketIn(link.holder);
                const int fd = sockets[link.holder];
                std::map<std::string, LinkState> ports;
                if (!dumpLinks(fd, AF_UNSPEC, links) || !dumpLinks(fd, AF_BRIDGE, ports))
                    throw std::runtime_error("netlab: cannot read the links of a namespace");
                for (const auto& [name, port] : ports)
                    links[name].bridgePortState = port.bridgePortState;
            }
            std::erase_if(pendingLinks_, [&](const PendingLink& link) {
                const auto& links = seen[link.holder];
                const auto it = links.find(link.ifname);
                return it != links.end() && it->second.up
                    && (!link.bridgePort || it->second.bridgePortState == BR_STATE_FORWARDING);
            });
            if (pendingLinks_.empty())
                break;
            if (std::chrono::steady_clock::now() > guard) {
                std::string names;
                for (const auto& link : pendingLinks_)
                    names += " " + link.ifname;
                pendingLinks_.clear();
                throw std::runtime_error("netlab: links never came up:" + names);
            }
            std::this_thread::sleep_for(kLinksPoll);
        }
    } catch (...) {
        closeSockets();
        throw;
    }
    closeSockets();
}

void NetLab::addAddress(const std::string& host, const std::string& ifname, const std::string& cidr)
{
    runOrThrow(holderFor(host), { "ip", "addr", "add", cidr, "broadcast", "+", "dev", ifname });
}

void NetLab::removeAddress(const std::string& host, const std::string& ifname, const std::string& cidr)
{
    runOrThrow(holderFor(host), { "ip", "addr", "del", cidr, "dev", ifname });
}

pid_t NetLab::holderFor(const std::string& name) const
{
    const auto it = hosts_.find(name);
    if (it == hosts_.end())
        throw std::invalid_argument("netlab: no such host: " + name);
    return it->second;
}

std::string NetLab::namespacePath(const std::string& host) const
{
    return nsPathOf(holderFor(host));
}

NetLab::Enter::Enter(const NetLab& lab, const std::string& host)
{
    previous_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const std::string path = lab.namespacePath(host);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (previous_ < 0 || fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
        if (fd >= 0)
            close(fd);
        throw std::runtime_error("netlab: cannot enter " + host);
    }
    close(fd);
}

NetLab::Enter::~Enter()
{
    if (previous_ >= 0) {
        setns(previous_, CLONE_NEWNET);
        close(previous_);
    }
}

pid_t NetLab::spawn(const std::string& host, const std::vector<std::string>& argv, const std::string& logFile)
{
    const long long logStart = fileSize(logFile);
    const pid_t pid = forkInNamespace(holderFor(host), argv, logFile);
    const std::string& command = argv.front();
    spawned_.push_back({ pid, command.substr(command.rfind('/') + 1), logFile, logStart });
    return pid;
}

int NetLab::run(const std::string& host, const std::vector<std::string>& argv)
{
    return waitExit(forkInNamespace(holderFor(host), argv, ""));
}

int NetLab::wait(pid_t pid)
{
    std::erase_if(spawned_, [pid](const Spawned& s) { return s.pid == pid; });
    return waitExit(pid);
}

void NetLab::stop(pid_t pid, int graceMs)
{
    if (pid <= 0)
        return;
    Spawned program { pid, "process", "", 0 };
    const auto found = std::find_if(spawned_.begin(), spawned_.end(), [pid](const Spawned& s) { return s.pid == pid; });
    if (found != spawned_.end()) {
        program = *found;
        spawned_.erase(found);
    }

    // A program that already ended is a zombie until reaped, and still takes the signal;
    // one that cannot take it was reaped elsewhere, and its end is not known here.
    int status = 0;
    bool ended = false;
    bool killedByLab = false;
    if (kill(pid, SIGTERM) == 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
        while (!(ended = reap(pid, status, false)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!ended) {
            killedByLab = kill(pid, SIGKILL) == 0;
            ended = reap(pid, status, true);
        }
    }
    std::string bad = ended ? badEndOf(status, killedByLab) : "";
    if (!program.logFile.empty()) {
        const std::string report = sanitizerReportIn(program.logFile, program.logStart);
        if (!report.empty())
            bad += (bad.empty() ? "" : "; ") + std::string("its log ") + program.logFile
                + " holds a sanitizer's report: " + report;
    }
    if (!bad.empty())
        reportBadEnd(program.program + " (pid " + std::to_string(pid) + ") " + bad);
}

} // namespace veltrane::netlab
