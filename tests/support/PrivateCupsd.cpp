/*
 * Runs a separate CUPS scheduler for tests through scripts/private-cupsd in a fresh temporary
 * folder. The constructor points CUPS_SERVER and CUPS_SERVERBIN at that instance, starts it and
 * waits until it accepts connections; the destructor stops it, restores both variables and removes
 * the folder. Because setenv changes the whole process, the client tools that run spawns with
 * environ, and anything else in the process, reach this scheduler while the object lives. Backends
 * are shell scripts written into its server folder: one that always fails and one that records
 * each job's start.
 */
#include "tests/support/PrivateCupsd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

// Passed to every spawn, so the children inherit the CUPS variables set by the constructor.
extern char** environ;

namespace veltrane::testing {

namespace {

    // Bounds against a scheduler that hangs; a healthy one takes a fraction of them.
    constexpr auto kStartBound = std::chrono::seconds(60);
    constexpr auto kStopBound = std::chrono::seconds(20);
    // The pause between checks on a starting or stopping scheduler.
    constexpr auto kPoll = std::chrono::milliseconds(20);

    // The pointers point into argv's strings, so argv must outlive them; the trailing null ends
    // the list as exec requires.
    std::vector<char*> Pointers(const std::vector<std::string>& argv)
    {
        std::vector<char*> pointers;
        for (const std::string& arg : argv)
            pointers.push_back(const_cast<char*>(arg.c_str()));
        pointers.push_back(nullptr);
        return pointers;
    }

    bool Accepts(const std::string& socketPath)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The zeroed address keeps a terminating null, so a path longer than the field is cut
        // short.
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    sockaddr_in Loopback(int port)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        return address;
    }

    // Whether something accepts connections on the port of 127.0.0.1 (0: none is asked for).
    bool AcceptsOnPort(int port)
    {
        // Port 0 means no loopback listener was asked for, so the check passes at once.
        if (port == 0)
            return true;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const sockaddr_in address = Loopback(port);
        const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    // A port of 127.0.0.1 that nothing listens on now.
    int FreeLoopbackPort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Binding port 0 lets the kernel choose a free port, which getsockname reads back; the
        // socket is closed before the scheduler binds that port.
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof address;
        const bool ok = fd >= 0
            && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!ok)
            throw std::runtime_error("private cupsd: no free port of 127.0.0.1");
        return ntohs(address.sin_port);
    }

    std::string ScriptPath()
    {
        return std::string(VELTRANE_SOURCE_DIR) + "/scripts/private-cupsd";
    }

    void Remember(const char* name, std::string& value, bool& had)
    {
        const char* current = std::getenv(name);
        // had tells an unset variable apart from one set to empty, so Restore can unset it instead
        // of leaving an empty value.
        had = current != nullptr;
        value = had ? current : "";
    }

    void Restore(const char* name, const std::string& value, bool had)
    {
        if (had)
            setenv(name, value.c_str(), 1);
        else
            unsetenv(name);
    }

// The policy's name for scripts/private-cupsd.
const char* PolicyName(PrivateCupsd::Admin admin)
{
    switch (admin) {
    case PrivateCupsd::Admin::Allowed:
        return "admin";
    case PrivateCupsd::Admin::Refused:
        return "noadmin";
    case PrivateCupsd::Admin::StopOnly:
        return "stoponly";
    case PrivateCupsd::Admin::ChangeOnly:
        return "changeonly";
    }
    // Reached only for a value outside the enum's named ones.
    return "noadmin";
}

} // namespace

bool PrivateCupsd::available()
{
    // Both the scheduler binary and the script must be executable.
    return ::access("/usr/sbin/cupsd", X_OK) == 0 && ::access(ScriptPath().c_str(), X_OK) == 0;
}

