#pragma once
// A private CUPS scheduler for one test (scripts/private-cupsd): started in the test's
// network namespace, in a mount namespace of its own, reachable through a socket file in
// a temporary folder (and, when asked, a port of 127.0.0.1 in the test's private network
// namespace), browsing and sharing nothing. While it lives, CUPS_SERVER and CUPS_SERVERBIN
// point at it (at the socket file), so that the host's spooler layer, lpadmin and lpstat
// all reach it; it is stopped by its process id and its folder removed at the end.

#include <string>
#include <vector>

namespace veltrane::testing {

class PrivateCupsd {
public:
    // What the policy lets a local user do to a queue: everything; neither change nor stop
    // it (the default policy, a desktop user's rights); stop it (stop, resume, hold new
    // jobs, accept, reject) but not change it; change it but not stop it.
    enum class Admin { Allowed, Refused, StopOnly, ChangeOnly };

    // Whether a scheduler can be started here (cupsd is installed).
    static bool available();

    // Where it listens: its socket file, or that and a free port of 127.0.0.1.
    enum class Listen { SocketFile, AlsoLoopbackPort };

    // Starts the scheduler and waits until it accepts connections; throws
    // std::runtime_error with the scheduler's log when it does not come up.
    explicit PrivateCupsd(Admin admin = Admin::Allowed, Listen listen = Listen::SocketFile);
    ~PrivateCupsd();
    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;

    const std::string& folder() const { return folder_; }
    std::string socketPath() const { return folder_ + "/cups.sock"; }
    std::string serverBin() const { return folder_ + "/bin"; }
    // The port of 127.0.0.1 it listens on; 0 when none.
    int port() const { return port_; }

    struct Output {
        int status = -1; // the exit status, -1 when it did not run or end normally
        std::string text; // standard output and error together
    };
    // Runs a program (lpadmin, lpstat, lp ...) with this scheduler's environment.
    Output run(const std::vector<std::string>& argv) const;

    // lpadmin -p NAME -v URI -E; throws when the scheduler refuses.
    void addQueue(const std::string& name, const std::string& deviceUri) const;
    // The queue's device URI as lpstat -v reports it; empty when it has none.
    std::string deviceUri(const std::string& name) const;

    // Stops the scheduler and starts it again with other rules; the queues stay.
    void restart(Admin admin);
    // Stops the scheduler (its jobs stay queued), and starts it again.
    void stop();
    void start(Admin admin);

    // Gives the scheduler a stand-in backend of that scheme, or takes it away.
    void setBackend(const std::string& scheme, bool present) const;
    // Gives the scheduler a backend of that scheme that prints: it reads the job, writes a
    // line with the wall-clock time it started (nanoseconds since the epoch) and the job's
    // number to the file it names, and succeeds. The file, in the scheduler's folder, is
    // made empty. With a file to wait for, the backend finishes a job only once that file
    // exists.
    std::string setPrintingBackend(const std::string& scheme, const std::string& waitFor = {}) const;

    // The scheduler's process, for its CPU time.
    int pid() const { return pid_; }

    // The scheduler's error log, for a failing test's message.
    std::string log() const;

private:
    std::string folder_;
    int pid_ = -1;
    int port_ = 0;
    std::string previousServer_;
    bool hadServer_ = false;
    std::string previousServerBin_;
    bool hadServerBin_ = false;
};

} // namespace veltrane::testing
