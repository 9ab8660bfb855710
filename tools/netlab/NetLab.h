#pragma once
// A private network of hosts for tests and demos. Each host is a fresh network
// namespace; hosts are joined to segments (a bridge each, in a namespace of its own)
// by veth pairs. Nothing sent inside the lab can reach the machine's real network.
//
// Namespaces are held by small child processes that die with the thread that made
// the lab (and are killed by the destructor), so a lab vanishes even when a test
// crashes: the kernel frees a namespace and its links with its last process.
//
// A link carries frames only once the kernel has seen its carrier (a deferred step that
// waits for the kernel's network lock, which other labs on the machine hold often) and
// its bridge port forwards. addHost, addHosts and connect return only when every link
// they made does both, so that no frame sent right after them is lost. The lab's hosts
// have no IPv6: its announcements would flood every bridge.

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace veltrane::netlab {

class NetLab {
public:
    NetLab();
    ~NetLab();
    NetLab(const NetLab&) = delete;
    NetLab& operator=(const NetLab&) = delete;

    // A segment is one bridge; the lab starts with the segment "lan".
    void addSegment(const std::string& segment);

    // A host with loopback up and no other interface yet.
    void addHost(const std::string& host);

    // Joins a host to a segment through a new interface with an address ("10.0.0.1/24")
    // and, when given, a hardware address ("02:00:00:00:00:01").
    void connect(const std::string& host, const std::string& segment, const std::string& ifname,
        const std::string& cidr, const std::string& mac = "");

    // The usual case: a host with eth0 on "lan".
    void addHost(const std::string& host, const std::string& cidr, const std::string& mac = "");

    // Many hosts with eth0 on "lan" at once, in a fraction of the time of one addHost each.
    struct HostSpec {
        std::string host;
        std::string cidr;
        std::string mac; // may be empty
    };
    void addHosts(const std::vector<HostSpec>& hosts);

    // Adds or removes an address on an interface of a host.
    void addAddress(const std::string& host, const std::string& ifname, const std::string& cidr);
    void removeAddress(const std::string& host, const std::string& ifname, const std::string& cidr);

    // "/proc/PID/ns/net" of a host.
    std::string namespacePath(const std::string& host) const;

    // Moves the calling thread into a host's namespace for the guard's life. Threads
    // that the calling thread starts meanwhile stay in that namespace.
    class Enter {
    public:
        Enter(const NetLab& lab, const std::string& host);
        ~Enter();
        Enter(const Enter&) = delete;
        Enter& operator=(const Enter&) = delete;

    private:
        int previous_ = -1;
    };

    // Starts a program inside a host's namespace; its output goes to logFile (or is
    // inherited when empty). The lab stops it when the lab ends.
    pid_t spawn(const std::string& host, const std::vector<std::string>& argv, const std::string& logFile = "");

    // Runs a program inside a host's namespace and returns its exit status (-1 when
    // it could not run or died by a signal).
    int run(const std::string& host, const std::vector<std::string>& argv);

    // Waits for a spawned program to end and returns its exit status (-1 for a signal).
    int wait(pid_t pid);

    // Stops a spawned program: SIGTERM, then SIGKILL after graceMs. The lab's end stops
    // every program still running the same way. A program that ended badly is reported to
    // the bad-end handler: it exited with a status other than 0 or died of a signal the lab
    // did not send, or its log (from where it started) holds a sanitizer's report.
    void stop(pid_t pid, int graceMs = 2000);

    // Receives one line per program that ended badly ("veltrane-simboard (pid 123) died of
    // signal 11 (Segmentation fault)"). The default writes the line to standard error; test
    // programs install one that fails the running test. Returns the handler it replaces.
    using BadEndHandler = std::function<void(const std::string& what)>;
    static BadEndHandler setBadEndHandler(BadEndHandler handler);

    // True when the process can build namespaces here (root, or root of a user namespace).
    static bool available();

private:
    // An interface the lab made and has not yet seen ready.
    struct PendingLink {
        pid_t holder;
        std::string ifname;
        bool bridgePort; // a port of the segment's bridge, which must also forward
    };
    // Waits until every pending link is up and every pending bridge port forwards;
    // throws when that takes longer than any loaded machine needs.
    void waitForPendingLinks();

    pid_t holderFor(const std::string& name) const;
    void runOrThrow(pid_t nsHolder, const std::vector<std::string>& argv);
    // Runs "ip" commands (without the leading "ip") in one process in a namespace.
    void runBatchOrThrow(pid_t nsHolder, const std::vector<std::string>& commands);
    static std::vector<std::string> hostSideOf(const std::string& ifname, const std::string& port, pid_t segPid,
        const std::string& cidr, const std::string& mac, bool loopbackUp);
    pid_t makeHolder();

    std::map<std::string, pid_t> segments_;
    std::map<std::string, pid_t> hosts_;
    // A spawned program still running as far as the lab knows, with where its own
    // output starts in its log.
    struct Spawned {
        pid_t pid;
        std::string program;
        std::string logFile;
        long long logStart;
    };
    std::vector<Spawned> spawned_;
    std::vector<PendingLink> pendingLinks_;
    int linkCounter_ = 0;
};

} // namespace veltrane::netlab