PrivateCupsd::PrivateCupsd(Admin admin, Listen listen)
{
    // The port is picked before the spawn so that it can be handed to the script.
    if (listen == Listen::AlsoLoopbackPort)
        port_ = FreeLoopbackPort();
    // mkdtemp fills in the Xs in place, so afterwards the array holds the folder's name.
    char folderTemplate[] = "/tmp/veltrane-cupsd-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr)
        throw std::runtime_error("private cupsd: no temporary folder");
    folder_ = folderTemplate;
    Remember("CUPS_SERVER", previousServer_, hadServer_);
    Remember("CUPS_SERVERBIN", previousServerBin_, hadServerBin_);
    // Set before start so that the script and every later child inherit them.
    setenv("CUPS_SERVER", socketPath().c_str(), 1);
    setenv("CUPS_SERVERBIN", serverBin().c_str(), 1);
    try {
        start(admin);
    } catch (...) {
        // A constructor that throws runs no destructor, so this catch undoes what the destructor
        // would: it stops the child, restores both variables and removes the folder.
        stop();
        Restore("CUPS_SERVER", previousServer_, hadServer_);
        Restore("CUPS_SERVERBIN", previousServerBin_, hadServerBin_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        throw;
    }
}

PrivateCupsd::~PrivateCupsd()
{
    stop();
    Restore("CUPS_SERVER", previousServer_, hadServer_);
    Restore("CUPS_SERVERBIN", previousServerBin_, hadServerBin_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void PrivateCupsd::start(Admin admin)
{
    std::vector<std::string> argv { ScriptPath(), folder_, PolicyName(admin) };
    if (port_ != 0)
        argv.push_back(std::to_string(port_));
    std::vector<char*> pointers = Pointers(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The scheduler's own output goes to its log; the test's output stays clean.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Only stdin and stdout are redirected; stderr stays the test's.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn takes the script's path as given, whereas run uses posix_spawnp to find tools
    // such as lpadmin on PATH.
    const int spawned = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("private cupsd: cannot start " + argv[0]);
    pid_ = pid;
    const auto bound = std::chrono::steady_clock::now() + kStartBound;
    while (!Accepts(socketPath()) || !AcceptsOnPort(port_)) {
        int status = 0;
        // A child that has already ended is reaped here and pid_ is cleared, so stop will not
        // signal it; its log goes into the error.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("private cupsd ended at start:\n" + log());
        }
        // On a timeout pid_ stays set, so stop or the destructor will end the child.
        if (std::chrono::steady_clock::now() > bound)
            throw std::runtime_error("private cupsd does not answer:\n" + log());
        std::this_thread::sleep_for(kPoll);
    }
}

void PrivateCupsd::stop()
{
    // Does nothing when no child is recorded, so a second call, or a call after a child ended at
    // start, returns at once.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    const auto bound = std::chrono::steady_clock::now() + kStopBound;
    int status = 0;
    // waitpid answers 0 while the child runs; an exit or an error ends the loop.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        // After kStopBound the child is killed outright and then waited for without a bound.
        if (std::chrono::steady_clock::now() > bound) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(kPoll);
    }
    pid_ = -1;
}

void PrivateCupsd::restart(Admin admin)
{
    stop();
    start(admin);
}

PrivateCupsd::Output PrivateCupsd::run(const std::vector<std::string>& argv) const
{
    Output output;
    int pipeFds[2];
    // If the pipe cannot be made, the default Output is returned and nothing runs.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return output;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // dup2 clears close-on-exec on the child's copies only, so its stdout and stderr both land in
    // the one pipe.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    std::vector<char*> pointers = Pointers(argv);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    // The parent closes its write end here, or read would never see end of file after the child
    // exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned == 0) {
        char buffer[4096];
        ssize_t got = 0;
        // Reads until end of file, and retries a read that a signal interrupted.
        while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
            if (got > 0)
                output.text.append(buffer, static_cast<std::size_t>(got));
        int status = 0;
        // The status is set only for a normal exit; a child ended by a signal leaves the default.
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            output.status = WEXITSTATUS(status);
    }
    ::close(pipeFds[0]);
    return output;
}

void PrivateCupsd::addQueue(const std::string& name, const std::string& deviceUri) const
{
    // The -E after -p enables the queue and lets it accept jobs.
    const Output output = run({ "lpadmin", "-p", name, "-v", deviceUri, "-E" });
    if (output.status != 0)
        throw std::runtime_error("lpadmin -p " + name + " -v " + deviceUri + ": " + output.text);
}

std::string PrivateCupsd::deviceUri(const std::string& name) const
{
    const Output output = run({ "lpstat", "-v", name });
    const std::string prefix = "device for " + name + ": ";
    const std::size_t at = output.text.find(prefix);
    if (output.status != 0 || at == std::string::npos)
        return {};
    const std::size_t start = at + prefix.size();
    return output.text.substr(start, output.text.find('\n', start) - start);
}

void PrivateCupsd::setBackend(const std::string& scheme, bool present) const
{
    const std::string path = serverBin() + "/backend/" + scheme;
    std::error_code ignored;
    // Any earlier backend of that scheme is removed first, whether or not a new one follows.
    std::filesystem::remove(path, ignored);
    if (!present)
        return;
    // This backend exits 1 on every call, so the scheme exists but no job sent to it gets through.
    std::ofstream(path) << "#!/bin/sh\nexit 1\n";
    std::filesystem::permissions(path, std::filesystem::perms(0755), ignored);
}

std::string PrivateCupsd::setPrintingBackend(const std::string& scheme, const std::string& waitFor) const
{
    // Created empty, or emptied, so each call starts a fresh record of jobs.
    const std::string records = folder_ + "/printed-" + scheme;
    std::error_code ignored;
    { std::ofstream(records).flush(); }
    // The backend may run as the scheduler's unprivileged user.
    std::filesystem::permissions(records, std::filesystem::perms(0666), ignored);
    const std::string path = serverBin() + "/backend/" + scheme;
    std::filesystem::remove(path, ignored);
    std::ofstream out(path);
    // Run without arguments, as for device discovery, the script exits at once; otherwise it reads
    // the job from the sixth argument's file or from stdin and appends its start time in
    // nanoseconds since the epoch and the job id.
    out << "#!/bin/sh\n"
        << "# Prints: the job is read, its start recorded, and it succeeds.\n"
        << "[ $# -eq 0 ] && exit 0\n"
        << "started=$(date +%s%N)\n"
        << "if [ $# -ge 6 ]; then cat \"$6\" >/dev/null; else cat >/dev/null; fi\n"
        << "echo \"$started $1\" >>'" << records << "'\n";
    // The backend then waits for waitFor to exist, for at most 1200 tries of 0.05 s (about 60 s),
    // so a test can hold a job in its backend.
    if (!waitFor.empty())
        // Bounded, so that a test that fails leaves no backend behind for long.
        out << "tries=0\n"
            << "while [ ! -e '" << waitFor
            << "' ] && [ $tries -lt 1200 ]; do sleep 0.05; tries=$((tries+1)); done\n";
    out << "exit 0\n";
    out.close();
    std::filesystem::permissions(path, std::filesystem::perms(0755), ignored);
    // Each line of that file holds the start in nanoseconds, then the job id.
    return records;
}

std::string PrivateCupsd::log() const
{
    std::ifstream in(folder_ + "/log/error_log");
    // Empty when the scheduler has written no log.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace veltrane::testing
