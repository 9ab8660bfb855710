#include "platform/Runidentity.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace veltrane::platform {

namespace {

    constexpr std::size_t kBootIdLength = 8;

    std::string HostName()
    {
        char name[HOST_NAME_MAX + 1] = {};
        if (::gethostname(name, sizeof name - 1) != 0)
            return "localhost";
        return name;
    }

    // The boot does not change while the program runs: read once.
    const std::string& BootId()
    {
        static const std::string id = [] {
            std::ifstream in("/proc/sys/kernel/random/boot_id");
            std::string line;
            std::getline(in, line);
            return line.substr(0, kBootIdLength);
        }();
        return id;
    }

    // The process id namespace this process runs in: the number of its file in /proc; "0"
    // when it cannot be read (then no other run's process id can be taken for one of this
    // namespace's). Read once: a process does not change it.
    const std::string& PidNamespace()
    {
        static const std::string id = [] {
            struct stat file { };
            if (::stat("/proc/self/ns/pid", &file) != 0)
                return std::string("0");
            return std::to_string(static_cast<unsigned long long>(file.st_ino));
        }();
        return id;
    }

    // The start time (clock ticks after the boot) of a process, from its stat file in /proc
    // ("self" or the process id): the 22nd field, counted after the command's name, which
    // may hold blanks and brackets.
    std::optional<unsigned long long> StartTicks(const std::string& process)
    {
        std::ifstream in("/proc/" + process + "/stat");
        std::string line;
        if (!std::getline(in, line))
            return std::nullopt;
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos)
            return std::nullopt;
        std::istringstream fields(line.substr(close + 1));
        std::string field;
        // The state is the 3rd field, the start time the 22nd.
        for (int number = 3; number <= 22; ++number)
            if (!(fields >> field))
                return std::nullopt;
        unsigned long long ticks = 0;
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
        if (error != std::errc() || end != field.data() + field.size())
            return std::nullopt;
        return ticks;
    }

    template <class Number> bool ParseNumber(std::string_view text, Number& value)
    {
        if (text.empty())
            return false;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return error == std::errc() && end == text.data() + text.size();
    }

} // namespace

std::string ThisRunId()
{
    static const std::string id = [] {
        const long pid = static_cast<long>(::getpid());
        const std::optional<unsigned long long> start = StartTicks("self");
        return HostName() + "/" + BootId() + "/" + PidNamespace() + "/" + std::to_string(pid) + "/"
            + std::to_string(start.value_or(0));
    }();
    return id;
}

RunState StateOfRun(std::string_view id)
{
    // HOST/BOOT/PIDNS/PID/START, the host's name taken as all that stands before the last
    // four.
    std::vector<std::string_view> parts;
    std::string_view rest = id;
    for (int i = 0; i < 4; ++i) {
        const std::size_t slash = rest.rfind('/');
        if (slash == std::string_view::npos)
            return RunState::Gone;
        parts.insert(parts.begin(), rest.substr(slash + 1));
        rest = rest.substr(0, slash);
    }
    const std::string_view host = rest;
    const std::string_view boot = parts[0];
    unsigned long long pidNamespace = 0;
    long pid = 0;
    unsigned long long start = 0;
    if (host.empty() || !ParseNumber(parts[1], pidNamespace) || !ParseNumber(parts[2], pid) || pid <= 0
        || !ParseNumber(parts[3], start))
        return RunState::Gone;
    if (host != HostName())
        return RunState::Unknown;
    if (boot != BootId())
        return RunState::Gone;
    if (std::string(id) == ThisRunId())
        return RunState::ThisRun;
    // Another namespace's process id names no process of this one.
    if (parts[1] != PidNamespace() || PidNamespace() == "0")
        return RunState::Unknown;
    if (const std::optional<unsigned long long> ticks = StartTicks(std::to_string(pid)))
        return *ticks == start ? RunState::Live : RunState::Gone;
    // No look at the process: it may be hidden from this user (another user's, under a
    // /proc mounted with hidepid), or have ended.
    if (pid > INT_MAX)
        return RunState::Gone;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)
        return RunState::Unknown;
    return RunState::Gone;
}

} // namespace veltrane::platform
